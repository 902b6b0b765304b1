// The complex type and the constants of pi shared by the paths and the
// cylinder functions, each the double nearest to its value.
#pragma once

#include <complex>

namespace hk {

using cplx = std::complex<double>;

namespace detail {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kQuarterPi = 0.7853981633974483;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kInvPi = 0.3183098861837907;
inline constexpr double kTwoOverPi = 0.6366197723675814;
inline constexpr double kSqrt2 = 1.4142135623730951;

}  // namespace detail

}  // namespace hk
