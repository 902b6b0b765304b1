// Where the integral is taken around the branch cuts instead of along the
// real axis: far from the source against its heights. There the real-axis
// sum holds thousands of turns of J0 that cancel to a small integral, and
// double precision cannot reach rtol through it; around the cuts the
// integrand falls off like e^(-t rho) and nothing cancels.
#pragma once

#include <cmath>

#include "kernel/numbers.hpp"

namespace hk {

// k rho from which a triple is taken around the cuts.
constexpr double kFarPhase = 500.0;
// Largest growth exponent allowed on the far side of a cut: there the cut's
// exponential e^(gamma h) grows up to e^(k h^2 / (2 rho)) over the stretch of
// the cut where H0^(2) has not yet decayed, and that many digits are lost.
constexpr double kFarGrowth = 8.0;

// Whether the triple is integrated around the branch cuts. Two cuts on one
// line (Re k_m = k_p, k_m != k_p) have no wrap of their own: such media keep
// the real-axis plan.
// Whether k rho passes kFarPhase, k the larger wavenumber.
inline bool in_far_field(double k_p, cplx k_m, double rho) {
    const double abs_k_m = std::hypot(k_m.real(), k_m.imag());
    const double k = abs_k_m > k_p ? abs_k_m : k_p;
    return k * rho >= kFarPhase;
}

inline bool far_field_applies(double k_p, cplx k_m, double rho, double z, double zp) {
    if (!(rho > 0.0) || !(rho < HUGE_VAL)) return false;
    if (k_m.real() == k_p && k_m.imag() != 0.0) return false;
    if (!in_far_field(k_p, k_m, rho)) return false;
    const double abs_k_m = std::hypot(k_m.real(), k_m.imag());
    const double growth_p = k_p * z * z / (2.0 * rho);
    const double growth_m = abs_k_m * zp * zp / (2.0 * rho);
    return growth_p <= kFarGrowth && growth_m <= kFarGrowth;
}

}  // namespace hk
