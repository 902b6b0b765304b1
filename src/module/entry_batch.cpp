// near_interface_six_batch and its forms with error estimates and with the
// rho-derivatives: argument checks, then the triples shared out among the
// call's workers with the interpreter lock released.
#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "batch/batch.hpp"
#include "module/block_forms.hpp"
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

const char* const batch_drho_doc =
    "near_interface_six_batch with the rho-derivatives -> ((n, 6) complex, (n, 6) complex): "
    "drows[:, c] = dI_c/drho = -int f_c lambda J1(lambda rho) dlambda, from the same pass. "
    "Every adaptive test holds each set to rtol of its own largest component; at rho = 0 the "
    "derivatives are exactly 0 and the rows those of near_interface_six_batch.";

const char* const batch_drho_errors_doc =
    "near_interface_six_batch_drho with an error estimate per row of each set -> (rows, drows, "
    "errors, derrors): each relative to its own set's largest component, as "
    "near_interface_six_batch_errors has them (0 for the derivatives at rho = 0).";

// Panel evaluations the calling thread spends on a call's triples before it
// hands the rest to a worker and watches for signals again: 5 times what the
// slowest triple of an ordinary fill takes (400 panels), 1 - 3 ms of work,
// well inside the 25 ms in which Ctrl-C acts.
constexpr std::int64_t kCallerPanels = 2048;

bool row_written(PointStatus status) {
    return status == PointStatus::done || status == PointStatus::depth_limit ||
           status == PointStatus::rounding_floor;
}

// Where a call's results go, row i at 6 i: the values, and with slopes their
// rho-derivatives; with errors (each nullptr when not asked for), each set's
// estimates.
struct BatchOut {
    cplx* rows;
    cplx* slopes;
    double* errors;
    double* slope_errors;
};

PointStatus integrate_triple(const PointProblem& problem, double rho, double z, double zp, const GaussRule& rule,
                             PointScratch& scratch, const std::atomic<bool>& stop, const BatchOut& out,
                             std::int64_t i) {
    if (out.slopes == nullptr) return integrate_point(problem, rho, z, zp, rule, scratch, stop, out.rows + 6 * i);
    return integrate_point_slopes(problem, rho, z, zp, rule, scratch, stop, out.rows + 6 * i, out.slopes + 6 * i);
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
                               const View& z, const View& zp, std::int64_t n, const BatchOut& out,
                               Record&& record) {
    const std::atomic<bool> never{false};
    PointScratch scratch;
    PointProblem budget = problem;
    std::int64_t left = kCallerPanels;
    for (std::int64_t i = 0; i < n; ++i) {
        budget.panel_limit = left;
        const PointStatus status = integrate_triple(budget, rho(i), z(i), zp(i), rule, scratch, never, out, i);
        if (!row_written(status)) return i;
        record(i, status, scratch);
        left -= scratch.panels;
    }
    return n;
}

