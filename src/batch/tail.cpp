// Rotated Hankel tail: doubling panels along one ray until two in a row are
// negligible against the running total.
#include <cmath>

#include "batch/paths.hpp"

namespace hk {

namespace {

bool any_nan(const SixValues& s) {
    for (const cplx& v : s.v)
        if (std::isnan(v.real()) || std::isnan(v.imag())) return true;
    return false;
}

}  // namespace

TailStatus rotated_tail(const TailRay& ray, double xe, double h0, SegmentWork& work, SixValues& out) {
    constexpr int panel_budget = 90;
    SixValues total{};
    const double first = 0.25 * h0;
    double step = xe < first ? xe : first;
    double s = 0.0;
    int quiet = 0;
    double quiet_before = 0.0;  // the magnitude of the quiet panel before this one
    for (int j = 0; j < panel_budget; ++j) {
        const SixValues p = adaptive_segment(ray, s, s + step, work);
        if (work.cut_short) return TailStatus::cut_short;
        for (int c = 0; c < 6; ++c) total.v[c] += p.v[c];
        // A NaN stays in the total for good: such a ray can never go quiet.
        if (any_nan(total)) return TailStatus::not_quiet;
        const double tmax = largest_modulus(total);
        const double pmax = largest_modulus(p);
        if (tmax == 0.0 || pmax < work.rtol * tmax) {
            if (++quiet == 2) {
                // What lies beyond is of the size of these two quiet panels at most.
                work.errors.tail += quiet_before + pmax;
                out = total;
                return TailStatus::quiet;
            }
            quiet_before = pmax;
        } else {
            quiet = 0;
        }
        s = s + step;
        step = 2.0 * step;
    }
    return TailStatus::not_quiet;
}

}  // namespace hk
