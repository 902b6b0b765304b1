// The refinement walk behind split_by_period, shared with the size count so
// the count and the build can never disagree.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include "plan/stretch_ends.hpp"

namespace hk::detail {

constexpr double kLargest = std::numeric_limits<double>::max();

// Calls emit(x) for every entry of the refined list, first to last, and stops
// early when emit returns false. No interval is longer than one period
// 2*pi/rho of J0(lambda*rho), and away from 0 none is longer than its left end.
template <class Emit>
void walk_period_split(const double* points, std::size_t count, double rho, Emit&& emit) {
    const double period =
        rho > 0.0 ? detail::kTwoPi / rho : std::numeric_limits<double>::infinity();
    double a = points[0];
    if (!emit(a)) return;
    for (std::size_t k = 1; k < count; ++k) {
        const double t = points[k];
        for (;;) {
            double step = min_of(t - a, period);
            if (a > 0.0) step = min_of(step, a);
            const double q = a + step;
            // A step that cannot move the walk (period 0 from an infinite rho,
            // a NaN step, a step lost to rounding) would repeat the same entry
            // forever, and no walk reaches an infinite or NaN end: such a
            // point is taken directly.
            const bool stuck = !(q > a || q < a) || !(std::fabs(t) <= kLargest);
            if (q >= t || stuck) {
                a = t;
                if (!emit(t)) return;
                break;
            }
            a = q;
            if (!emit(q)) return;
        }
    }
}

}  // namespace hk::detail