// The batch entry's work: checks, then the triples on the call's workers.
// With `slopes`, the rho-derivatives of the rows go there from the same pass.
// With `errors`, each row's estimated relative error goes there too (and the
// slopes' into `slope_errors` with slopes), and a triple that stopped short
// of rtol at the depth limit is a row whose estimates say so instead of an
// error.
Result batch_rows(Block block, Real k_p, Complex k_m, const Float64Array& rho, const Float64Array& z, const Float64Array& zp,
                  Real rtol, Real lam_mult, Integer depth, Real detour, const Float64Array& gx,
                  const Float64Array& gw, Result* slopes, py::array_t<double>* errors,
                  py::array_t<double>* slope_errors) {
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
    for (std::int64_t i = 0; i < n; ++i) check_triple(rho_at(i), z_view(i), zp_view(i), scale, block);

    Result result({static_cast<py::ssize_t>(n), py::ssize_t(6)});
    if (slopes != nullptr) *slopes = Result({static_cast<py::ssize_t>(n), py::ssize_t(6)});
    if (errors != nullptr) *errors = py::array_t<double>(static_cast<py::ssize_t>(n));
    if (slope_errors != nullptr) *slope_errors = py::array_t<double>(static_cast<py::ssize_t>(n));
    if (n == 0) return result;
    const BatchOut out{result.mutable_data(), slopes != nullptr ? slopes->mutable_data() : nullptr,
                       errors != nullptr ? errors->mutable_data() : nullptr,
                       slope_errors != nullptr ? slope_errors->mutable_data() : nullptr};
    double* const row_errors = out.errors;
    const PointProblem problem{k_p, k_m, rtol, lam_mult, depth, detour, kPanelLimit, block};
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
        if (row_errors != nullptr && row_written(status)) {
            row_errors[i] = relative_error(scratch.errors[0], out.rows + 6 * i);
            // At rho = 0 the slopes are exactly 0, and so is their error.
            if (out.slope_errors != nullptr)
                out.slope_errors[i] = rho_at(i) == 0.0 ? 0.0 : relative_error(scratch.errors[1], out.slopes + 6 * i);
        }
    };
    {
        py::gil_scoped_release unlocked;
        // A team of one would only add a thread's start to the work, so its
        // triples begin here; the rest go to the team.
        const std::int64_t first =
            workers == 1 ? triples_on_caller(problem, rule, rho_at, z_view, zp_view, n, out, record) : 0;
        if (first < n) {
            SharedRange triples(n - first, 1);
            run_team(workers, stop, [&](int) {
                PointScratch scratch;
                triples.drain(stop, [&](std::int64_t k) {
                    const std::int64_t i = first + k;
                    const PointStatus status =
                        integrate_triple(problem, rho_at(i), z_view(i), zp_view(i), rule, scratch, stop, out, i);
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
    if (floored < n)
        throw_rounding_floor(problem, rule, floored, rho_view(floored), z_view(floored), zp_view(floored),
                             out.slopes != nullptr);
    check_finite_rows(out.rows, n);
    if (out.slopes != nullptr) check_finite_rows(out.slopes, n);
    return result;
}

Result near_interface_six_batch(Block block, Real k_p, Complex k_m, const Float64Array& rho,
                                const Float64Array& z, const Float64Array& zp, Real rtol,
                                Real lam_mult, Integer depth, Real detour, const Float64Array& gx,
                                const Float64Array& gw) {
    const RunningCall running;
    return batch_rows(block, k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw, nullptr, nullptr, nullptr);
}

py::tuple near_interface_six_batch_errors(Block block, Real k_p, Complex k_m, const Float64Array& rho,
                                          const Float64Array& z, const Float64Array& zp, Real rtol,
                                          Real lam_mult, Integer depth, Real detour,
                                          const Float64Array& gx, const Float64Array& gw) {
    const RunningCall running;
    py::array_t<double> errors;
    Result rows = batch_rows(block, k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw, nullptr, &errors, nullptr);
    return py::make_tuple(rows, errors);
}

py::tuple near_interface_six_batch_drho(Block block, Real k_p, Complex k_m, const Float64Array& rho, const Float64Array& z,
                                        const Float64Array& zp, Real rtol, Real lam_mult, Integer depth,
                                        Real detour, const Float64Array& gx, const Float64Array& gw) {
    const RunningCall running;
    Result slopes;
    Result rows = batch_rows(block, k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw, &slopes, nullptr, nullptr);
    return py::make_tuple(rows, slopes);
}

py::tuple near_interface_six_batch_drho_errors(Block block, Real k_p, Complex k_m, const Float64Array& rho,
                                               const Float64Array& z, const Float64Array& zp, Real rtol,
                                               Real lam_mult, Integer depth, Real detour, const Float64Array& gx,
                                               const Float64Array& gw) {
    const RunningCall running;
    Result slopes;
    py::array_t<double> errors, slope_errors;
    Result rows =
        batch_rows(block, k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw, &slopes, &errors, &slope_errors);
    return py::make_tuple(rows, slopes, errors, slope_errors);
}

}  // namespace

void register_batch_entry(py::module_& m) {
    using namespace pybind11::literals;
    // Each entry twice: the transmitted set's face, and the block face with
    // the block's name first ("soil-air", "soil-soil" or "air-air").
    const auto define = [&m](const char* name, const char* block_name, auto entry, const char* doc) {
        m.def(name, soil_air_form(entry), doc, "k_p"_a, "k_m"_a, "rho"_a, "z"_a, "zp"_a, "rtol"_a, "lam_mult"_a,
              "depth"_a, "detour"_a, "gx"_a, "gw"_a);
        m.def(block_name, block_form(entry), (std::string(kBlockDoc) + doc).c_str(), "block"_a, "k_p"_a,
              "k_m"_a, "rho"_a, "z"_a, "zp"_a, "rtol"_a, "lam_mult"_a, "depth"_a, "detour"_a, "gx"_a, "gw"_a);
    };
    define("near_interface_six_batch", "near_interface_block_batch", &near_interface_six_batch, batch_doc);
    define("near_interface_six_batch_errors", "near_interface_block_batch_errors", &near_interface_six_batch_errors,
           batch_errors_doc);
    define("near_interface_six_batch_drho", "near_interface_block_batch_drho", &near_interface_six_batch_drho,
           batch_drho_doc);
    define("near_interface_six_batch_drho_errors", "near_interface_block_batch_drho_errors",
           &near_interface_six_batch_drho_errors, batch_drho_errors_doc);
}

}  // namespace hk
