// Test-only access to the lane functions (kernel/lane_math.hpp): e^x - 1, ln
// and atan2 of the special functions' block forms, and the member loop's
// exp-cis.
#include <algorithm>

#include "kernel/lane_math.hpp"
#include "testing/exp_cis.hpp"
#include "testing/probe.hpp"

namespace hk::probe {

void register_lane_math(py::module_& m) {
    m.def(
        "lane_expm1",
        [](const RealArray& x) { return map_array<double>(x, [](double v) { return lane::expm1_nonnegative(v); }); },
        py::arg("x"), "The block forms' e^x - 1 for 0 <= x <= 709, elementwise.");
    m.def(
        "lane_log_estimate",
        [](const RealArray& x) { return map_array<double>(x, [](double v) { return lane::log_estimate(v); }); },
        py::arg("x"), "The block forms' ln x for normal x > 0, elementwise.");
    m.def(
        "lane_atan2_estimate",
        [](const RealArray& y, const RealArray& x) {
            py::array_t<double> out(y.size());
            for (py::ssize_t i = 0; i < y.size(); ++i)
                out.mutable_data()[i] = lane::atan2_first_quadrant_estimate(y.data()[i], x.data()[i]);
            return out;
        },
        py::arg("y"), py::arg("x"), "The block forms' atan2(y, x) for x, y >= 0, elementwise.");
    m.def(
        "fast_exp_sincos",
        [](const RealArray& x, const RealArray& phi) {
            if (x.size() != phi.size()) throw py::value_error("x and phi differ in length");
            py::array_t<double> er(x.size()), ei(x.size());
            // Blocks of 64 as the member loop takes them: the libm fallback is per block.
            for (py::ssize_t base = 0; base < x.size(); base += 64) {
                const int len = int(std::min<py::ssize_t>(64, x.size() - base));
                exp_cis(x.data() + base, phi.data() + base, er.mutable_data() + base,
                        ei.mutable_data() + base, len);
            }
            return py::make_tuple(er, ei);
        },
        py::arg("x"), py::arg("phi"));
}

}  // namespace hk::probe
