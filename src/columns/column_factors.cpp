// The member-independent factors of a column: gamma_p and gamma_m at every
// node and the six weighted kernel factors W_i K_c(lambda_i), in vector lanes
// block by block, and for a set with derivatives W'_i K_c(lambda_i) from the
// same K_c. Nodes whose square roots or divisions leave the lanes' direct
// ranges, or whose factors are not finite, are redone by the scalar code, so
// the special values are exactly those of the scalar path; a node whose
// derivative factors alone are not finite has only those redone, so the
// values never depend on whether derivatives were asked for.
#include <atomic>

#include "columns/columns.hpp"
#include "kernel/lane_complex.hpp"

namespace hk {

namespace {

constexpr int kFactorBlock = 64;

// The weighted factors of node i, c*N + i, from its K_c.
void store_factors(const cplx& w, const SixValues& k, std::size_t n, std::size_t i, AlignedDoubles& re,
                   AlignedDoubles& im) {
    for (int c = 0; c < 6; ++c) {
        const cplx f = w * k.v[c];
        re[c * n + i] = f.real();
        im[c * n + i] = f.imag();
    }
}

// Node i's factors with std::complex arithmetic: the reference the lanes
// agree with up to rounding, and the path of every lane they cannot take.
// The values' factors and wavenumbers with `values`, the derivative's
// factors with `derivatives`.
template <Block kBlock>
void scalar_factors(cplx k_p, cplx k_m, cplx kp2, cplx km2, std::size_t i, bool values,
                    bool derivatives, ColumnNodeSet& set) {
    const std::size_t n = set.nodes.size();
    const cplx lam = set.nodes[i];
    const cplx gp = vertical_wavenumber(lam, k_p);
    const cplx gm = vertical_wavenumber(lam, k_m);
    const SixValues k = block_factors_of<kBlock>(cplx(2.0 * lam.real(), 2.0 * lam.imag()), gp, gm, kp2, km2);
    if (derivatives) store_factors(set.d_weights[i], k, n, i, set.d_factor_re, set.d_factor_im);
    if (!values) return;
    store_factors(set.weights[i], k, n, i, set.factor_re, set.factor_im);
    set.gp_re[i] = gp.real();
    set.gp_im[i] = gp.imag();
    set.gm_re[i] = gm.real();
    set.gm_im[i] = gm.imag();
}

// W K_c of one lane into f, and the sum of their magnitudes (a NaN or an
// infinity anywhere shows in it).
inline double weighted_lane(double wr, double wi, const double* kr, const double* ki, double (&fr)[6][kFactorBlock],
                            double (&fi)[6][kFactorBlock], int i) {
    double size = 0.0;
    for (int c = 0; c < 6; ++c) {
        fr[c][i] = wr * kr[c] - wi * ki[c];
        fi[c][i] = wr * ki[c] + wi * kr[c];
        size += std::fabs(fr[c][i]) + std::fabs(fi[c][i]);
    }
    return size;
}

void store_block(const double (&fr)[6][kFactorBlock], const double (&fi)[6][kFactorBlock], std::size_t n,
                 std::size_t first, int len, AlignedDoubles& re, AlignedDoubles& im) {
    for (int c = 0; c < 6; ++c) {
        double* out_re = re.data() + c * n + first;
        double* out_im = im.data() + c * n + first;
        for (int i = 0; i < len; ++i) out_re[i] = fr[c][i], out_im[i] = fi[c][i];
    }
}

// One lane's K_c of the block kBlock (see block_factors), numerator 2 lambda.
template <Block kBlock>
inline bool block_lane(double lr, double li, double pr, double pi, double mr, double mi, double kp2r,
                       double kp2i, double km2r, double km2i, double* kr, double* ki) {
    if constexpr (is_z_derivative(kBlock)) {
        const bool direct = block_lane<base_block(kBlock)>(lr, li, pr, pi, mr, mi, kp2r, kp2i, km2r, km2i, kr, ki);
        times_z_factor<kBlock>(pr, pi, mr, mi, kr, ki);
        return direct;
    } else if constexpr (kBlock == Block::soil_soil)
        return lane::image_factors_direct(2.0 * lr, 2.0 * li, mr, mi, pr, pi, km2r, km2i, kp2r, kp2i, 1.0, kr, ki);
    else if constexpr (kBlock == Block::air_air)
        return lane::image_factors_direct(2.0 * lr, 2.0 * li, pr, pi, mr, mi, kp2r, kp2i, km2r, km2i, -1.0, kr, ki);
    else
        return lane::six_factors_direct(2.0 * lr, 2.0 * li, pr, pi, mr, mi, kp2r, kp2i, km2r, km2i, kr, ki);
}

// Nodes first .. first + len - 1 in lanes; the lanes to redo are marked in
// redo (all their factors) and, with kDerivatives, in d_redo (the
// derivative's factors only). Local arrays throughout, so that the loop
// vectorises without alias checks.
template <Block kBlock, bool kDerivatives>
void lane_factors(cplx k_p, cplx k_m, cplx kp2, cplx km2, std::size_t first, int len,
                  ColumnNodeSet& set, double* redo, double* d_redo) {
    const std::size_t n = set.nodes.size();
    double lr[kFactorBlock], li[kFactorBlock], wr[kFactorBlock], wi[kFactorBlock];
    double dwr[kDerivatives ? kFactorBlock : 1], dwi[kDerivatives ? kFactorBlock : 1];
    for (int i = 0; i < len; ++i) {
        lr[i] = set.nodes[first + i].real(), li[i] = set.nodes[first + i].imag();
        wr[i] = set.weights[first + i].real(), wi[i] = set.weights[first + i].imag();
    }
    if constexpr (kDerivatives)
        for (int i = 0; i < len; ++i) dwr[i] = set.d_weights[first + i].real(), dwi[i] = set.d_weights[first + i].imag();
    double gpr[kFactorBlock], gpi[kFactorBlock], gmr[kFactorBlock], gmi[kFactorBlock];
    double fr[6][kFactorBlock], fi[6][kFactorBlock];
    double dfr[kDerivatives ? 6 : 1][kDerivatives ? kFactorBlock : 1];
    double dfi[kDerivatives ? 6 : 1][kDerivatives ? kFactorBlock : 1];
    const double kpr = k_p.real(), kpi = k_p.imag(), kmr = k_m.real(), kmi = k_m.imag();
    const double kp2r = kp2.real(), kp2i = kp2.imag(), km2r = km2.real(), km2i = km2.imag();
    for (int i = 0; i < len; ++i) {
        double pr, pi, mr, mi;
        const bool roots = lane::vertical_wavenumbers_direct(lr[i], li[i], kpr, kpi, kmr, kmi, pr, pi, mr, mi);
        double kr[6], ki[6];
        const bool direct = block_lane<kBlock>(lr[i], li[i], pr, pi, mr, mi, kp2r, kp2i, km2r, km2i, kr, ki);
        const double size = weighted_lane(wr[i], wi[i], kr, ki, fr, fi, i);
        gpr[i] = pr, gpi[i] = pi, gmr[i] = mr, gmi[i] = mi;
        redo[i] = roots & direct & lane::finite(size) ? 0.0 : 1.0;
        if constexpr (kDerivatives) {
            const double d_size = weighted_lane(dwr[i], dwi[i], kr, ki, dfr, dfi, i);
            d_redo[i] = roots & direct & lane::finite(d_size) ? 0.0 : 1.0;
        }
    }
    double* gp_re = set.gp_re.data() + first;
    double* gp_im = set.gp_im.data() + first;
    double* gm_re = set.gm_re.data() + first;
    double* gm_im = set.gm_im.data() + first;
    for (int i = 0; i < len; ++i) gp_re[i] = gpr[i], gp_im[i] = gpi[i];
    for (int i = 0; i < len; ++i) gm_re[i] = gmr[i], gm_im[i] = gmi[i];
    store_block(fr, fi, n, first, len, set.factor_re, set.factor_im);
    if constexpr (kDerivatives) store_block(dfr, dfi, n, first, len, set.d_factor_re, set.d_factor_im);
}

// The factors of nodes first .. first + len - 1 of the block kBlock: in
// lanes, then the lanes to redo by the scalar code.
template <Block kBlock>
[[gnu::noinline]] void block_of_factors(cplx k_p, cplx k_m, cplx kp2, cplx km2, std::size_t first, int len, ColumnNodeSet& set) {
    double redo[kFactorBlock], d_redo[kFactorBlock];
    if (set.derivatives)
        lane_factors<kBlock, true>(k_p, k_m, kp2, km2, first, len, set, redo, d_redo);
    else
        lane_factors<kBlock, false>(k_p, k_m, kp2, km2, first, len, set, redo, nullptr);
    for (int i = 0; i < len; ++i) {
        const bool values = redo[i] != 0.0, derivatives = set.derivatives && (values || d_redo[i] != 0.0);
        if (values || derivatives)
            scalar_factors<kBlock>(k_p, k_m, kp2, km2, first + std::size_t(i), values, derivatives, set);
    }
}

}  // namespace

bool column_factors(cplx k_p, cplx k_m, ColumnNodeSet& set, const std::atomic<bool>& stop, Block block) {
    const std::size_t n = set.nodes.size();
    for_each_factor_array(set, [n](auto& array, int per_node) { array.resize(std::size_t(per_node) * n); });
    const cplx kp2 = square_from_parts(k_p);
    const cplx km2 = square_from_parts(k_m);
    return with_block(block, [&](auto tag) {
        for (std::size_t first = 0; first < n; first += kFactorBlock) {
            if (first % kStopCheckNodes == 0 && stop.load(std::memory_order_relaxed)) return false;
            const int len = n - first < kFactorBlock ? int(n - first) : kFactorBlock;
            block_of_factors<decltype(tag)::value>(k_p, k_m, kp2, km2, first, len, set);
        }
        return true;
    });
}

}  // namespace hk
