// K0 of complex argument, and K1 from the same series or recurrence: directly for Re z >= 0 (power series for |z| <= 2,
// Miller/Temme backward recurrence beyond), and continued into the left
// half-plane through K0(u e^(i pi m)) = K0(u) - i pi m I0(u) (K1 through
// K1(u e^(i pi m)) = -K1(u) - i pi m I1(u)).
//
// Method: D. E. Amos, Algorithm 644 (ACM TOMS 12, 1986), its routines for K
// of order zero (ZBKNU: Temme's series, the backward recurrence with Amos's
// start-index estimate, the exponentially scaled form near underflow) and
// the analytic continuation (ZACON).
// Accuracy against mpmath (tools/accuracy/special_accuracy.py), relative to |K0|:
// series 5.5e-15 (its terms cancel towards |z| = 2), recurrence 8.0e-16, its
// scaled form 7.2e-14 (Re z - ln|e^z K0| rounded at Re z near 700); values
// below e^-elim (9.4e-305 and less) are returned as 0.
// Constants: Euler's constant, sqrt(pi/2) and Algorithm 644's start-index
// constants for 52 significant bits (special_detail.hpp).
#include <algorithm>

#include "special/special_detail.hpp"

namespace hk {

namespace {

using T = BesselTolerances;
using detail::modulus;

constexpr double kEuler = 0.5772156649015329;
using detail::kSqrtHalfPi;
constexpr double kSixOverPi = 1.909859317102744;
using detail::kFpi;
using detail::kR2;
constexpr int kForwardSteps = 30;

// K0 and, from the same terms, K1 = (2/z) (1/2 + sum_k c_k (p_k - k f_k)),
// p_k = 1/(2 k!) (Temme's series, as Algorithm 644 forms it).
void series(cplx z, double caz, cplx rz, cplx& k0, cplx& k1) {
    cplx f = std::log(rz) - kEuler;
    cplx s = f;
    cplx s1 = 0.5;
    if (caz < T::tol) {
        k0 = s;
        k1 = s1 * rz;
        return;
    }
    const cplx cz = z * z * 0.25;
    const double t1 = 0.25 * caz * caz;
    // f_k = (k f_(k-1) + p_(k-1) + q_(k-1)) / k^2 with p = q at order zero,
    // so only their sum pq is carried.
    double pq = 1.0, a = 1.0, k = 1.0;
    cplx c = 1.0;
    do {
        const double rk = 1.0 / k;
        f = (f * k + pq) * (rk * rk);
        pq *= rk;
        c = c * cz * rk;
        s += c * f;
        s1 += c * (0.5 * pq - f * k);
        a = a * t1 * rk;
        k += 1.0;
    } while (a > T::tol);
    k0 = s;
    k1 = s1 * rz;
}

// Number of backward steps; returns a negative value when the forward
// estimate does not settle.
double backward_start(double caz, double theta, double& fhs) {
    const double ak = 1.0;
    if (caz >= kR2) {
        const double etest = ak / (detail::kPi * caz * T::tol);
        double fk = 1.0;
        if (etest < 1.0) return fk;
        double fks = 2.0, ck = caz + caz + 2.0, p1 = 0.0, p2 = 1.0;
        bool settled = false;
        for (int i = 1; i <= kForwardSteps; ++i) {
            const double a = fhs / fks;
            const double cb = ck / (fk + 1.0);
            const double pt = p2;
            p2 = cb * p2 - p1 * a;
            p1 = pt;
            ck += 2.0;
            fks += fk + fk + 2.0;
            fhs += fk + fk;
            fk += 1.0;
            if (etest < std::fabs(p2) * fk) {
                settled = true;
                break;
            }
        }
        if (!settled) return -1.0;
        fhs = 0.25;
        return fk + kSixOverPi * theta * std::sqrt(kR2 / caz);
    }
    const double a2 = std::sqrt(caz);
    const double akk = kFpi * ak / (T::tol * std::sqrt(a2));
    const double aa = 3.0 * theta / (1.0 + caz);
    const double bb = 14.7 * theta / (28.0 + caz);
    const double a = (std::log(akk) + caz * std::cos(aa) / (1.0 + 0.008 * caz)) / std::cos(bb);
    return 0.12125 * a * a / caz + 1.5;
}

// e^z K from the scaled recurrence back to K, through logarithms; false
// below the underflow guard.
bool unscale(cplx s1, double zr, double zi, cplx& y) {
    const double alas = std::log(modulus(s1));
    if (alas - zr < -T::elim) return false;
    const double lr = alas - zr;
    const double li = std::arg(s1) - zi;
    double sn, cs;
    detail::sin_cos(li, sn, cs);
    const double m = std::exp(lr) / T::tol;
    const double cr = m * cs, ci = m * sn;
    const double lo = std::min(std::fabs(cr), std::fabs(ci));
    const double hi = std::max(std::fabs(cr), std::fabs(ci));
    if (lo <= T::ascle && hi < lo / T::tol) return false;
    y = cplx(cr * T::tol, ci * T::tol);
    return true;
}

// K0 into y and K1 = K0 (1 + (1/2 - p1/p2) / z) into y1, from the same
// backward recurrence.
BesselStatus miller(cplx z, double caz, cplx& y, cplx& y1) {
    const double zr = z.real(), zi = z.imag();
    cplx coef = kSqrtHalfPi / std::sqrt(z);
    const bool scaled = zr > T::alim;  // e^-z would underflow: keep e^z K0 for now
    if (!scaled) {
        coef *= detail::exp_polar(-zr, -zi);
    }
    double fhs = 0.25;
    const double theta = std::fabs(std::atan2(zi, zr));
    const double start = backward_start(caz, theta, fhs);
    if (start < 0.0) return BesselStatus::no_result;

    const int k = static_cast<int>(start);
    double fk = k, fks = fk * fk;
    double p1r = 0.0, p1i = 0.0, p2r = T::tol, p2i = 0.0, csr = T::tol, csi = 0.0;
    for (int i = 0; i < k; ++i) {
        const double a1 = fks - fk;
        const double ak = (fks + fk) / (a1 + fhs);
        const double rak = 2.0 / (fk + 1.0);
        const double cbr = (fk + zr) * rak, cbi = zi * rak;
        const double ptr = p2r, pti = p2i;
        p2r = (ptr * cbr - pti * cbi - p1r) * ak;
        p2i = (pti * cbr + ptr * cbi - p1i) * ak;
        p1r = ptr;
        p1i = pti;
        csr += p2r;
        csi += p2i;
        fks = a1 - fk + 1.0;
        fk -= 1.0;
    }
    // p2/cs as (p2/|cs|) (conj(cs)/|cs|), which cannot overflow.
    const double rtm = 1.0 / std::hypot(csr, csi);
    const cplx s1 = (coef * cplx(p2r * rtm, p2i * rtm)) * cplx(csr * rtm, -csi * rtm);
    // p1/p2 as (p1/|p2|) (conj(p2)/|p2|)
    const double rtp = 1.0 / std::hypot(p2r, p2i);
    const cplx ratio = cplx(p1r * rtp, p1i * rtp) * cplx(p2r * rtp, -p2i * rtp);
    const cplx s2 = s1 * ((0.5 - ratio) / z + 1.0);
    if (!scaled) {
        y = s1;
        y1 = s2;
        return BesselStatus::ok;
    }

    // s1 = e^z K0(z), s2 = e^z K1(z): undo the scaling and keep each value
    // unless it is below the underflow guard (K1 > K0 on the right half-plane).
    if (!unscale(s1, zr, zi, y)) {
        y = 0.0;
        if (!unscale(s2, zr, zi, y1)) y1 = 0.0;
        return BesselStatus::underflow_to_zero;
    }
    if (!unscale(s2, zr, zi, y1)) y1 = 0.0;
    return BesselStatus::ok;
}

}  // namespace

BesselStatus bessel_k01_right_half(cplx z, cplx& k0, cplx& k1) {
    const double caz = modulus(z);
    if (caz <= 2.0) {
        series(z, caz, detail::real_over(2.0, z, 1.0 / caz), k0, k1);
        return BesselStatus::ok;
    }
    return miller(z, caz, k0, k1);
}

BesselStatus bessel_k_right_half(cplx z, cplx& y) {
    cplx k0 = y, k1;
    const BesselStatus status = bessel_k01_right_half(z, k0, k1);
    if (status != BesselStatus::no_result) y = k0;
    return status;
}

BesselStatus bessel_k1_right_half(cplx z, cplx& y) {
    cplx k0, k1 = y;
    const BesselStatus status = bessel_k01_right_half(z, k0, k1);
    if (status == BesselStatus::no_result) return status;
    y = k1;
    return k1 == 0.0 ? BesselStatus::underflow_to_zero : BesselStatus::ok;
}

BesselStatus bessel_k_left_half(cplx z, int mr, cplx& y) {
    const cplx u = -z;
    cplx ci, ck;
    const BesselStatus i0 = bessel_i_driver(u, ci);
    if (i0 != BesselStatus::ok) return i0;
    // An underflow of K0(-z) counts as an overflow of the continuation.
    const BesselStatus k0 = bessel_k_right_half(u, ck);
    if (k0 != BesselStatus::ok) return k0 == BesselStatus::no_result ? k0 : BesselStatus::overflow;
    const double sgn = mr >= 0 ? detail::kPi : -detail::kPi;
    y = cplx(ck.real() + sgn * ci.imag(), ck.imag() - sgn * ci.real());
    return BesselStatus::ok;
}

BesselStatus bessel_k1_left_half(cplx z, int mr, cplx& y) {
    const cplx u = -z;
    cplx i0, i1, k0, k1;
    const BesselStatus i = bessel_i01_driver(u, i0, i1);
    if (i != BesselStatus::ok) return i;
    const BesselStatus k = bessel_k01_right_half(u, k0, k1);
    if (k != BesselStatus::ok) return k == BesselStatus::no_result ? k : BesselStatus::overflow;
    // K1(u e^(i pi m)) = -K1(u) - i pi m I1(u)
    const double sgn = mr >= 0 ? detail::kPi : -detail::kPi;
    y = cplx(-k1.real() + sgn * i1.imag(), -k1.imag() - sgn * i1.real());
    return BesselStatus::ok;
}

}  // namespace hk
