// Test-only access to the column rule, its size, member evaluation and the
// scheduling split.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <new>
#include <vector>

#include "columns/columns.hpp"
#include "kernel/lane_math.hpp"
#include "module/column_schedule.hpp"
#include "module/probe.hpp"

namespace hk::probe {

namespace {

using Int64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// Copies the vector into a new array with storage of its own, so the node set it came from can be
// destroyed when the binding returns. An empty vector gives an array of length 0.
py::array_t<std::complex<double>> to_array(const std::vector<cplx>& v) {
    py::array_t<std::complex<double>> out(py::ssize_t(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

py::array_t<double> to_array(const std::vector<double>& v) {
    py::array_t<double> out(py::ssize_t(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// Builds a rule the way the column entry does, charged to the same budget.
void built_rule(double rho, double k_p, std::complex<double> k_m, double g, double lam_mult,
                std::int32_t p, double detour, const RealArray& gx, const RealArray& gw,
                ColumnNodeSet& set) {
    // The problem keeps the raw pointers of gx and gw, so both arrays must outlive it; the
    // caller's references see to that. The rule's length is taken from gx alone, so gw needs at
    // least as many entries. The real k_p is widened to a complex number with imaginary part 0.
    const ColumnProblem pb{cplx(k_p, 0.0), k_m, lam_mult, p, detour, gx.data(), gw.data(),
                           static_cast<std::int32_t>(gx.size())};
    MemoryBudget budget(column_memory_budget(available_memory_bytes(), 0.0));
    // Declared after the budget and therefore destroyed before it. Both end with this function,
    // while the filled set lives on in the caller.
    BudgetClaim claim(budget);
    prepare_column_rule(pb, rho, g, claim, budget, set);
}

}  // namespace

// Each binding works on node sets and vectors of its own, so no call leaves anything for the next.
// Where a callee wants a stop flag and the test has no use for one, a local `never` is passed that
// nothing sets. Only stopped_rule gives up the interpreter lock here.
void register_columns(py::module_& m) {
    m.def(
        "column_rule",
        [](double rho, double k_p, std::complex<double> k_m, double g, double lam_mult,
           std::int32_t p, double detour, const RealArray& gx, const RealArray& gw) {
            ColumnNodeSet set;
            built_rule(rho, k_p, k_m, g, lam_mult, p, detour, gx, gw, set);
            return py::make_tuple(to_array(set.nodes), to_array(set.weights));
        },
        py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("g"), py::arg("lam_mult"),
        py::arg("p"), py::arg("detour"), py::arg("gx"), py::arg("gw"));
    m.def(
        "column_rule_size",
        [](double rho, double k_p, std::complex<double> k_m, double g, double lam_mult,
           std::int32_t p, std::int32_t n_g, double max_bytes) {
            const std::atomic<bool> never(false);
            // Sizing needs the number of Gauss points, n_g, but not their positions or weights, so
            // this binding takes no rule arrays.
            const ColumnRuleSize s =
                column_rule_size(rho, k_p, k_m, g, lam_mult, p, n_g, max_bytes, never);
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
        py::arg("p"), py::arg("n_g"), py::arg("max_bytes"));
    m.def(
        "column_rule_storage",
        [](double rho, double k_p, std::complex<double> k_m, double g, double lam_mult,
           std::int32_t p, const RealArray& gx, const RealArray& gw) {
            // (size, capacity) of every field after reserving and after building.
            const auto n_g = static_cast<std::int32_t>(gx.size());
            const std::atomic<bool> never(false);
            // The `fits` answer is not read: the space is reserved and the rule built whatever it
            // says.
            const ColumnRuleSize size =
                column_rule_size(rho, k_p, k_m, g, lam_mult, p, n_g, 1e12, never);
            ColumnNodeSet set;
            // Captures the set by reference, so the same lambda reports the state after reserving
            // on its first call and the state after building on its second.
            auto fields = [&set]() {
                py::list out;
                auto add = [&out](const auto& v) { out.append(py::make_tuple(v.size(), v.capacity())); };
                // A test finds the fields by position, so this order is part of the result: twelve
                // entries, from the breakpoints at 0 to the imaginary factors at 11.
                add(set.breakpoints), add(set.edges), add(set.t_nodes), add(set.t_weights);
                add(set.nodes), add(set.weights), add(set.gp_re), add(set.gp_im);
                add(set.gm_re), add(set.gm_im), add(set.factor_re), add(set.factor_im);
                return out;
            };
            reserve_column_nodes(size, set);
            // Has to be taken between reserving and building. A capacity that is larger in the
            // second list than in this one means the build outgrew what the size walk had
            // predicted for that field.
            py::list reserved = fields();
            build_column_nodes(rho, k_p, k_m, g, lam_mult, p, 0.5, gx.data(), gw.data(), n_g, set,
                               never);
            column_factors(cplx(k_p, 0.0), k_m, set, never);
            return py::make_tuple(reserved, fields());
        },
        py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("g"), py::arg("lam_mult"),
        py::arg("p"), py::arg("gx"), py::arg("gw"));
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
            // Zero and negative values start with the flag set. A NaN fails this comparison and
            // the later `> 0.0` as well, so the flag then stays clear and no setter thread starts.
            std::atomic<bool> stop(stop_after <= 0.0);
            ColumnNodeSet set;
            ColumnRuleSize size;
            // `factored` is assigned only when the flag was set from the start. After a timed stop
            // it keeps this false, which then means that the factors were not tried.
            bool built = false, factored = false;
            std::size_t nodes_built = 0;
            {
                // The work below uses only C++ objects and raw array pointers, so it can run
                // without the lock while other Python threads go on.
                py::gil_scoped_release released;
                std::thread setter;
                if (stop_after > 0.0)
                    setter = std::thread([&stop, stop_after]() {
                        std::this_thread::sleep_for(std::chrono::duration<double>(stop_after));
                        stop.store(true);
                    });
                // The walk and the build share one flag that is never cleared, so a stop that
                // lands during the walk is still set when the build begins. Which of the two a
                // timed stop hits depends on how long they take.
                size = column_rule_size(rho, k_p, k_m, g, lam_mult, p, n_g, 1e18, stop);
                built = build_column_nodes(rho, k_p, k_m, g, lam_mult, p, 0.5, gx.data(), gw.data(),
                                           n_g, set, stop);
                // Read before the full build further down refills the same set; later the count
                // would no longer tell how far the stopped build got.
                nodes_built = set.nodes.size();
                // A std::thread destroyed while joinable ends the process, and this one holds a
                // reference to `stop`. The join waits out the whole sleep: with stop_after = 2 and
                // a build done in 0.1 s, the call still takes about 2 s.
                if (setter.joinable()) setter.join();
                if (stop_after <= 0.0) {
                    // Built under `never`, because the set flag would stop this build too. The
                    // factors then meet the flag with all their nodes present, so their result
                    // reflects the stop and not an incomplete set.
                    build_column_nodes(rho, k_p, k_m, g, lam_mult, p, 0.5, gx.data(), gw.data(), n_g,
                                       set, never);
                    factored = column_factors(cplx(k_p, 0.0), k_m, set, stop);
                }
            }
            // Gives the node count of the unstopped rule, against which a test can compare
            // nodes_built.
            const ColumnRuleSize full = column_rule_size(rho, k_p, k_m, g, lam_mult, p, n_g, 1e18, never);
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
            // An empty input skips the split and comes back as an empty array, so split_by_period
            // is called here with at least one point.
            if (!in.empty()) split_by_period(in, rho, out);
            return to_array(out);
        },
        py::arg("points"), py::arg("rho"));
    m.def(
        "gauss_panels",
        [](const RealArray& edges, std::int32_t p, const RealArray& gx, const RealArray& gw) {
            std::vector<double> e(edges.data(), edges.data() + edges.size()), t, w;
            gauss_panels(e, p, gx.data(), gw.data(), static_cast<std::int32_t>(gx.size()), t, w);
            return py::make_tuple(to_array(t), to_array(w));
        },
        py::arg("edges"), py::arg("p"), py::arg("gx"), py::arg("gw"));
    m.def(
        "evaluate_member",
        [](double rho, double k_p, std::complex<double> k_m, double g, double lam_mult,
           std::int32_t p, double detour, const RealArray& gx, const RealArray& gw,
           const RealArray& z, const RealArray& zp, bool shared) {
            // Rows of members z[j], zp[j], one at a time or sharing passes
            // over the nodes as the column entry's evaluate_rows shares them.
            ColumnNodeSet set;
            // One rule serves all the rows: it is built from rho and g, and z and zp come in only
            // when a member is evaluated.
            built_rule(rho, k_p, k_m, g, lam_mult, p, detour, gx, gw, set);
            // The row count comes from z alone, so zp must have at least as many entries.
            const auto n = z.size();
            py::array_t<std::complex<double>> out({n, py::ssize_t(6)});
            auto* o = out.mutable_data();
            if (shared) {
                // Writes rows 0 to n - 1 straight into the output array, with no intermediate
                // rows.
                evaluate_rows(set, z.data(), zp.data(), 0, n, o);
                return out;
            }
            // Rows lie one after another with six values each, so row 2 starts at entry 12.
            for (py::ssize_t j = 0; j < n; ++j)
                store_row(evaluate_member(set, std::int64_t(set.nodes.size()), z.data()[j],
                                          zp.data()[j]),
                          o + 6 * j);
            return out;
        },
        py::arg("rho"), py::arg("k_p"), py::arg("k_m"), py::arg("g"), py::arg("lam_mult"),
        py::arg("p"), py::arg("detour"), py::arg("gx"), py::arg("gw"), py::arg("z"),
        py::arg("zp"), py::arg("shared") = false);
    m.def(
        "column_factors_on",
        [](const py::array_t<std::complex<double>>& nodes,
           const py::array_t<std::complex<double>>& weights, double k_p, std::complex<double> k_m) {
            // column_factors on given nodes and weights: (gamma_p, gamma_m, factors (6, N)).
            ColumnNodeSet set;
            // Only nodes and weights are filled in; column_factors derives the gamma and factor
            // fields from them. The breakpoints and edges stay empty.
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
            // The factors are stored one after another, each over all N nodes, which is the
            // row-major order of the (6, N) array, so one flat index serves both. With N = 4,
            // factor 2 at node 1 is entry 2 * 4 + 1 = 9.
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
                return std::vector<double>(a.data(), a.data() + a.size());
            };
            ColumnNodeSet set;
            // The set's own `nodes` stays empty here, which is why the node count is passed on
            // from gp_re and not read from the set. The other gamma fields must be as long as
            // gp_re, and the factor fields six times as long.
            set.gp_re = field(gp_re), set.gp_im = field(gp_im);
            set.gm_re = field(gm_re), set.gm_im = field(gm_im);
            set.factor_re = field(factor_re), set.factor_im = field(factor_im);
            const auto n_nodes = std::int64_t(gp_re.size());
            const auto count = std::int64_t(z.size());
            // Both ways fill the same SixValues rows and share the conversion to complex numbers
            // below, so a difference between their results comes from the evaluation.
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
    m.def(
        "fast_exp_sincos",
        [](const RealArray& x, const RealArray& phi) {
            // The loop below runs over the length of x, so a shorter phi would be read past its
            // end.
            if (x.size() != phi.size()) throw py::value_error("x and phi differ in length");
            py::array_t<double> er(x.size()), ei(x.size());
            // Blocks of 64 as the member loop takes them: the libm fallback is per block.
            for (py::ssize_t base = 0; base < x.size(); base += 64) {
                // The last block takes what is left: 150 values go as 64, 64 and 22. Empty input
                // never enters the loop and returns two empty arrays.
                const int len = int(std::min<py::ssize_t>(64, x.size() - base));
                exp_cis(x.data() + base, phi.data() + base, er.mutable_data() + base,
                        ei.mutable_data() + base, len);
            }
            return py::make_tuple(er, ei);
        },
        py::arg("x"), py::arg("phi"));
    m.def("available_memory_bytes", &available_memory_bytes);
    m.def(
        "column_partition",
        [](const Int64Array& sizes, std::int32_t threads) {
            // Running offsets with a leading 0: sizes 3, 0, 5 give 0, 3, 3, 8, so column c spans
            // off[c] to off[c + 1] and an empty column has equal ends. The extra entry also keeps
            // off.back() valid, with total 0, when there are no columns.
            std::vector<std::int64_t> off(std::size_t(sizes.size()) + 1, 0);
            for (py::ssize_t c = 0; c < sizes.size(); ++c)
                off[std::size_t(c) + 1] = off[std::size_t(c)] + sizes.data()[c];
            // The unit size follows from the total number of members and the thread count, so the
            // same sizes can split differently for another number of threads.
            const ColumnPartition part =
                partition_columns(off.data(), sizes.size(), unit_size(off.back(), threads));
            py::list units, bigs;
            for (const std::int64_t c : part.unit_columns) units.append(c);
            for (const std::int64_t c : part.big_columns) bigs.append(c);
            return py::make_tuple(units, bigs);
        },
        py::arg("sizes"), py::arg("threads"));
    // OpenMP's limit is read at each call, so the answer can change with the OpenMP settings even
    // for the same n_threads.
    m.def(
        "column_threads",
        [](std::int32_t n_threads) { return bound_thread_count(n_threads, omp_get_max_threads()); },
        py::arg("n_threads"));
}

}  // namespace hk::probe
