// How fine a column's rule must be for its members to meet a tolerance: a
// model of the rule's error at each resolution p, from the rule's own
// geometry, and the smallest p it allows.
//
// The rule is composite Gauss: n nodes on each of 2^p panels of every
// interval. On a panel of half-width h, n-point Gauss misses the integral of
// a function analytic inside the Bernstein ellipse through a singularity z0
// (in the panel's own coordinate) by about rho_E^-2n, rho_E = |z0 + sqrt(z0^2 - 1)|,
// and misses e^(i w t) by about (e w h / 4n)^2n. Three terms follow:
//
//  - singular: the branch points +-k_p and +-k_m of the vertical wavenumbers,
//    mapped onto the lifted path (where the lift passes above them) and onto
//    the real axis, against the panels nearest to them;
//  - oscillation: E = exp(gamma_m zp - gamma_p z) below the branch points,
//    whose phase turns at |z lambda / gamma| per unit of lambda, against its
//    size there, for the members' gaps that make it largest;
//  - rounding: the sums cancel over the periods of J0 they span, and J0's
//    phase lambda rho is good to eps lambda rho only: 10 eps (rho X)^1.5 with
//    X the reach of the integrand along the real axis.
//
// The rho-derivative set (-lambda f_c J1) has the same breakpoints, branch
// points and phases; J1's phase turns as J0's. Where its tail takes H1's
// halves with Xe rho < 1 they cancel: each ray's sum, about
// e^(-Xe g) / (pi rho g) against a set of size rho / R^3 for one medium,
// leaves eps e^(-Xe g) R^3 / (pi rho^2 max(g, rho)), taken 4 pi times over
// and at both ends of the gaps; and its noise floor lies 100 eps above the
// values'. Measured on the grid below
// (tools/accuracy/column_drho_accuracy.py): with that term the values'
// model covers the derivative set too, the larger lambda weight included.
//
// The reflected blocks (soil-soil, air-air) have the same rule at their
// effective heights, and their factors' 1/gamma at a branch point of the
// source's medium is one more singularity of the kind the singular term
// counts. Measured on 2,862 single-member columns per p (4 media, rho 1e-3
// .. 120, image gaps 1e-3 .. 3, p 0 .. 8, against the batch entry at rtol
// 1e-12; tools/accuracy/column_block_accuracy.py): 25 errors pass the model's
// prediction, by 4.5 at most, all below 1e-8 at p <= 1, and at the p the
// model picks for rtol 1e-6 .. 1e-12 every column meets rtol in both sets
// (0.33 rtol at worst): the model covers the blocks as it stands.
//
// The z-derivatives (blocks soil-air/dz, soil-soil/dz, air-air/dz) have the
// same rule, and integrands gamma times the six's: each term of the model is
// weighted by |lambda| / max(k_p, |k_m|) where it lies (at least 1), the
// rounding by the reach over that scale, and the whole by a margin of 30. On
// 4,302 single-member columns per p (the grid above, all three blocks),
// against the batch entry at rtol 1e-12 where that entry's own estimate is
// below a tenth of the difference (422 of them; elsewhere the difference is
// the reference's): without the margin 8 errors pass the model, by up to 30
// (k rho ~ 1100, image gaps 1e-3 .. 0.02, p 3 .. 4, the derivative set); with
// it none, and at the p the model picks for rtol 1e-6 .. 1e-10 every column
// meets rtol (0.04 rtol at worst). A margin of 10 left rows of
// data/dz_reference.json beyond their estimates (tests/test_fill_errors.py),
// both points on the interface at p = 0 by 4.5
// (tools/accuracy/column_block_accuracy.py dz).
//
// The second z-derivatives (blocks */dz2) weight the same terms by gamma^2's
// growth and the rounding by the reach's square. Far from the source their
// rows shrink against their integrands (d2/dz2 of a wave along the interface
// is 1 / (k R) of k^2 times it), so their margin is 30 max(1, k rho / 25), k =
// max(k_p, |k_m|). On the grid above (all three blocks, 371 columns where the
// reference resolves the error): with a margin of 30 alone 12 errors passed
// the model, by up to 37, all at k rho ~ 1100 (rho 120, image gaps 1e-3 ..
// 0.2, p 2 .. 4, mostly the derivative set), and at the p the model picked
// for rtol 1e-6 a column missed it by 14; with the growing margin none pass
// (the worst of those 12 lies 1.2 below it) and every column meets rtol at
// the model's p (below 0.005 rtol). A margin of 30 sqrt(k rho) left one of
// them 1.08 above the model; one as steep as max(1, k rho / 25) on the rule's
// terms alone, the rounding's left rows of data/dz2_reference.json beyond
// their estimates at p = 2 by 19 (tests/test_fill_errors.py allows 3)
// (tools/accuracy/column_block_accuracy.py dz2).
//
// Measured against the batch entry on 5,400 single-member columns (11 media,
// rho 1e-3 .. 2000, gaps 1e-3 .. 5): below rho 150 the singular and
// oscillation terms are at least the true error everywhere (at most 0.3 of
// it, 1/200 of it in the median); the rounding term was fitted to the noise
// floor both entries share beyond that.
#include <algorithm>
#include <cmath>
#include <limits>

