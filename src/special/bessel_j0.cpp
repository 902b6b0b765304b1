// J0 of complex argument in four regimes chosen by s = |z|^2: a two-term
// series near the origin, the power series for |z| < 8, Miller's backward
// recurrence for 8 <= |z| < 25 and Hankel's expansion beyond. Real arguments
// stay in real arithmetic.
//
// Method: the power series sum (-z^2/4)^k / (k!)^2; Miller's backward
// recurrence J_(n-1) = (2n/z) J_n - J_(n+1) from a tiny seed, normalised on
// the real axis by J0 + 2 (J2 + J4 + ...) = 1 and off it by the generating
// function at t = -+i, e^(-+iz) = J0 + 2 sum (-+i)^n J_n (Abramowitz and
// Stegun 9.1.41, 9.1.87); Hankel's expansion (j0_expansion.cpp).
// Accuracy against mpmath (tools/special_accuracy.py), relative to |J0| or
// to the local amplitude near its zeros: two-term 1.1e-16; power series
// 7.2e-14 (real) and 5.1e-14 (complex) next to |z| = 8, where its terms
// cancel; recurrence 2.6e-15 (real) and 3.3e-15 (complex, at most 5.6e-16
// once |Im z| > 1, up to |Im z| = 25); expansion 2.9e-16 and 5.2e-16.
// Constants: the regime boundaries and stopping rules of j0_regimes.hpp.
#include <algorithm>

#include "special/j0_regimes.hpp"
#include "special/special_detail.hpp"

