// near_interface_six_columns: argument checks, the result array and the two
// phases, run by the call's workers. The numerics live in src/columns.
#include <omp.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "columns/columns.hpp"
#include "module/column_schedule.hpp"
#include "module/conversions.hpp"
#include "module/entries.hpp"
#include "module/finite_rows.hpp"
#include "module/gauss_rule.hpp"
#include "module/value_checks.hpp"
#include "module/worker_team.hpp"

namespace hk {

namespace {

using namespace py_types;

// Members of a big column one worker takes at a time.
constexpr std::int64_t kMemberChunk = 32;

void check_column_arguments(Real k_p, Complex k_m, const Float64Array& rho,
                            const Int64Array& offsets, const Float64Array& z,
                            const Float64Array& zp, Real lam_mult, Integer p, Real detour,
                            const Float64Array& gx, const Float64Array& gw) {
    if (rho.ndim() != 1 || offsets.ndim() != 1 || z.ndim() != 1 || zp.ndim() != 1)
        throw std::invalid_argument("rho, offsets, z and zp must be 1-D");
    const std::int64_t m = rho.shape(0);
    if (offsets.shape(0) != m + 1)
        throw std::invalid_argument("offsets must have len(rho) + 1 entries");
    const std::int64_t n = z.shape(0);
    if (zp.shape(0) != n) throw std::invalid_argument("z and zp must have the same length");
    const std::int64_t* off = offsets.data();
    if (off[0] != 0 || off[m] != n) throw std::invalid_argument("offsets must span 0 .. len(z)");
    for (std::int64_t c = 0; c < m; ++c)
        if (off[c + 1] < off[c]) throw std::invalid_argument("offsets must be non-decreasing");
    checked_gauss_rule(gx, gw);
    if (static_cast<std::uint32_t>(p) > 20u) throw std::invalid_argument("column p out of range");
    check_wavenumbers(k_p, k_m);
    check_lam_mult(lam_mult);
    check_detour(detour);
    const double* r = rho.data();
    const double* zz = z.data();
    const double* zzp = zp.data();
    for (std::int64_t c = 0; c < m; ++c)
        for (std::int64_t j = off[c]; j < off[c + 1]; ++j) check_triple(r[c], zz[j], zzp[j]);
}

Result near_interface_six_columns(Real k_p, Complex k_m, const Float64Array& rho,
                                  const Int64Array& offsets, const Float64Array& z,
                                  const Float64Array& zp, Real lam_mult, Integer p, Real detour,
                                  Integer n_threads, const Float64Array& gx,
                                  const Float64Array& gw) {
    const RunningCall running;
    check_column_arguments(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw);
    const std::int64_t m = rho.shape(0);
    const std::int64_t n = z.shape(0);
    Result result({py::ssize_t(n), py::ssize_t(6)});

    const ColumnProblem pb{cplx(k_p, 0.0), k_m, lam_mult, p, detour,
                           gx.data(), gw.data(), static_cast<std::int32_t>(gx.shape(0))};
    const double* r = rho.data();
    const std::int64_t* off = offsets.data();
    const double* zz = z.data();
    const double* zzp = zp.data();
    cplx* out = result.mutable_data();

    const int threads = bound_thread_count(n_threads, omp_get_max_threads());
    const ColumnPartition part = partition_columns(off, m, unit_size(n, threads));
    // The result's pages are not touched yet, so the system still counts them
    // as available: they are taken off the budget here.
    const bool any = !part.unit_columns.empty() || !part.big_columns.empty();
    MemoryBudget budget(any ? column_memory_budget(available_memory_bytes(), 96.0 * double(n)) : 0);
    std::atomic<bool> stop(false);

    // Members first .. end-1 of a column against its rule, kMemberChunk at a
    // time (the members of a chunk share passes over the nodes), unless told
    // to stop. A rule whose build was stopped is never read.
    auto evaluate_members = [&](const ColumnNodeSet& set, std::int64_t first, std::int64_t end) {
        for (std::int64_t j = first; j < end && !stop.load(std::memory_order_relaxed); j += kMemberChunk)
            evaluate_rows(set, zz, zzp, j, end - j < kMemberChunk ? end : j + kMemberChunk, out);
    };
    auto prepare = [&](std::int64_t c, BudgetClaim& claim, ColumnNodeSet& set) {
        prepare_column_rule(pb, r[c], smallest_gap(zz, zzp, off[c], off[c + 1]), claim, budget,
                            set, stop);
    };

    {
        py::gil_scoped_release released;

        // Phase 1: whole columns, one per worker at a time. A rule that cannot
        // be allocated stops the others and ends the call with MemoryError.
        const auto units = std::int64_t(part.unit_columns.size());
        if (units > 0) {
            SharedRange unit_range(units, 1);
            run_team(units < threads ? int(units) : threads, stop, [&](int) {
                unit_range.drain(stop, [&](std::int64_t u) {
                    const std::int64_t c = part.unit_columns[std::size_t(u)];
                    BudgetClaim claim(budget);
                    ColumnNodeSet set;
                    prepare(c, claim, set);
                    evaluate_members(set, off[c], off[c + 1]);
                });
            });
        }

        // Phase 2: one worker builds each big column's rule, then all share out
        // its members, kMemberChunk at a time.
        for (const std::int64_t c : part.big_columns) {
            BudgetClaim claim(budget);
            ColumnNodeSet set;
            run_team(1, stop, [&](int) { prepare(c, claim, set); });
            const std::int64_t first = off[c], end = off[c + 1];
            SharedRange chunks((end - first + kMemberChunk - 1) / kMemberChunk, 1);
            run_team(threads, stop, [&](int) {
                chunks.drain(stop, [&](std::int64_t k) {
                    const std::int64_t a = first + k * kMemberChunk;
                    evaluate_members(set, a, end - a < kMemberChunk ? end : a + kMemberChunk);
                });
            });
        }
    }
    check_finite_rows(out, n);
    return result;
}

}  // namespace

void register_columns_entry(py::module_& m) {
    using namespace pybind11::literals;
    m.def("near_interface_six_columns", &near_interface_six_columns,
          "six_columns over CONCATENATED columns -> (n, 6) complex. Column c owns members "
          "offsets[c]..offsets[c+1], all at rho[c]; the answer keeps the members' order. "
          "Parallel over columns, and over the MEMBERS of any column too big to be a unit, so "
          "a whole fill's grouping belongs in ONE call. `n_threads` <= 0 takes OpenMP's own "
          "count and is never raised above it. No rtol: the fixed rule's resolution is `p` and "
          "its extents the e^{-60} dead range.",
          "k_p"_a, "k_m"_a, "rho"_a, "offsets"_a, "z"_a, "zp"_a, "lam_mult"_a, "p"_a, "detour"_a,
          "n_threads"_a, "gx"_a, "gw"_a);
}

}  // namespace hk
