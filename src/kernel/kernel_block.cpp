// The spectral kernel over a block of nodes in vector lanes.
#include "kernel/kernel.hpp"
#include "kernel/lane_math.hpp"

namespace hk {

void six_kernel_block(const KernelContext& ctx, const double* lam_re, const double* lam_im, int n,
                      SixBlock& out) {
    const double kpr = ctx.k_p.real(), kpi = ctx.k_p.imag();
    const double kmr = ctx.k_m.real(), kmi = ctx.k_m.imag();
    const double kp2r = ctx.k_p2.real(), kp2i = ctx.k_p2.imag();
    const double km2r = ctx.k_m2.real(), km2i = ctx.k_m2.imag();
    const double z = ctx.z, zp = ctx.zp;
    // The loops are split where the compiler would otherwise turn the
    // exponent's clamps into branches and stop vectorising.
    double gpr[kNodeBlock], gpi[kNodeBlock], gmr[kNodeBlock], gmi[kNodeBlock];
    double x[kNodeBlock], phase[kNodeBlock];
    double redo[kNodeBlock];  // 1 where the lane's value must come from six_kernel

    for (int i = 0; i < n; ++i) {
        const double lr = lam_re[i], li = lam_im[i];
        const bool roots_p = lane::vertical_wavenumber_direct(lr, li, kpr, kpi, gpr[i], gpi[i]);
        const bool roots_m = lane::vertical_wavenumber_direct(lr, li, kmr, kmi, gmr[i], gmi[i]);
        // E = exp(gamma_m zp - gamma_p z)
        x[i] = gmr[i] * zp - gpr[i] * z;
        phase[i] = gmi[i] * zp - gpi[i] * z;
        redo[i] = roots_p & roots_m & (std::fabs(phase[i]) <= kFastPhaseBound) ? 0.0 : 1.0;
    }
    // Below -746 the exponential is 0 and beyond 710 infinite, so clamping
    // changes nothing; NaN passes through both.
    for (int i = 0; i < n; ++i) x[i] = x[i] < -746.0 ? -746.0 : x[i];
    for (int i = 0; i < n; ++i) x[i] = x[i] > 710.0 ? 710.0 : x[i];

    for (int i = 0; i < n; ++i) {
        const double lr = lam_re[i], li = lam_im[i];
        const double e = lane::exp_clamped(x[i]);
        double sn, cs;
        lane::sincos_bounded(phase[i], sn, cs);
        const double e2r = 2.0 * (e * cs), e2i = 2.0 * (e * sn);

        // N = (2E) lambda.
        const double nr = e2r * lr - e2i * li, ni = e2r * li + e2i * lr;
        const double pr = gpr[i], pi = gpi[i], mr = gmr[i], mi = gmi[i];
        const double d0r = pr + mr, d0i = pi + mi;
        const double d1r = (km2r * pr - km2i * pi) + (kp2r * mr - kp2i * mi);
        const double d1i = (km2r * pi + km2i * pr) + (kp2r * mi + kp2i * mr);
        double f0r, f0i, tr, ti;
        lane::divide_direct(nr, ni, d0r, d0i, f0r, f0i);
        lane::divide_direct(nr, ni, d1r, d1i, tr, ti);
        const double dr = pr - mr, di = pi - mi;
        const double dtr = dr * tr - di * ti, dti = dr * ti + di * tr;
        const double f3r = (-pr) * dtr - (-pi) * dti, f3i = (-pr) * dti + (-pi) * dtr;
        const double pmr = -(pr * mr - pi * mi), pmi = -(pr * mi + pi * mr);
        const double f4r = pmr * tr - pmi * ti, f4i = pmr * ti + pmi * tr;
        const double f5r = mr * dtr - mi * dti, f5i = mr * dti + mi * dtr;

        out.re[0][i] = f0r, out.im[0][i] = f0i;
        out.re[1][i] = tr, out.im[1][i] = ti;
        out.re[2][i] = dtr, out.im[2][i] = dti;
        out.re[3][i] = f3r, out.im[3][i] = f3i;
        out.re[4][i] = f4r, out.im[4][i] = f4i;
        out.re[5][i] = f5r, out.im[5][i] = f5i;

        const bool direct = lane::divisor_in_direct_range(d0r, d0i) &
                            lane::divisor_in_direct_range(d1r, d1i);
        // A NaN or infinity anywhere shows in the sum of the magnitudes.
        const double size = std::fabs(f0r) + std::fabs(f0i) + std::fabs(tr) + std::fabs(ti) +
                            std::fabs(dtr) + std::fabs(dti) + std::fabs(f3r) + std::fabs(f3i) +
                            std::fabs(f4r) + std::fabs(f4i) + std::fabs(f5r) + std::fabs(f5i);
        redo[i] = direct & lane::finite(size) ? redo[i] : 1.0;
    }

    for (int i = 0; i < n; ++i) {
        if (redo[i] == 0.0) continue;
        const SixValues f = six_kernel(ctx, cplx(lam_re[i], lam_im[i]));
        for (int c = 0; c < 6; ++c) {
            out.re[c][i] = f.v[c].real();
            out.im[c][i] = f.v[c].imag();
        }
    }
}

}  // namespace hk
