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
#include <string>

#include "batch/batch.hpp"
#include "kernel/kernel.hpp"
#include "module/messages.hpp"

namespace hk {

// The kernel's denominators k_m^2 gamma_p + k_p^2 gamma_m grow as the cube of
// the plan's scale max(k_p, |k_m|): at 3e103 they overflow and the tail never
// goes quiet; where both wavenumbers are below 1e-107 they underflow. Within
// 1e-100 .. 1e100 the cube keeps eight decades from either end for the
// stretch's multiples of the scale. |k_m| may be as small as 0: k_p then sets
// the denominators' size.
constexpr double kSmallestKp = 1e-100;
constexpr double kLargestWavenumber = 1e100;

inline void check_wavenumbers(double k_p, std::complex<double> k_m) {
    if (!(std::isfinite(k_p) && k_p > 0.0)) throw std::invalid_argument(messages::kKpRange);
    if (!(k_p >= kSmallestKp && k_p <= kLargestWavenumber)) throw std::invalid_argument(messages::kKpSize);
    if (!(std::isfinite(k_m.real()) && std::isfinite(k_m.imag()) && k_m.real() >= 0.0 &&
          k_m.imag() <= 0.0))
        throw std::invalid_argument(messages::kKmRange);
    if (!(std::hypot(k_m.real(), k_m.imag()) <= kLargestWavenumber))
        throw std::invalid_argument(messages::kKmSize);
}

// The scale of the plan, max(k_p, |k_m|), that the phases of a triple grow with.
inline double wavenumber_scale(double k_p, std::complex<double> k_m) {
    const double abs_k_m = std::hypot(k_m.real(), k_m.imag());
    return abs_k_m > k_p ? abs_k_m : k_p;
}

inline void check_finite_positive(double value, const char* message) {
    if (!(std::isfinite(value) && value > 0.0)) throw std::invalid_argument(message);
}

inline void check_lam_mult(double lam_mult) {
    check_finite_positive(lam_mult, messages::kLamMultRange);
}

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

// A subnormal rho is rho = 0: J0 and H0 of lambda rho are their values at 0
// there, while the plan's divisions by rho (the lift's height, J0's period)
// overflow. Negative values stay what they are, to be refused.
inline double as_distance(double rho) {
    return rho > 0.0 && rho < std::numeric_limits<double>::min() ? 0.0 : rho;
}

// Phases up to 1e12 radians keep about four digits (their rounding is 1e12
// eps = 1e-4); beyond 1/eps they keep none. 1e12 is also far beyond any
// physical distance or height in wavelengths: a metre's wavelength out to
// 1.6e8 km, light's out to 80 km.
constexpr double kLargestPhase = 1e12;

// Near R = 0 the integrals grow as 1/R (I_0, I_1) to 1/R^3 (I_4), whatever the
// units, and the plan's spectral reach as 1/R: below 1e-100 (1/R^3 = 1e300)
// the rows and gamma^2 at the end of the tail overflow.
constexpr double kSmallestDistance = 1e-100;

// The block entries' first argument, read once a call.
inline Block parse_block(const std::string& name) {
    if (name == "soil-air") return Block::soil_air;
    if (name == "soil-soil") return Block::soil_soil;
    if (name == "air-air") return Block::air_air;
    if (name == "soil-air/dz") return Block::soil_air_dz;
    if (name == "soil-soil/dz") return Block::soil_soil_dz;
    if (name == "air-air/dz") return Block::air_air_dz;
    if (name == "soil-air/dz2") return Block::soil_air_dz2;
    if (name == "soil-soil/dz2") return Block::soil_soil_dz2;
    if (name == "air-air/dz2") return Block::air_air_dz2;
    throw std::invalid_argument(messages::kBlockName);
}

// Where the block puts the two points: the observer above and the source
// below the interface, or both in one medium (on the interface is legal).
inline void check_heights(Block block, double z, double zp) {
    block = base_block(block);
    if (block == Block::soil_soil) {
        if (!(z <= 0.0) || !(zp <= 0.0)) throw std::invalid_argument(messages::kSoilSoilHeights);
    } else if (block == Block::air_air) {
        if (!(z >= 0.0) || !(zp >= 0.0)) throw std::invalid_argument(messages::kAirAirHeights);
    } else if (!(z >= 0.0) || zp > 0.0) {
        throw std::invalid_argument(messages::kHeights);
    }
}

// One triple, rho as as_distance gives it, in the order of the tests: the
// heights, the distance, then the phases at the plan's scale (see
// wavenumber_scale). An infinite rho would make J0 and the period of its
// split NaN or zero. A reflected block's distance is the image's R' and its
// gap |z + zp|: the gap of its effective heights.
inline void check_triple(double rho, double z, double zp, double scale, Block block = Block::soil_air) {
    check_heights(block, z, zp);
    const char* const distance = base_block(block) == Block::soil_air ? messages::kDistance : messages::kImageDistance;
    const Heights h = effective_heights(block, z, zp);
    const double gap = h.z - h.zp;
    if (!(rho >= 0.0)) throw std::invalid_argument(distance);
    if (rho == std::numeric_limits<double>::infinity())
        throw std::invalid_argument(messages::kFiniteRho);
    if (!(gap + rho > 0.0)) throw std::invalid_argument(distance);
    if (!(gap + rho >= kSmallestDistance)) throw std::invalid_argument(messages::kTinyDistance);
    if (!(scale * rho <= kLargestPhase)) throw std::invalid_argument(messages::kPhaseRho);
    if (!(scale * gap <= kLargestPhase)) throw std::invalid_argument(messages::kPhaseGap);
}

}  // namespace hk
