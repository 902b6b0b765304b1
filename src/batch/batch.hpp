// Adaptive per-point integrator: the six integrals of one (rho, z, zp) triple
// along a lifted detour, the real axis and two rotated Hankel rays, and with
// them, on request, their six rho-derivatives (the slopes) in the same pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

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
    Block block = Block::soil_air;  // which six integrals
    // The panels' tolerance where it is tighter than rtol (0: rtol), on a
    // triple integrated again; the rows are still held to rtol.
    double tighter_rtol = 0.0;
};

// 50 eps, QUADPACK's floor: below it the panels' error estimates are
// rounding noise and a request could only end in the work limit.
constexpr double kSmallestRtol = 50.0 * std::numeric_limits<double>::epsilon();

inline double panel_rtol(const PointProblem& pb) { return pb.tighter_rtol > 0.0 ? pb.tighter_rtol : pb.rtol; }

// What integrating a triple came to. `done`, `depth_limit` and
// `rounding_floor` write the row.
enum class PointStatus {
    done,
    tail_not_quiet,  // a tail ray had not gone quiet after its 90 panels
    work_limit,      // the triple needed more panels than its limit
    depth_limit,     // some panel still failed its test at the depth limit
    rounding_floor,  // the rounding of its sums alone passes rtol: no refinement reaches it
    stopped,         // another thread asked the call to stop
};

// Panel evaluations one triple may spend in all. Ordinary triples need a few
// hundred. Calibrated on the real-axis plan's slowest requests that still
// converged, with the default plan of the time (16-point rule, lam_mult 10,
// depth 40, detour 0.5), k_p = 2 pi and k_m = k_p sqrt(10 - 2i): rtol 1e-12
// at rho = 38, z = zp = 0 took 2.27e7 panels (the phase lambda rho there is
// only good to about 1e-12, so the error estimates are noisy), and rho = 3e4
// at rtol 1e-8 took 1.24e6. Both lie in the far field now, which the branch
// cuts serve in a few hundred panels; 2^27 = 1.34e8 stays as the bound of
// what is left near the source. A request that cannot converge (rtol below
// the rounding of the phases or sums) would otherwise bisect to 2^depth panels.
constexpr std::int64_t kPanelLimit = std::int64_t(1) << 27;

// What a triple's panels said about its error, summed over the panels it kept
// (absolute values, of the largest of the six components).
struct ErrorParts {
    double discretization = 0.0;  // of the halves of the panels that passed their test
    double unconverged = 0.0;     // |halves - whole| of those that failed it and could not be split
    double rounding = 0.0;        // |halves| (1 + |lambda rho|) of every kept panel
    double tail = 0.0;            // the tail rays' last (quiet) panels: what their ends leave out
};

// The relative error the parts estimate for the row they belong to, against
// its largest component. The error of an accepted panel's halves is taken as err^2 / (parent
// err / 2) (the parent's split shows how fast the error falls; err itself at the
// top), plus 1e-3 err where the fall is not steady; rounding as 5 eps of the
// panels' sizes, grown with the phase of J0 or H0 whose rounding they inherit.
// Calibrated against 30-digit references: it bounds the true error of every row
// of the stored tables at rtol 1e-6 .. 1e-12, and is 22 times it in the median.
double relative_error(const ErrorParts& parts, const cplx* row);

// The rounding term's unit: eps per panel size, five of them.
constexpr double kRoundingEps = 5.0 * 2.220446049250313e-16;

// Working memory one thread reuses from triple to triple.
struct PointScratch {
    HankelMemo memo;
    std::int64_t panels = 0;  // panel evaluations of the last triple
    ErrorParts errors[2];     // of the last triple: its values', then (with slopes) its slopes'
};

// Integrates one triple (z and zp the caller's heights, which the problem's
// block maps onto its effective heights) and stores the six integrals into row[0..5] when it is
// done, or done short of rtol at the depth limit (depth_limit); scratch.errors[0]
// then holds what its panels said about the error. Never throws; `stop` is
// read between panels.
PointStatus integrate_point(const PointProblem& problem, double rho, double z, double zp,
                            const GaussRule& rule, PointScratch& scratch,
                            const std::atomic<bool>& stop, cplx* row);

// The same with the six rho-derivatives dI_c = -int f_c lambda J1(lambda rho)
// into drow[0..5], from the same nodes; every panel test holds each set to
// rtol of its own largest component, and scratch.errors[1] holds the slopes'
// error parts. At rho = 0 the slopes are exactly 0 and the row is
// integrate_point's to the bit.
PointStatus integrate_point_slopes(const PointProblem& problem, double rho, double z, double zp,
                                   const GaussRule& rule, PointScratch& scratch,
                                   const std::atomic<bool>& stop, cplx* row, cplx* drow);

}  // namespace hk
