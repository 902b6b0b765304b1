// Regime boundaries and stopping rules of J0, shared by the one-value routine
// (bessel_j0.cpp) and its block form (j0_block.cpp) so that both pick the
// same branch for every argument.
#pragma once

#include <cmath>

namespace hk::detail {

// On s = |z|^2: two-term series below 1e-12, power series below 64 (|z| < 8),
// Miller's recurrence below 625 (|z| < 25), Hankel's expansion beyond.
inline constexpr double kJ0TwoTermBelow = 1e-12;
inline constexpr double kJ0SeriesBelow = 64.0;
inline constexpr double kJ0MillerBelow = 625.0;
inline constexpr int kJ0SeriesMaxTerms = 79;
// The power series stops once a squared term is below 1e-38 of the largest
// squared term (a term below 1e-19 of the largest).
inline constexpr double kJ0SeriesRelStop = 1e-38;
// Miller's recurrence starts at the even index 2 trunc(0.75 |z| + 16), from a
// seed far below 1, and rescales everything once a value passes kJ0MillerBig.
inline constexpr double kJ0MillerSeed = 1e-280;
inline constexpr double kJ0MillerBig = 1e250;
inline constexpr double kJ0MillerRescale = 1e-250;
inline int j0_miller_start(double s) { return 2 * static_cast<int>(0.75 * std::sqrt(s) + 16.0); }
// cosh and sinh of Im z through one expm1 below this |Im z|.
inline constexpr double kJ0CoshSinhDirectBelow = 700.0;

}  // namespace hk::detail