#include "columns/columns.hpp"
#include "columns/period_split.hpp"
#include "plan/stretch_ends.hpp"

namespace hk {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// The derivative set's noise floor beside the values' (measured: about 2e-14
// against 5e-15 for deep sources at small rho, where its sums weigh the
// larger lambda; at large rho both floors are the values' term).
constexpr double kDerivativeFloor = 100.0 * kEps;
// The z-derivatives' model beside the six's: the six's terms, each weighted
// by the growth of gamma where it lies, times this margin (see the
// measurement above).
constexpr double kZDerivativeMargin = 30.0;
// The second z-derivatives' margin grows as k rho beyond this k rho (see the
// measurement above): far from the source their rows shrink against their
// integrands, d2/dz2 of a wave along the interface by 1 / (k R) against k^2.
constexpr double kSecondZDerivativeReach = 25.0;

// Bernstein ellipse parameter of z0 relative to [-1, 1].
double ellipse_parameter(cplx z0) {
    const cplx s = std::sqrt(z0 - 1.0) * std::sqrt(z0 + 1.0);
    const double a = std::abs(z0 + s), b = std::abs(z0 - s);
    return a > b ? a : b;
}

// The point t of the lifted path lambda(t) = t + i H sin(pi t / Xs) that maps
// onto the singularity b (a few Newton steps in complex t).
cplx lift_parameter(cplx b, double height, double xs) {
    cplx t = b;
    for (int k = 0; k < 8; ++k) {
        const cplx arg = t * (detail::kPi / xs);
        const cplx f = t + cplx(0.0, height) * std::sin(arg) - b;
        const cplx d = 1.0 + cplx(0.0, height * detail::kPi / xs) * std::cos(arg);
        t -= f / d;
    }
    return t;
}

// rho_E^-2n of the panels nearest to t (the parameter of a singularity) among
// the intervals of `edges`, at resolution p.
double singular_term(const std::vector<double>& edges, cplx t, int nodes, int p) {
    if (edges.size() < 2) return 0.0;
    const auto upper = std::upper_bound(edges.begin(), edges.end(), t.real());
    const std::ptrdiff_t at = std::clamp<std::ptrdiff_t>(upper - edges.begin() - 1, 0,
                                                         std::ptrdiff_t(edges.size()) - 2);
    double sum = 0.0;
    for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(at - 2, 0);
         k <= std::min<std::ptrdiff_t>(at + 2, std::ptrdiff_t(edges.size()) - 2); ++k) {
        const double a = edges[std::size_t(k)], b = edges[std::size_t(k) + 1];
        const double panels = std::ldexp(1.0, p);
        const double width = (b - a) / panels;
        if (!(width > 0.0)) continue;
        const double nearest = std::clamp(std::floor((t.real() - a) / width), 0.0, panels - 1.0);
        for (double j = std::max(nearest - 1.0, 0.0); j <= std::min(nearest + 1.0, panels - 1.0); ++j) {
            const double half = 0.5 * width, mid = a + (j + 0.5) * width;
            sum += std::pow(ellipse_parameter((t - mid) / half), -2.0 * nodes);
        }
    }
    return sum;
}

// The largest e^(-a d) (c d)^m over gaps d in [lo, hi]: at d = m / a when
// that lies inside, else at the nearer end.
double largest_over_gaps(double a, double c, double m, double lo, double hi) {
    double d = a > 0.0 ? m / a : hi;
    d = std::clamp(d, lo, hi);
    const double log_value = -a * d + m * std::log(c * d);
    return std::exp(std::min(log_value, 700.0));
}

// How much larger than at the wavenumbers a z-derivative's integrand is at
// |lambda| = size: gamma^order grows like (size / scale)^order, and 1 for
// the six (order 0).
double growth(double size, double scale, int order) {
    const double g = max_of(1.0, size / scale);
    return order == 2 ? g * g : order == 1 ? g : 1.0;
}

template <class Path>
void add_swings(const std::vector<double>& edges, Path lambda, cplx k_p, cplx k_m, double scale, int z_order,
                std::vector<RuleErrorModel::Swing>& out) {
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        const double a = edges[k], b = edges[k + 1];
        double decay = std::numeric_limits<double>::infinity(), turn = 0.0;
        const double weight = growth(std::abs(lambda(b)), scale, z_order);
        for (double x : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            const cplx lam = lambda(a + x * (b - a));
            for (cplx kk : {k_p, k_m}) {
                const cplx g = vertical_wavenumber(lam, kk);
                const double size = std::abs(g);
                decay = std::min(decay, g.real());
                turn = std::max(turn, size > 0.0 ? std::abs(lam) / size : 1e300);
            }
        }
        out.push_back(RuleErrorModel::Swing{b - a, decay >= 0.0 ? decay : 0.0, turn, weight});
    }
}

}  // namespace

