// J0 and J1 of complex argument in four regimes chosen by s = |z|^2: a two-term
// series near the origin, the power series for |z| < 8, Miller's backward
// recurrence for 8 <= |z| < 25 and Hankel's expansion beyond. Real arguments
// stay in real arithmetic. The regimes are those of j0_regimes.hpp, which
// the block form shares; here they run on one double, with libm's sin, cos
// and e^x where an argument is out of the lane routines' reach.
//
// Accuracy against mpmath (tools/accuracy/special_accuracy.py), relative to |J0| or
// to the local amplitude near its zeros: two-term 1.1e-16; power series
// 7.2e-14 (real) and 5.1e-14 (complex) next to |z| = 8, where its terms
// cancel; recurrence 2.6e-15 (real) and 4.9e-15 (complex, next to a zero
// at |Im z| = 0.1; at most 5.7e-16 once |Im z| > 1, up to |Im z| = 25);
// expansion 2.9e-16 and 6.2e-16.
//
// J1 takes the same regimes: its own two-term and power series, J0's
// recurrence (whose last step gives J1 under the same normalisation) and
// Hankel's expansion of order 1. Against mpmath (tools/accuracy/j1_accuracy.py,
// both builds, one value and block): two-term 1.7e-16; power series 4.8e-14
// (real) and 6.2e-14 (complex) next to |z| = 8; recurrence 2.1e-15 (real)
// and 4.5e-15 (complex); expansion 4.1e-16 and 6.1e-16.
#include "special/j0_regimes.hpp"

