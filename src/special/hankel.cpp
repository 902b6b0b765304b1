// H0^(1) and H0^(2) of complex argument from K0:
//   H0^(1)(w) = (2/(pi i)) K0(-i w),   H0^(2)(w) = -(2/(pi i)) K0(i w),
// with the cut of both kinds on the negative real axis, where they take their
// values for arg w = +pi.
#include <algorithm>
#include <limits>

#include "special/special_detail.hpp"

namespace hk {

namespace {

using T = BesselTolerances;

using detail::kTwoOverPi;
constexpr double kTwoPow52 = 4503599627370496.0;

}  // namespace

int hankel_status_code(int nz, int ierr) {
    if (nz != 0) return 2;  // underflow
    switch (ierr) {
        case 1: return 7;   // invalid argument
        case 2: return 3;   // overflow
        case 3: return 5;   // loss of accuracy
        case 4:
        case 5: return 6;   // no result
        default: return 0;
    }
}

int hankel_h0_core(cplx w, int kind, cplx& value, int& ierr) {
    ierr = 0;
    const double wr = w.real(), wi = w.imag();
    if (wr == 0.0 && wi == 0.0) {
        ierr = 1;
        return 0;
    }
    const double az = detail::modulus(w);
    if (az > T::range_limit) {
        ierr = 4;
        return 0;
    }
    if (az > T::precision_limit) ierr = 3;
    if (az < T::ufl) {
        ierr = 2;
        return 0;
    }

    // zn = -i w for kind 1, i w for kind 2.
    const double fmm = 3.0 - 2.0 * kind;
    const cplx zn(fmm * wi, -fmm * wr);
    int nz;
    if (zn.real() < 0.0 || (zn.real() == 0.0 && zn.imag() < 0.0 && kind == 2)) {
        const int nw = bessel_k_left_half(zn, kind == 1 ? -1 : 1, value);
        if (nw == -1) {
            ierr = 2;
            return 0;
        }
        if (nw < 0) {
            ierr = 5;
            return 0;
        }
        nz = nw;
    } else {
        // A failure leaves the caller's preset in value; the rotation keeps it.
        nz = bessel_k_right_half(zn, value);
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
    return nz;
}

cplx hankel_h(int kind, cplx w) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cplx value(nan, nan);
    if (std::isnan(w.real()) || std::isnan(w.imag())) return value;
    int ierr = 0;
    const int nz = hankel_h0_core(w, kind, value, ierr);
    const int code = hankel_status_code(nz, ierr);
    if (code == 3 || code == 6 || code == 7) return cplx(nan, nan);
    return value;
}

}  // namespace hk
