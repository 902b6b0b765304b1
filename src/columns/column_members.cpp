// Member evaluation: everything that does not depend on the member's heights
// is folded into the column's factors once; a member then costs one real
// exponential, one sine-cosine pair and six complex multiply-adds per node;
// the first two go through the vectorised block routine.
#include <cmath>
#include <limits>

#include "columns/columns.hpp"
#include "kernel/lane_math.hpp"

namespace hk {

namespace {

constexpr int kBlock = 64;
// e^x is below the smallest positive double for every x < -746.
constexpr double kDeadExponent = -746.0;

}  // namespace

void column_factors(cplx k_p, cplx k_m, ColumnNodeSet& set) {
    const std::size_t n = set.nodes.size();
    set.gp_re.resize(n);
    set.gp_im.resize(n);
    set.gm_re.resize(n);
    set.gm_im.resize(n);
    set.factor_re.resize(6 * n);
    set.factor_im.resize(6 * n);
    const cplx kp2 = square_from_parts(k_p);
    const cplx km2 = square_from_parts(k_m);
    for (std::size_t i = 0; i < n; ++i) {
        const cplx lam = set.nodes[i];
        const cplx w = set.weights[i];
        const cplx gp = vertical_wavenumber(lam, k_p);
        const cplx gm = vertical_wavenumber(lam, k_m);
        const cplx two_lam(2.0 * lam.real(), 2.0 * lam.imag());
        const cplx a = two_lam / (gp + gm);
        const cplx b = two_lam / (km2 * gp + kp2 * gm);
        const cplx bd = b * (gp - gm);
        const cplx k[6] = {a, b, bd, -(bd * gp), b * (-(gm * gp)), bd * gm};
        for (int c = 0; c < 6; ++c) {
            const cplx f = w * k[c];
            set.factor_re[c * n + i] = f.real();
            set.factor_im[c * n + i] = f.imag();
        }
        set.gp_re[i] = gp.real();
        set.gp_im[i] = gp.imag();
        set.gm_re[i] = gm.real();
        set.gm_im[i] = gm.imag();
    }
}

SixValues evaluate_member(const ColumnNodeSet& set, std::int64_t n_nodes, double z, double zp) {
    double sum_re[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    double sum_im[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const double* gp_re = set.gp_re.data();
    const double* gp_im = set.gp_im.data();
    const double* gm_re = set.gm_re.data();
    const double* gm_im = set.gm_im.data();
    double x[kBlock], phi[kBlock], er[kBlock], ei[kBlock];

    for (std::int64_t base = 0; base < n_nodes; base += kBlock) {
        const int len = n_nodes - base < kBlock ? int(n_nodes - base) : kBlock;
        double top = -std::numeric_limits<double>::infinity();
        for (int i = 0; i < len; ++i) {
            x[i] = zp * gm_re[base + i] - z * gp_re[base + i];
            top = top > x[i] ? top : x[i];
        }
        // With finite factors a block whose exponentials all underflow adds 0.
        if (top < kDeadExponent || top != top) continue;
        for (int i = 0; i < len; ++i) phi[i] = zp * gm_im[base + i] - z * gp_im[base + i];
        exp_cis(x, phi, er, ei, len);
        for (int c = 0; c < 6; ++c) {
            const double* fr = set.factor_re.data() + c * n_nodes + base;
            const double* fi = set.factor_im.data() + c * n_nodes + base;
            // Node j goes to partial sum j mod 4: four independent chains,
            // unrolled so the sums stay in registers.
            double pr0 = 0.0, pr1 = 0.0, pr2 = 0.0, pr3 = 0.0;
            double pi0 = 0.0, pi1 = 0.0, pi2 = 0.0, pi3 = 0.0;
            int j = 0;
            for (; j + 4 <= len; j += 4) {
                pr0 += er[j] * fr[j] - ei[j] * fi[j];
                pi0 += er[j] * fi[j] + ei[j] * fr[j];
                pr1 += er[j + 1] * fr[j + 1] - ei[j + 1] * fi[j + 1];
                pi1 += er[j + 1] * fi[j + 1] + ei[j + 1] * fr[j + 1];
                pr2 += er[j + 2] * fr[j + 2] - ei[j + 2] * fi[j + 2];
                pi2 += er[j + 2] * fi[j + 2] + ei[j + 2] * fr[j + 2];
                pr3 += er[j + 3] * fr[j + 3] - ei[j + 3] * fi[j + 3];
                pi3 += er[j + 3] * fi[j + 3] + ei[j + 3] * fr[j + 3];
            }
            if (j < len) {
                pr0 += er[j] * fr[j] - ei[j] * fi[j];
                pi0 += er[j] * fi[j] + ei[j] * fr[j];
            }
            if (j + 1 < len) {
                pr1 += er[j + 1] * fr[j + 1] - ei[j + 1] * fi[j + 1];
                pi1 += er[j + 1] * fi[j + 1] + ei[j + 1] * fr[j + 1];
            }
            if (j + 2 < len) {
                pr2 += er[j + 2] * fr[j + 2] - ei[j + 2] * fi[j + 2];
                pi2 += er[j + 2] * fi[j + 2] + ei[j + 2] * fr[j + 2];
            }
            sum_re[c] += (pr2 + pr3) + (pr0 + pr1);
            sum_im[c] += (pi2 + pi3) + (pi0 + pi1);
        }
    }
    SixValues out;
    for (int c = 0; c < 6; ++c) out.v[c] = cplx(sum_re[c], sum_im[c]);
    return out;
}

double smallest_gap(const double* z, const double* zp, std::int64_t first, std::int64_t end) {
    double gap = z[first] - zp[first];
    for (std::int64_t j = first + 1; j < end; ++j) {
        const double d = z[j] - zp[j];
        gap = gap < d ? gap : d;
    }
    return gap;
}

}  // namespace hk
