// The fill layout's grouping and sorting steps (see fill_layout.hpp).
#include "columns/fill_layout.hpp"

#include <algorithm>

namespace hk {

double group_reach(const RhoReach& reach, double first) {
    const double cap = reach.share_rtol / (1.0 + reach.scale * first * (1.0 + reach.rho_rtol));
    const double relative = first * reach.rho_rtol + reach.noise;
    const double capped = first * cap;
    return first + (capped < relative ? capped : relative);
}

namespace {

// The first index in [from, n) whose rho exceeds `limit`, rho[from] <= limit:
// galloping, since most groups are short.
std::int64_t first_above(const FillTriple* sorted, std::int64_t n, std::int64_t from, double limit) {
    std::int64_t lo = from, step = 1;
    while (lo + step < n && sorted[lo + step].rho <= limit) {
        lo += step;
        step *= 2;
    }
    std::int64_t hi = lo + step < n ? lo + step : n;  // sorted[lo].rho <= limit < sorted[hi].rho
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (sorted[mid].rho <= limit ? lo : hi) = mid;
    }
    return hi;
}

}  // namespace

std::vector<std::int64_t> rho_group_starts(const FillTriple* sorted, std::int64_t n, const RhoReach& reach) {
    std::vector<std::int64_t> starts;
    for (std::int64_t i = 0; i < n;) {
        starts.push_back(i);
        i = first_above(sorted, n, i, group_reach(reach, sorted[i].rho));
    }
    return starts;
}

void merge_group(FillTriple* first, FillTriple* end) {
    if (end - first < 2 || first->rho == (end - 1)->rho) return;
    for (FillTriple* t = first + 1; t != end; ++t) t->rho = first->rho;
    std::sort(first, end, triple_before);
}

std::int64_t bucket_of(const FillTriple& t, const FillTriple* splitters, std::int64_t count) {
    return std::upper_bound(splitters, splitters + count, t, triple_before) - splitters;
}

}  // namespace hk
