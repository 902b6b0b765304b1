// Complex square root and division written lane by lane, without branches, so
// that loops over a block of nodes vectorise. Each routine covers the range of
// moderate arguments and says, per lane, whether the argument was in it; the
// caller redoes the other lanes with the scalar code, which keeps the special
// values (zeros, infinities, NaN, extreme magnitudes) exactly those of the
// scalar path.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/lane_math.hpp"

namespace hk::lane {

// Inside these bounds x^2 + y^2 neither overflows nor loses the smaller part
// to underflow, and the results below are within a few ulp.
constexpr double kModerateHigh = 1e150;
constexpr double kModerateLow = 1e-150;

// True where principal_sqrt takes its direct formula.
inline bool sqrt_in_direct_range(double x, double y) {
    const double ax = std::fabs(x), ay = std::fabs(y);
    // Bitwise, not short-circuit: a branch would keep the loop from vectorising.
    return (ax < kModerateHigh) & (ay < kModerateHigh) & ((ax > kModerateLow) | (ay > kModerateLow));
}

// principal_sqrt's direct formula: t = sqrt((|z| + |x|) / 2); (t, y / 2t) for
// x >= 0, (|y| / 2t, t with the sign of y) otherwise.
inline void sqrt_direct(double x, double y, double& re, double& im) {
    const double r = std::sqrt(x * x + y * y);
    const double t = std::sqrt(0.5 * (r + std::fabs(x)));
    const double q = y / (2.0 * t);
    re = x >= 0.0 ? t : std::fabs(q);
    im = x >= 0.0 ? q : std::copysign(t, y);
}

// True where (c, d) is a divisor the direct quotient handles.
inline bool divisor_in_direct_range(double c, double d) {
    const double ac = std::fabs(c), ad = std::fabs(d);
    const double m = ac > ad ? ac : ad;
    return (m > kModerateLow) & (m < kModerateHigh);
}

// (a + ib) / (c + id) through one real reciprocal of c^2 + d^2.
inline void divide_direct(double a, double b, double c, double d, double& re, double& im) {
    const double inv = 1.0 / (c * c + d * d);
    re = (a * c + b * d) * inv;
    im = (b * c - a * d) * inv;
}

// Inside these bounds a product of two squared moduli neither overflows nor
// underflows, so two divisions can share one reciprocal.
constexpr double kSharedHigh = 1e75;
constexpr double kSharedLow = 1e-75;

// True where max(|x|, |y|) lies inside the shared-reciprocal bounds.
inline bool in_shared_range(double x, double y) {
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double m = ax > ay ? ax : ay;
    return (m > kSharedLow) & (m < kSharedHigh);
}

// w = lambda^2 - k^2 formed as the product u1 u2 of u1 = i(k + lambda) and
// u2 = i(k - lambda), and the sign that turns the principal root of w into
// vertical_wavenumber's product of the principal roots of u1 and u2. With
// theta = arg sqrt(u), that product has argument theta1 + theta2, which leaves
// (-pi/2, pi/2] only when Im u1 and Im u2 share a sign: both positive, the
// root's sign flips exactly where w lies in the lower half-plane (a computed
// Im w of -0 included); both negative, where it lies in the upper one. There
// Im w = Re u1 Im u2 + Im u1 Re u2 cancels only near w's negative axis, where
// the principal root takes the same computed sign, so the two agree; where
// both terms share a sign (w near its positive axis) its sign is exact.
// `sign` is the factor (+1 or -1) to apply; doubles throughout, so that the
// loops vectorise on SSE2 too (it has no 64-bit integer comparisons). False
// where Im u1 or Im u2 is zero (lambda on a cut or a branch point: the
// product of roots decides) or w leaves the direct root's range.
inline bool product_root_argument(double lr, double li, double kr, double ki, double& wr,
                                  double& wi, double& sign) {
    const double u1r = -(ki + li), u1i = kr + lr;
    const double u2r = li - ki, u2i = kr - lr;
    wr = u1r * u2r - u1i * u2i;
    wi = u1r * u2i + u1i * u2r;
    const double w_sign = std::copysign(1.0, wi);  // -1 for a negative Im w or -0
    const bool flip = ((u1i > 0.0) & (u2i > 0.0) & (w_sign < 0.0)) | ((u1i < 0.0) & (u2i < 0.0) & (w_sign > 0.0));
    sign = flip ? -1.0 : 1.0;
    return (u1i != 0.0) & (u2i != 0.0) & sqrt_in_direct_range(wr, wi);
}

// gamma_p and gamma_m on vertical_wavenumber's branch at lambda, from one
// principal root each (product_root_argument), the two root divisions sharing
// one reciprocal: 4 square roots and 1 division where the product form takes
// 8 and 4. False where either lane must be redone by vertical_wavenumber.
inline bool vertical_wavenumbers_direct(double lr, double li, double kpr, double kpi, double kmr,
                                        double kmi, double& gpr, double& gpi, double& gmr,
                                        double& gmi) {
    double wpr, wpi, wmr, wmi;
    double sign_p, sign_m;
    const bool in_p = product_root_argument(lr, li, kpr, kpi, wpr, wpi, sign_p);
    const bool in_m = product_root_argument(lr, li, kmr, kmi, wmr, wmi, sign_m);
    // principal root (t, y / 2t) or (|y| / 2t, +-t), t = sqrt((|w| + |x|) / 2), as sqrt_direct
    const double tp = std::sqrt(0.5 * (std::sqrt(wpr * wpr + wpi * wpi) + std::fabs(wpr)));
    const double tm = std::sqrt(0.5 * (std::sqrt(wmr * wmr + wmi * wmi) + std::fabs(wmr)));
    const double half_inv = 0.5 / (tp * tm);
    const double qp = wpi * (tm * half_inv), qm = wmi * (tp * half_inv);
    const double sp_re = wpr >= 0.0 ? tp : std::fabs(qp), sp_im = wpr >= 0.0 ? qp : std::copysign(tp, wpi);
    const double sm_re = wmr >= 0.0 ? tm : std::fabs(qm), sm_im = wmr >= 0.0 ? qm : std::copysign(tm, wmi);
    gpr = sign_p * sp_re, gpi = sign_p * sp_im;
    gmr = sign_m * sm_re, gmi = sign_m * sm_im;
    return in_p & in_m;
}

// The six factors of the kernel from their numerator n (2 E lambda at a node
// of the batch paths, 2 lambda in a column rule, where E comes per member) and
// the vertical wavenumbers p = gamma_p, m = gamma_m: n / (p + m),
// t = n / (k_m^2 p + k_p^2 m), (p - m) t, -p (p - m) t, -(p m) t, m (p - m) t.
// Both quotients through one reciprocal of the product of the divisors'
// squared moduli. False where either divisor left the shared range.
inline bool six_factors_direct(double nr, double ni, double pr, double pi, double mr, double mi,
                               double kp2r, double kp2i, double km2r, double km2i, double* re,
                               double* im) {
    const double d0r = pr + mr, d0i = pi + mi;
    const double d1r = (km2r * pr - km2i * pi) + (kp2r * mr - kp2i * mi);
    const double d1i = (km2r * pi + km2i * pr) + (kp2r * mi + kp2i * mr);
    const double n0 = d0r * d0r + d0i * d0i, n1 = d1r * d1r + d1i * d1i;
    const double inv = 1.0 / (n0 * n1);
    const double inv0 = inv * n1, inv1 = inv * n0;
    re[0] = (nr * d0r + ni * d0i) * inv0, im[0] = (ni * d0r - nr * d0i) * inv0;
    const double tr = (nr * d1r + ni * d1i) * inv1, ti = (ni * d1r - nr * d1i) * inv1;
    const double dr = pr - mr, di = pi - mi;
    const double dtr = dr * tr - di * ti, dti = dr * ti + di * tr;
    const double pmr = -(pr * mr - pi * mi), pmi = -(pr * mi + pi * mr);
    re[1] = tr, im[1] = ti;
    re[2] = dtr, im[2] = dti;
    re[3] = (-pr) * dtr - (-pi) * dti, im[3] = (-pr) * dti + (-pi) * dtr;
    re[4] = pmr * tr - pmi * ti, im[4] = pmr * ti + pmi * tr;
    re[5] = mr * dtr - mi * dti, im[5] = mr * dti + mi * dtr;
    return in_shared_range(d0r, d0i) & in_shared_range(d1r, d1i);
}

// A block's reflected factors in lanes, as image_factors (kernel.hpp) forms
// them from n and the wavenumbers of the source's medium s = gs and of the
// other o = go: d0 = s (s + o) and d1 = s D, D = ko2 s + ks2 o, through one
// reciprocal of their squared moduli. False where either divisor left the
// shared range.
inline bool image_factors_direct(double nr, double ni, double sr, double si, double or_, double oi,
                                 double ks2r, double ks2i, double ko2r, double ko2i, double dz_sign,
                                 double* re, double* im) {
    const double ar = sr + or_, ai = si + oi;
    const double d0r = sr * ar - si * ai, d0i = sr * ai + si * ar;
    const double dr = (ko2r * sr - ko2i * si) + (ks2r * or_ - ks2i * oi);
    const double di = (ko2r * si + ko2i * sr) + (ks2r * oi + ks2i * or_);
    const double d1r = sr * dr - si * di, d1i = sr * di + si * dr;
    const double n0 = d0r * d0r + d0i * d0i, n1 = d1r * d1r + d1i * d1i;
    const double inv = 1.0 / (n0 * n1);
    const double inv0 = inv * n1, inv1 = inv * n0;
    // f_0 = (n / 2)(s - o) / d0
    const double hr = 0.5 * nr, hi = 0.5 * ni;
    const double xr = sr - or_, xi = si - oi;
    const double ur = hr * xr - hi * xi, ui = hr * xi + hi * xr;
    re[0] = (ur * d0r + ui * d0i) * inv0, im[0] = (ui * d0r - ur * d0i) * inv0;
    // t = n / d1; f_1 = (1/2)(ko2 s - ks2 o) t; f_2 = dz_sign ((o - s) s) t
    const double tr = (nr * d1r + ni * d1i) * inv1, ti = (ni * d1r - nr * d1i) * inv1;
    const double vr = 0.5 * ((ko2r * sr - ko2i * si) - (ks2r * or_ - ks2i * oi));
    const double vi = 0.5 * ((ko2r * si + ko2i * sr) - (ks2r * oi + ks2i * or_));
    const double wr = dz_sign * ((-xr) * sr - (-xi) * si), wi = dz_sign * ((-xr) * si + (-xi) * sr);
    re[1] = vr * tr - vi * ti, im[1] = vr * ti + vi * tr;
    re[2] = wr * tr - wi * ti, im[2] = wr * ti + wi * tr;
    const double zr = dz_sign * sr, zi = dz_sign * si;
    for (int c = 0; c < 3; ++c) {
        re[c + 3] = zr * re[c] - zi * im[c];
        im[c + 3] = zr * im[c] + zi * re[c];
    }
    return in_shared_range(d0r, d0i) & in_shared_range(d1r, d1i);
}

// |re + i im| as the adaptive tests take it: sqrt(re^2 + im^2) where neither
// square can overflow or lose the smaller part (within an ulp of hypot, and
// several times faster), hypot elsewhere (zeros, extremes, infinities, NaN).
inline double modulus(double re, double im) {
    const double ar = std::fabs(re), ai = std::fabs(im);
    const double m = ar > ai ? ar : ai;
    if (m < kModerateHigh && m > kModerateLow) return std::sqrt(re * re + im * im);
    return std::hypot(re, im);
}

// True when v is neither infinite nor NaN.
inline bool finite(double v) { return std::fabs(v) <= 1.7976931348623157e308; }

}  // namespace hk::lane