namespace hk {

namespace {

using namespace detail;

template <int kOrder>
double expansion_real(double x) {
    if (x <= kFastPhaseBound) return j_expansion_real<kOrder>(x);
    double p, pi, q, qi;
    hankel_pq<true, kOrder>(1.0 / x, 0.0, p, pi, q, qi, kHankelTinyTermSquared);
    double sn, cs;
    sin_cos(x, sn, cs);
    return j_expansion_real_from<kOrder>(x, p, q, sn, cs);
}

// y*cosh(b) and y*sinh(b), overflowing only when the products do.
void times_cosh_sinh(double y, double b, double& yc, double& ys) {
    const double ab = std::fabs(b);
    if (ab < kJ0CoshSinhDirectBelow) {
        // One expm1 serves both; it keeps sinh accurate for small |b|.
        const double em = std::expm1(ab);
        const double e = em + 1.0;
        const double inv_e = 1.0 / e;
        const double ch = 0.5 * (e + inv_e);
        const double sh = std::copysign(0.5 * em * (1.0 + inv_e), b);
        yc = y * ch;
        ys = y * sh;
        return;
    }
    if (y == 0.0) {
        yc = y;
        ys = std::copysign(1.0, b) * y;
        return;
    }
    // Here cosh and sinh equal e^|b|/2 to the last bit. e^|b| is split into
    // four exactly divided factors and multiplied in from the small end, so
    // no intermediate exceeds the final product.
    const double quarter = std::exp(0.25 * ab);
    const double m = (((0.5 * y) * quarter) * quarter * quarter) * quarter;
    yc = m;
    ys = std::copysign(1.0, b) * m;
}

template <int kOrder>
cplx expansion_complex(double a, double b) {
    double vr, vi;
    if (a <= kFastPhaseBound && std::fabs(b) < kJ0CoshSinhDirectBelow) {
        j_expansion_complex<kOrder>(a, b, vr, vi);
        return cplx(vr, vi);
    }
    // Far out: libm's reduction of Re z, and cosh, sinh that overflow only
    // with the products; (pi z)^(-1/2) without squaring |z|.
    const cplx r = 1.0 / cplx(a, b);
    double pr, pi, qr, qi;
    hankel_pq<false, kOrder>(r.real(), r.imag(), pr, pi, qr, qi, kHankelTinyTermSquared);
    double sa, ca;
    sin_cos(a, sa, ca);
    double sa_ch, sa_sh, ca_ch, ca_sh;
    times_cosh_sinh(sa, b, sa_ch, sa_sh);
    times_cosh_sinh(ca, b, ca_ch, ca_sh);
    const cplx c = std::sqrt(1.0 / cplx(kPi * a, kPi * b));
    j_expansion_combine<kOrder>(pr, pi, qr, qi, sa_ch, ca_sh, ca_ch, -sa_sh, c.real(), c.imag(), vr, vi);
    return cplx(vr, vi);
}

// J0 and J1 by Miller's recurrence, 64 <= s < 625: one run for both.
void miller_pair(double a, double b, double s, cplx& j0, cplx& j1) {
    if (b == 0.0) {
        double v0, v1;
        j0_j1_miller_real(std::fabs(a), j0_miller_start(s), v0, v1);
        const double sign = a < 0.0 ? -1.0 : 1.0;
        j0 = cplx(v0, 0.0);
        j1 = cplx(sign * v1, sign * 0.0);
        return;
    }
    const bool flip = !(a >= 0.0);  // J0 even, J1 odd
    double vr, vi, wr, wi;
    j0_j1_miller_complex(flip ? -a : a, flip ? -b : b, j0_miller_start(s), vr, vi, wr, wi);
    j0 = cplx(vr, vi);
    j1 = flip ? cplx(-wr, -wi) : cplx(wr, wi);
}

bool in_miller_regime(double s) { return s >= kJ0SeriesBelow && s < kJ0MillerBelow; }

}  // namespace

cplx bessel_j0(cplx z) {
    double a = z.real(), b = z.imag();
    const double s = a * a + b * b;
    if (!(s >= kJ0TwoTermBelow)) {  // also catches NaN
        return cplx(1.0 - (a * a - b * b) * 0.25, -a * b * 0.5);
    }
    if (b == 0.0) {
        const double x = std::fabs(a);
        double v, unused;
        if (s < kJ0SeriesBelow) j0_series<true>(x, 0.0, v, unused);
        else if (s < kJ0MillerBelow) v = j0_miller_real(x, j0_miller_start(s));
        else v = expansion_real<0>(x);
        return cplx(v, 0.0);
    }
    if (!(a >= 0.0)) {  // J0 is even
        a = -a;
        b = -b;
    }
    double vr, vi;
    if (s < kJ0SeriesBelow) {
        j0_series<false>(a, b, vr, vi);
    } else if (s < kJ0MillerBelow) {
        j0_miller_complex(a, b, j0_miller_start(s), vr, vi);
    } else {
        return expansion_complex<0>(a, b);
    }
    return cplx(vr, vi);
}

cplx bessel_j1(cplx z) {
    double a = z.real(), b = z.imag();
    const double s = a * a + b * b;
    if (!(s >= kJ0TwoTermBelow)) {  // (z/2)(1 - z^2/8); also catches NaN
        const double fr = 1.0 - (a * a - b * b) * 0.125, fi = -a * b * 0.25;
        return cplx(0.5 * (a * fr - b * fi), 0.5 * (a * fi + b * fr));
    }
    if (in_miller_regime(s)) {
        cplx j0, j1;
        miller_pair(a, b, s, j0, j1);
        return j1;
    }
    if (b == 0.0) {
        const double x = std::fabs(a);
        double v, unused;
        if (s < kJ0SeriesBelow) j1_series<true>(x, 0.0, v, unused);
        else v = expansion_real<1>(x);
        const double sign = a < 0.0 ? -1.0 : 1.0;
        return cplx(sign * v, sign * 0.0);
    }
    const bool flip = !(a >= 0.0);  // J1 is odd
    if (flip) {
        a = -a;
        b = -b;
    }
    cplx v;
    if (s < kJ0SeriesBelow) {
        double vr, vi;
        j1_series<false>(a, b, vr, vi);
        v = cplx(vr, vi);
    } else {
        v = expansion_complex<1>(a, b);
    }
    return flip ? -v : v;
}

void bessel_j0_j1(cplx z, cplx& j0, cplx& j1) {
    const double a = z.real(), b = z.imag();
    const double s = a * a + b * b;
    if (in_miller_regime(s)) {
        miller_pair(a, b, s, j0, j1);
        return;
    }
    j0 = bessel_j0(z);
    j1 = bessel_j1(z);
}

}  // namespace hk