namespace hk {

namespace {

using detail::reciprocal_table;

constexpr double kTwoTermBelow = detail::kJ0TwoTermBelow;
constexpr double kSeriesBelow = detail::kJ0SeriesBelow;
constexpr double kMillerBelow = detail::kJ0MillerBelow;
constexpr int kSeriesMaxTerms = detail::kJ0SeriesMaxTerms;
constexpr double kSeriesRelStop = detail::kJ0SeriesRelStop;
constexpr double kMillerSeed = detail::kJ0MillerSeed;
constexpr double kMillerBig = detail::kJ0MillerBig;
constexpr double kMillerRescale = detail::kJ0MillerRescale;
using detail::kInvPi;

int miller_start(double s) { return detail::j0_miller_start(s); }

double series_real(double x) {
    const double w = -x * x * 0.25;
    double a = 1.0, sum = 1.0, biggest = 1.0;
    for (int k = 1; k <= kSeriesMaxTerms; ++k) {
        const double rk = reciprocal_table.v[k];
        a = a * w * (rk * rk);
        sum += a;
        const double a_sq = a * a;
        biggest = std::max(biggest, a_sq);
        if (a_sq <= kSeriesRelStop * biggest) break;
    }
    return sum;
}

cplx series_complex(double a, double b) {
    const double wr = -(a * a - b * b) * 0.25;
    const double wi = -a * b * 0.5;
    double tr = 1.0, ti = 0.0, sr = 1.0, si = 0.0, biggest = 1.0;
    for (int k = 1; k <= kSeriesMaxTerms; ++k) {
        const double rk = reciprocal_table.v[k];
        const double rk2 = rk * rk;
        const double nr = (tr * wr - ti * wi) * rk2;
        const double ni = (tr * wi + ti * wr) * rk2;
        tr = nr;
        ti = ni;
        sr += tr;
        si += ti;
        const double t_sq = tr * tr + ti * ti;
        biggest = std::max(biggest, t_sq);
        if (t_sq <= kSeriesRelStop * biggest) break;
    }
    return cplx(sr, si);
}

// Backward recurrence J_(n-1) = (2n/z) J_n - J_(n+1), normalised through
// J0 + 2 (J2 + J4 + ...) = 1.
double miller_real(double x, double s) {
    const double two_over_x = 2.0 / x;
    double j_next = 0.0, j = kMillerSeed, sum = 0.0;
    for (int n = miller_start(s); n >= 1; --n) {
        if ((n & 1) == 0) sum += 2.0 * j;
        double j_prev = n * two_over_x * j - j_next;
        if (std::fabs(j_prev) > kMillerBig) {
            j_prev *= kMillerRescale;
            j *= kMillerRescale;
            sum *= kMillerRescale;
        }
        j_next = j;
        j = j_prev;
    }
    return j / (j + sum);
}

// For complex z (Re z >= 0 here) the normalisation J0 + 2 (J2 + J4 + ...) = 1
// adds terms of size e^|Im z| to get 1. The sum behind
//   e^(sigma i z) = J0 + 2 sum_(n>=1) (sigma i)^n J_n,   sigma = -sign(Im z),
// has modulus e^|Im z|, the size of its terms, so nothing cancels. The
// recurrence runs on K_n = (sigma i)^n J_n directly,
//   K_(n-1) = (2n/z) (-sigma i) K_n + K_(n+1),
// which makes the sum a plain one; K_0 = J0.
cplx miller_complex(cplx z, double s) {
    const cplx tz = 2.0 / z;
    const double sigma = z.imag() >= 0.0 ? -1.0 : 1.0;
    // (2/z) (-sigma i): a swap of parts and signs, exact
    const double tr = sigma * tz.imag(), ti = -sigma * tz.real();
    double nr = 0.0, ni = 0.0;          // K_(n+1)
    double kr = kMillerSeed, ki = 0.0;  // K_n
    double sr = 0.0, si = 0.0;          // K_n + K_(n+1) + ...
    for (int n = miller_start(s); n >= 1; --n) {
        sr += kr;
        si += ki;
        const double fr = n * tr, fi = n * ti;
        double pr = fr * kr - fi * ki + nr;
        double pi = fi * kr + fr * ki + ni;
        if (std::max(std::fabs(pr), std::fabs(pi)) > kMillerBig) {
            pr *= kMillerRescale;
            pi *= kMillerRescale;
            kr *= kMillerRescale;
            ki *= kMillerRescale;
            sr *= kMillerRescale;
            si *= kMillerRescale;
        }
        nr = kr;
        ni = ki;
        kr = pr;
        ki = pi;
    }
    // e^(sigma i z) = e^(-sigma Im z) (cos Re z + i sigma sin Re z)
    const cplx target = detail::exp_polar(-sigma * z.imag(), sigma * z.real());
    const cplx inv_norm = target / cplx(kr + 2.0 * sr, ki + 2.0 * si);
    return cplx(kr, ki) * inv_norm;
}

double expansion_real(double x) {
    double p, q;
    large_argument_pq_real(x, p, q);
    const double c = std::sqrt(kInvPi / x);
    double sn, cs;
    detail::sin_cos(x, sn, cs);
    return c * ((p + q) * cs + (p - q) * sn);
}

// y*cosh(b) and y*sinh(b), overflowing only when the products do.
void times_cosh_sinh(double y, double b, double& yc, double& ys) {
    const double ab = std::fabs(b);
    if (ab < detail::kJ0CoshSinhDirectBelow) {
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

cplx expansion_complex(cplx z) {
    cplx p, q;
    large_argument_pq_complex(z, p, q);
    const double a = z.real(), b = z.imag();
    double sa, ca;
    detail::sin_cos(a, sa, ca);
    double sa_ch, sa_sh, ca_ch, ca_sh;
    times_cosh_sinh(sa, b, sa_ch, sa_sh);
    times_cosh_sinh(ca, b, ca_ch, ca_sh);
    const cplx sin_z(sa_ch, ca_sh);
    const cplx cos_z(ca_ch, -sa_sh);
    const cplx c = std::sqrt(1.0 / cplx(detail::kPi * a, detail::kPi * b));
    return c * ((p + q) * cos_z + (p - q) * sin_z);
}

}  // namespace

cplx bessel_j0(cplx z) {
    double a = z.real(), b = z.imag();
    const double s = a * a + b * b;
    if (!(s >= kTwoTermBelow)) {  // also catches NaN
        return cplx(1.0 - (a * a - b * b) * 0.25, -a * b * 0.5);
    }
    if (b == 0.0) {
        const double x = std::fabs(a);
        double v;
        if (s < kSeriesBelow) v = series_real(x);
        else if (s < kMillerBelow) v = miller_real(x, s);
        else v = expansion_real(x);
        return cplx(v, 0.0);
    }
    if (!(a >= 0.0)) {  // J0 is even
        a = -a;
        b = -b;
    }
    if (s < kSeriesBelow) return series_complex(a, b);
    if (s < kMillerBelow) return miller_complex(cplx(a, b), s);
    return expansion_complex(cplx(a, b));
}

}  // namespace hk
