// Per-point plan: cut-offs, breakpoints, and the three stretches summed in a
// fixed order, for any panel evaluator and either number of sets (see paths.hpp).
#pragma once

#include <atomic>
#include <cmath>

#include "batch/far_plan.hpp"
#include "batch/paths.hpp"
#include "plan/far_field.hpp"
#include "plan/stretch_ends.hpp"

namespace hk {

namespace plan_detail {

constexpr int breakpoint_capacity = 28;
static_assert(breakpoint_capacity >= kLiftBreakpointCapacity, "room for every lift cut");

struct BreakpointList {
    double at[breakpoint_capacity];
    int count;
};

inline BreakpointList plan_breakpoints(double xs, double k_p, double abs_re_k_m) {
    BreakpointList list;
    list.count = lift_breakpoints(xs, k_p, abs_re_k_m, SeventhsRounding::end_times_fraction,
                                  list.at);
    return list;
}

}  // namespace plan_detail

// The triple's sets into rows[0 .. Sets-1]: the values, and with slopes the
// rho-derivatives. z and zp are the block's effective heights. rho = 0 leaves the slopes at exactly 0 (J1(0) = 0) and
// integrates the values alone, as a call without slopes does.
template <class Panels, int Sets>
PointStatus integrate_point_with(const PointProblem& pb, double rho, double z, double zp,
                                 const GaussRule& rule, PointScratch& scratch,
                                 const std::atomic<bool>& stop, cplx* const* rows) {
    using namespace plan_detail;
    if constexpr (Sets == kWithSlopes) {
        if (rho == 0.0) {
            for (int c = 0; c < 6; ++c) rows[1][c] = 0.0;
            scratch.errors[1] = ErrorParts{};
            return integrate_point_with<Panels, kValuesOnly>(pb, rho, z, zp, rule, scratch, stop, rows);
        }
    }
    if (far_field_applies(pb.k_p, pb.k_m, rho, z, zp))
        return integrate_far_with<Panels, Sets>(pb, rho, z, zp, rule, scratch, stop, rows);
    const double d = z - zp;
    const StretchEnds ends = stretch_ends(pb.k_p, pb.k_m, d, pb.lam_mult, base_block(pb.block) != Block::air_air);
    const double xs = ends.xs, xe = ends.xe;
    const KernelContext context = make_kernel_context(pb.k_p, pb.k_m, z, zp, pb.block);
    const PointIntegrand integrand{context, rho};
    const double height = lift_height(xs, rho, pb.detour);
    const DetourPath detour_path{integrand, xs, height};
    SegmentWork<Sets> work{rule, panel_rtol(pb), pb.rtol, pb.depth, stop, pb.panel_limit};

    const BreakpointList cuts = plan_breakpoints(xs, pb.k_p, std::fabs(pb.k_m.real()));
    SixSets<Sets> lifted{};
    for (int j = 0; j + 1 < cuts.count; ++j) {
        const SixSets<Sets> piece =
            adaptive_segment<Panels>(detour_path, cuts.at[j], cuts.at[j + 1], work);
        if (j == 0)
            lifted = piece;
        else
            add_into(lifted, piece);
    }

    const RealAxisPath axis{integrand};
    const SixSets<Sets> real = adaptive_segment<Panels>(axis, xs, xe, work);
    if (work.cut_short) return status_of(TailStatus::cut_short, work, scratch);

    const double h0 = detail::kSqrt2 / (d + rho);
    const cplx up = std::exp(cplx(0.0, detail::kQuarterPi));
    SixSets<Sets> tail;
    if (rho != 0.0) {
        // The second ray mirrors the first: in lanes it reuses the first
        // ray's Hankel values, conjugated, wherever it splits alike.
        constexpr bool memo = Panels::uses_hankel_memo;
        if (memo) scratch.memo.reset(Sets * rule.n);
        // J1(conj w) = conj J1(w) too: the memo serves either slope cylinder.
        const SlopeCylinder slopes_by = slope_cylinder(rho, d, xe);
        const TailRay ray1{context, cplx(xe, 0.0), up, rho, 1, &scratch.memo,
                           memo ? MemoUse::keep : MemoUse::none, slopes_by};
        const TailRay ray2{context, cplx(xe, 0.0), cplx(up.real(), -up.imag()), rho, 2,
                           &scratch.memo, memo ? MemoUse::reuse_conjugated : MemoUse::none, slopes_by};
        SixSets<Sets> t1, t2;
        TailStatus status = rotated_tail<Panels>(ray1, xe, h0, work, t1);
        if (status == TailStatus::quiet) status = rotated_tail<Panels>(ray2, xe, h0, work, t2);
        if (status != TailStatus::quiet) return status_of(status, work, scratch);
        for (int k = 0; k < Sets; ++k)
            for (int c = 0; c < 6; ++c) tail.set[k].v[c] = t1.set[k].v[c] + t2.set[k].v[c];
    } else {
        const TailRay ray{context, cplx(xe, 0.0), up, 0.0, 0, nullptr, MemoUse::none};
        const TailStatus status = rotated_tail<Panels>(ray, xe, h0, work, tail);
        if (status != TailStatus::quiet) return status_of(status, work, scratch);
    }
    SixSets<Sets> sum;
    for (int k = 0; k < Sets; ++k)
        for (int c = 0; c < 6; ++c)
            sum.set[k].v[c] = tail.set[k].v[c] + (real.set[k].v[c] + lifted.set[k].v[c]);
    const RoundingTest test =
        in_far_field(pb.k_p, pb.k_m, rho) ? RoundingTest::far_field
        : is_z_derivative(pb.block)       ? RoundingTest::cancellation
                                          : RoundingTest::none;
    return finished_point(sum, work, test, scratch, rows);
}

}  // namespace hk