RuleErrorModel::RuleErrorModel(double rho, double k_p, cplx k_m, double gap_lo, double gap_hi,
                               double lam_mult, double detour, std::int32_t n_g, bool derivatives,
                               int z_order)
    : nodes_(int(n_g)), gap_lo_(gap_lo), gap_hi_(gap_hi) {
    const ColumnExtents ext = column_extents(rho, k_p, k_m, gap_lo, lam_mult, detour);
    std::vector<double> points;
    lift_breakpoints(ext.xs, k_p, k_m, points);
    split_by_period(points, rho, lift_);
    real_axis_breakpoints(ext, points);
    split_by_period(points, rho, real_);

    const cplx kp(k_p, 0.0);
    int s = 0;
    for (cplx b : {kp, k_m, -kp, -k_m}) {
        lift_singularities_[s] = lift_parameter(b, ext.h, ext.xs);
        real_singularities_[s++] = b;
    }
    const auto lifted = [&](double t) {
        return cplx(t, ext.h * std::sin(t * detail::kPi / ext.xs));
    };
    const auto axis = [](double t) { return cplx(t, 0.0); };
    const double scale = max_of(std::abs(k_m), k_p);
    add_swings(lift_, lifted, kp, k_m, scale, z_order, swings_);
    add_swings(real_, axis, kp, k_m, scale, z_order, swings_);

    const double reach = gap_lo > 0.0 ? min_of(ext.xe, scale + 1.0 / gap_lo) : ext.xe;
    const double reach_growth = growth(reach, scale, z_order);
    rounding_ = 10.0 * kEps * std::pow(1.0 + rho * reach, 1.5);
    if (z_order > 0) rounding_ *= reach_growth;
    if (z_order == 1) margin_ = kZDerivativeMargin;
    if (z_order == 2) margin_ = kZDerivativeMargin * max_of(1.0, rho * scale / kSecondZDerivativeReach);
    if (derivatives) rounding_ += kDerivativeFloor * reach_growth;
    if (derivatives && rho > 0.0 && ext.xe * rho < 1.0 && !j1_on_tail_rays(rho, gap_lo, ext.xe)) {
        for (double g : {gap_lo, gap_hi}) {
            const double r2 = rho * rho + g * g;
            rounding_ += 4.0 * kEps * std::exp(-ext.xe * g) * (r2 * std::sqrt(r2)) / (rho * rho * max_of(g, rho));
        }
    }
}

double RuleErrorModel::error(std::int32_t p) const {
    double sum = rounding_;
    for (int s = 0; s < 4; ++s) {
        sum += singular_term(lift_, lift_singularities_[s], nodes_, p);
        sum += singular_term(real_, real_singularities_[s], nodes_, p);
    }
    const double m = 2.0 * nodes_;
    for (const Swing& w : swings_) {
        const double half = 0.5 * w.length * std::ldexp(1.0, -p);
        const double c = std::exp(1.0) * w.turn * half / (4.0 * nodes_);
        // Beyond one the panel does not resolve the turn at all: count it whole.
        sum += w.weight * std::ldexp(std::min(largest_over_gaps(w.decay, c, m, gap_lo_, gap_hi_), 1.0), p);
    }
    return margin_ * sum;
}

}  // namespace hk

namespace hk {

std::int32_t resolution_for(const RuleErrorModel& model, double rtol) {
    for (std::int32_t p = 0; p <= kLargestResolution; ++p)
        if (model.error(p) <= 0.5 * rtol) return p;
    return -1;
}

namespace {

// In units of one member-node of a rule on the AVX2 build, from
// benchmarks/path_costs.py (60 columns of 25 members, rho 1e-2 .. 1e2,
// k_m = k_p sqrt(10 - 2i), one thread): building one node of a rule (its
// cylinder function and factors) costs 18; one node of the batch entry's
// adaptive panels 8.5; and a triple's adaptive panels hold 3.0 times the
// nodes of its p = 0 rule in the median (1.4 .. 4.2 from the 10th to the
// 90th percentile).
constexpr double kRuleNodeCost = 18.0;
constexpr double kBatchNodeCost = 8.5;
constexpr double kBatchNodesPerRuleNode = 3.0;

}  // namespace

PathCosts path_costs(std::int64_t nodes, std::int64_t nodes_at_p0, std::int64_t members) {
    const double column = (kRuleNodeCost + double(members)) * double(nodes);
    const double batch = kBatchNodeCost * kBatchNodesPerRuleNode * double(nodes_at_p0) * double(members);
    return PathCosts{column, batch};
}

}  // namespace hk
