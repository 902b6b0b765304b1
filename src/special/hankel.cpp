// H0^(1) and H0^(2) of complex argument from K0:
//   H0^(1)(w) = (2/(pi i)) K0(-i w),   H0^(2)(w) = -(2/(pi i)) K0(i w),
// with the cut of both kinds on the negative real axis, where they take their
// values for arg w = +pi; for |w| >= 20 off the continuation, Hankel's
// expansion (hankel_expansion.hpp) instead, and below it on the tail rays'
// sector (0 <= arg w <= pi/4 for kind 1, its mirror image for kind 2) Taylor
// patches and a power series (hankel_patches.hpp).
//
// Method: D. E. Amos, Algorithm 644 (ACM TOMS 12, 1986), its H routine
// (ZBESH) for order zero: the rotation onto K0, its range checks and status
// codes; Hankel's asymptotic expansion for large |w| (Abramowitz and Stegun
// 9.2.7-9.2.10).
// Accuracy against mpmath (tools/accuracy/special_accuracy.py), relative to |H0| (or,
// through the continuation, to the larger kind): K0's series 5.2e-15 (its
// terms cancel towards |w| = 2), its recurrence and the expansion 7.2e-16 (at
// |w| = 21 near the imaginary axis), the continuation 5.4e-15 (2 < |w| < rl);
// the sector's patches and series 4.3e-16.
// Constants: Algorithm 644's limits for IEEE double (BesselTolerances).
#include <algorithm>
#include <limits>

#include "special/hankel_expansion.hpp"
#include "special/hankel_patches.hpp"

namespace hk {

namespace {

using T = BesselTolerances;

using detail::kTwoOverPi;
constexpr double kTwoPow52 = 4503599627370496.0;

bool hankel1_expansion(double wr, double wi, cplx& value) {
    return detail::hankel1_expansion_value<0>(wr, wi, value);
}

// Either kind through the expansion of kind 1; kind 2 as conj H0^(1)(conj w),
// which holds everywhere but on its cut (the negative real axis, where kind 2
// takes arg w = +pi) and so is never asked for there.
bool hankel_expansion(int kind, cplx w, cplx& value) {
    if (kind == 1) return hankel1_expansion(w.real(), w.imag() + 0.0, value);
    if (w.imag() == 0.0 && w.real() < 0.0) return false;
    if (!hankel1_expansion(w.real(), -w.imag() + 0.0, value)) return false;
    value = std::conj(value);
    return true;
}

// Either kind on the tail sector (hankel_patches.hpp), kind 2 as the mirror
// image of kind 1, as the expansion.
bool hankel_sector(int kind, cplx w, cplx& value) {
    if (kind != 1 && kind != 2) return false;
    const double wr = w.real(), wi = (kind == 2 ? -w.imag() : w.imag()) + 0.0;
    if (!detail::hankel1_sector_applies(wr, wi)) return false;
    double hr, hi;
    detail::hankel1_sector(wr, wi, hr, hi);
    value = cplx(hr, kind == 2 ? -hi : hi);
    return true;
}

}  // namespace

BesselStatus hankel_h0_core(cplx w, int kind, cplx& value) {
    const double wr = w.real(), wi = w.imag();
    if (wr == 0.0 && wi == 0.0) return BesselStatus::invalid_argument;
    const double az = detail::modulus(w);
    if (az > T::range_limit) return BesselStatus::no_result;
    const BesselStatus computed = az > T::precision_limit ? BesselStatus::loss_of_accuracy : BesselStatus::ok;
    if (az < T::ufl) return BesselStatus::overflow;

    if (hankel_sector(kind, w, value)) return computed;
    if (hankel_expansion(kind, w, value)) return value == 0.0 ? BesselStatus::underflow_to_zero : computed;

    // zn = -i w for kind 1, i w for kind 2.
    const double fmm = 3.0 - 2.0 * kind;
    const cplx zn(fmm * wi, -fmm * wr);
    BesselStatus k0;
    if (zn.real() < 0.0 || (zn.real() == 0.0 && zn.imag() < 0.0 && kind == 2)) {
        k0 = bessel_k_left_half(zn, kind == 1 ? -1 : 1, value);
        if (k0 != BesselStatus::ok) return k0;
    } else {
        // A failure leaves the caller's preset in value; the rotation keeps it.
        k0 = bessel_k_right_half(zn, value);
    }

    // value = i rhpi y, with y lifted by 2^52 first when it is near underflow.
    const double rhpi = kind == 1 ? -kTwoOverPi : kTwoOverPi;
    double yr = value.real(), yi = value.imag(), atol = 1.0;
    if (std::max(std::fabs(yr), std::fabs(yi)) <= T::ascle) {
        yr *= kTwoPow52;
        yi *= kTwoPow52;
        atol = T::tol;
    }
    value = cplx((-0.0 * yr - rhpi * yi) * atol, (rhpi * yr - 0.0 * yi) * atol);
    return k0 == BesselStatus::ok ? computed : k0;
}

cplx hankel_h(int kind, cplx w) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cplx value(nan, nan);
    if (std::isnan(w.real()) || std::isnan(w.imag())) return value;
    return has_value(hankel_h0_core(w, kind, value)) ? value : cplx(nan, nan);
}

}  // namespace hk
