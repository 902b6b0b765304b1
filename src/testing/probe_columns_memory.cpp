// Test-only access to the column entry's memory guard: the memory figure the
// budget starts from, and a rule's storage reserved before it is built.
#include <atomic>

#include "testing/probe_columns.hpp"

namespace hk::probe {

void register_columns_memory(py::module_& m) {
    m.def("available_memory_bytes", &available_memory_bytes);
    m.def(
        "column_rule_storage",
        [](double rho, double k_p, std::complex<double> k_m, double g, double lam_mult,
           std::int32_t p, const RealArray& gx, const RealArray& gw, bool derivatives) {
            // (size, capacity) of every field after reserving and after building;
            // the derivative's three fields follow the others.
            const auto n_g = static_cast<std::int32_t>(gx.size());
            const std::atomic<bool> never(false);
            const ColumnRuleSize size =
                column_rule_size(rho, k_p, k_m, g, lam_mult, p, n_g, 1e12, derivatives, never);
            ColumnNodeSet set;
            auto fields = [&set]() {
                py::list out;
                auto add = [&out](const auto& v) { out.append(py::make_tuple(v.size(), v.capacity())); };
                add(set.breakpoints), add(set.edges), add(set.t_nodes), add(set.t_weights);
                add(set.nodes), add(set.weights), add(set.gp_re), add(set.gp_im);
                add(set.gm_re), add(set.gm_im), add(set.factor_re), add(set.factor_im);
                add(set.d_weights), add(set.d_factor_re), add(set.d_factor_im);
                return out;
            };
            reserve_column_nodes(size, set);
            py::list reserved = fields();
            build_column_nodes(rho, k_p, k_m, g, lam_mult, p, 0.5, gx.data(), gw.data(), n_g, set,
                               never);
            column_factors(cplx(k_p, 0.0), k_m, set, never);
            return py::make_tuple(reserved, fields());
        },
        py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("g"), py::arg("lam_mult"),
        py::arg("p"), py::arg("gx"), py::arg("gw"), py::arg("derivatives") = false);
}

}  // namespace hk::probe
