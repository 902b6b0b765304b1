// How the column entry shares out its work, kept apart from the binding so it
// can be tested without timing: the thread count, the unit size, the split
// into unit and big columns, and the per-column steps both phases run.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "columns/columns.hpp"
#include "columns/memory_budget.hpp"

namespace hk {

// A request above the runtime's maximum, or none (<= 0), gets the maximum.
inline int bound_thread_count(std::int32_t n_threads, int max_threads) {
    int t = n_threads > 0 && n_threads < max_threads ? n_threads : max_threads;
    return t < 1 ? 1 : t;
}

// ceil(n / threads); 0 for n = 0.
inline std::int64_t unit_size(std::int64_t n, int threads) {
    return (n + threads - 1) / threads;
}

// Non-empty columns of at most `unit` members are handed out whole; bigger
// ones have their members shared out. Both lists keep column order.
struct ColumnPartition {
    std::vector<std::int64_t> unit_columns;
    std::vector<std::int64_t> big_columns;
};

inline ColumnPartition partition_columns(const std::int64_t* offsets, std::int64_t m,
                                         std::int64_t unit) {
    ColumnPartition part;
    for (std::int64_t c = 0; c < m; ++c) {
        const std::int64_t size = offsets[c + 1] - offsets[c];
        if (size == 0) continue;
        (size <= unit ? part.unit_columns : part.big_columns).push_back(c);
    }
    return part;
}

// What every column of one call shares.
struct ColumnProblem {
    cplx k_p;  // imaginary part 0
    cplx k_m;
    double lam_mult;
    double detour;
    const double* gx;
    const double* gw;
    std::int32_t n_g;
    bool derivatives;  // the rho-derivative set too
    Block block = Block::soil_air;  // which six integrals; members at its effective heights
};

// Sizes the column's rule, charges it to the budget, reserves exactly that
// and builds the nodes, weights and factors. Throws std::bad_alloc when the
// rule does not fit; the claim then holds nothing and the set stays small.
// Returns false, with a set to discard, when `stop` was set meanwhile. At
// rho = 0 the derivative set is 0 (J1(0) = 0): the rule is built without it.
inline bool prepare_column_rule(const ColumnProblem& pb, double rho, double g, std::int32_t p,
                                BudgetClaim& claim, MemoryBudget& budget, ColumnNodeSet& set,
                                const std::atomic<bool>& stop) {
    const ColumnRuleSize size = column_rule_size(rho, pb.k_p.real(), pb.k_m, g, pb.lam_mult, p, pb.n_g,
                                                 double(budget.left()), pb.derivatives && rho != 0.0, stop);
    if (size.stopped) return false;
    if (!size.fits || !claim.take(std::int64_t(std::ceil(size.bytes)))) throw std::bad_alloc();
    reserve_column_nodes(size, set);
    return build_column_nodes(rho, pb.k_p.real(), pb.k_m, g, pb.lam_mult, p, pb.detour,
                              pb.gx, pb.gw, pb.n_g, set, stop) &&
           column_factors(pb.k_p, pb.k_m, set, stop, pb.block);
}

// The same for a caller that never stops a build.
inline void prepare_column_rule(const ColumnProblem& pb, double rho, double g, std::int32_t p,
                                BudgetClaim& claim, MemoryBudget& budget, ColumnNodeSet& set) {
    const std::atomic<bool> never(false);
    prepare_column_rule(pb, rho, g, p, claim, budget, set, never);
}

inline void store_row(const SixValues& v, cplx* row) {
    for (int c = 0; c < 6; ++c) row[c] = v.v[c];
}

// Rows of members first .. end-1 of a column whose rule is built, written to
// out + 6 j, and with d_out their derivative rows to d_out + 6 j (exact zeros
// from a rule built without derivatives: the column at rho = 0). The members
// share passes over the nodes; every row is the one evaluate_member gives for
// that member alone.
inline void evaluate_rows(const ColumnNodeSet& set, const double* z, const double* zp,
                          std::int64_t first, std::int64_t end, cplx* out, cplx* d_out = nullptr) {
    constexpr std::int64_t kRowsPerCall = 32;
    SixValues rows[kRowsPerCall], d_rows[kRowsPerCall];
    const bool derivatives = d_out != nullptr && set.derivatives;
    const auto n_nodes = std::int64_t(set.nodes.size());
    for (std::int64_t j = first; j < end; j += kRowsPerCall) {
        const std::int64_t count = end - j < kRowsPerCall ? end - j : kRowsPerCall;
        evaluate_members(set, n_nodes, z + j, zp + j, count, rows, derivatives ? d_rows : nullptr);
        for (std::int64_t i = 0; i < count; ++i) store_row(rows[i], out + 6 * (j + i));
        if (d_out == nullptr) continue;
        for (std::int64_t i = 0; i < count; ++i)
            store_row(derivatives ? d_rows[i] : SixValues{}, d_out + 6 * (j + i));
    }
}

}  // namespace hk
