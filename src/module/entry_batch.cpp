// near_interface_six_batch: argument checks, then the triples shared out
// among the call's workers with the interpreter lock released.
#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "batch/batch.hpp"
#include "module/conversions.hpp"
#include "module/entries.hpp"
#include "module/finite_rows.hpp"
#include "module/gauss_rule.hpp"
#include "module/point_failures.hpp"
#include "module/thread_count.hpp"
#include "module/value_checks.hpp"
#include "module/worker_team.hpp"

namespace hk {

namespace {

using namespace py_types;

const char* const batch_doc =
    "six_point over parallel (rho, z, zp) arrays -> (n, 6) complex. k_p/k_m arrive derived "
    "(k_medium keeps the branch choice); the U1 memo layer in Python hands this UNIQUE triples "
    "only.";

const char* const batch_errors_doc =
    "near_interface_six_batch with an error estimate per row -> ((n, 6) complex, (n,) float). "
    "Each estimate is relative to the row's largest component, from the row's own panels: "
    "their accept tests, the rounding of their sums and the tail's last panels. A triple "
    "that stops short of rtol at the depth limit is returned, its estimate above rtol.";

// Panel evaluations the calling thread spends on a call's triples before it
// hands the rest to a worker and watches for signals again: 5 times what the
// slowest triple of an ordinary fill takes (400 panels), 1 - 3 ms of work,
// well inside the 25 ms in which Ctrl-C acts.
constexpr std::int64_t kCallerPanels = 2048;

bool row_written(PointStatus status) {
    return status == PointStatus::done || status == PointStatus::depth_limit ||
           status == PointStatus::rounding_floor;
}

// Integrates triples 0, 1, ... on the calling thread, the interpreter lock
// released, while the panels they spend stay within kCallerPanels, and returns
// the index of the first triple it did not finish. A triple that the
// remaining panels do not cover stops at that limit and is left to the team,
// which integrates it again from the start with the full limit; the work
// limit is exact, so below it the row is the team's to the bit. Calls of one
// triple, the usual small call, thus start no thread: a thread's start and
// the first touch of its memory once cost as much as the triple itself.
template <class Rho, class View, class Record>
std::int64_t triples_on_caller(const PointProblem& problem, const GaussRule& rule, const Rho& rho,
                               const View& z, const View& zp, std::int64_t n, cplx* rows, Record&& record) {
    const std::atomic<bool> never{false};
    PointScratch scratch;
    PointProblem budget = problem;
    std::int64_t left = kCallerPanels;
    for (std::int64_t i = 0; i < n; ++i) {
        budget.panel_limit = left;
        const PointStatus status =
            integrate_point(budget, rho(i), z(i), zp(i), rule, scratch, never, rows + 6 * i);
        if (!row_written(status)) return i;
        record(i, status, scratch);
        left -= scratch.panels;
    }
    return n;
}

// The batch entry's work: checks, then the triples on the call's workers.
// With `errors`, each row's estimated relative error goes there too, and a
// triple that stopped short of rtol at the depth limit is a row whose
// estimate says so instead of an error.
py::array_t<std::complex<double>> batch_rows(Real k_p, Complex k_m, const Float64Array& rho,
                                             const Float64Array& z, const Float64Array& zp, Real rtol,
                                             Real lam_mult, Integer depth, Real detour,
                                             const Float64Array& gx, const Float64Array& gw,
                                             py::array_t<double>* errors) {
    // pybind11's views raise the dimension message (std::domain_error) themselves.
    const auto rho_view = rho.unchecked<1>();
    const auto z_view = z.unchecked<1>();
    const auto zp_view = zp.unchecked<1>();
    const std::int64_t n = rho_view.shape(0);
    if (z_view.shape(0) != n || zp_view.shape(0) != n)
        throw std::invalid_argument(messages::kBatchLengths);
    const GaussRule rule = checked_gauss_rule(gx, gw);
    check_wavenumbers(k_p, k_m);
    check_rtol(rtol);
    check_lam_mult(lam_mult);
    check_depth(depth);
    check_detour(detour);
    // Every rho is read through as_distance: a subnormal one is integrated at 0.
    const auto rho_at = [&rho_view](std::int64_t i) { return as_distance(rho_view(i)); };
    const double scale = wavenumber_scale(k_p, k_m);
    for (std::int64_t i = 0; i < n; ++i) check_triple(rho_at(i), z_view(i), zp_view(i), scale);

    Result result({static_cast<py::ssize_t>(n), py::ssize_t(6)});
    if (errors != nullptr) *errors = py::array_t<double>(static_cast<py::ssize_t>(n));
    if (n == 0) return result;
    auto* rows = result.mutable_data();
    double* row_errors = errors != nullptr ? errors->mutable_data() : nullptr;
    const PointProblem problem{k_p, k_m, rtol, lam_mult, depth, detour, kPanelLimit};
    // The default team size, one worker per triple at most.
    const int team = default_thread_count();
    const int workers = n < team ? int(n) : team;
    std::atomic<bool> tail_failed{false}, over_limit{false}, out_of_depth{false}, stop{false};
    // The first triple (by index, whatever the threads' order) that rounding
    // keeps from rtol, and its estimate.
    std::atomic<std::int64_t> first_floored{n};
    // What a triple's status says about the call, and its error estimate.
    const auto record = [&](std::int64_t i, PointStatus status, const PointScratch& scratch) {
        if (status == PointStatus::tail_not_quiet)
            tail_failed.store(true, std::memory_order_relaxed);
        else if (status == PointStatus::work_limit)
            over_limit.store(true, std::memory_order_relaxed);
        else if (status == PointStatus::depth_limit && row_errors == nullptr)
            out_of_depth.store(true, std::memory_order_relaxed);
        else if (status == PointStatus::rounding_floor && row_errors == nullptr) {
            std::int64_t seen = first_floored.load(std::memory_order_relaxed);
            while (i < seen && !first_floored.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
            }
        }
        if (row_errors != nullptr && row_written(status))
            row_errors[i] = relative_error(scratch.errors, rows + 6 * i);
    };
    {
        py::gil_scoped_release unlocked;
        // A team of one would only add a thread's start to the work, so its
        // triples begin here; the rest go to the team.
        const std::int64_t first = workers == 1 ? triples_on_caller(problem, rule, rho_at, z_view, zp_view,
                                                                      n, rows, record)
                                                : 0;
        if (first < n) {
            SharedRange triples(n - first, 1);
            run_team(workers, stop, [&](int) {
                PointScratch scratch;
                triples.drain(stop, [&](std::int64_t k) {
                    const std::int64_t i = first + k;
                    const PointStatus status = integrate_point(problem, rho_at(i), z_view(i), zp_view(i),
                                                               rule, scratch, stop, rows + 6 * i);
                    record(i, status, scratch);
                });
            });
        }
    }
    if (tail_failed.load(std::memory_order_relaxed))
        throw_point_failure(PointStatus::tail_not_quiet, kPanelLimit, depth);
    if (over_limit.load(std::memory_order_relaxed))
        throw_point_failure(PointStatus::work_limit, kPanelLimit, depth);
    if (out_of_depth.load(std::memory_order_relaxed))
        throw_point_failure(PointStatus::depth_limit, kPanelLimit, depth);
    const std::int64_t floored = first_floored.load(std::memory_order_relaxed);
    if (floored < n) throw_rounding_floor(problem, rule, floored, rho_view(floored), z_view(floored), zp_view(floored));
    check_finite_rows(rows, n);
    return result;
}

Result near_interface_six_batch(Real k_p, Complex k_m, const Float64Array& rho,
                                const Float64Array& z, const Float64Array& zp, Real rtol,
                                Real lam_mult, Integer depth, Real detour, const Float64Array& gx,
                                const Float64Array& gw) {
    const RunningCall running;
    return batch_rows(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw, nullptr);
}

py::tuple near_interface_six_batch_errors(Real k_p, Complex k_m, const Float64Array& rho,
                                          const Float64Array& z, const Float64Array& zp, Real rtol,
                                          Real lam_mult, Integer depth, Real detour,
                                          const Float64Array& gx, const Float64Array& gw) {
    const RunningCall running;
    py::array_t<double> errors;
    Result rows = batch_rows(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw, &errors);
    return py::make_tuple(rows, errors);
}

}  // namespace

void register_batch_entry(py::module_& m) {
    using namespace pybind11::literals;
    m.def("near_interface_six_batch", &near_interface_six_batch, batch_doc, "k_p"_a, "k_m"_a,
          "rho"_a, "z"_a, "zp"_a, "rtol"_a, "lam_mult"_a, "depth"_a, "detour"_a, "gx"_a, "gw"_a);
    m.def("near_interface_six_batch_errors", &near_interface_six_batch_errors, batch_errors_doc,
          "k_p"_a, "k_m"_a, "rho"_a, "z"_a, "zp"_a, "rtol"_a, "lam_mult"_a, "depth"_a, "detour"_a,
          "gx"_a, "gw"_a);
}

}  // namespace hk
