// Integration paths of the per-point plan, their Gauss panel rules, the one
// bisection routine that refines any of them and the rotated tail. The
// refinement takes the panel evaluator as a type: LanePanels here, and a
// one-node-at-a-time oracle in the tests' probe.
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

// lambda(s) = origin + s * direction, s >= 0, carrying half of H0^(kind); any
// kind other than 1 and 2 carries no cylinder factor (the rho = 0 ray).
struct TailRay {
    const KernelContext& context;
    cplx origin;
    cplx direction;
    double rho;
    std::int32_t kind;
    HankelMemo* memo;
    MemoUse memo_use;
};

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
inline SixValues cut_jump(const CutPath& p, double u, cplx lam) {
    const cplx k = p.branch;
    const cplx root = principal_sqrt(cplx(u * u - 2.0 * k.imag(), 2.0 * k.real()));
    return six_kernel_jump(p.context, lam, cplx(u * root.imag(), -u * root.real()), p.cut);
}

// What multiplies the jump at a node: -i u H0^(2)(lambda rho), from
// (1/2) H0^(2) and d lambda = -2 i u du.
inline cplx cut_multiplier(double u, cplx hankel2) {
    return cplx(u * hankel2.imag(), -u * hankel2.real());
}

// What every refinement of one triple shares: its panel test (Gauss rule,
// rtol, depth limit of each segment) and its work so far.
struct SegmentWork {
    const GaussRule& rule;
    double rtol;
    std::int32_t depth;  // bisection depth limit of each adaptive segment
    const std::atomic<bool>& stop;
    std::int64_t panel_limit;
    std::int64_t panels = 0;  // panel evaluations so far
    bool cut_short = false;   // the panel limit was reached or a stop was asked
    ErrorParts errors{};  // of the panels kept so far
};

// The Gauss approximation of one panel [a, b] of a path, its nodes evaluated
// together, block by block in vector lanes.
SixValues lane_panel(const DetourPath& path, double a, double b, const GaussRule& rule);
SixValues lane_panel(const RealAxisPath& path, double a, double b, const GaussRule& rule);
SixValues lane_panel(const TailRay& ray, double a, double b, const GaussRule& rule);
SixValues lane_panel(const CutPath& path, double a, double b, const GaussRule& rule);

// The integrator's panel evaluator. An evaluator says whether the mirror tail
// ray may reuse the first ray's H0 values through the memo.
struct LanePanels {
    static constexpr bool uses_hankel_memo = true;
    template <class Path>
    static SixValues panel(const Path& path, double a, double b, const GaussRule& rule) {
        return lane_panel(path, a, b, rule);
    }
};

