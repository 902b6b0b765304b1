// J0 of complex argument in four regimes chosen by s = |z|^2: a two-term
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
#include "special/j0_regimes.hpp"

namespace hk {

namespace {

using namespace detail;

double expansion_real(double x) {
    if (x <= kFastPhaseBound) return j0_expansion_real(x);
    double p, pi, q, qi;
    hankel_pq<true>(1.0 / x, 0.0, p, pi, q, qi, kHankelTinyTermSquared);
    double sn, cs;
    sin_cos(x, sn, cs);
    return j0_expansion_real_from(x, p, q, sn, cs);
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

cplx expansion_complex(double a, double b) {
    double vr, vi;
    if (a <= kFastPhaseBound && std::fabs(b) < kJ0CoshSinhDirectBelow) {
        j0_expansion_complex(a, b, vr, vi);
        return cplx(vr, vi);
    }
    // Far out: libm's reduction of Re z, and cosh, sinh that overflow only
    // with the products; (pi z)^(-1/2) without squaring |z|.
    const cplx r = 1.0 / cplx(a, b);
    double pr, pi, qr, qi;
    hankel_pq(r.real(), r.imag(), pr, pi, qr, qi, kHankelTinyTermSquared);
    double sa, ca;
    sin_cos(a, sa, ca);
    double sa_ch, sa_sh, ca_ch, ca_sh;
    times_cosh_sinh(sa, b, sa_ch, sa_sh);
    times_cosh_sinh(ca, b, ca_ch, ca_sh);
    const cplx c = std::sqrt(1.0 / cplx(kPi * a, kPi * b));
    j0_expansion_combine(pr, pi, qr, qi, sa_ch, ca_sh, ca_ch, -sa_sh, c.real(), c.imag(), vr, vi);
    return cplx(vr, vi);
}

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
        else v = expansion_real(x);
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
        return expansion_complex(a, b);
    }
    return cplx(vr, vi);
}

}  // namespace hk
