// near_interface_table_fit: the Chebyshev coefficients of a table's new cells
// and what the build judges them by, cell by cell over the call's workers with
// the interpreter lock released. A cell's figures are its own: the same for
// any thread count.
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "columns/column_schedule.hpp"
#include "module/conversions.hpp"
#include "module/entries.hpp"
#include "module/shutdown.hpp"
#include "module/thread_count.hpp"
#include "module/worker_team.hpp"
#include "table/table.hpp"

namespace hk {

namespace {

using namespace py_types;
using ComplexArray = py::array_t<std::complex<double>, kInPlaceFlags>;

// Turns the node values of many cells into coefficients and per-cell figures for Python callers.
// The entry checks the shapes, gathers matrices, degrees and budget in one TableFitRule that all
// workers read, and lets them draw cells from a shared range. Each cell is fitted by
// table_fit_cell into its own part of the result arrays, with a scratch buffer per worker.
const char* const fit_doc =
    "Cells' node values (n, d0 + 1, d1 + 1, d2 + 1, 6) complex and the three values-to-coefficients matrices "
    "((d + 1, d + 1) float64 each) -> (coefficients like the values, (n, 3) axis tails, (n,) scale, (n,) int32 "
    "cut): the tails are the last two coefficients' largest sum of |c| (the largest of the six) along each axis, "
    "0 along an axis of degree 0; the scale the smallest over the nodes of the largest |g|; the cut the smallest "
    "total degree whose dropped coefficients' sizes add up to at most cut_budget times the scale. `n_threads` <= "
    "0 takes OpenMP's own count, never raised above it.";

void need(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(what);
}

py::tuple near_interface_table_fit(const ComplexArray& values, const Float64Array& m0, const Float64Array& m1,
                                   const Float64Array& m2, Real cut_budget, Integer n_threads) {
    const RunningCall running;
    // The dimension count comes first because shape(4) exists only on a five-dimensional array.
    need(values.ndim() == 5 && values.shape(4) == 6, "values must be (cells, d0 + 1, d1 + 1, d2 + 1, 6)");
    const Float64Array* matrices[3] = {&m0, &m1, &m2};
    TableFitRule rule{};
    for (int d = 0; d < 3; ++d) {
        const py::ssize_t n = values.shape(d + 1);
        need(n >= 1 && n <= 33, "a cell needs 1 to 33 nodes per axis");
        need(matrices[d]->ndim() == 2 && matrices[d]->shape(0) == n && matrices[d]->shape(1) == n,
             "each matrix must be (d + 1, d + 1) for its axis's d + 1 nodes");
        // One node fewer than the axis has: 17 nodes make degree 16, and a single node makes
        // degree 0.
        rule.degree[d] = int(n) - 1;
        // Points into the caller's matrix, which the argument keeps alive until the workers are
        // done.
        rule.matrix[d] = matrices[d]->data();
    }
    rule.cut_budget = cut_budget;
    const std::int64_t cells = values.shape(0);
    // Complex numbers per cell, and so the stride between cells: 17 nodes on each axis give 17 *
    // 17 * 17 * 6 = 29478. The first factor is widened so that the product is formed in 64 bits.
    const std::int64_t per_cell = std::int64_t(values.shape(1)) * values.shape(2) * values.shape(3) * 6;

    Result coef({values.shape(0), values.shape(1), values.shape(2), values.shape(3), py::ssize_t(6)});
    py::array_t<double> tails({values.shape(0), py::ssize_t(3)});
    py::array_t<double> scale(values.shape(0));
    py::array_t<std::int32_t> cut(values.shape(0));
    const cplx* in = values.data();
    cplx* out = coef.mutable_data();
    double *tail = tails.mutable_data(), *scales = scale.mutable_data();
    std::int32_t* cuts = cut.mutable_data();
    // With no cells there is no work to share out, and the empty arrays are returned as they are.
    if (cells > 0) {
        // Only raw pointers and C++ objects are used until this block ends; the result tuple is
        // built after the lock is taken back.
        py::gil_scoped_release unlocked;
        const int team = bound_thread_count(n_threads, default_thread_count());
        const int workers = cells < team ? int(cells) : team;
        std::atomic<bool> stop{false};
        // Cells are handed out singly, as one cell is already a sizeable piece of work.
        SharedRange range(cells, 1);
        run_team(workers, stop, [&](int) {
            // Allocated once per worker and reused for its cells: two doubles for each complex
            // value of a cell, 58956 for the 29478 above.
            std::vector<double> scratch(static_cast<std::size_t>(2 * per_cell));
            range.drain(stop, [&](std::int64_t c) {
                // Cell c occupies per_cell consecutive values from c * per_cell in input and
                // output alike, which relies on both being contiguous in row-major order. No two
                // cells share an output element, so the workers need no locking.
                const TableCellFit fit = table_fit_cell(rule, in + c * per_cell, out + c * per_cell, scratch.data());
                for (int d = 0; d < 3; ++d) tail[3 * c + d] = fit.tails[d];
                scales[c] = fit.scale;
                cuts[c] = fit.cut;
            });
        });
    }
    return py::make_tuple(coef, tails, scale, cut);
}

}  // namespace

// Every argument is required, and the names stand in the order of the C++ parameters, as pybind11
// matches them by position.
void register_table_fit_entry(py::module_& m) {
    using namespace pybind11::literals;
    m.def("near_interface_table_fit", &near_interface_table_fit, fit_doc, "values"_a, "m0"_a, "m1"_a, "m2"_a,
          "cut_budget"_a, "n_threads"_a);
}

}  // namespace hk
