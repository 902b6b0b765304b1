// near_interface_six_columns and its rho-derivative and per-column forms:
// argument checks, the result arrays and the two phases, run by the call's
// workers; and the column plan. The numerics live in src/columns.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "columns/columns.hpp"
#include "columns/column_schedule.hpp"
#include "module/block_forms.hpp"
#include "module/conversions.hpp"
#include "module/entries.hpp"
#include "module/finite_rows.hpp"
#include "module/gauss_rule.hpp"
#include "module/thread_count.hpp"
#include "module/value_checks.hpp"
#include "module/worker_team.hpp"
#include "plan/far_field.hpp"

namespace hk {

namespace {

using namespace py_types;

// Members of a big column one worker takes at a time.
constexpr std::int64_t kMemberChunk = 32;

// The column rules' resolutions: one p for every column, or one each.
struct Resolutions {
    std::int32_t all;
    const std::int32_t* each;  // m entries, or null
    std::int32_t of(std::int64_t c) const { return each != nullptr ? each[c] : all; }
};

// A call's members at the block's effective heights: the caller's own arrays
// for soil-air, else copies mapped once.
struct Members {
    std::vector<double> z_copy, zp_copy;
    const double* z;
    const double* zp;
};

Members effective_members(Block block, const Float64Array& z, const Float64Array& zp) {
    Members m{{}, {}, z.data(), zp.data()};
    if (base_block(block) == Block::soil_air) return m;
    const std::int64_t n = z.shape(0);
    m.z_copy.resize(std::size_t(n));
    m.zp_copy.resize(std::size_t(n));
    for (std::int64_t j = 0; j < n; ++j) {
        const Heights h = effective_heights(block, m.z[j], m.zp[j]);
        m.z_copy[std::size_t(j)] = h.z, m.zp_copy[std::size_t(j)] = h.zp;
    }
    m.z = m.z_copy.data(), m.zp = m.zp_copy.data();
    return m;
}

// Checks the arguments and returns each column's rho as as_distance gives it:
// the rho the checks judge and the rules are built at.
std::vector<double> check_column_arguments(Block block, Real k_p, Complex k_m, const Float64Array& rho,
                                           const Int64Array& offsets, const Float64Array& z,
                                           const Float64Array& zp, Real lam_mult, const Resolutions& p,
                                           Real detour, const Float64Array& gx, const Float64Array& gw,
                                           const double* rtol = nullptr) {
    if (rho.ndim() != 1 || offsets.ndim() != 1 || z.ndim() != 1 || zp.ndim() != 1)
        throw std::invalid_argument(messages::kColumnDims);
    const std::int64_t m = rho.shape(0);
    if (offsets.shape(0) != m + 1)
        throw std::invalid_argument(messages::kOffsetCount);
    const std::int64_t n = z.shape(0);
    if (zp.shape(0) != n) throw std::invalid_argument(messages::kMemberLengths);
    const std::int64_t* off = offsets.data();
    if (off[0] != 0 || off[m] != n) throw std::invalid_argument(messages::kOffsetSpan);
    for (std::int64_t c = 0; c < m; ++c)
        if (off[c + 1] < off[c]) throw std::invalid_argument(messages::kOffsetOrder);
    checked_gauss_rule(gx, gw);
    for (std::int64_t c = 0; c < (p.each != nullptr ? m : 1); ++c)
        if (static_cast<std::uint32_t>(p.of(c)) > 20u) throw std::invalid_argument(messages::kResolutionRange);
    check_wavenumbers(k_p, k_m);
    check_lam_mult(lam_mult);
    if (rtol != nullptr) check_rtol(*rtol);
    check_detour(detour);
    std::vector<double> distances(rho.data(), rho.data() + m);
    for (double& r : distances) r = as_distance(r);
    const double scale = wavenumber_scale(k_p, k_m);
    const double* zz = z.data();
    const double* zzp = zp.data();
    for (std::int64_t c = 0; c < m; ++c)
        for (std::int64_t j = off[c]; j < off[c + 1]; ++j) check_triple(distances[c], zz[j], zzp[j], scale, block);
    return distances;
}

// A column rule that does not fit in memory, with the message that says which.
struct RuleMemoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a rule that did not fit needs, for its message: exact up to 2^26
// intervals (a walk of a fraction of a second), beyond that a bound it
// exceeds (`exact` false; every interval holds more than 8 bytes a node).
struct RuleNeed {
    double bytes;
    bool exact;
};

RuleNeed rule_need(const ColumnProblem& pb, double rho, double g, std::int32_t p) {
    const double most = std::ldexp(8.0 * double(pb.n_g), 26 + p);
    const std::atomic<bool> never(false);
    const ColumnRuleSize size = column_rule_size(rho, pb.k_p.real(), pb.k_m, g, pb.lam_mult, p, pb.n_g, most,
                                                 pb.derivatives && rho != 0.0, never);
    return size.bytes > 0.0 ? RuleNeed{size.bytes, true} : RuleNeed{most, false};
}

// The rows of a call, and with derivatives their rho-derivative rows (else
// an empty (0, 6) array).
struct ColumnResults {
    Result rows;
    Result d_rows;
};

ColumnResults column_rows(Block block, Real k_p, Complex k_m, const Float64Array& rho, const Int64Array& offsets,
                          const Float64Array& z, const Float64Array& zp, Real lam_mult, const Resolutions& p,
                          Real detour, Integer n_threads, const Float64Array& gx, const Float64Array& gw,
                          bool derivatives) {
    const std::vector<double> distances =
        check_column_arguments(block, k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw);
    const Members members = effective_members(block, z, zp);
    const std::int64_t m = rho.shape(0);
    const std::int64_t n = z.shape(0);
    Result result({py::ssize_t(n), py::ssize_t(6)});
    Result d_result({py::ssize_t(derivatives ? n : 0), py::ssize_t(6)});

    const ColumnProblem pb{cplx(k_p, 0.0), k_m, lam_mult, detour,
                           gx.data(), gw.data(), static_cast<std::int32_t>(gx.shape(0)), derivatives, block};
    const double* r = distances.data();
    const std::int64_t* off = offsets.data();
    const double* zz = members.z;
    const double* zzp = members.zp;
    cplx* out = result.mutable_data();
    cplx* d_out = derivatives ? d_result.mutable_data() : nullptr;

    const int threads = bound_thread_count(n_threads, default_thread_count());
    const ColumnPartition part = partition_columns(off, m, unit_size(n, threads));
    // The results' pages are not touched yet, so the system still counts them
    // as available: they are taken off the budget here.
    const bool any = !part.unit_columns.empty() || !part.big_columns.empty();
    const double result_bytes = (derivatives ? 192.0 : 96.0) * double(n);
    MemoryBudget budget(any ? column_memory_budget(available_memory_bytes(), result_bytes) : 0);
    std::atomic<bool> stop(false);

    // Members first .. end-1 of a column against its rule, kMemberChunk at a
    // time (the members of a chunk share passes over the nodes), unless told
    // to stop. A rule whose build was stopped is never read.
    auto evaluate_members = [&](const ColumnNodeSet& set, std::int64_t first, std::int64_t end) {
        for (std::int64_t j = first; j < end && !stop.load(std::memory_order_relaxed); j += kMemberChunk)
            evaluate_rows(set, zz, zzp, j, end - j < kMemberChunk ? end : j + kMemberChunk, out, d_out);
    };
    auto prepare = [&](std::int64_t c, BudgetClaim& claim, ColumnNodeSet& set) {
        const double g = smallest_gap(zz, zzp, off[c], off[c + 1]);
        try {
            prepare_column_rule(pb, r[c], g, p.of(c), claim, budget, set, stop);
        } catch (const std::bad_alloc&) {
            const RuleNeed need = rule_need(pb, r[c], g, p.of(c));
            throw RuleMemoryError(messages::rule_memory(c, rho.data()[c], p.of(c), need.bytes, need.exact,
                                                        double(budget.left())));
        }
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
    if (derivatives) check_finite_rows(d_out, n);
    return {std::move(result), std::move(d_result)};
}

Resolutions one_each(const Int32Array& p, const Float64Array& rho) {
    if (p.ndim() != 1 || rho.ndim() != 1 || p.shape(0) != rho.shape(0))
        throw std::invalid_argument(messages::kResolutionCount);
    return Resolutions{0, p.data()};
}

Result near_interface_six_columns(Block block, Real k_p, Complex k_m, const Float64Array& rho,
                                  const Int64Array& offsets, const Float64Array& z,
                                  const Float64Array& zp, Real lam_mult, Integer p, Real detour,
                                  Integer n_threads, const Float64Array& gx,
                                  const Float64Array& gw) {
    const RunningCall running;
    return column_rows(block, k_p, k_m, rho, offsets, z, zp, lam_mult, Resolutions{p, nullptr}, detour,
                       n_threads, gx, gw, false).rows;
}

Result near_interface_six_columns_each(Block block, Real k_p, Complex k_m, const Float64Array& rho,
                                       const Int64Array& offsets, const Float64Array& z,
                                       const Float64Array& zp, Real lam_mult, const Int32Array& p,
                                       Real detour, Integer n_threads, const Float64Array& gx,
                                       const Float64Array& gw) {
    const RunningCall running;
    return column_rows(block, k_p, k_m, rho, offsets, z, zp, lam_mult, one_each(p, rho), detour, n_threads, gx, gw,
                       false).rows;
}

py::tuple near_interface_six_columns_drho(Block block, Real k_p, Complex k_m, const Float64Array& rho,
                                          const Int64Array& offsets, const Float64Array& z,
                                          const Float64Array& zp, Real lam_mult, Integer p, Real detour,
                                          Integer n_threads, const Float64Array& gx, const Float64Array& gw) {
    const RunningCall running;
    ColumnResults r = column_rows(block, k_p, k_m, rho, offsets, z, zp, lam_mult, Resolutions{p, nullptr}, detour,
                                  n_threads, gx, gw, true);
    return py::make_tuple(std::move(r.rows), std::move(r.d_rows));
}

py::tuple near_interface_six_columns_each_drho(Block block, Real k_p, Complex k_m, const Float64Array& rho,
                                               const Int64Array& offsets, const Float64Array& z,
                                               const Float64Array& zp, Real lam_mult, const Int32Array& p,
                                               Real detour, Integer n_threads, const Float64Array& gx,
                                               const Float64Array& gw) {
    const RunningCall running;
    ColumnResults r = column_rows(block, k_p, k_m, rho, offsets, z, zp, lam_mult, one_each(p, rho), detour, n_threads,
                                  gx, gw, true);
    return py::make_tuple(std::move(r.rows), std::move(r.d_rows));
}

// body(c) for every column c 0 .. m-1, shared out among the default number of
// workers without the GIL.
template <class Body>
void for_each_column(std::int64_t m, std::atomic<bool>& stop, Body&& body) {
    const int threads = bound_thread_count(0, default_thread_count());
    SharedRange columns(m, 1);
    py::gil_scoped_release released;
    run_team(m < threads ? int(m) : threads, stop, [&](int) { columns.drain(stop, body); });
}

// The smallest and largest gap z - zp of members first .. end-1 (a non-empty
// range): the error model's range of the column.
struct GapRange {
    double lo, hi;
};

GapRange gap_range(const double* z, const double* zp, std::int64_t first, std::int64_t end) {
    GapRange g{z[first] - zp[first], z[first] - zp[first]};
    for (std::int64_t j = first; j < end; ++j) {
        const double d = z[j] - zp[j];
        g.lo = d < g.lo ? d : g.lo;
        g.hi = d > g.hi ? d : g.hi;
    }
    return g;
}

// The cheapest way to each column within rtol: the smallest resolution whose
// predicted error is within half of rtol (with derivatives, for both sets),
// when its rule takes at most 256 MiB and costs less than integrating the
// members one by one; -1 (the batch entry) otherwise, and for every column
// whose members the batch entry takes around the branch cuts.
py::array_t<std::int32_t> column_plan(Block block, Real k_p, Complex k_m, const Float64Array& rho, const Int64Array& offsets,
                                      const Float64Array& z, const Float64Array& zp, Real lam_mult, Real rtol,
                                      Real detour, const Float64Array& gx, const Float64Array& gw,
                                      bool derivatives) {
    const std::vector<double> distances = check_column_arguments(
        block, k_p, k_m, rho, offsets, z, zp, lam_mult, Resolutions{0, nullptr}, detour, gx, gw, &rtol);
    const Members members = effective_members(block, z, zp);
    const int dz = z_order(block);
    const std::int64_t m = rho.shape(0);
    py::array_t<std::int32_t> plan(static_cast<py::ssize_t>(m));
    std::int32_t* out = plan.mutable_data();
    const double* r = distances.data();
    const std::int64_t* off = offsets.data();
    const double* zz = members.z;
    const double* zzp = members.zp;
    const auto n_g = static_cast<std::int32_t>(gx.shape(0));
    // A fixed cap rather than what the machine has free this moment: the plan,
    // and with it every row, must not depend on the load beside the call.
    constexpr double kPlanRuleBytes = 256.0 * (1 << 20);
    const double share = kPlanRuleBytes;
    std::atomic<bool> stop(false);
    for_each_column(m, stop, [&](std::int64_t c) {
        out[c] = 0;
        const std::int64_t first = off[c], end = off[c + 1];
        if (end == first) return;
        const GapRange gaps = gap_range(zz, zzp, first, end);
        const double lo = gaps.lo, hi = gaps.hi;
        // The column's rho decides first; only far columns test their members' heights.
        bool far = in_far_field(k_p, k_m, r[c]);
        for (std::int64_t j = first; j < end && far; ++j)
            far = far_field_applies(k_p, k_m, r[c], zz[j], zzp[j]);
        out[c] = -1;
        // Around the branch cuts a member costs a few hundred nodes and
        // no rounding floor, where a rule spans thousands of periods of J0.
        if (far) return;
        const bool with_derivatives = derivatives && r[c] != 0.0;
        const ColumnRuleSize coarsest =
            column_rule_size(r[c], k_p, k_m, lo, lam_mult, 0, n_g, share, with_derivatives, stop);
        if (!coarsest.fits) return;
        const RuleErrorModel model(r[c], k_p, k_m, lo, hi, lam_mult, detour, n_g, with_derivatives, dz);
        const std::int32_t p = resolution_for(model, rtol);
        if (p < 0) return;
        const ColumnRuleSize size =
            column_rule_size(r[c], k_p, k_m, lo, lam_mult, p, n_g, share, with_derivatives, stop);
        if (!size.fits) return;
        const PathCosts costs = path_costs(size.nodes, coarsest.nodes, end - first);
        if (costs.column <= costs.batch) out[c] = p;
    });
    return plan;
}

py::array_t<std::int32_t> near_interface_column_plan(Block block, Real k_p, Complex k_m, const Float64Array& rho,
                                                     const Int64Array& offsets, const Float64Array& z,
                                                     const Float64Array& zp, Real lam_mult, Real rtol,
                                                     Real detour, const Float64Array& gx,
                                                     const Float64Array& gw) {
    const RunningCall running;
    return column_plan(block, k_p, k_m, rho, offsets, z, zp, lam_mult, rtol, detour, gx, gw, false);
}

py::array_t<std::int32_t> near_interface_column_plan_drho(Block block, Real k_p, Complex k_m, const Float64Array& rho,
                                                          const Int64Array& offsets, const Float64Array& z,
                                                          const Float64Array& zp, Real lam_mult, Real rtol,
                                                          Real detour, const Float64Array& gx,
                                                          const Float64Array& gw) {
    const RunningCall running;
    return column_plan(block, k_p, k_m, rho, offsets, z, zp, lam_mult, rtol, detour, gx, gw, true);
}

// Each column's predicted relative error at its own resolution p[c], against
// its rows' largest component: the plan's model (RuleErrorModel) for the gaps
// of the column's members, at the block's effective heights. With derivatives
// the derivative set's model beside it, 0 at rho = 0 (where they are exactly
// 0). An empty column has no rows and 0.
struct ColumnErrors {
    py::array_t<double> values;
    py::array_t<double> derivatives;
};

ColumnErrors column_errors(Block block, Real k_p, Complex k_m, const Float64Array& rho, const Int64Array& offsets,
                           const Float64Array& z, const Float64Array& zp, Real lam_mult, const Int32Array& p,
                           Real detour, const Float64Array& gx, const Float64Array& gw, bool derivatives) {
    const Resolutions each = one_each(p, rho);
    const std::vector<double> distances =
        check_column_arguments(block, k_p, k_m, rho, offsets, z, zp, lam_mult, each, detour, gx, gw);
    const Members members = effective_members(block, z, zp);
    const int dz = z_order(block);
    const std::int64_t m = rho.shape(0);
    ColumnErrors result{py::array_t<double>(py::ssize_t(m)), py::array_t<double>(py::ssize_t(derivatives ? m : 0))};
    double* out = result.values.mutable_data();
    double* d_out = derivatives ? result.derivatives.mutable_data() : nullptr;
    const double* r = distances.data();
    const std::int64_t* off = offsets.data();
    const auto n_g = static_cast<std::int32_t>(gx.shape(0));
    std::atomic<bool> stop(false);
    for_each_column(m, stop, [&](std::int64_t c) {
        out[c] = 0.0;
        if (d_out != nullptr) d_out[c] = 0.0;
        if (off[c + 1] == off[c]) return;
        const GapRange gaps = gap_range(members.z, members.zp, off[c], off[c + 1]);
        out[c] = RuleErrorModel(r[c], k_p, k_m, gaps.lo, gaps.hi, lam_mult, detour, n_g, false, dz).error(each.of(c));
        if (d_out != nullptr && r[c] != 0.0)
            d_out[c] =
                RuleErrorModel(r[c], k_p, k_m, gaps.lo, gaps.hi, lam_mult, detour, n_g, true, dz).error(each.of(c));
    });
    return result;
}

py::array_t<double> near_interface_column_errors(Block block, Real k_p, Complex k_m, const Float64Array& rho,
                                                 const Int64Array& offsets, const Float64Array& z,
                                                 const Float64Array& zp, Real lam_mult, const Int32Array& p,
                                                 Real detour, const Float64Array& gx, const Float64Array& gw) {
    const RunningCall running;
    return column_errors(block, k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw, false).values;
}

py::tuple near_interface_column_errors_drho(Block block, Real k_p, Complex k_m, const Float64Array& rho,
                                            const Int64Array& offsets, const Float64Array& z, const Float64Array& zp,
                                            Real lam_mult, const Int32Array& p, Real detour, const Float64Array& gx,
                                            const Float64Array& gw) {
    const RunningCall running;
    ColumnErrors e = column_errors(block, k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw, true);
    return py::make_tuple(std::move(e.values), std::move(e.derivatives));
}

// The column entries' and the plans' argument names, written once; each
// entry twice, the transmitted set's face under `name` and the block face,
// the block's name first, under near_interface_block_ + `block_name`.
template <class F>
void def_columns(py::module_& m, const char* name, const char* block_name, F f, const char* doc) {
    using namespace pybind11::literals;
    m.def(name, soil_air_form(f), doc, "k_p"_a, "k_m"_a, "rho"_a, "offsets"_a, "z"_a, "zp"_a, "lam_mult"_a, "p"_a,
          "detour"_a, "n_threads"_a, "gx"_a, "gw"_a);
    m.def((std::string("near_interface_block_") + block_name).c_str(), block_form(f),
          (std::string(kBlockDoc) + doc).c_str(), "block"_a, "k_p"_a, "k_m"_a, "rho"_a, "offsets"_a, "z"_a, "zp"_a,
          "lam_mult"_a, "p"_a, "detour"_a, "n_threads"_a, "gx"_a, "gw"_a);
}

// The plans (`target` "rtol") and the rules' error estimates ("p", one a column).
template <class F>
void def_plan(py::module_& m, const char* name, const char* block_name, F f, const char* doc,
              const char* target = "rtol") {
    using namespace pybind11::literals;
    m.def(name, soil_air_form(f), doc, "k_p"_a, "k_m"_a, "rho"_a, "offsets"_a, "z"_a, "zp"_a, "lam_mult"_a,
          py::arg(target), "detour"_a, "gx"_a, "gw"_a);
    m.def((std::string("near_interface_block_") + block_name).c_str(), block_form(f),
          (std::string(kBlockDoc) + doc).c_str(), "block"_a, "k_p"_a, "k_m"_a, "rho"_a, "offsets"_a, "z"_a, "zp"_a,
          "lam_mult"_a, py::arg(target), "detour"_a, "gx"_a, "gw"_a);
}

}  // namespace

void register_columns_entry(py::module_& m) {
    py::register_local_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const RuleMemoryError& err) {
            PyErr_SetString(PyExc_MemoryError, err.what());
        }
    });
    def_columns(m, "near_interface_six_columns", "columns", &near_interface_six_columns,
                "six_columns over CONCATENATED columns -> (n, 6) complex. Column c owns members "
                "offsets[c]..offsets[c+1], all at rho[c]; the answer keeps the members' order. "
                "Parallel over columns, and over the MEMBERS of any column too big to be a unit, so "
                "a whole fill's grouping belongs in ONE call. `n_threads` <= 0 takes OpenMP's own "
                "count and is never raised above it. No rtol: the fixed rule's resolution is `p` and "
                "its extents the e^{-60} dead range.");
    def_columns(m, "near_interface_six_columns_each", "columns_each", &near_interface_six_columns_each,
                "near_interface_six_columns with a resolution per column: p holds one int32 in "
                "0 .. 20 for each column.");
    def_plan(m, "near_interface_column_plan", "column_plan", &near_interface_column_plan,
             "The resolution each column needs for its members to meet rtol -> (m,) int32: the "
             "smallest p whose rule's predicted error is within rtol / 2, takes at most 256 MiB and "
             "costs less than the batch entry on the column's members, or -1 where the batch entry "
             "is the way.");
    def_columns(m, "near_interface_six_columns_drho", "columns_drho", &near_interface_six_columns_drho,
                "near_interface_six_columns with the rho-derivatives -> (rows, drows), both (n, 6) complex: "
                "drows[j, c] = dI_c/drho of member j, from the same rule (the order-1 cylinder functions "
                "times -lambda in a second weight per node) and the same E. rows are those of "
                "near_interface_six_columns bit for bit; a column at rho = 0 has drows exactly 0.");
    def_columns(m, "near_interface_six_columns_each_drho", "columns_each_drho", &near_interface_six_columns_each_drho,
                "near_interface_six_columns_drho with a resolution per column: p holds one int32 in "
                "0 .. 20 for each column.");
    def_plan(m, "near_interface_column_plan_drho", "column_plan_drho", &near_interface_column_plan_drho,
             "near_interface_column_plan for the values and their rho-derivatives -> (m,) int32: the "
             "smallest p whose rule's predicted error is within rtol / 2 for each set against its own "
             "largest component, under the same memory and cost tests, or -1 for the batch entry.");
    def_plan(m, "near_interface_column_errors", "column_errors", &near_interface_column_errors,
             "The predicted relative error of each column's rule at its resolution -> (m,) float64: "
             "p holds one int32 in 0 .. 20 for each column; the column plan's model of the rule's "
             "error for the gaps of the column's members, against their rows' largest component "
             "(0 for an empty column).", "p");
    def_plan(m, "near_interface_column_errors_drho", "column_errors_drho", &near_interface_column_errors_drho,
             "near_interface_column_errors for the values and their rho-derivatives -> (errors, "
             "derrors), both (m,) float64, each against its own set's largest component, as "
             "near_interface_column_plan_drho judges them (derrors 0 for a column at rho = 0).", "p");
}

}  // namespace hk
