// Per-point plan: cut-offs, breakpoints, and the three stretches summed in a
// fixed order.
#include <cmath>

#include "batch/paths.hpp"
#include "kernel/stretch_ends.hpp"

namespace hk {

namespace {

constexpr int breakpoint_capacity = 28;
static_assert(breakpoint_capacity >= kLiftBreakpointCapacity, "room for every lift cut");

struct BreakpointList {
    double at[breakpoint_capacity];
    int count;
};

BreakpointList plan_breakpoints(double xs, double k_p, double abs_re_k_m) {
    BreakpointList list;
    list.count = lift_breakpoints(xs, k_p, abs_re_k_m, SeventhsRounding::end_times_fraction,
                                  list.at);
    return list;
}

void add_into(SixValues& sum, const SixValues& part) {
    for (int c = 0; c < 6; ++c) sum.v[c] += part.v[c];
}

}  // namespace

void integrate_point(double k_p, cplx k_m, double rho, double z, double zp, double rtol,
                     double lam_mult, std::int32_t depth, double detour, const GaussRule& rule,
                     cplx* row, std::atomic<bool>& failed) {
    const double d = z - zp;
    const StretchEnds ends = stretch_ends(k_p, k_m, d, lam_mult);
    const double xs = ends.xs, xe = ends.xe;
    const KernelContext context = make_kernel_context(k_p, k_m, z, zp);
    const PointIntegrand integrand{context, rho};
    const double height = max_of(1e-6 * xs, min_of(0.35 * xs, detour / max_of(rho, 1e-12)));
    const DetourPath detour_path{integrand, xs, height};

    const BreakpointList cuts = plan_breakpoints(xs, k_p, std::fabs(k_m.real()));
    SixValues lifted{};
    for (int j = 0; j + 1 < cuts.count; ++j) {
        const SixValues piece = adaptive_segment(detour_path, cuts.at[j], cuts.at[j + 1], rtol,
                                                 depth, rule, nullptr, 0.0);
        if (j == 0)
            lifted = piece;
        else
            add_into(lifted, piece);
    }

    const RealAxisPath axis{integrand};
    const SixValues real = adaptive_segment(axis, xs, xe, rtol, depth, rule, nullptr, 0.0);

    const double h0 = detail::kSqrt2 / (d + rho);
    const cplx up = std::exp(cplx(0.0, detail::kQuarterPi));
    SixValues tail;
    if (rho != 0.0) {
        const TailRay ray1{context, cplx(xe, 0.0), up, rho, 1};
        const TailRay ray2{context, cplx(xe, 0.0), cplx(up.real(), -up.imag()), rho, 2};
        SixValues t1, t2;
        if (!rotated_tail(ray1, xe, h0, rtol, depth, rule, t1) ||
            !rotated_tail(ray2, xe, h0, rtol, depth, rule, t2)) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        for (int c = 0; c < 6; ++c) tail.v[c] = t1.v[c] + t2.v[c];
    } else {
        const TailRay ray{context, cplx(xe, 0.0), up, 0.0, 0};
        if (!rotated_tail(ray, xe, h0, rtol, depth, rule, tail)) {
            failed.store(true, std::memory_order_relaxed);
            return;
        }
    }
    for (int c = 0; c < 6; ++c) row[c] = tail.v[c] + (real.v[c] + lifted.v[c]);
}

}  // namespace hk