template <class Panels, class Path>
SixValues panel(const Path& path, double a, double b, SegmentWork& work) {
    ++work.panels;
    return Panels::panel(path, a, b, work.rule);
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

// True once the triple may not evaluate two more panels.
inline bool out_of_work(SegmentWork& work) {
    if (work.panels + 2 > work.panel_limit || work.stop.load(std::memory_order_relaxed))
        work.cut_short = true;
    return work.cut_short;
}

namespace detail {

// `depth` is what is left of the depth limit below [a, b].
template <class Panels, class Path>
SixValues refine(const Path& path, double a, double b, std::int32_t depth, const SixValues& whole,
                 double floor, double parent_err, SegmentWork& work) {
    if (out_of_work(work)) return whole;
    const double m = (b + a) * 0.5;
    const SixValues left = panel<Panels>(path, a, m, work);
    const SixValues right = panel<Panels>(path, m, b, work);
    SixValues sum;
    double err = 0.0;
    for (int c = 0; c < 6; ++c) {
        sum.v[c] = right.v[c] + left.v[c];
        const cplx d = sum.v[c] - whole.v[c];
        const double e = lane::modulus(d.real(), d.imag());
        if (e > err) err = e;
    }
    const double size = largest_modulus(sum);
    double r = size;
    if (!(r > floor)) r = floor;
    if (!(r > 1e-300)) r = 1e-300;
    if (!(err > work.rtol * r)) {
        const double halves = parent_err > 0.0 ? min_of(err, 2.0 * err * err / parent_err) : err;
        work.errors.discretization += halves + 1e-3 * err;
        work.errors.rounding += size * (1.0 + cylinder_phase(path, a, b));
        return sum;
    }
    // Out of depth, or the midpoint coincides with an end (the halves are the
    // whole panel and an empty one): the panel cannot be refined, and its sum
    // is short of rtol against its own size. Whether that matters is judged
    // against the whole triple once it is done.
    const bool splittable = (a < m && m < b) || (b < m && m < a);
    if (depth <= 0 || !splittable) {
        work.errors.unconverged += err;
        work.errors.rounding += size * (1.0 + cylinder_phase(path, a, b));
        return sum;
    }
    const SixValues l = refine<Panels>(path, a, m, depth - 1, left, floor, err, work);
    const SixValues rr = refine<Panels>(path, m, b, depth - 1, right, floor, err, work);
    SixValues out;
    for (int c = 0; c < 6; ++c) out.v[c] = l.v[c] + rr.v[c];
    return out;
}

}  // namespace detail

// Integral over [a, b] by recursive bisection: a panel is accepted when its two
// halves agree with it to work.rtol times the largest component (one joint test
// for all six). A panel that still fails when work.depth runs out adds its error
// to work.errors.unconverged, and its two-half sum stands. `whole`, when given, is an estimate of
// panel(a, b) the caller already has; `floor` raises the reference magnitude.
// When the triple runs out of panels the refinement stops where it is and
// work.cut_short tells the caller.
template <class Panels, class Path>
SixValues adaptive_segment(const Path& path, double a, double b, SegmentWork& work,
                           const SixValues* whole = nullptr, double floor = 0.0) {
    // No parent error at the top: 0 takes the panel's own error as that of its halves.
    if (whole) return detail::refine<Panels>(path, a, b, work.depth, *whole, floor, 0.0, work);
    const SixValues top = panel<Panels>(path, a, b, work);
    return detail::refine<Panels>(path, a, b, work.depth, top, floor, 0.0, work);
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
// doubling length, the first `first_step` long, stopping after two quiet
// panels in a row. A total that is NaN has not gone quiet.
template <class Panels, class Path>
TailStatus doubling_panels(const Path& path, double first_step, int panel_budget, SegmentWork& work,
                           SixValues& out) {
    SixValues total{};
    double step = first_step;
    double s = 0.0;
    int quiet = 0;
    double quiet_before = 0.0;  // the magnitude of the quiet panel before this one
    for (int j = 0; j < panel_budget; ++j) {
        const SixValues p = adaptive_segment<Panels>(path, s, s + step, work);
        if (work.cut_short) return TailStatus::cut_short;
        for (int c = 0; c < 6; ++c) total.v[c] += p.v[c];
        // A NaN stays in the total for good: such a path can never go quiet.
        if (detail::any_nan(total)) return TailStatus::not_quiet;
        const double tmax = largest_modulus(total);
        const double pmax = largest_modulus(p);
        if (tail_panel_is_quiet(pmax, tmax, work.rtol)) {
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

// One tail ray from Xe: its first panel is no longer than Xe or a quarter of
// the length scale h0. Where Xe is the shorter by far (wavenumbers of 1e-30
// with lengths of 1, or R = 1e-300), the ray gets the doublings it takes to
// get from Xe to h0 on top of its 90: e^(-lambda R) decays only out there.
template <class Panels>
TailStatus rotated_tail(const TailRay& ray, double xe, double h0, SegmentWork& work, SixValues& out) {
    const double quarter = 0.25 * h0;
    const double first = xe < quarter ? xe : quarter;
    int catch_up = 0;
    if (first > 0.0 && first < quarter) std::frexp(quarter / first, &catch_up);
    return doubling_panels<Panels>(ray, first, kTailPanelBudget + catch_up, work, out);
}

// The status of a triple whose integration ended early, its work so far in
// scratch.
inline PointStatus status_of(TailStatus tail, const SegmentWork& work, PointScratch& scratch) {
    scratch.panels = work.panels;
    scratch.errors = work.errors;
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
};

// Writes the row of a triple whose paths are all done. Panels left short of
// rtol where they could not be split make it a failure when their errors
// together pass rtol of the result (a handful of panels at the rounding floor
// of a steep integrand do not; no refinement at all does); so does, far from
// the source, a rounding estimate beyond rtol.
inline PointStatus finished_point(const SixValues& sum, const SegmentWork& work, RoundingTest test,
                                  PointScratch& scratch, cplx* row) {
    scratch.panels = work.panels;
    scratch.errors = work.errors;
    for (int c = 0; c < 6; ++c) row[c] = sum.v[c];
    const double size = largest_modulus(sum);
    if (work.errors.unconverged > work.rtol * size) return PointStatus::depth_limit;
    if (test == RoundingTest::far_field && kRoundingEps * work.errors.rounding > work.rtol * size)
        return PointStatus::rounding_floor;
    return PointStatus::done;
}

}  // namespace hk
