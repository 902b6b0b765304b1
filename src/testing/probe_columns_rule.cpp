// Test-only access to a column's rule: its size, extents, breakpoints, panels
// and the stop flag of its build.
#include <atomic>
#include <chrono>
#include <thread>

#include "testing/probe_columns.hpp"

namespace hk::probe {

// Each binding works on its own local node set, vectors or model and hands the results back as new
// Python objects, so no call sees what another left behind.
void register_columns_rule(py::module_& m) {
    m.def(
        "column_rule",
        [](double rho, double k_p, std::complex<double> k_m, double g, double lam_mult,
           std::int32_t p, double detour, const RealArray& gx, const RealArray& gw, bool derivatives) -> py::tuple {
            // (nodes, weights), and with derivatives their weights third.
            ColumnNodeSet set;
            built_rule(rho, k_p, k_m, g, lam_mult, p, detour, gx, gw, set, derivatives);
            // The length of the tuple follows the flag: three arrays with derivatives, two
            // without, so callers must unpack accordingly.
            if (derivatives) return py::make_tuple(to_array(set.nodes), to_array(set.weights), to_array(set.d_weights));
            return py::make_tuple(to_array(set.nodes), to_array(set.weights));
        },
        py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("g"), py::arg("lam_mult"),
        py::arg("p"), py::arg("detour"), py::arg("gx"), py::arg("gw"), py::arg("derivatives") = false);
    m.def(
        "column_rule_size",
        [](double rho, double k_p, std::complex<double> k_m, double g, double lam_mult,
           std::int32_t p, std::int32_t n_g, double max_bytes, bool derivatives) {
            const std::atomic<bool> never(false);
            // The size needs only the number of Gauss points, n_g, and not their positions or
            // weights, so it can be known before any node is built. The never flag lets the walk
            // run unstopped.
            const ColumnRuleSize s =
                column_rule_size(rho, k_p, k_m, g, lam_mult, p, n_g, max_bytes, derivatives, never);
            py::dict d;
            d["lift_intervals"] = s.lift_intervals;
            d["real_intervals"] = s.real_intervals;
            d["tail_intervals"] = s.tail_intervals;
            d["tail_rays"] = s.tail_rays;
            d["nodes"] = s.nodes;
            d["bytes"] = s.bytes;
            d["fits"] = s.fits;
            return d;
        },
        py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("g"), py::arg("lam_mult"),
        py::arg("p"), py::arg("n_g"), py::arg("max_bytes"), py::arg("derivatives") = false);
    m.def(
        "stopped_rule",
        [](double rho, double k_p, std::complex<double> k_m, double g, double lam_mult,
           std::int32_t p, const RealArray& gx, const RealArray& gw, double stop_after) {
            // The size walk, the build and the factors under a stop flag that is
            // set from the start (stop_after <= 0) or by another thread after
            // stop_after seconds. With the flag set from the start, the factors
            // are tried on a set built in full.
            const auto n_g = static_cast<std::int32_t>(gx.size());
            const std::atomic<bool> never(false);
            // A stop_after of 0 starts with the flag set and no thread. A value of 0.5 starts with
            // it clear and leaves the setting to the thread below, half a second later.
            std::atomic<bool> stop(stop_after <= 0.0);
            ColumnNodeSet set;
            ColumnRuleSize size;
            bool built = false, factored = false;
            std::size_t nodes_built = 0;
            {
                py::gil_scoped_release released;
                // Stays empty, and so not joinable, when the flag is set from the start.
                std::thread setter;
                // The thread holds stop by reference and touches no Python object, so it can run
                // without the GIL but must be joined before stop goes out of scope.
                if (stop_after > 0.0)
                    setter = std::thread([&stop, stop_after]() {
                        std::this_thread::sleep_for(std::chrono::duration<double>(stop_after));
                        stop.store(true);
                    });
                // The limit of 1e18 bytes is far beyond any real memory, so that the flag and not
                // the size is what can cut the walk short.
                size = column_rule_size(rho, k_p, k_m, g, lam_mult, p, n_g, 1e18, false, stop);
                // The build is tried even if the size walk was stopped, so each step reports its
                // own response to the flag.
                built = build_column_nodes(rho, k_p, k_m, g, lam_mult, p, 0.5, gx.data(), gw.data(),
                                           n_g, set, stop);
                // Taken before the set is built again below; read later, it would count the nodes
                // of the full build instead.
                nodes_built = set.nodes.size();
                // Destroying a joinable std::thread ends the process, so it is joined here. The
                // join also waits out the rest of the sleep: with stop_after = 2, a build that
                // finishes early still returns only after about two seconds.
                if (setter.joinable()) setter.join();
                if (stop_after <= 0.0) {
                    // The stopped build cannot be relied on to leave nodes to work on, so the set
                    // is built under never first. column_factors then meets the raised flag with
                    // real work ahead of it. In the timed case this is skipped and factored stays
                    // false.
                    build_column_nodes(rho, k_p, k_m, g, lam_mult, p, 0.5, gx.data(), gw.data(), n_g,
                                       set, never);
                    factored = column_factors(cplx(k_p, 0.0), k_m, set, stop);
                }
            }
            // An unstopped walk with the same inputs gives the full node count, against which
            // nodes_built can be compared.
            const ColumnRuleSize full = column_rule_size(rho, k_p, k_m, g, lam_mult, p, n_g, 1e18, false, never);
            py::dict d;
            d["size_stopped"] = size.stopped;
            d["built"] = built;
            d["nodes_built"] = nodes_built;
            d["factored"] = factored;
            d["nodes"] = full.nodes;
            return d;
        },
        py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("g"), py::arg("lam_mult"),
        py::arg("p"), py::arg("gx"), py::arg("gw"), py::arg("stop_after"));
    m.def(
        "column_extents",
        [](double rho, double k_p, std::complex<double> k_m, double g, double lam_mult,
           double detour) {
            const ColumnExtents e = column_extents(rho, k_p, k_m, g, lam_mult, detour);
            return py::make_tuple(e.xs, e.xe, e.h);
        },
        py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("g"), py::arg("lam_mult"),
        py::arg("detour"));
    m.def(
        "lift_breakpoints",
        [](double xs, double k_p, std::complex<double> k_m) {
            std::vector<double> out;
            lift_breakpoints(xs, k_p, k_m, out);
            return to_array(out);
        },
        py::arg("xs"), py::arg("k_p"), py::arg("k_m"));
    m.def(
        "rule_resolution",
        [](double rho, double k_p, std::complex<double> k_m, double gap_lo, double gap_hi,
           double lam_mult, double detour, std::int32_t n_g, double rtol, bool derivatives, int z_order) {
            // The error model's smallest p for rtol (cost aside), and its errors at p = 0 .. 20;
            // with derivatives for both sets.
            const RuleErrorModel model(rho, k_p, k_m, gap_lo, gap_hi, lam_mult, detour, n_g, derivatives,
                                       z_order);
            // Both ends of the range are included, hence the extra element: errors[p] is the
            // model's error at resolution p.
            py::array_t<double> errors(kLargestResolution + 1);
            for (std::int32_t p = 0; p <= kLargestResolution; ++p) errors.mutable_data()[p] = model.error(p);
            return py::make_tuple(resolution_for(model, rtol), errors);
        },
        py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("gap_lo"), py::arg("gap_hi"),
        py::arg("lam_mult"), py::arg("detour"), py::arg("n_g"), py::arg("rtol"), py::arg("derivatives") = false,
        py::arg("z_order") = 0);
    m.def(
        "real_axis_breakpoints",
        [](double xs, double xe) {
            std::vector<double> out;
            // Only the two ends come from the caller; the remaining extent is filled with zero.
            real_axis_breakpoints(ColumnExtents{xs, xe, 0.0}, out);
            return to_array(out);
        },
        py::arg("xs"), py::arg("xe"));
    m.def(
        "tail_breakpoints",
        [](double rho, double g, double xe) {
            std::vector<double> out;
            tail_breakpoints(rho, g, xe, out);
            return to_array(out);
        },
        py::arg("rho"), py::arg("g"), py::arg("xe"));
    m.def(
        "split_by_period",
        [](const RealArray& points, double rho) {
            std::vector<double> in(points.data(), points.data() + points.size()), out;
            // An empty list of points never reaches split_by_period and comes back as an empty
            // array.
            if (!in.empty()) split_by_period(in, rho, out);
            return to_array(out);
        },
        py::arg("points"), py::arg("rho"));
    m.def(
        "gauss_panels",
        [](const RealArray& edges, std::int32_t p, const RealArray& gx, const RealArray& gw) {
            std::vector<double> e(edges.data(), edges.data() + edges.size()), t, w;
            // gx gives the point count for both arrays, so gw must hold at least as many entries.
            // The nodes go to t and their weights to w, returned in that order.
            gauss_panels(e, p, gx.data(), gw.data(), static_cast<std::int32_t>(gx.size()), t, w);
            return py::make_tuple(to_array(t), to_array(w));
        },
        py::arg("edges"), py::arg("p"), py::arg("gx"), py::arg("gw"));
}

}  // namespace hk::probe
