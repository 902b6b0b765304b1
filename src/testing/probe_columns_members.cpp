// Test-only access to member evaluation: the factors of a column and the rows
// of its members, one at a time or sharing passes.
#include <atomic>

#include "testing/probe_columns.hpp"

namespace hk::probe {

void register_columns_members(py::module_& m) {
    m.def(
        "evaluate_member",
        [](double rho, double k_p, std::complex<double> k_m, double g, double lam_mult,
           std::int32_t p, double detour, const RealArray& gx, const RealArray& gw,
           const RealArray& z, const RealArray& zp, bool shared, bool derivatives) -> py::object {
            // Rows of members z[j], zp[j], one at a time or sharing passes
            // over the nodes as the column entry's evaluate_rows shares them;
            // with derivatives (rows, drows), the pair the entry computes.
            ColumnNodeSet set;
            built_rule(rho, k_p, k_m, g, lam_mult, p, detour, gx, gw, set, derivatives);
            const auto n = z.size();
            py::array_t<std::complex<double>> out({n, py::ssize_t(6)});
            py::array_t<std::complex<double>> d_out({derivatives ? n : 0, py::ssize_t(6)});
            auto* o = out.mutable_data();
            auto* d = derivatives ? d_out.mutable_data() : nullptr;
            if (shared) {
                evaluate_rows(set, z.data(), zp.data(), 0, n, o, d);
            } else {
                for (py::ssize_t j = 0; j < n; ++j) evaluate_rows(set, z.data(), zp.data(), j, j + 1, o, d);
            }
            if (derivatives) return py::make_tuple(out, d_out);
            return std::move(out);
        },
        py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("g"), py::arg("lam_mult"),
        py::arg("p"), py::arg("detour"), py::arg("gx"), py::arg("gw"), py::arg("z"),
        py::arg("zp"), py::arg("shared") = false, py::arg("derivatives") = false);
    m.def(
        "column_factors_on",
        [](const py::array_t<std::complex<double>>& nodes,
           const py::array_t<std::complex<double>>& weights, double k_p, std::complex<double> k_m) {
            // column_factors on given nodes and weights: (gamma_p, gamma_m, factors (6, N)).
            ColumnNodeSet set;
            set.nodes.assign(nodes.data(), nodes.data() + nodes.size());
            set.weights.assign(weights.data(), weights.data() + weights.size());
            const std::atomic<bool> never(false);
            column_factors(cplx(k_p, 0.0), k_m, set, never);
            const auto n = set.nodes.size();
            py::array_t<std::complex<double>> gp(static_cast<py::ssize_t>(n)), gm(static_cast<py::ssize_t>(n));
            py::array_t<std::complex<double>> f({py::ssize_t(6), py::ssize_t(n)});
            for (std::size_t i = 0; i < n; ++i) {
                gp.mutable_data()[i] = cplx(set.gp_re[i], set.gp_im[i]);
                gm.mutable_data()[i] = cplx(set.gm_re[i], set.gm_im[i]);
            }
            for (std::size_t i = 0; i < 6 * n; ++i)
                f.mutable_data()[i] = cplx(set.factor_re[i], set.factor_im[i]);
            return py::make_tuple(gp, gm, f);
        },
        py::arg("nodes"), py::arg("weights"), py::arg("k_p"), py::arg("k_m"));
    m.def(
        "evaluate_member_on",
        [](const RealArray& gp_re, const RealArray& gp_im, const RealArray& gm_re,
           const RealArray& gm_im, const RealArray& factor_re, const RealArray& factor_im,
           const RealArray& z, const RealArray& zp, bool shared) {
            // A set given field by field: N from gp_re, factors laid out c*N + i.
            // Rows of members z[j], zp[j], one at a time or sharing passes.
            auto field = [](const RealArray& a) {
                return AlignedDoubles(a.data(), a.data() + a.size());
            };
            ColumnNodeSet set;
            set.gp_re = field(gp_re), set.gp_im = field(gp_im);
            set.gm_re = field(gm_re), set.gm_im = field(gm_im);
            set.factor_re = field(factor_re), set.factor_im = field(factor_im);
            const auto n_nodes = std::int64_t(gp_re.size());
            const auto count = std::int64_t(z.size());
            std::vector<SixValues> rows(static_cast<std::size_t>(count));
            if (shared)
                evaluate_members(set, n_nodes, z.data(), zp.data(), count, rows.data());
            else
                for (std::int64_t j = 0; j < count; ++j)
                    rows[std::size_t(j)] = evaluate_member(set, n_nodes, z.data()[j], zp.data()[j]);
            py::array_t<std::complex<double>> out({py::ssize_t(count), py::ssize_t(6)});
            for (std::int64_t j = 0; j < count; ++j) store_row(rows[std::size_t(j)], out.mutable_data() + 6 * j);
            return out;
        },
        py::arg("gp_re"), py::arg("gp_im"), py::arg("gm_re"), py::arg("gm_im"),
        py::arg("factor_re"), py::arg("factor_im"), py::arg("z"), py::arg("zp"),
        py::arg("shared"));
}

}  // namespace hk::probe
