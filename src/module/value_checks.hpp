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

namespace hk {

inline void check_wavenumbers(double k_p, std::complex<double> k_m) {
    if (!(std::isfinite(k_p) && k_p > 0.0)) throw std::invalid_argument("need finite k_p > 0");
    if (!(std::isfinite(k_m.real()) && std::isfinite(k_m.imag()) && k_m.real() >= 0.0 &&
          k_m.imag() <= 0.0))
        throw std::invalid_argument("need finite k_m with Re k_m >= 0 >= Im k_m");
}

inline void check_finite_positive(double value, const char* message) {
    if (!(std::isfinite(value) && value > 0.0)) throw std::invalid_argument(message);
}

inline void check_lam_mult(double lam_mult) {
    check_finite_positive(lam_mult, "need finite lam_mult > 0");
}

// 50 eps, QUADPACK's floor: below it the panels' error estimates are
// rounding noise and a request could only end in the work limit.
constexpr double kSmallestRtol = 50.0 * std::numeric_limits<double>::epsilon();

inline void check_rtol(double rtol) {
    if (!(std::isfinite(rtol) && rtol >= kSmallestRtol))
        throw std::invalid_argument("need finite rtol >= 1.1102230246251565e-14");
}

inline void check_depth(std::int32_t depth) {
    if (depth < 0) throw std::invalid_argument("need depth >= 0");
}

// The lift rises to detour / rho, where |J0(lambda rho)| grows to about
// e^detour: the sums cancel that much and lose its digits. Beyond 4 the loss
// passes 1e-12 at large rho, and at 50 the result is wrong in every digit.
constexpr double kLargestDetour = 4.0;

inline void check_detour(double detour) {
    if (!(detour >= 0.0 && detour <= kLargestDetour))
        throw std::invalid_argument("need finite detour in [0, 4]");
}

// One triple, in the order of the tests: the heights, then the distance. An
// infinite rho would make J0 and the period of its split NaN or zero.
inline void check_triple(double rho, double z, double zp) {
    if (!(z >= 0.0) || zp > 0.0) throw std::invalid_argument("need z >= 0 >= zp");
    if (!(rho >= 0.0)) throw std::invalid_argument("need R > 0");
    if (rho == std::numeric_limits<double>::infinity())
        throw std::invalid_argument("need finite rho");
    if (!((z - zp) + rho > 0.0)) throw std::invalid_argument("need R > 0");
}

}  // namespace hk
