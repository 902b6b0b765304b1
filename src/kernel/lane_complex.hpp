// Complex square root and division written lane by lane, without branches, so
// that loops over a block of nodes vectorise. Each routine covers the range of
// moderate arguments and says, per lane, whether the argument was in it; the
// caller redoes the other lanes with the scalar code, which keeps the special
// values (zeros, infinities, NaN, extreme magnitudes) exactly those of the
// scalar path.
#pragma once

#include <cmath>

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

// gamma = sqrt(i(k + lambda)) sqrt(i(k - lambda)), the branch vertical_wavenumber
// gives; false where either root left the direct range.
inline bool vertical_wavenumber_direct(double lr, double li, double kr, double ki, double& gr,
                                       double& gi) {
    const double u1r = -(ki + li), u1i = kr + lr;
    const double u2r = li - ki, u2i = kr - lr;
    double s1r, s1i, s2r, s2i;
    sqrt_direct(u1r, u1i, s1r, s1i);
    sqrt_direct(u2r, u2i, s2r, s2i);
    gr = s1r * s2r - s1i * s2i;
    gi = s1r * s2i + s1i * s2r;
    return sqrt_in_direct_range(u1r, u1i) & sqrt_in_direct_range(u2r, u2i);
}

// The six factors of the kernel from their numerator n (2 E lambda at a node
// of the batch paths, 2 lambda in a column rule, where E comes per member) and
// the vertical wavenumbers p = gamma_p, m = gamma_m: n / (p + m),
// t = n / (k_m^2 p + k_p^2 m), (p - m) t, -p (p - m) t, -(p m) t, m (p - m) t.
// False where either divisor left the direct quotient's range.
inline bool six_factors_direct(double nr, double ni, double pr, double pi, double mr, double mi,
                               double kp2r, double kp2i, double km2r, double km2i, double* re,
                               double* im) {
    const double d0r = pr + mr, d0i = pi + mi;
    const double d1r = (km2r * pr - km2i * pi) + (kp2r * mr - kp2i * mi);
    const double d1i = (km2r * pi + km2i * pr) + (kp2r * mi + kp2i * mr);
    double tr, ti;
    divide_direct(nr, ni, d0r, d0i, re[0], im[0]);
    divide_direct(nr, ni, d1r, d1i, tr, ti);
    const double dr = pr - mr, di = pi - mi;
    const double dtr = dr * tr - di * ti, dti = dr * ti + di * tr;
    const double pmr = -(pr * mr - pi * mi), pmi = -(pr * mi + pi * mr);
    re[1] = tr, im[1] = ti;
    re[2] = dtr, im[2] = dti;
    re[3] = (-pr) * dtr - (-pi) * dti, im[3] = (-pr) * dti + (-pi) * dtr;
    re[4] = pmr * tr - pmi * ti, im[4] = pmr * ti + pmi * tr;
    re[5] = mr * dtr - mi * dti, im[5] = mr * dti + mi * dtr;
    return divisor_in_direct_range(d0r, d0i) & divisor_in_direct_range(d1r, d1i);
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
