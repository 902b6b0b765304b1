// Integration paths of the per-point plan, their Gauss panel rules, the one
// bisection routine that refines any of them and the rotated tail. The
// refinement takes the panel evaluator as a type: LanePanels here, and a
// one-node-at-a-time oracle in the tests' probe; and the number of sets of
// six it carries: the values alone, or the values and their slopes (the
// rho-derivatives), which share every node and every panel.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "batch/batch.hpp"
#include "kernel/kernel.hpp"
#include "plan/stretch_ends.hpp"

namespace hk {

// f_c(lambda) * J0(lambda * rho) for one triple.
struct PointIntegrand {
    const KernelContext& context;
    double rho;
};

// lambda(t) = t + i H sin(pi t / L), t in [0, L].
struct DetourPath {
    const PointIntegrand& integrand;
    double lift_length;
    double lift_height;
};

// lambda(t) = t.
struct RealAxisPath {
    const PointIntegrand& integrand;
};

// What the H0 values of a ray's panels do with the memo.
enum class MemoUse { none, keep, reuse_conjugated };

// Which order-1 function a tail ray's slopes carry. Half of H1^(kind) on
// each ray, the split of J1 that decays on both, cancels where lambda rho is
// small: at lambda rho = 1e-4 each half is 1e8 times J1 (the slopes at
// rho = 1e-8, gap 0.3 were off by 2.5e-3). Where Xe rho < 0.1 (a cancellation
// of at most 130) and rho is below a quarter of the gap z - zp, half of J1
// itself decays on both rays: its growth e^(rho Im lambda) is outrun by the
// kernel's e^(-gap Re lambda), at no less than 0.6 of the Hankel halves' rate.
enum class SlopeCylinder { hankel, bessel_j1 };

// lambda(s) = origin + s * direction, s >= 0, carrying half of H0^(kind); any
// kind other than 1 and 2 carries no cylinder factor (the rho = 0 ray). Its
// slopes carry half of -lambda H1^(kind), or of -lambda J1.
struct TailRay {
    const KernelContext& context;
    cplx origin;
    cplx direction;
    double rho;
    std::int32_t kind;
    HankelMemo* memo;
    MemoUse memo_use;
    SlopeCylinder slope_cylinder = SlopeCylinder::hankel;
};

// The slopes' cylinder function on the tail rays of a triple (see SlopeCylinder).
inline SlopeCylinder slope_cylinder(double rho, double gap, double xe) {
    return 4.0 * rho < gap && xe * rho < 0.1 ? SlopeCylinder::bessel_j1 : SlopeCylinder::hankel;
}

// lambda(u) = branch - i u^2, u >= 0: down the branch cut that hangs from
// `branch` (k_p or k_m) into the lower half-plane, carrying the jump of the
// six factors across the cut times -i u H0^(2)(lambda rho). The substitution
// t = u^2 takes the square root out of the jump at the branch point.
struct CutPath {
    const KernelContext& context;
    cplx branch;
    CutOf cut;
    double rho;
};

inline cplx cut_lambda(const CutPath& p, double u) {
    return cplx(p.branch.real(), p.branch.imag() - u * u);
}

// The jump across the cut at lambda = branch - i u^2. On the right of the cut
// the cut's gamma is sqrt(u^2 + 2 i k) (-i u), the limit of the product of
// roots from Re lambda > Re k.
template <Block kBlock>
inline SixValues cut_jump(const CutPath& p, double u, cplx lam) {
    const cplx k = p.branch;
    const cplx root = principal_sqrt(cplx(u * u - 2.0 * k.imag(), 2.0 * k.real()));
    return six_kernel_jump<kBlock>(p.context, lam, cplx(u * root.imag(), -u * root.real()), p.cut);
}

// The same, the block read from the context (one node at a time: the oracles).
inline SixValues cut_jump(const CutPath& p, double u, cplx lam) {
    return with_block(p.context.block, [&](auto tag) { return cut_jump<decltype(tag)::value>(p, u, lam); });
}

// What multiplies the jump at a node: -i u H0^(2)(lambda rho), from
// (1/2) H0^(2) and d lambda = -2 i u du; for the slopes the same with
// H1^(2) in place of H0^(2), and -lambda beside it.
inline cplx cut_multiplier(double u, cplx hankel2) {
    return cplx(u * hankel2.imag(), -u * hankel2.real());
}

// The sums of one pass: set 0 holds the six values; with slopes, set 1
// holds their rho-derivatives, -f_c lambda J1 integrated as the values are.
template <int Sets>
struct SixSets {
    SixValues set[Sets];
};

constexpr int kValuesOnly = 1;
constexpr int kWithSlopes = 2;

// What every refinement of one triple shares: its panel test (Gauss rule,
// rtol, depth limit of each segment) and its work so far, one ErrorParts a set.
template <int Sets>
struct SegmentWork {
    const GaussRule& rule;
    double rtol;         // the panels' tolerance
    double goal;         // the rows': rtol, or looser on a triple integrated again
    std::int32_t depth;  // bisection depth limit of each adaptive segment
    const std::atomic<bool>& stop;
    std::int64_t panel_limit;
    std::int64_t panels = 0;  // panel evaluations so far
    bool cut_short = false;   // the panel limit was reached or a stop was asked
    ErrorParts errors[Sets]{};  // of the panels kept so far
};

// The Gauss approximation of one panel [a, b] of a path, its nodes evaluated
// together, block by block in vector lanes: the values, or the values and
// their slopes from the same nodes and kernel.
SixValues lane_panel(const DetourPath& path, double a, double b, const GaussRule& rule);
SixValues lane_panel(const RealAxisPath& path, double a, double b, const GaussRule& rule);
SixValues lane_panel(const TailRay& ray, double a, double b, const GaussRule& rule);
SixValues lane_panel(const CutPath& path, double a, double b, const GaussRule& rule);
SixSets<kWithSlopes> lane_panel_slopes(const DetourPath& path, double a, double b, const GaussRule& rule);
SixSets<kWithSlopes> lane_panel_slopes(const RealAxisPath& path, double a, double b, const GaussRule& rule);
SixSets<kWithSlopes> lane_panel_slopes(const TailRay& ray, double a, double b, const GaussRule& rule);
SixSets<kWithSlopes> lane_panel_slopes(const CutPath& path, double a, double b, const GaussRule& rule);

// The integrator's panel evaluator. An evaluator says whether the mirror tail
// ray may reuse the first ray's Hankel values through the memo.
struct LanePanels {
    static constexpr bool uses_hankel_memo = true;
    template <int Sets, class Path>
    static SixSets<Sets> panel(const Path& path, double a, double b, const GaussRule& rule) {
        if constexpr (Sets == kValuesOnly)
            return {lane_panel(path, a, b, rule)};
        else
            return lane_panel_slopes(path, a, b, rule);
    }
};

template <class Panels, int Sets, class Path>
SixSets<Sets> panel(const Path& path, double a, double b, SegmentWork<Sets>& work) {
    ++work.panels;
    return Panels::template panel<Sets>(path, a, b, work.rule);
}

// |lambda rho| at the far end of a panel: the phase of the cylinder function
// there, whose rounding (about eps times it) the sums inherit.
inline double cylinder_phase(const DetourPath& p, double a, double b) {
    return std::fmax(std::fabs(a), std::fabs(b)) * p.integrand.rho;
}
inline double cylinder_phase(const RealAxisPath& p, double a, double b) {
    return std::fmax(std::fabs(a), std::fabs(b)) * p.integrand.rho;
}
inline double cylinder_phase(const TailRay& r, double a, double b) {
    const double s = std::fmax(std::fabs(a), std::fabs(b));
    return std::abs(r.origin + s * r.direction) * r.rho;
}
inline double cylinder_phase(const CutPath& p, double a, double b) {
    const double u = std::fmax(std::fabs(a), std::fabs(b));
    return std::abs(cut_lambda(p, u)) * p.rho;
}

// Largest modulus over the six components; a NaN modulus never raises it.
inline double largest_modulus(const SixValues& s) {
    double m = 0.0;
    for (const cplx& v : s.v) {
        const double a = lane::modulus(v.real(), v.imag());
        if (a > m) m = a;
    }
    return m;
}

template <int Sets>
void add_into(SixSets<Sets>& sum, const SixSets<Sets>& part) {
    for (int k = 0; k < Sets; ++k)
        for (int c = 0; c < 6; ++c) sum.set[k].v[c] += part.set[k].v[c];
}

// True once the triple may not evaluate two more panels.
template <int Sets>
bool out_of_work(SegmentWork<Sets>& work) {
    if (work.panels + 2 > work.panel_limit || work.stop.load(std::memory_order_relaxed))
        work.cut_short = true;
    return work.cut_short;
}

namespace detail {

// `depth` is what is left of the depth limit below [a, b]; parent_err holds
// the parent's error, one a set.
template <class Panels, int Sets, class Path>
SixSets<Sets> refine(const Path& path, double a, double b, std::int32_t depth, const SixSets<Sets>& whole,
                     double floor, const double* parent_err, SegmentWork<Sets>& work) {
    if (out_of_work(work)) return whole;
    const double m = (b + a) * 0.5;
    const SixSets<Sets> left = panel<Panels>(path, a, m, work);
    const SixSets<Sets> right = panel<Panels>(path, m, b, work);
    SixSets<Sets> sum;
    double err[Sets], size[Sets];
    bool passed[Sets];
    bool all_passed = true;
    for (int k = 0; k < Sets; ++k) {
        err[k] = 0.0;
        for (int c = 0; c < 6; ++c) {
            sum.set[k].v[c] = right.set[k].v[c] + left.set[k].v[c];
            const cplx d = sum.set[k].v[c] - whole.set[k].v[c];
            const double e = lane::modulus(d.real(), d.imag());
            if (e > err[k]) err[k] = e;
        }
        size[k] = largest_modulus(sum.set[k]);
        double r = size[k];
        if (!(r > floor)) r = floor;
        if (!(r > 1e-300)) r = 1e-300;
        passed[k] = !(err[k] > work.rtol * r);
        all_passed = all_passed && passed[k];
    }
    // Out of depth, or the midpoint coincides with an end (the halves are the
    // whole panel and an empty one): the panel cannot be refined, and the sum
    // of a set that failed is short of rtol against its own size. Whether that
    // matters is judged against the whole triple once it is done.
    const bool splittable = (a < m && m < b) || (b < m && m < a);
    if (all_passed || depth <= 0 || !splittable) {
        for (int k = 0; k < Sets; ++k) {
            ErrorParts& parts = work.errors[k];
            if (passed[k]) {
                const double e = err[k], parent = parent_err[k];
                const double halves = parent > 0.0 ? min_of(e, 2.0 * e * e / parent) : e;
                parts.discretization += halves + 1e-3 * e;
            } else {
                parts.unconverged += err[k];
            }
            parts.rounding += size[k] * (1.0 + cylinder_phase(path, a, b));
        }
        return sum;
    }
    SixSets<Sets> out = refine<Panels>(path, a, m, depth - 1, left, floor, err, work);
    add_into(out, refine<Panels>(path, m, b, depth - 1, right, floor, err, work));
    return out;
}

}  // namespace detail

// Integral over [a, b] by recursive bisection: a panel is accepted when its two
// halves agree with it, in each set, to work.rtol times that set's largest
// component (one joint test for its six). A panel that still fails when
// work.depth runs out adds each failing set's error to its
// errors.unconverged, and its two-half sum stands. `whole`, when given, is an
// estimate of panel(a, b) the caller already has; `floor` raises the
// reference magnitude. When the triple runs out of panels the refinement
// stops where it is and work.cut_short tells the caller.
template <class Panels, int Sets, class Path>
SixSets<Sets> adaptive_segment(const Path& path, double a, double b, SegmentWork<Sets>& work,
                               const SixSets<Sets>* whole = nullptr, double floor = 0.0) {
    // No parent error at the top: 0 takes the panel's own error as that of its halves.
    const double top_err[Sets] = {};
    if (whole) return detail::refine<Panels>(path, a, b, work.depth, *whole, floor, top_err, work);
    const SixSets<Sets> top = panel<Panels>(path, a, b, work);
    return detail::refine<Panels>(path, a, b, work.depth, top, floor, top_err, work);
}

// How a tail ray ended.
enum class TailStatus { quiet, not_quiet, cut_short };

namespace detail {

inline bool any_nan(const SixValues& s) {
    for (const cplx& v : s.v)
        if (std::isnan(v.real()) || std::isnan(v.imag())) return true;
    return false;
}

}  // namespace detail

// A tail panel is quiet against the ray's running total when it is below
// rtol of it. A ray that starts where the integrand has decayed into the
// subnormal range (a source deep in dense ground) has a total so small that
// rtol times it underflows to zero: a panel of zeros, or one below rtol of
// the total by the ratio, is quiet there too.
inline bool tail_panel_is_quiet(double pmax, double tmax, double rtol) {
    constexpr double kSmallestNormal = std::numeric_limits<double>::min();
    if (tmax == 0.0 || pmax < rtol * tmax) return true;
    return rtol > 0.0 && rtol * tmax < kSmallestNormal && (pmax == 0.0 || pmax / tmax < rtol);
}

// Panels a tail ray or a branch cut may take before it counts as not quiet.
constexpr int kTailPanelBudget = 90;

// Integral of a path from s = 0 outwards in at most panel_budget panels of
// doubling length, the first `first_step` long, stopping after two panels in
// a row that are quiet in every set. A total that is NaN has not gone quiet.
template <class Panels, int Sets, class Path>
TailStatus doubling_panels(const Path& path, double first_step, int panel_budget, SegmentWork<Sets>& work,
                           SixSets<Sets>& out) {
    SixSets<Sets> total{};
    double step = first_step;
    double s = 0.0;
    int quiet = 0;
    double quiet_before[Sets] = {};  // the magnitudes of the quiet panel before this one
    for (int j = 0; j < panel_budget; ++j) {
        const SixSets<Sets> p = adaptive_segment<Panels>(path, s, s + step, work);
        if (work.cut_short) return TailStatus::cut_short;
        add_into(total, p);
        // A NaN stays in the total for good: such a path can never go quiet.
        double pmax[Sets];
        bool all_quiet = true;
        for (int k = 0; k < Sets; ++k) {
            if (detail::any_nan(total.set[k])) return TailStatus::not_quiet;
            const double tmax = largest_modulus(total.set[k]);
            pmax[k] = largest_modulus(p.set[k]);
            all_quiet = all_quiet && tail_panel_is_quiet(pmax[k], tmax, work.rtol);
        }
        if (all_quiet) {
            if (++quiet == 2) {
                // What lies beyond is of the size of these two quiet panels at most.
                for (int k = 0; k < Sets; ++k) work.errors[k].tail += quiet_before[k] + pmax[k];
                out = total;
                return TailStatus::quiet;
            }
            for (int k = 0; k < Sets; ++k) quiet_before[k] = pmax[k];
        } else {
            quiet = 0;
        }
        s = s + step;
        step = 2.0 * step;
    }
    return TailStatus::not_quiet;
}

// One tail ray from Xe: its first panel is no longer than Xe or a quarter of
// the length scale h0. Where Xe is the shorter by far (wavenumbers of 1e-30
// with lengths of 1, or R = 1e-300), the ray gets the doublings it takes to
// get from Xe to h0 on top of its 90: e^(-lambda R) decays only out there.
template <class Panels, int Sets>
TailStatus rotated_tail(const TailRay& ray, double xe, double h0, SegmentWork<Sets>& work, SixSets<Sets>& out) {
    const double quarter = 0.25 * h0;
    const double first = xe < quarter ? xe : quarter;
    int catch_up = 0;
    if (first > 0.0 && first < quarter) std::frexp(quarter / first, &catch_up);
    return doubling_panels<Panels>(ray, first, kTailPanelBudget + catch_up, work, out);
}

template <int Sets>
void keep_work(const SegmentWork<Sets>& work, PointScratch& scratch) {
    scratch.panels = work.panels;
    for (int k = 0; k < Sets; ++k) scratch.errors[k] = work.errors[k];
}

// The status of a triple whose integration ended early, its work so far in
// scratch.
template <int Sets>
PointStatus status_of(TailStatus tail, const SegmentWork<Sets>& work, PointScratch& scratch) {
    keep_work(work, scratch);
    if (tail == TailStatus::not_quiet) return PointStatus::tail_not_quiet;
    if (work.stop.load(std::memory_order_relaxed)) return PointStatus::stopped;
    return PointStatus::work_limit;
}

// How a finished triple's rounding estimate is read.
enum class RoundingTest {
    // Near the source the estimate is a sum of worst cases, hundreds to
    // thousands of times the true error at rtol 1e-12: it is not a test.
    none,
    // Far away the estimate follows the phase k rho of the cylinder
    // functions, which double precision resolves only to about eps k rho;
    // past rtol no refinement and no plan can reach it.
    far_field,
    // The z-derivatives near the source: where the source and the observer
    // (or its image) nearly share a height, the derivatives are far smaller
    // than their terms (in one medium, (z - zp) times a smooth function), and
    // the rounding of the terms is what is left of rtol. Its estimate, a sum
    // of worst cases, may pass rtol by kCancellationRoundingSlack.
    cancellation,
};

// Measured (one medium against the closed forms, 240 rows of k rho 0.04 .. 120
// and k (z - zp) 2e-4 .. 6; 12 two-media rows against 30-digit mpmath; the 20
// rows of tests/data/dz_reference.json; rtol 1e-6 .. 1e-12): with 3 no row the
// test passed missed rtol (0.42 rtol at worst), with 10 one did (1.4 rtol).
constexpr double kCancellationRoundingSlack = 3.0;

// Writes the rows of a triple whose paths are all done, set k into rows[k].
// Panels left short of rtol where they could not be split make it a failure
// when their errors together pass rtol of their set's result (a handful of
// panels at the rounding floor of a steep integrand do not; no refinement at
// all does); so does, far from the source or where z-derivatives cancel, a
// rounding estimate beyond rtol.
// Either set failing fails the triple.
template <int Sets>
PointStatus finished_point(const SixSets<Sets>& sum, const SegmentWork<Sets>& work, RoundingTest test,
                           PointScratch& scratch, cplx* const* rows) {
    keep_work(work, scratch);
    double size[Sets];
    for (int k = 0; k < Sets; ++k) {
        for (int c = 0; c < 6; ++c) rows[k][c] = sum.set[k].v[c];
        size[k] = largest_modulus(sum.set[k]);
    }
    for (int k = 0; k < Sets; ++k)
        if (work.errors[k].unconverged > work.goal * size[k]) return PointStatus::depth_limit;
    if (test != RoundingTest::none) {
        const double allowed = test == RoundingTest::cancellation ? kCancellationRoundingSlack : 1.0;
        for (int k = 0; k < Sets; ++k)
            if (kRoundingEps * work.errors[k].rounding > allowed * work.goal * size[k]) return PointStatus::rounding_floor;
    }
    return PointStatus::done;
}

}  // namespace hk
