// The plain form of the integrator's Gauss panels: one node at a time, through
// the one-value kernel and cylinder functions. The tests hold the lane panels
// and whole integrations against it.
#pragma once

#include "batch/paths.hpp"

namespace hk::probe {

SixValues detour_panel(const DetourPath& path, double a, double b, const GaussRule& rule);
SixValues real_axis_panel(const RealAxisPath& path, double a, double b, const GaussRule& rule);
SixValues tail_panel(const TailRay& ray, double a, double b, const GaussRule& rule);
SixValues cut_panel(const CutPath& path, double a, double b, const GaussRule& rule);

// A panel evaluator for integrate_point_with; its tail rays compute every H0.
struct OneByOnePanels {
    static constexpr bool uses_hankel_memo = false;
    static SixValues panel(const DetourPath& p, double a, double b, const GaussRule& r) {
        return detour_panel(p, a, b, r);
    }
    static SixValues panel(const RealAxisPath& p, double a, double b, const GaussRule& r) {
        return real_axis_panel(p, a, b, r);
    }
    static SixValues panel(const TailRay& p, double a, double b, const GaussRule& r) {
        return tail_panel(p, a, b, r);
    }
    static SixValues panel(const CutPath& p, double a, double b, const GaussRule& r) {
        return cut_panel(p, a, b, r);
    }
};

}  // namespace hk::probe
