// The plain form of the integrator's Gauss panels: one node at a time, through
// the one-value kernel and cylinder functions (J1 and H1 on their own for the
// slopes). The tests hold the lane panels and whole integrations against it.
#pragma once

#include "batch/paths.hpp"

namespace hk::probe {

// Set 0 the values, set 1 (Sets = kWithSlopes) the slopes.
template <int Sets>
SixSets<Sets> oracle_panel(const DetourPath& path, double a, double b, const GaussRule& rule);
template <int Sets>
SixSets<Sets> oracle_panel(const RealAxisPath& path, double a, double b, const GaussRule& rule);
template <int Sets>
SixSets<Sets> oracle_panel(const TailRay& ray, double a, double b, const GaussRule& rule);
template <int Sets>
SixSets<Sets> oracle_panel(const CutPath& path, double a, double b, const GaussRule& rule);

// A panel evaluator for integrate_point_with; its tail rays compute every
// Hankel value.
struct OneByOnePanels {
    static constexpr bool uses_hankel_memo = false;
    template <int Sets, class Path>
    static SixSets<Sets> panel(const Path& p, double a, double b, const GaussRule& r) {
        return oracle_panel<Sets>(p, a, b, r);
    }
};

}  // namespace hk::probe
