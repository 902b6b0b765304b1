// Fixed-rule column integrator: one set of complex nodes and weights per
// column (members sharing one rho), reused by every member of the column.
#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "kernel/kernel.hpp"

namespace hk {

// Storage on 64-byte boundaries: a block of the member loop starts on a cache
// line, so none of its vector loads straddles two lines (a vector's default
// 16-byte alignment split every other 32-byte load). resize() leaves new
// entries unset: column_factors writes every one, and zero-filling them first
// cost it more than half its time.
template <class T>
struct LineAligned {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    LineAligned() = default;
    template <class U>
    LineAligned(const LineAligned<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, kAlignment); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const LineAligned<U>&) const { return true; }
    template <class U>
    bool operator!=(const LineAligned<U>&) const { return false; }
};
using AlignedDoubles = std::vector<double, LineAligned<double>>;

// The rule of one column. Fields 1-4 are scratch of the builder; 5-6 are the
// rule; 7-12 hold the member-independent factors as separate real and
// imaginary runs so the member loop reads contiguous doubles. With
// `derivatives` the rule also carries the rho-derivative's weights
// W'_i = -lambda_i (path weight) J1 (or H1 on the tail) and their factors;
// without, those arrays stay empty and the rest is as it would be alone.
struct ColumnNodeSet {
    bool derivatives = false;         // the rho-derivative set too
    std::vector<double> breakpoints;  // breakpoint list of the stretch being built
    std::vector<double> edges;        // that list after split_by_period
    std::vector<double> t_nodes;      // Gauss nodes of the stretch in its real parameter
    std::vector<double> t_weights;    // matching Gauss weights
    std::vector<cplx> nodes;          // lambda_i
    std::vector<cplx> weights;        // W_i: path derivative and cylinder factor folded in
    AlignedDoubles gp_re;             // Re gamma_p(lambda_i)
    AlignedDoubles gp_im;             // Im gamma_p(lambda_i)
    AlignedDoubles gm_re;             // Re gamma_m(lambda_i)
    AlignedDoubles gm_im;             // Im gamma_m(lambda_i)
    AlignedDoubles factor_re;         // Re W_i K_c(lambda_i) at c*N + i
    AlignedDoubles factor_im;         // Im, same layout
    std::vector<cplx> d_weights;      // W'_i, with derivatives only
    AlignedDoubles d_factor_re;       // Re W'_i K_c(lambda_i) at c*N + i
    AlignedDoubles d_factor_im;       // Im, same layout
};

// The arrays of a set that grow with its N nodes, each with its entries per
// node: visit(array, per_node) for each, in one fixed order. The size walk,
// the reservation and the factors all follow this one list.
template <class Set, class Visit>
void for_each_factor_array(Set& set, Visit&& visit) {
    visit(set.gp_re, 1);
    visit(set.gp_im, 1);
    visit(set.gm_re, 1);
    visit(set.gm_im, 1);
    visit(set.factor_re, 6);
    visit(set.factor_im, 6);
    if (!set.derivatives) return;
    visit(set.d_factor_re, 6);
    visit(set.d_factor_im, 6);
}

template <class Set, class Visit>
void for_each_node_array(Set& set, Visit&& visit) {
    visit(set.nodes, 1);
    visit(set.weights, 1);
    if (set.derivatives) visit(set.d_weights, 1);
    for_each_factor_array(set, visit);
}

// Ends of the three stretches and the lift height of one column.
struct ColumnExtents {
    double xs;  // end of the lifted stretch
    double xe;  // end of the real-axis stretch, start of the tail
    double h;   // lift height
};

ColumnExtents column_extents(double rho, double k_p, cplx k_m, double g, double lam_mult,
                             double detour);

// Sorted, merged breakpoints of the lifted stretch (0, Xs, sevenths of Xs and
// the multiples of k_p and |Re k_m| inside (0, Xs)).
void lift_breakpoints(double xs, double k_p, cplx k_m, std::vector<double>& out);

// Xs and Xe, or Xs alone when Xe = Xs leaves no real-axis stretch.
void real_axis_breakpoints(const ColumnExtents& ext, std::vector<double>& out);

// 0, h, 3h, 7h, ... up to the first entry at or beyond the e^-60 bound. A step
// that is not positive (Xe <= 0) would never reach the bound: the list then
// stays [0] and the column has no tail.
void tail_breakpoints(double rho, double g, double xe, std::vector<double>& out);

void split_by_period(const std::vector<double>& points, double rho, std::vector<double>& out);

// Whether the rho-derivative's tail takes J1 itself, half on each ray, in
// place of H1(1) and H1(2): where Xe rho < 1 the Hankel halves, each about
// 2 / (pi lambda rho), would cancel to J1, about lambda rho / 2, losing
// (Xe rho)^-2 in rounding; J1 grows as e^(|Im lambda| rho) on the rays,
// which rho <= g / 64 keeps far below E's decay there.
bool j1_on_tail_rays(double rho, double g, double xe);

void gauss_panels(const std::vector<double>& edges, std::int32_t p, const double* gx,
                  const double* gw, std::int32_t n_g, std::vector<double>& t_nodes,
                  std::vector<double>& t_weights);

