// Adaptive per-point integrator: the six integrals of one (rho, z, zp) triple
// along a lifted detour, the real axis and two rotated Hankel rays.
#pragma once

#include <atomic>
#include <cstdint>

#include "batch/hankel_memo.hpp"
#include "kernel/gauss_rule.hpp"
#include "kernel/kernel.hpp"

namespace hk {

// What every triple of a call shares: the media and the plan's settings.
struct PointProblem {
    double k_p;
    cplx k_m;
    double rtol;
    double lam_mult;
    std::int32_t depth;
    double detour;
    std::int64_t panel_limit;  // panel evaluations one triple may spend, kPanelLimit in the entry
};

// How a panel's nodes are evaluated: together in vector lanes, the
// integrator's own way, or one node at a time, the plain form kept as the
// oracle the lanes are tested against.
enum class PanelMode { lanes, one_by_one };

// What integrating a triple came to. Only `done` writes the row.
enum class PointStatus {
    done,
    tail_not_quiet,  // a tail ray had not gone quiet after its 90 panels
    work_limit,      // the triple needed more panels than its limit
    depth_limit,     // some panel still failed its test at the depth limit
    stopped,         // another thread asked the call to stop
};

// Panel evaluations one triple may spend in all. Ordinary triples need a few
// hundred. Calibrated on the slowest requests that still converge, with the
// default plan (16-point rule, lam_mult 10, depth 40, detour 0.5), k_p = 2 pi
// and k_m = k_p sqrt(10 - 2i): rtol 1e-12 at rho = 38, z = zp = 0 takes
// 2.27e7 panels (the phase lambda rho there is only good to about 1e-12, so
// the error estimates are noisy), and rho = 3e4 at rtol 1e-8 takes 1.24e6.
// 2^27 = 1.34e8 leaves a margin of 5.9 over the first. A request that cannot
// converge (rtol below the rounding of the phases or sums, shuffled Gauss
// nodes, rho of 1e300) would otherwise bisect to 2^depth panels.
constexpr std::int64_t kPanelLimit = std::int64_t(1) << 27;

// Working memory one thread reuses from triple to triple.
struct PointScratch {
    HankelMemo memo;
    std::int64_t panels = 0;  // panel evaluations of the last triple
};

// Integrates one triple and, when it is done, stores the six integrals into
// row[0..5]. Never throws; `stop` is read between panels.
PointStatus integrate_point(const PointProblem& problem, double rho, double z, double zp,
                            const GaussRule& rule, PanelMode mode, PointScratch& scratch,
                            const std::atomic<bool>& stop, cplx* row);

}  // namespace hk
