// Checks of the scalar arguments both entry points share. Each refuses the
// values that would otherwise pass unnoticed into a plausible, wrong result
// or into NaN rows: a medium that is not passive in the e^{+iwt} convention
// (its integrals then depend on the contour settings), and settings outside
// the range in which the plan is defined.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "module/messages.hpp"

namespace hk {

inline void check_wavenumbers(double k_p, std::complex<double> k_m) {
    if (!(std::isfinite(k_p) && k_p > 0.0)) throw std::invalid_argument(messages::kKpRange);
    if (!(std::isfinite(k_m.real()) && std::isfinite(k_m.imag()) && k_m.real() >= 0.0 &&
          k_m.imag() <= 0.0))
        throw std::invalid_argument(messages::kKmRange);
}

inline void check_finite_positive(double value, const char* message) {
    if (!(std::isfinite(value) && value > 0.0)) throw std::invalid_argument(message);
}

inline void check_lam_mult(double lam_mult) {
    check_finite_positive(lam_mult, messages::kLamMultRange);
}

// 50 eps, QUADPACK's floor: below it the panels' error estimates are
// rounding noise and a request could only end in the work limit.
constexpr double kSmallestRtol = 50.0 * std::numeric_limits<double>::epsilon();

inline void check_rtol(double rtol) {
    if (!(std::isfinite(rtol) && rtol >= kSmallestRtol))
        throw std::invalid_argument(messages::kRtolRange);
}

inline void check_depth(std::int32_t depth) {
    if (depth < 0) throw std::invalid_argument(messages::kDepthRange);
}

// The lift rises to detour / rho, where |J0(lambda rho)| grows to about
// e^detour: the sums cancel that much and lose its digits. Beyond 4 the loss
// passes 1e-12 at large rho, and at 50 the result is wrong in every digit.
constexpr double kLargestDetour = 4.0;

inline void check_detour(double detour) {
    if (!(detour >= 0.0 && detour <= kLargestDetour))
        throw std::invalid_argument(messages::kDetourRange);
}

// One triple, in the order of the tests: the heights, then the distance. An
// infinite rho would make J0 and the period of its split NaN or zero.
inline void check_triple(double rho, double z, double zp) {
    if (!(z >= 0.0) || zp > 0.0) throw std::invalid_argument(messages::kHeights);
    if (!(rho >= 0.0)) throw std::invalid_argument(messages::kDistance);
    if (rho == std::numeric_limits<double>::infinity())
        throw std::invalid_argument(messages::kFiniteRho);
    if (!((z - zp) + rho > 0.0)) throw std::invalid_argument(messages::kDistance);
}

}  // namespace hk