// The builders look at `stop` once every kStopCheckNodes nodes and return
// false, leaving a partial set for the caller to discard, once it is set.
constexpr std::size_t kStopCheckNodes = 4096;

// Nodes and weights of the column's rule; false when stopped.
bool build_column_nodes(double rho, double k_p, cplx k_m, double g, double lam_mult,
                        std::int32_t p, double detour, const double* gx, const double* gw,
                        std::int32_t n_g, ColumnNodeSet& set, const std::atomic<bool>& stop);

// Size of a column's rule, known before anything is built. The interval
// counts are those gauss_panels will see; `fits` is false (and the counts
// partial) when the rule would need more than the byte limit it was given.
struct ColumnRuleSize {
    std::int64_t lift_intervals = 0;
    std::int64_t real_intervals = 0;
    std::int64_t tail_intervals = 0;  // one ray
    std::int64_t tail_rays = 0;       // 1 when rho = 0, else 2
    std::int64_t nodes = 0;           // N
    std::int64_t max_stretch_nodes = 0;
    std::int64_t max_edges = 0;
    std::int64_t max_breakpoints = 0;
    double bytes = 0.0;  // everything the set holds once filled
    bool derivatives = false;  // sized for the rho-derivative set too
    bool fits = false;
    bool stopped = false;
};

// `stopped` is set (and fits false) when `stop` was set during the walk.
ColumnRuleSize column_rule_size(double rho, double k_p, cplx k_m, double g, double lam_mult,
                                std::int32_t p, std::int32_t n_g, double max_bytes, bool derivatives,
                                const std::atomic<bool>& stop);

// Gives every array of the set exactly the capacity the rule needs, so that
// building and factoring never reallocate; the set takes the size's
// `derivatives`.
void reserve_column_nodes(const ColumnRuleSize& size, ColumnNodeSet& set);

// gamma_p, gamma_m and the six weighted factors of the block at every node
// (and the six derivative factors, when the set has derivatives); false when
// stopped. The members' heights are the block's effective heights.
bool column_factors(cplx k_p, cplx k_m, ColumnNodeSet& set, const std::atomic<bool>& stop,
                    Block block = Block::soil_air);

// The six sums of members 0 .. count-1 with heights z[j], zp[j] into out[j],
// and with a d_out (a set with derivatives) the six derivative sums into
// d_out[j], from the same E. Members share passes over the nodes; each row
// is exactly what evaluate_member gives for that member alone, and out[j] is
// the same with or without d_out.
void evaluate_members(const ColumnNodeSet& set, std::int64_t n_nodes, const double* z,
                      const double* zp, std::int64_t count, SixValues* out,
                      SixValues* d_out = nullptr);

SixValues evaluate_member(const ColumnNodeSet& set, std::int64_t n_nodes, double z, double zp);

// Smallest z - zp over members first .. end-1 (a non-empty range).
double smallest_gap(const double* z, const double* zp, std::int64_t first, std::int64_t end);

// Resolutions run from 0 to kLargestResolution: 2^p panels an interval.
constexpr std::int32_t kLargestResolution = 20;

// The relative error a column's rule is predicted to have at resolution p,
// for members whose gaps z - zp lie in [gap_lo, gap_hi], of the six or (with
// z_order 1 or 2) of their first or second z-derivatives: see resolution.cpp for the model and
// its measurement. Made once per column; error(p) costs one pass over the
// rule's intervals.
class RuleErrorModel {
public:
    RuleErrorModel(double rho, double k_p, cplx k_m, double gap_lo, double gap_hi, double lam_mult,
                   double detour, std::int32_t n_g, bool derivatives, int z_order = 0);
    double error(std::int32_t p) const;

    // One interval of a stretch as the oscillation term sees it: its length,
    // the slowest decay of E on it and the fastest turn of E's phase per unit
    // gap; and how much larger than at the wavenumbers the integrand is there
    // (1 for the six; the z-derivatives' gamma grows like lambda).
    struct Swing {
        double length, decay, turn, weight = 1.0;
    };

private:
    int nodes_;
    double gap_lo_, gap_hi_;
    std::vector<double> lift_, real_;  // the intervals of the two stretches
    cplx lift_singularities_[4];       // +-k_p, +-k_m in the lift's parameter
    cplx real_singularities_[4];       // and on the real axis
    std::vector<Swing> swings_;
    double rounding_ = 0.0;
    double margin_ = 1.0;  // on the whole: the z-derivatives' margin
};

// The smallest resolution whose predicted error is within half of rtol, or -1
// when none up to kLargestResolution is.
std::int32_t resolution_for(const RuleErrorModel& model, double rtol);

// What a column costs on either path, in the units of one member-node of the
// rule: building a rule of `nodes` nodes and evaluating `members` members on
// it, against integrating each member adaptively. Measured on the AVX2 build
// (benchmarks/path_costs.py); on the SSE2 build a rule node costs 14
// member-nodes instead of 18, a batch node 9.4 instead of 8.5.
struct PathCosts {
    double column;
    double batch;
};
PathCosts path_costs(std::int64_t nodes, std::int64_t nodes_at_p0, std::int64_t members);

}  // namespace hk
