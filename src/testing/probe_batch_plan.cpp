// Test-only access to the batch entry's plan: one triple integrated with a
// chosen panel limit, in lanes or one node at a time, and its panel count.
#include <atomic>
#include <stdexcept>

#include "batch/point_plan.hpp"
#include "module/gauss_rule.hpp"
#include "module/point_failures.hpp"
#include "testing/oracle_panels.hpp"
#include "testing/probe.hpp"

namespace hk::probe {

void register_batch_plan(py::module_& m) {
    m.def(
        "integrate_point",
        [](double k_p, std::complex<double> k_m, double rho, double z, double zp, double rtol,
           double lam_mult, std::int32_t depth, double detour, const RealArray& gx,
           const RealArray& gw, bool one_by_one, std::int64_t panel_limit) {
            const GaussRule rule = checked_gauss_rule(gx, gw);
            py::array_t<std::complex<double>> out(6);
            PointStatus status;
            {
                py::gil_scoped_release unlocked;
                PointScratch scratch;
                const std::atomic<bool> stop{false};
                const PointProblem pb{k_p, k_m, rtol, lam_mult, depth, detour, panel_limit};
                status = one_by_one ? integrate_point_with<OneByOnePanels>(pb, rho, z, zp, rule, scratch, stop,
                                                                           out.mutable_data())
                                    : integrate_point(pb, rho, z, zp, rule, scratch, stop, out.mutable_data());
            }
            throw_point_failure(status, panel_limit, depth);
            if (status != PointStatus::done && status != PointStatus::rounding_floor)
                throw std::runtime_error("stopped");
            return out;
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("rho"), py::arg("z"), py::arg("zp"),
        py::arg("rtol"), py::arg("lam_mult"), py::arg("depth"), py::arg("detour"), py::arg("gx"),
        py::arg("gw"), py::arg("one_by_one") = false, py::arg("panel_limit") = kPanelLimit);
    m.def(
        "point_panels",
        [](double k_p, std::complex<double> k_m, const RealArray& rho, const RealArray& z,
           const RealArray& zp, double rtol, double lam_mult, std::int32_t depth, double detour,
           const RealArray& gx, const RealArray& gw) {
            // Panel evaluations of each triple, for the benchmarks' cost per node.
            const GaussRule rule = checked_gauss_rule(gx, gw);
            py::array_t<std::int64_t> counts(rho.size());
            const PointProblem pb{k_p, k_m, rtol, lam_mult, depth, detour, kPanelLimit};
            PointScratch scratch;
            const std::atomic<bool> stop{false};
            for (py::ssize_t i = 0; i < rho.size(); ++i) {
                cplx row[6];
                integrate_point(pb, rho.data()[i], z.data()[i], zp.data()[i], rule, scratch, stop, row);
                counts.mutable_data()[i] = scratch.panels;
            }
            return counts;
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("rho"), py::arg("z"), py::arg("zp"),
        py::arg("rtol"), py::arg("lam_mult"), py::arg("depth"), py::arg("detour"), py::arg("gx"),
        py::arg("gw"));
}

}  // namespace hk::probe
