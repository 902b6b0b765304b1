// The spectral kernel over a block of nodes in vector lanes.
#include "kernel/kernel.hpp"
#include "kernel/lane_math.hpp"

namespace hk {

namespace {

// One lane's six factors for the block kBlock (see block_factors).
template <Block kBlock>
inline bool lane_factors(double nr, double ni, double gpr, double gpi, double gmr, double gmi, double kp2r,
                         double kp2i, double km2r, double km2i, double* fr, double* fi) {
    if constexpr (is_z_derivative(kBlock)) {
        const bool direct = lane_factors<base_block(kBlock)>(nr, ni, gpr, gpi, gmr, gmi, kp2r, kp2i, km2r, km2i,
                                                             fr, fi);
        times_z_factor<kBlock>(gpr, gpi, gmr, gmi, fr, fi);
        return direct;
    } else if constexpr (kBlock == Block::soil_soil)
        return lane::image_factors_direct(nr, ni, gmr, gmi, gpr, gpi, km2r, km2i, kp2r, kp2i, 1.0, fr, fi);
    else if constexpr (kBlock == Block::air_air)
        return lane::image_factors_direct(nr, ni, gpr, gpi, gmr, gmi, kp2r, kp2i, km2r, km2i, -1.0, fr, fi);
    else
        return lane::six_factors_direct(nr, ni, gpr, gpi, gmr, gmi, kp2r, kp2i, km2r, km2i, fr, fi);
}

// The block's loops, one copy per block, so that the soil-air loop is the
// transmitted set's alone, without a test per node.
template <Block kBlock>
[[gnu::noinline]] void kernel_block_of(const KernelContext& ctx, const double* lam_re, const double* lam_im, int n,
                     SixBlock& out) {
    const double kpr = ctx.k_p.real(), kpi = ctx.k_p.imag();
    const double kmr = ctx.k_m.real(), kmi = ctx.k_m.imag();
    const double kp2r = ctx.k_p2.real(), kp2i = ctx.k_p2.imag();
    const double km2r = ctx.k_m2.real(), km2i = ctx.k_m2.imag();
    const double z = ctx.z, zp = ctx.zp;
    // The loops are split where the compiler would otherwise turn the
    // exponent's clamp into branches and stop vectorising.
    double gpr[kNodeBlock], gpi[kNodeBlock], gmr[kNodeBlock], gmi[kNodeBlock];
    double x[kNodeBlock], phase[kNodeBlock];
    double redo[kNodeBlock];  // 1 where the lane's value must come from six_kernel

    for (int i = 0; i < n; ++i) {
        const double lr = lam_re[i], li = lam_im[i];
        const bool roots = lane::vertical_wavenumbers_direct(lr, li, kpr, kpi, kmr, kmi, gpr[i], gpi[i],
                                                             gmr[i], gmi[i]);
        // E = exp(gamma_m zp - gamma_p z)
        x[i] = gmr[i] * zp - gpr[i] * z;
        phase[i] = gmi[i] * zp - gpi[i] * z;
        redo[i] = roots & (std::fabs(phase[i]) <= kFastPhaseBound) ? 0.0 : 1.0;
    }
    for (int i = 0; i < n; ++i) x[i] = lane::clamp_exponent(x[i]);

    for (int i = 0; i < n; ++i) {
        const double lr = lam_re[i], li = lam_im[i];
        const double e = lane::exp_clamped(x[i]);
        double sn, cs;
        lane::sincos_bounded(phase[i], sn, cs);
        const double e2r = 2.0 * (e * cs), e2i = 2.0 * (e * sn);

        // N = (2E) lambda.
        const double nr = e2r * lr - e2i * li, ni = e2r * li + e2i * lr;
        double fr[6], fi[6];
        const bool direct = lane_factors<kBlock>(nr, ni, gpr[i], gpi[i], gmr[i], gmi[i], kp2r, kp2i, km2r,
                                                 km2i, fr, fi);
        double size = 0.0;
        for (int c = 0; c < 6; ++c) {
            out.re[c][i] = fr[c], out.im[c][i] = fi[c];
            size += std::fabs(fr[c]) + std::fabs(fi[c]);
        }
        // A NaN or infinity anywhere shows in the sum of the magnitudes.
        redo[i] = direct & lane::finite(size) ? redo[i] : 1.0;
    }

    for (int i = 0; i < n; ++i) {
        if (redo[i] == 0.0) continue;
        const SixValues f = six_kernel_of<kBlock>(ctx, cplx(lam_re[i], lam_im[i]));
        for (int c = 0; c < 6; ++c) {
            out.re[c][i] = f.v[c].real();
            out.im[c][i] = f.v[c].imag();
        }
    }
}

}  // namespace

void six_kernel_block(const KernelContext& ctx, const double* lam_re, const double* lam_im, int n,
                      SixBlock& out) {
    with_block(ctx.block, [&](auto tag) { kernel_block_of<decltype(tag)::value>(ctx, lam_re, lam_im, n, out); });
}

}  // namespace hk
