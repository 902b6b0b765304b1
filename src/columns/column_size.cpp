// How big a column's rule will be, found before anything is built: the
// interval counts of the three stretches, walked exactly as the builder walks
// them, with a byte limit that stops the walk early (a huge rho splits the
// real axis into more intervals than any memory holds).
#include <algorithm>
#include <cmath>

#include "columns/columns.hpp"
#include "columns/period_split.hpp"

namespace hk {

namespace {

// Bytes per node of the finished set: nodes and weights (complex), the two
// vertical wavenumbers (four doubles) and the six factors (twelve doubles);
// with derivatives also their weights (complex) and factors (twelve doubles).
double bytes_per_node(bool derivatives) {
    ColumnNodeSet empty;
    empty.derivatives = derivatives;
    double bytes = 0.0;
    for_each_node_array(empty, [&bytes](const auto& array, int per_node) {
        bytes += double(per_node) * double(sizeof(array[0]));
    });
    return bytes;
}

// 0, Xs, six sevenths of Xs and five multiples each of k_p and |Re k_m|.
constexpr std::int64_t kLiftEntriesBeforeMerge = 18;

// Entries split_by_period produces for `points`, or limit + 1 once it is
// clear that there are more than `limit`; `stopped` once `stop` is seen set.
std::int64_t count_split(const std::vector<double>& points, double rho, std::int64_t limit,
                         const std::atomic<bool>& stop, bool& stopped) {
    std::int64_t count = 0;
    detail::walk_period_split(points.data(), points.size(), rho, [&](double) {
        ++count;
        if (count % std::int64_t(kStopCheckNodes) == 0 && stop.load(std::memory_order_relaxed)) {
            stopped = true;
            return false;
        }
        return count <= limit;
    });
    return count;
}

std::int64_t intervals_of(std::int64_t entries) { return entries > 1 ? entries - 1 : 0; }

}  // namespace

ColumnRuleSize column_rule_size(double rho, double k_p, cplx k_m, double g, double lam_mult,
                                std::int32_t p, std::int32_t n_g, double max_bytes, bool derivatives,
                                const std::atomic<bool>& stop) {
    ColumnRuleSize size;
    size.derivatives = derivatives;
    size.tail_rays = rho == 0.0 ? 1 : 2;
    // The lift height plays no part in the counts.
    const ColumnExtents ext = column_extents(rho, k_p, k_m, g, lam_mult, 0.0);
    const double per_interval = std::ldexp(double(std::max<std::int32_t>(n_g, 0)), p);
    const double node_bytes = bytes_per_node(derivatives);

    // Every interval costs at least its nodes and its edge entry, which
    // bounds how far the walks need to go.
    const double cheapest = per_interval * node_bytes + 8.0;
    const double most = std::floor(max_bytes / cheapest);
    const std::int64_t limit =
        most >= 0.0 ? std::int64_t(std::min(most, 4.0e18)) : std::int64_t(0);

    std::vector<double> points;
    lift_breakpoints(ext.xs, k_p, k_m, points);
    const std::int64_t lift_edges = count_split(points, rho, limit + 1, stop, size.stopped);
    size.lift_intervals = intervals_of(lift_edges);
    if (size.lift_intervals > limit || size.stopped) return size;

    real_axis_breakpoints(ext, points);
    const std::int64_t real_edges =
        count_split(points, rho, limit - size.lift_intervals + 1, stop, size.stopped);
    size.real_intervals = intervals_of(real_edges);
    if (size.lift_intervals + size.real_intervals > limit || size.stopped) return size;

    tail_breakpoints(rho, g, ext.xe, points);
    const std::int64_t tail_bp = std::int64_t(points.size());
    size.tail_intervals = intervals_of(tail_bp);

    const std::int64_t all =
        size.lift_intervals + size.real_intervals + size.tail_rays * size.tail_intervals;
    const std::int64_t widest =
        std::max({size.lift_intervals, size.real_intervals, size.tail_intervals});
    const double nodes = per_interval * double(all);
    const double stretch = per_interval * double(widest);
    size.max_edges = std::max(lift_edges, real_edges);
    // The lifted list holds all its candidates before duplicates are merged.
    size.max_breakpoints = std::max<std::int64_t>(kLiftEntriesBeforeMerge, tail_bp);
    size.bytes = nodes * node_bytes + stretch * 16.0 +
                 8.0 * double(size.max_edges + size.max_breakpoints);
    if (!(size.bytes <= max_bytes) || !(nodes < 4.0e18)) return size;
    size.nodes = std::int64_t(nodes);
    size.max_stretch_nodes = std::int64_t(stretch);
    size.fits = true;
    return size;
}

void reserve_column_nodes(const ColumnRuleSize& size, ColumnNodeSet& set) {
    const auto n = std::size_t(size.nodes);
    set.derivatives = size.derivatives;
    set.breakpoints.reserve(std::size_t(size.max_breakpoints));
    set.edges.reserve(std::size_t(size.max_edges));
    set.t_nodes.reserve(std::size_t(size.max_stretch_nodes));
    set.t_weights.reserve(std::size_t(size.max_stretch_nodes));
    for_each_node_array(set, [n](auto& array, int per_node) { array.reserve(std::size_t(per_node) * n); });
}

}  // namespace hk
