// Cylinder functions of complex argument, order zero: J0 for the real-axis
// and lifted panels, H0 (kinds 1 and 2) for the tail rays, and the modified
// Bessel routines behind H0. Pure functions: no state, no exceptions.
#pragma once

#include <complex>

#include "kernel/numbers.hpp"

namespace hk {

// J0(z) for any complex z; NaN in, NaN out.
cplx bessel_j0(cplx z);

// J0 over a block: out[i] = J0(re[i] + i im[i]) for i < n, equal to
// bessel_j0 up to rounding in the last bits, special values included.
void bessel_j0_block(const double* re, const double* im, int n, double* out_re, double* out_im);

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

// H0^(kind)(w), kind 1 or 2. NaN for NaN or zero argument, |w| out of range,
// overflow or non-convergence; exactly 0 after underflow.
cplx hankel_h(int kind, cplx w);

// H0^(kind) over a block, with hankel_h's conventions: out[i] = H0^(kind)(re[i] + i im[i])
// for i < n, equal to hankel_h up to rounding in the last bits.
void hankel_h_block(int kind, const double* re, const double* im, int n, double* out_re,
                    double* out_im);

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

// I0 for Re z >= 0: ok, overflow or no_result (y untouched on failure).
BesselStatus bessel_i_driver(cplx z, cplx& y);
BesselStatus bessel_i_series(cplx z, cplx& y);
BesselStatus bessel_i_miller(cplx z, cplx& y);
BesselStatus bessel_i_asymptotic(cplx z, cplx& y);

// ln Gamma(x) for x > 0.
double log_gamma(double x);

}  // namespace hk
