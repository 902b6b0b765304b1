/*
 * Binds a single call that integrates one triple and hands its six complex values to Python. The
 * Gauss rule is checked before the output array is made, the integration then runs without the
 * interpreter lock, and its failure flag is read last.
 */
#include <atomic>
#include <stdexcept>

#include "batch/batch.hpp"
#include "module/gauss_rule.hpp"
#include "module/probe.hpp"

namespace hk::probe {

void register_batch(py::module_& m) {
    m.def(
        "integrate_point",
        [](double k_p, std::complex<double> k_m, double rho, double z, double zp, double rtol,
           double lam_mult, std::int32_t depth, double detour, const RealArray& gx,
           const RealArray& gw) {
            const GaussRule rule = checked_gauss_rule(gx, gw);
            py::array_t<std::complex<double>> out(6);
            std::atomic<bool> failed{false};
            {
                py::gil_scoped_release unlocked;
                integrate_point(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, rule,
                                out.mutable_data(), failed);
            }
            // Tested after the inner block has ended, because raising a Python exception needs the
            // interpreter lock back.
            if (failed) throw std::runtime_error("rotated tail did not go quiet inside the panel budget");
            return out;
        },
        py::arg("k_p"), py::arg("k_m"), py::arg("rho"), py::arg("z"), py::arg("zp"),
        py::arg("rtol"), py::arg("lam_mult"), py::arg("depth"), py::arg("detour"), py::arg("gx"),
        py::arg("gw"));
}

}  // namespace hk::probe
