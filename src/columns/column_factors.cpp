// The member-independent factors of a column: gamma_p and gamma_m at every
// node and the six weighted kernel factors W_i K_c(lambda_i), in vector lanes
// block by block. Nodes whose square roots or divisions leave the lanes'
// direct ranges, or whose factors are not finite, are redone by the scalar
// code, so the special values are exactly those of the scalar path.
#include <atomic>

#include "columns/columns.hpp"
#include "kernel/lane_complex.hpp"

namespace hk {

namespace {

constexpr int kFactorBlock = 64;

// Node i's factors with std::complex arithmetic: the reference the lanes
// agree with up to rounding, and the path of every lane they cannot take.
void scalar_factors(cplx k_p, cplx k_m, cplx kp2, cplx km2, std::size_t i, ColumnNodeSet& set) {
    const std::size_t n = set.nodes.size();
    const cplx lam = set.nodes[i];
    const cplx w = set.weights[i];
    const cplx gp = vertical_wavenumber(lam, k_p);
    const cplx gm = vertical_wavenumber(lam, k_m);
    const SixValues k = six_factors(cplx(2.0 * lam.real(), 2.0 * lam.imag()), gp, gm, kp2, km2);
    for (int c = 0; c < 6; ++c) {
        const cplx f = w * k.v[c];
        set.factor_re[c * n + i] = f.real();
        set.factor_im[c * n + i] = f.imag();
    }
    set.gp_re[i] = gp.real();
    set.gp_im[i] = gp.imag();
    set.gm_re[i] = gm.real();
    set.gm_im[i] = gm.imag();
}

// Nodes first .. first + len - 1 in lanes; the lanes to redo are marked.
// Local arrays throughout, so that the loop vectorises without alias checks.
void lane_factors(cplx k_p, cplx k_m, cplx kp2, cplx km2, std::size_t first, int len,
                  ColumnNodeSet& set, double* redo) {
    const std::size_t n = set.nodes.size();
    double lr[kFactorBlock], li[kFactorBlock], wr[kFactorBlock], wi[kFactorBlock];
    for (int i = 0; i < len; ++i) {
        lr[i] = set.nodes[first + i].real(), li[i] = set.nodes[first + i].imag();
        wr[i] = set.weights[first + i].real(), wi[i] = set.weights[first + i].imag();
    }
    double gpr[kFactorBlock], gpi[kFactorBlock], gmr[kFactorBlock], gmi[kFactorBlock];
    double fr[6][kFactorBlock], fi[6][kFactorBlock];
    const double kpr = k_p.real(), kpi = k_p.imag(), kmr = k_m.real(), kmi = k_m.imag();
    const double kp2r = kp2.real(), kp2i = kp2.imag(), km2r = km2.real(), km2i = km2.imag();
    for (int i = 0; i < len; ++i) {
        double pr, pi, mr, mi;
        const bool roots = lane::vertical_wavenumbers_direct(lr[i], li[i], kpr, kpi, kmr, kmi, pr, pi, mr, mi);
        double kr[6], ki[6];
        const bool direct = lane::six_factors_direct(2.0 * lr[i], 2.0 * li[i], pr, pi, mr, mi, kp2r,
                                                     kp2i, km2r, km2i, kr, ki);
        double size = 0.0;
        for (int c = 0; c < 6; ++c) {
            fr[c][i] = wr[i] * kr[c] - wi[i] * ki[c];
            fi[c][i] = wr[i] * ki[c] + wi[i] * kr[c];
            size += std::fabs(fr[c][i]) + std::fabs(fi[c][i]);
        }
        gpr[i] = pr, gpi[i] = pi, gmr[i] = mr, gmi[i] = mi;
        // A NaN or infinity anywhere shows in the sum of the magnitudes.
        redo[i] = roots & direct & lane::finite(size) ? 0.0 : 1.0;
    }
    double* gp_re = set.gp_re.data() + first;
    double* gp_im = set.gp_im.data() + first;
    double* gm_re = set.gm_re.data() + first;
    double* gm_im = set.gm_im.data() + first;
    for (int i = 0; i < len; ++i) gp_re[i] = gpr[i], gp_im[i] = gpi[i];
    for (int i = 0; i < len; ++i) gm_re[i] = gmr[i], gm_im[i] = gmi[i];
    for (int c = 0; c < 6; ++c) {
        double* out_re = set.factor_re.data() + c * n + first;
        double* out_im = set.factor_im.data() + c * n + first;
        for (int i = 0; i < len; ++i) out_re[i] = fr[c][i], out_im[i] = fi[c][i];
    }
}

}  // namespace

bool column_factors(cplx k_p, cplx k_m, ColumnNodeSet& set, const std::atomic<bool>& stop) {
    const std::size_t n = set.nodes.size();
    for_each_factor_array(set, [n](auto& array, int per_node) { array.resize(std::size_t(per_node) * n); });
    const cplx kp2 = square_from_parts(k_p);
    const cplx km2 = square_from_parts(k_m);
    double redo[kFactorBlock];
    for (std::size_t first = 0; first < n; first += kFactorBlock) {
        if (first % kStopCheckNodes == 0 && stop.load(std::memory_order_relaxed)) return false;
        const int len = n - first < kFactorBlock ? int(n - first) : kFactorBlock;
        lane_factors(k_p, k_m, kp2, km2, first, len, set, redo);
        for (int i = 0; i < len; ++i)
            if (redo[i] != 0.0) scalar_factors(k_p, k_m, kp2, km2, first + std::size_t(i), set);
    }
    return true;
}

}  // namespace hk
