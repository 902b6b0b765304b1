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
    stopped,         // another thread asked the call to stop
};

// Panel evaluations one triple may spend in all. Ordinary triples need a few
// hundred; the slowest sane requests (rtol 1e-12 on the interface, or rho of
// tens of thousands of wavelengths) stay well below it, while a request that
// cannot converge (rtol below the rounding of the sums, shuffled Gauss nodes)
// would otherwise bisect for hours.
constexpr std::int64_t kPanelLimit = std::int64_t(1) << 26;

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
