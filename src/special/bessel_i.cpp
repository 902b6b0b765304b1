// I0 of complex argument with Re z >= 0, and I1 beside it from the same
// series and recurrence (its own expansion): power series for |z| <= 2, Miller's
// backward recurrence normalised by e^z for 2 < |z| < rl, and the
// large-argument expansion (with its subdominant e^-z part) beyond.
//
// Method: D. E. Amos, Algorithm 644 (ACM TOMS 12, 1986), its routines for I
// of order zero: the power series (ZSERI), Miller's algorithm with its
// forward start-index search (ZMLRI) and the asymptotic expansion (ZASYI).
// Accuracy against mpmath (tools/accuracy/special_accuracy.py), relative to |I0| or
// the local amplitude near its zeros: series 2.3e-16, recurrence 6.0e-15
// (next to the zeros on the imaginary axis), expansion 7.1e-16.
// Constants: Algorithm 644's range and accuracy constants for IEEE double
// (BesselTolerances in special_detail.hpp); Gamma(1) = 1 in the normalisation.
#include <algorithm>

#include "special/special_detail.hpp"

namespace hk {

namespace {

using T = BesselTolerances;
using detail::modulus;

constexpr double kArm = 2.2250738585072014e-305;   // 1000 x smallest normal
constexpr double kRtr1 = 4.7170688552396617e-153;  // sqrt(kArm)
constexpr double kMillerSeed = 1.0020841800044864e-292;
constexpr double kInvTwoPi = 0.15915494309189535;
constexpr int kIndexSearchSteps = 80;

}  // namespace

// I0 and I1 = (z/2) sum_k (z^2/4)^k / (k! (k+1)!) from the same powers.
BesselStatus bessel_i01_series(cplx z, cplx& y, cplx& y1) {
    const double az = modulus(z);
    if (az == 0.0 || az < kArm) {
        y = 1.0;
        y1 = 0.5 * z;
        return BesselStatus::ok;
    }
    const cplx hz = 0.5 * z;
    const cplx cz = az > kRtr1 ? hz * hz : cplx(0.0, 0.0);
    const double acz = modulus(cz);
    cplx s = 1.0, s1 = 1.0;
    if (acz >= T::tol) {
        // Terms (z^2/4)^k / (k!)^2: d runs through the squares 1, 4, 9, ...;
        // those of I1 / (z/2) are t / (k + 1).
        cplx t = 1.0;
        double d = 1.0, step = 3.0, a = 2.0, k1 = 2.0;
        const double atol = T::tol * acz;
        do {
            t = t * cz / d;
            s += t;
            s1 += t / k1;
            a = a * acz / d;
            d += step;
            step += 2.0;
            k1 += 1.0;
        } while (a > atol);
    }
    y = s;
    y1 = s1 * hz;
    return BesselStatus::ok;
}

BesselStatus bessel_i_series(cplx z, cplx& y) {
    cplx y1;
    return bessel_i01_series(z, y, y1);
}

// I0 from the end of the backward recurrence, I1 from the step before it.
BesselStatus bessel_i01_miller(cplx z, cplx& y, cplx& y1) {
    const double zr = z.real(), zi = z.imag();
    const double az = modulus(z);
    const int iaz = static_cast<int>(az);
    const double at = iaz + 1.0;
    const double raz = 1.0 / az;
    const cplx rz = detail::real_over(2.0, z, raz);
    double ckr, cki;
    {
        const cplx ck = detail::real_over(at, z, raz);
        ckr = ck.real();
        cki = ck.imag();
    }

    // Start index from the growth of a forward recurrence: stop once it has
    // outgrown the relative truncation error bound.
    const double ack = (at + 1.0) * raz;
    const double rho = ack + std::sqrt(ack * ack - 1.0);
    const double rho2 = rho * rho;
    const double tst = (rho2 + rho2) / ((rho2 - 1.0) * (rho - 1.0)) / T::tol;
    double p1r = 0.0, p1i = 0.0, p2r = 1.0, p2i = 0.0;
    double ak = at;
    int steps = 0;
    for (int i = 1; i <= kIndexSearchSteps; ++i) {
        const double ptr = p2r, pti = p2i;
        p2r = p1r - (ckr * ptr - cki * pti);
        p2i = p1i - (cki * ptr + ckr * pti);
        p1r = ptr;
        p1i = pti;
        ckr += rz.real();
        cki += rz.imag();
        if (std::hypot(p2r, p2i) > tst * ak * ak) {
            steps = i;
            break;
        }
        ak += 1.0;
    }
    if (steps == 0) return BesselStatus::no_result;
    const int kk = steps + 1 + iaz;

    // Backward recurrence I_(k-1) = I_(k+1) + (2k/z) I_k from a tiny seed,
    // summing 2 (I_1 + I_2 + ...) for the normalisation e^z = I0 + 2 sum I_k.
    p1r = 0.0;
    p1i = 0.0;
    p2r = kMillerSeed;
    p2i = 0.0;
    double sumr = 0.0, sumi = 0.0;
    double fkk = kk;
    for (int i = 0; i < kk; ++i) {
        const double ptr = p2r, pti = p2i;
        p2r = p1r + fkk * (rz.real() * ptr - rz.imag() * pti);
        p2i = p1i + fkk * (rz.imag() * ptr + rz.real() * pti);
        p1r = ptr;
        p1i = pti;
        sumr += 2.0 * p1r;
        sumi += 2.0 * p1i;
        fkk -= 1.0;
    }
    const double qr = p2r + sumr, qi = p2i + sumi;
    const double rq = 1.0 / std::hypot(qr, qi);
    // The order-zero gamma factor of the normalisation is Gamma(1) = 1.
    const cplx scale = detail::exp_polar(zr - log_gamma(1.0), zi) * rq;
    const cplx unit_conj(qr * rq, -qi * rq);
    y = cplx(p2r, p2i) * (scale * unit_conj);
    y1 = cplx(p1r, p1i) * (scale * unit_conj);
    return BesselStatus::ok;
}

BesselStatus bessel_i_miller(cplx z, cplx& y) {
    cplx y1;
    return bessel_i01_miller(z, y, y1);
}

namespace {

// The expansion of I0 (order 0) or I1 (order 1): the sums start from
// 4 nu^2 - 1, and the subdominant part turns by e^(+-i pi nu).
BesselStatus i_asymptotic(int order, cplx z, cplx& y) {
    const double zr = z.real(), zi = z.imag();
    const double az = modulus(z);
    cplx ak1 = std::sqrt(detail::real_over(kInvTwoPi, z, 1.0 / az));
    if (std::fabs(zr) > T::elim) return BesselStatus::overflow;
    ak1 *= detail::exp_polar(zr, zi);

    const cplx ez = 8.0 * z;
    const double aez = 8.0 * az;
    const int jl = static_cast<int>(2.0 * T::rl) + 2;
    // Phase of the subdominant e^-z part: i above the real axis, -i below.
    cplx p1 = 0.0;
    if (zi != 0.0) p1 = cplx(0.0, zi < 0.0 ? -1.0 : 1.0);

    const double atol = T::tol / aez;
    if (order == 1) p1 = -p1;
    double sqk = order == 1 ? 3.0 : -1.0, aa = 1.0, bb = aez, ak = 0.0, sign = 1.0;
    cplx cs1 = 1.0, cs2 = 1.0, ck = 1.0, dk = ez;
    bool converged = false;
    for (int j = 1; j <= jl; ++j) {
        ck = (ck / dk) * sqk;
        cs2 += ck;
        sign = -sign;
        cs1 += sign * ck;
        dk += ez;
        aa = aa * std::fabs(sqk) / bb;
        bb += aez;
        ak += 8.0;
        sqk -= ak;
        if (aa <= atol) {
            converged = true;
            break;
        }
    }
    if (!converged) return BesselStatus::no_result;
    cplx s2 = cs1;
    if (zr + zr < T::elim) s2 += detail::exp_polar(-2.0 * zr, -2.0 * zi) * p1 * cs2;
    y = s2 * ak1;
    return BesselStatus::ok;
}

}  // namespace

BesselStatus bessel_i_asymptotic(cplx z, cplx& y) { return i_asymptotic(0, z, y); }

BesselStatus bessel_i_driver(cplx z, cplx& y) {
    const double az = modulus(z);
    if (az <= 2.0) return bessel_i_series(z, y);
    return az >= T::rl ? bessel_i_asymptotic(z, y) : bessel_i_miller(z, y);
}

BesselStatus bessel_i01_driver(cplx z, cplx& y, cplx& y1) {
    const double az = modulus(z);
    if (az <= 2.0) return bessel_i01_series(z, y, y1);
    if (az < T::rl) return bessel_i01_miller(z, y, y1);
    const BesselStatus status = i_asymptotic(0, z, y);
    return status == BesselStatus::ok ? i_asymptotic(1, z, y1) : status;
}

}  // namespace hk
