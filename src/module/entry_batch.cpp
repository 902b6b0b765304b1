// near_interface_six_batch: argument checks, then one parallel loop over the
// triples with the interpreter lock released.
#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "batch/batch.hpp"
#include "module/conversions.hpp"
#include "module/entries.hpp"
#include "module/gauss_rule.hpp"

namespace hk {

namespace {

using namespace py_types;

std::string work_limit_message() {
    return "a triple did not converge within the work limit of " + std::to_string(kPanelLimit) +
           " panels";
}

const char* const batch_doc =
    "six_point over parallel (rho, z, zp) arrays -> (n, 6) complex. k_p/k_m arrive derived "
    "(k_medium keeps the branch choice); the U1 memo layer in Python hands this UNIQUE triples "
    "only.";

Result near_interface_six_batch(Real k_p, Complex k_m, const Float64Array& rho,
                                const Float64Array& z, const Float64Array& zp, Real rtol,
                                Real lam_mult, Integer depth, Real detour, const Float64Array& gx,
                                const Float64Array& gw) {
    // pybind11's views raise the dimension message (std::domain_error) themselves.
    const auto rho_view = rho.unchecked<1>();
    const auto z_view = z.unchecked<1>();
    const auto zp_view = zp.unchecked<1>();
    const std::int64_t n = rho_view.shape(0);
    if (z_view.shape(0) != n || zp_view.shape(0) != n)
        throw std::invalid_argument("rho, z and zp must have the same length");
    const GaussRule rule = checked_gauss_rule(gx, gw);
    for (std::int64_t i = 0; i < n; ++i) {
        const double zi = z_view(i), zpi = zp_view(i), ri = rho_view(i);
        if (!(zi >= 0.0) || zpi > 0.0) throw std::invalid_argument("need z >= 0 >= zp");
        if (!(ri >= 0.0) || !((zi - zpi) + ri > 0.0)) throw std::invalid_argument("need R > 0");
    }

    Result result({static_cast<py::ssize_t>(n), py::ssize_t(6)});
    auto* rows = result.mutable_data();
    const PointProblem problem{k_p, k_m, rtol, lam_mult, depth, detour, kPanelLimit};
    std::atomic<bool> tail_failed{false}, over_limit{false}, stop{false};
    {
        py::gil_scoped_release unlocked;
#pragma omp parallel
        {
            PointScratch scratch;
#pragma omp for schedule(dynamic, 1)
            for (std::int64_t i = 0; i < n; ++i) {
                const PointStatus status =
                    integrate_point(problem, rho_view(i), z_view(i), zp_view(i), rule,
                                    PanelMode::lanes, scratch, stop, rows + 6 * i);
                if (status == PointStatus::tail_not_quiet)
                    tail_failed.store(true, std::memory_order_relaxed);
                else if (status == PointStatus::work_limit)
                    over_limit.store(true, std::memory_order_relaxed);
            }
        }
    }
    if (tail_failed.load(std::memory_order_relaxed))
        throw std::runtime_error("rotated tail did not go quiet inside the panel budget");
    if (over_limit.load(std::memory_order_relaxed))
        throw std::runtime_error(work_limit_message());
    return result;
}

}  // namespace

void register_batch_entry(py::module_& m) {
    m.def("near_interface_six_batch", &near_interface_six_batch, batch_doc, py::arg("k_p"),
          py::arg("k_m"), py::arg("rho"), py::arg("z"), py::arg("zp"), py::arg("rtol"),
          py::arg("lam_mult"), py::arg("depth"), py::arg("detour"), py::arg("gx"),
          py::arg("gw"));
}

}  // namespace hk
