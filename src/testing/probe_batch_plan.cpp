// Test-only access to the batch entry's plan: one triple integrated with a
// chosen panel limit, in lanes or one node at a time, values alone or with
// their slopes, and its panel count.
#include <atomic>
#include <stdexcept>

#include "batch/point_plan.hpp"
#include "module/gauss_rule.hpp"
#include "module/point_failures.hpp"
#include "testing/oracle_panels.hpp"
#include "testing/probe.hpp"

namespace hk::probe {

namespace {

// Set k of the triple into rows[k]; the failures speak as the entry's do.
template <int Sets>
void integrate_sets(const PointProblem& pb, double rho, double z, double zp, const GaussRule& rule,
                    bool one_by_one, cplx* const* rows) {
    // Declared outside the block so that the status outlives it and is judged only once the GIL is
    // held again.
    PointStatus status;
    {
        // The integration runs without the GIL. It may work only on plain C++ data here, which is
        // why the rows arrive as raw pointers taken beforehand.
        py::gil_scoped_release unlocked;
        PointScratch scratch;
        // Nothing sets this flag, so a run ends by its own status and not by a stop request.
        const std::atomic<bool> stop{false};
        status = one_by_one
                     ? integrate_point_with<OneByOnePanels, Sets>(pb, rho, z, zp, rule, scratch, stop, rows)
                     : integrate_point_with<LanePanels, Sets>(pb, rho, z, zp, rule, scratch, stop, rows);
    }
    throw_point_failure(status, pb.panel_limit, pb.depth);
    // Reaching the rounding floor counts as a result, like done. Any other status that
    // throw_point_failure let through becomes a runtime error, so no partial row is returned as an
    // answer.
    if (status != PointStatus::done && status != PointStatus::rounding_floor) throw std::runtime_error("stopped");
}

}  // namespace

void register_batch_plan(py::module_& m) {
    m.def(
        "integrate_point",
        [](double k_p, std::complex<double> k_m, double rho, double z, double zp, double rtol,
           double lam_mult, std::int32_t depth, double detour, const RealArray& gx,
           const RealArray& gw, bool one_by_one, std::int64_t panel_limit, bool slopes) -> py::object {
            // The six values, or with slopes (values, slopes).
            const GaussRule rule = checked_gauss_rule(gx, gw);
            py::array_t<std::complex<double>> values(6), drho(6);
            // The pointers are taken while the GIL is held, and the two arrays stay alive in this
            // scope until the integration has written to them. drho is allocated even for values
            // alone, but is returned only with slopes.
            cplx* const rows[kWithSlopes] = {values.mutable_data(), drho.mutable_data()};
            const PointProblem pb{k_p, k_m, rtol, lam_mult, depth, detour, panel_limit};
            if (!slopes) {
                integrate_sets<kValuesOnly>(pb, rho, z, zp, rule, one_by_one, rows);
                // The lambda declares py::object as its return type because this branch gives a
                // single array and the other a tuple.
                return std::move(values);
            }
            integrate_sets<kWithSlopes>(pb, rho, z, zp, rule, one_by_one, rows);
            return py::make_tuple(values, drho);
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("rho"), py::arg("z"), py::arg("zp"),
        py::arg("rtol"), py::arg("lam_mult"), py::arg("depth"), py::arg("detour"), py::arg("gx"),
        py::arg("gw"), py::arg("one_by_one") = false, py::arg("panel_limit") = kPanelLimit,
        py::arg("slopes") = false);
    m.def(
        "point_panels",
        [](double k_p, std::complex<double> k_m, const RealArray& rho, const RealArray& z,
           const RealArray& zp, double rtol, double lam_mult, std::int32_t depth, double detour,
           const RealArray& gx, const RealArray& gw, bool slopes) {
            // Panel evaluations of each triple, for the benchmarks' cost per node.
            const GaussRule rule = checked_gauss_rule(gx, gw);
            // The length of rho sets the number of triples. z and zp are read at the same index,
            // so they must be at least as long.
            py::array_t<std::int64_t> counts(rho.size());
            // The panel limit is fixed at kPanelLimit here, whereas integrate_point lets its
            // caller choose one.
            const PointProblem pb{k_p, k_m, rtol, lam_mult, depth, detour, kPanelLimit};
            PointScratch scratch;
            const std::atomic<bool> stop{false};
            for (py::ssize_t i = 0; i < rho.size(); ++i) {
                // The integrals themselves are discarded; these rows only give the integrator
                // somewhere to write.
                cplx row[6], drow[6];
                if (slopes)
                    integrate_point_slopes(pb, rho.data()[i], z.data()[i], zp.data()[i], rule, scratch, stop, row,
                                           drow);
                else
                    integrate_point(pb, rho.data()[i], z.data()[i], zp.data()[i], rule, scratch, stop, row);
                // One scratch serves all the triples, so its panel count is read straight after
                // the triple's own call, before the next one uses it.
                counts.mutable_data()[i] = scratch.panels;
            }
            return counts;
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("rho"), py::arg("z"), py::arg("zp"),
        py::arg("rtol"), py::arg("lam_mult"), py::arg("depth"), py::arg("detour"), py::arg("gx"),
        py::arg("gw"), py::arg("slopes") = false);
}

}  // namespace hk::probe
