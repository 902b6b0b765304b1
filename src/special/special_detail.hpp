// What the special-function sources share and no other folder calls: the
// status and range constants of H0, K0 and I0, the routines behind H0, log
// Gamma, and small helpers. The probe (testing/probe_special.cpp) includes it
// to test these routines one by one.
#pragma once

#include <cmath>
#include <complex>

#include "kernel/lane_complex.hpp"
#include "special/special.hpp"

namespace hk {

// Accuracy and range constants of the Hankel and modified Bessel routines.
struct BesselTolerances {
    static constexpr double tol = 2.220446049250313e-16;
    static constexpr double elim = 700.9217936944458;
    static constexpr double alim = 664.8716455337101;
    static constexpr double rl = 21.784271729432426;
    static constexpr double ufl = 2.2250738585072014e-305;
    static constexpr double ascle = 1.0020841800044864e-289;
    static constexpr double range_limit = 2251799813685248.0;         // 2^51
    static constexpr double precision_limit = 47453132.81212578;      // sqrt(2^51)
};

// What became of one evaluation of H0, K0 or I0: the one status of these
// routines. The numbers are those the probe reports.
enum class BesselStatus : int {
    ok = 0,
    underflow_to_zero = 2,   // the value is below e^-elim and exactly 0
    overflow = 3,            // the value exceeds the double range (NaN)
    loss_of_accuracy = 5,    // H0 at precision_limit < |w| <= range_limit: computed, fewer digits
    no_result = 6,           // |w| > range_limit or no convergence (NaN)
    invalid_argument = 7,    // w = 0 (NaN)
};

// The one place where a status decides the result: whether the value stands
// (possibly 0 after underflow, or with fewer digits) or is NaN.
inline bool has_value(BesselStatus status) {
    return status == BesselStatus::ok || status == BesselStatus::underflow_to_zero ||
           status == BesselStatus::loss_of_accuracy;
}

// Writes value where it can be computed; an underflow to 0 takes precedence
// over a loss of accuracy.
BesselStatus hankel_h0_core(cplx w, int kind, cplx& value);

// K0 continued into the left half-plane (mr = -1 or +1): ok, overflow or no_result.
BesselStatus bessel_k_left_half(cplx z, int mr, cplx& y);
// K0 for Re z >= 0: ok, underflow_to_zero (y = 0) or no_result.
BesselStatus bessel_k_right_half(cplx z, cplx& y);

// Order 1 beside order 0 (hankel_h1.cpp): K1 for Re z >= 0 (ok,
// underflow_to_zero or no_result) and continued as K0 is; K0 and K1 from one
// series or recurrence; I0 and I1 likewise.
BesselStatus hankel_h1_core(cplx w, int kind, cplx& value);
BesselStatus bessel_k1_right_half(cplx z, cplx& y);
BesselStatus bessel_k1_left_half(cplx z, int mr, cplx& y);
BesselStatus bessel_k01_right_half(cplx z, cplx& k0, cplx& k1);
BesselStatus bessel_i01_driver(cplx z, cplx& y, cplx& y1);
BesselStatus bessel_i01_series(cplx z, cplx& y, cplx& y1);
BesselStatus bessel_i01_miller(cplx z, cplx& y, cplx& y1);

// I0 for Re z >= 0: ok, overflow or no_result (y untouched on failure).
BesselStatus bessel_i_driver(cplx z, cplx& y);
BesselStatus bessel_i_series(cplx z, cplx& y);
BesselStatus bessel_i_miller(cplx z, cplx& y);
BesselStatus bessel_i_asymptotic(cplx z, cplx& y);

// ln Gamma(x) for x > 0.
double log_gamma(double x);

}  // namespace hk

namespace hk::detail {

// K0's Miller/Temme recurrence (bessel_k.cpp, k0_lanes.cpp):
// sqrt(pi/2), the constant of its start index, and the |z| from which the
// start index comes from a forward recurrence, r2 = (2/3) 52 - 6 for 52
// significant bits.
inline constexpr double kSqrtHalfPi = 1.2533141373155003;
inline constexpr double kFpi = 1.8976999933151775;
inline constexpr double kR2 = 28.666666666666664;

// 1/k for k = 1..81 (entry 0 unused): divisions by a term index become
// multiplications.
struct ReciprocalTable {
    double v[82];
};
constexpr ReciprocalTable make_reciprocal_table() {
    ReciprocalTable t{};
    for (int k = 1; k < 82; ++k) t.v[k] = 1.0 / k;
    return t;
}
inline constexpr ReciprocalTable reciprocal_table = make_reciprocal_table();

// Ratio of term k to term k - 1 of Hankel's sums of order nu, without the
// 1/z: (mu - (2k-1)^2) / (8k) with mu = 4 nu^2, k = 1..kHankelTerms (entry 0
// unused); order zero (mu = 0) and order one (mu = 4).
inline constexpr int kHankelTerms = 40;
struct HankelRatioTable {
    double v[kHankelTerms + 1];
};
constexpr HankelRatioTable make_hankel_ratio_table(double mu) {
    HankelRatioTable t{};
    for (int k = 1; k <= kHankelTerms; ++k) {
        const double odd = 2.0 * k - 1.0;
        t.v[k] = (mu - odd * odd) * 0.125 * reciprocal_table.v[k];
    }
    return t;
}
inline constexpr HankelRatioTable hankel_term_ratio = make_hankel_ratio_table(0.0);
inline constexpr HankelRatioTable hankel_term_ratio_order1 = make_hankel_ratio_table(4.0);

// sin x and cos x from one argument reduction where the C library offers it.
inline void sin_cos(double x, double& s, double& c) {
#if defined(__GLIBC__)
    ::sincos(x, &s, &c);
#else
    s = std::sin(x);
    c = std::cos(x);
#endif
}

// e^re (cos im + i sin im)
inline cplx exp_polar(double re, double im) {
    double s, c;
    sin_cos(im, s, c);
    const double e = std::exp(re);
    return cplx(e * c, e * s);
}

// |z| without intermediate overflow or underflow.
inline double modulus(cplx z) { return lane::modulus(z.real(), z.imag()); }

// a / z for real a, written through conj(z)/|z|^2 with the modulus scaled out
// first so that neither tiny nor huge |z| overflows.
inline cplx real_over(double a, cplx z, double inv_modulus) {
    const double re = z.real() * inv_modulus;
    const double im = -z.imag() * inv_modulus;
    return cplx(a * re * inv_modulus, a * im * inv_modulus);
}

}  // namespace hk::detail
