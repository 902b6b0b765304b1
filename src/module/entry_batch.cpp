// near_interface_six_batch: argument checks, then the triples shared out
// among the call's workers with the interpreter lock released.
#include <omp.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "batch/batch.hpp"
#include "module/conversions.hpp"
#include "module/entries.hpp"
#include "module/finite_rows.hpp"
#include "module/gauss_rule.hpp"
#include "module/point_failures.hpp"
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
    for (std::int64_t i = 0; i < n; ++i) check_triple(rho_view(i), z_view(i), zp_view(i));

    Result result({static_cast<py::ssize_t>(n), py::ssize_t(6)});
    if (errors != nullptr) *errors = py::array_t<double>(static_cast<py::ssize_t>(n));
    if (n == 0) return result;
    auto* rows = result.mutable_data();
    double* row_errors = errors != nullptr ? errors->mutable_data() : nullptr;
    const PointProblem problem{k_p, k_m, rtol, lam_mult, depth, detour, kPanelLimit};
    // OpenMP's default team size, one worker per triple at most.
    const int team = omp_get_max_threads();
    const int workers = n < team ? int(n) : team;
    std::atomic<bool> tail_failed{false}, over_limit{false}, out_of_depth{false}, stop{false};
    SharedRange triples(n, 1);
    {
        py::gil_scoped_release unlocked;
        run_team(workers, stop, [&](int) {
            PointScratch scratch;
            triples.drain(stop, [&](std::int64_t i) {
                cplx* row = rows + 6 * i;
                const PointStatus status = integrate_point(problem, rho_view(i), z_view(i), zp_view(i),
                                                           rule, scratch, stop, row);
                if (status == PointStatus::tail_not_quiet)
                    tail_failed.store(true, std::memory_order_relaxed);
                else if (status == PointStatus::work_limit)
                    over_limit.store(true, std::memory_order_relaxed);
                else if (status == PointStatus::depth_limit && row_errors == nullptr)
                    out_of_depth.store(true, std::memory_order_relaxed);
                if (row_errors != nullptr && (status == PointStatus::done || status == PointStatus::depth_limit))
                    row_errors[i] = relative_error(scratch.errors, row);
            });
        });
    }
    if (tail_failed.load(std::memory_order_relaxed))
        throw_point_failure(PointStatus::tail_not_quiet, kPanelLimit, depth);
    if (over_limit.load(std::memory_order_relaxed))
        throw_point_failure(PointStatus::work_limit, kPanelLimit, depth);
    if (out_of_depth.load(std::memory_order_relaxed))
        throw_point_failure(PointStatus::depth_limit, kPanelLimit, depth);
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
