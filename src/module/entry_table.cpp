// near_interface_table_rows (and _drho, the rho-derivatives too): a tabulated
// fill evaluated over the call's workers with the interpreter lock released.
// near_interface_table_axes_rows (with or without dcoef) takes a degree per axis (0 along a
// side that is one value) and a complex phase wavenumber: the tables of a
// degenerate box and of the blocks; the first two are those with a real k_p
// and the same degree on every axis, bit for bit.
// The table's arrays are read in place on every call; nothing is kept between
// calls.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <pybind11/stl.h>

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

// Evaluates a piecewise table at many (rho, z, zp) triples for Python callers. An entry builds a
// TableView over the caller's arrays through uniform_view or axes_view, which both end in the
// checks of table_view, and hands it to table_rows_of. That locates each triple's cell, sorts the
// located triples by cell, evaluates them in groups and writes the rows back in the caller's
// order. These passes must run in that sequence, since the later ones read the cells, counts and
// positions the earlier ones wrote. Whether derivatives are computed rests on table.dcoef being
// non-null.
const char* const table_doc =
    "A table's rows at parallel (rho, z, zp) arrays -> ((n, 6) complex, (n,) uint8 status: 0 "
    "from the table, 1 below its R floor, 2 outside its box; rows of status 1 and 2 are NaN). `n_threads` <= 0 takes OpenMP's own count, never raised above it.";

const char* const table_drho_doc =
    "A table's rows and rho-derivative rows at parallel (rho, z, zp) arrays, from the values' and the "
    "derivatives' coefficients (`coef`, `dcoef`, both (rows, 6)) -> ((n, 6) complex, (n, 6) complex, (n,) "
    "uint8 status as near_interface_table_rows gives it; rows of status 1 and 2 are NaN in both). The rows are "
    "near_interface_table_rows' to an ulp.";

const char* const table_axes_doc =
    "near_interface_table_rows, and with `dcoef` (None: no derivatives) near_interface_table_rows_drho, with a "
    "degree per axis (`degrees`, 3 int32: 0 exactly along a side of the box that is one value) and a complex "
    "phase wavenumber `k_phase` of the smooth form g = I R e^{i k R} (k_p, k_m or 0) -> ((n, 6) complex, [(n, 6) "
    "complex,] (n,) uint8 status). With a real k_phase and one degree on every axis the rows are those of the "
    "first two entries, bit for bit.";

// Triples per scheduling chunk: large enough that the hand-out costs nothing
// next to a few hundred coefficient rows per triple.
constexpr std::int64_t kTableChunk = 512;

// A zero-dimensional array has no first axis for shape(0) to read, so it counts as one element.
std::int64_t length(const py::array& a) { return a.ndim() == 0 ? 1 : a.shape(0); }

// A failed check leaves as std::invalid_argument, which pybind11 raises in Python as ValueError.
// The message is a plain pointer, so a passing check builds no string.
void need(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(what);
}

// The table's arrays checked and viewed; dcoef may be absent (nullptr).
TableView table_view(Complex k_phase, Real r_floor, const Float64Array& box, const int (&degree)[3],
                     const Int32Array& axis,
                     const Float64Array& split, const Int32Array& child, const Int32Array& leaf,
                     const Float64Array& cell_lo, const Float64Array& cell_hi, const Int32Array& cut,
                     const Int64Array& offset, const ComplexArray& coef, const ComplexArray* dcoef) {
    // The number of dimensions is tested before a shape is read, here and below, because shape(i)
    // is valid only for an axis the array has; the && stops the condition in time.
    need(box.ndim() == 1 && box.shape(0) == 6, "bad table: the box needs 6 numbers");
    for (const py::array* a : {static_cast<const py::array*>(&axis), static_cast<const py::array*>(&split),
                               static_cast<const py::array*>(&child), static_cast<const py::array*>(&leaf),
                               static_cast<const py::array*>(&cut), static_cast<const py::array*>(&offset)})
        need(a->ndim() == 1, "bad table: tree and cell arrays must be one-dimensional");
    // The node and cell counts come from axis and cut, and the other arrays are held to them. The
    // loop above has already made sure that one length describes each of these.
    const std::int64_t nodes = length(axis), cells = length(cut);
    need(length(split) == nodes && length(child) == nodes && length(leaf) == nodes,
         "bad table: the tree's arrays differ in length");
    need(cell_lo.ndim() == 2 && cell_hi.ndim() == 2 && cell_lo.shape(0) == cells &&
             cell_hi.shape(0) == cells && cell_lo.shape(1) == 3 && cell_hi.shape(1) == 3,
         "bad table: cell boxes must be (cells, 3)");
    // The extra entry closes the last cell: with 3 cells and offsets 0, 10, 30, 35 the
    // coefficients must have 35 rows.
    need(length(offset) == cells + 1, "bad table: offsets need one entry per cell and one more");
    // Reading offset.at(cells) is in range only because the length check just above has passed, so
    // the two must stay in this order.
    need(coef.ndim() == 2 && coef.shape(1) == 6 && coef.shape(0) == offset.at(cells),
         "bad table: coefficients must be (rows, 6) with rows = the last offset");
    // Equal row counts let the same offsets address the values' and the derivatives' coefficients.
    need(dcoef == nullptr || (dcoef->ndim() == 2 && dcoef->shape(1) == 6 && dcoef->shape(0) == coef.shape(0)),
         "bad table: the derivatives' coefficients must be (rows, 6) like the values'");
    const double* b = box.data();
    // Built from raw pointers into the caller's arrays, which do not keep those arrays alive: the
    // view must not outlive the call whose arguments they are.
    const TableView table{k_phase, r_floor, {b[0], b[1], b[2]}, {b[3], b[4], b[5]}, {degree[0], degree[1], degree[2]}, nodes,
                          axis.data(), split.data(), child.data(), leaf.data(), cells,
                          cell_lo.data(), cell_hi.data(), cut.data(), offset.data(), coef.data(),
                          dcoef == nullptr ? nullptr : dcoef->data()};
    // Comes after the shape checks because the view carries pointers and counts but not the
    // arrays' shapes; the sizes have to agree before anything follows those pointers.
    check_table(table);
    return table;
}

// Rows (and with table.dcoef the derivatives' rows) of parallel triples, with
// each triple's status: located over the workers, then taken cell by cell.
py::tuple table_rows_of(const TableView& table, const Float64Array& rho, const Float64Array& z,
                        const Float64Array& zp, Integer n_threads) {
    // The three arrays are read with one index through plain pointers further down, so equal
    // lengths and a single dimension are what keep those reads in range.
    need(rho.ndim() == 1 && z.ndim() == 1 && zp.ndim() == 1, "rho, z and zp must be one-dimensional");
    const std::int64_t n = rho.shape(0), cells = table.cells;
    need(z.shape(0) == n && zp.shape(0) == n, "rho, z and zp must have the same length");
    const bool drho = table.dcoef != nullptr;

    Result result({static_cast<py::ssize_t>(n), py::ssize_t(6)});
    // Without derivatives this array has no rows and is left out of the returned tuple.
    Result dresult({static_cast<py::ssize_t>(drho ? n : 0), py::ssize_t(6)});
    py::array_t<std::uint8_t> status(static_cast<py::ssize_t>(n));
    // Captures by reference, so the same lambda serves the early return and the filled arrays. It
    // builds Python objects and must therefore be called with the interpreter lock held.
    const auto done = [&]() -> py::tuple {
        if (drho) return py::make_tuple(result, dresult, status);
        return py::make_tuple(result, status);
    };
    // Must come before the work is divided: zero triples would give zero chunks, zero workers and
    // a division by zero in the slice length.
    if (n == 0) return done();
    // The raw pointers are taken while the interpreter lock is still held; the workers use these
    // and leave the array objects alone.
    cplx* rows = result.mutable_data();
    cplx* drows = drho ? dresult.mutable_data() : nullptr;
    std::uint8_t* found = status.mutable_data();
    const double *r = rho.data(), *zz = z.data(), *zs = zp.data();
    const int team = bound_thread_count(n_threads, default_thread_count());
    const std::int64_t chunks = (n + kTableChunk - 1) / kTableChunk;
    // No more workers than chunks, so small calls don't wake a whole team: 1000 triples make 2
    // chunks and run on at most 2 workers, even when 8 are allowed.
    const int workers = chunks < team ? int(chunks) : team;
    // The value -1 marks a triple with no cell; the sorting pass picks out the triples to evaluate
    // by this sign alone.
    std::vector<std::int32_t> cell_of(static_cast<std::size_t>(n), -1);
    // Maps a sorted position to the caller's index. It has room for all n triples, but only the
    // first `inside` entries are filled.
    std::vector<std::int64_t> order(static_cast<std::size_t>(n));
    std::vector<std::int64_t> start(static_cast<std::size_t>(cells) + 1, 0);
    // Shared by the three passes below, so that a request to stop seen in one is still set for the
    // next.
    std::atomic<bool> stop{false};
    {
        // From here to the end of the block no Python object may be created or touched. The lock
        // is taken back when the block ends, also when an exception leaves it.
        py::gil_scoped_release unlocked;
        // Located over the workers, each a slice of its own, and counted by
        // cell there: triples are then taken cell by cell, so that a cell's
        // coefficients stay in cache for all of its triples (a third less
        // time on a random fill). The counting sort runs on the workers too:
        // each places the triples of its own slice, so the order (by cell,
        // then by index) is the serial sort's for any number of workers.
        const std::int64_t slice = (n + workers - 1) / workers;
        // Used twice: place[w][c] first counts worker w's triples in cell c, then becomes the
        // position where that worker puts its next triple of the cell.
        std::vector<std::vector<std::int64_t>> place(static_cast<std::size_t>(workers));
        run_team(workers, stop, [&](int w) {
            std::vector<std::int64_t>& count = place[w];
            // Sized to the number of cells even for a worker whose slice is empty, since the
            // summation below reads every worker's count for every cell.
            count.assign(static_cast<std::size_t>(cells), 0);
            // The slice length is rounded up, so the last slice may be shorter: 1025 triples over
            // 3 workers give 342, 342 and 341.
            const std::int64_t end = std::min(n, (w + 1) * slice);
            for (std::int64_t i = w * slice; i < end && !stop.load(std::memory_order_relaxed); ++i) {
                const TableLookup where = table_locate(table, r[i], zz[i], zs[i], &cell_of[i]);
                found[i] = static_cast<std::uint8_t>(where);
                if (where == TableLookup::inside) {
                    ++count[cell_of[i]];
                    continue;
                }
                // Restores the mark for a triple outside the table, whatever the lookup stored
                // there, so that the sorting pass skips it.
                cell_of[i] = -1;
                // Later passes never visit this triple, so its row has to be filled here.
                for (int q = 0; q < 6; ++q) rows[6 * i + q] = cplx(NAN, NAN);
                if (drho)
                    for (int q = 0; q < 6; ++q) drows[6 * i + q] = cplx(NAN, NAN);
            }
        });
        // Each worker's first place in each cell; start[c] the cell's first.
        std::vector<std::int64_t> group_start(static_cast<std::size_t>(cells) + 1, 0);
        std::int64_t inside = 0;
        // Turns counts into positions. With two workers counting 3 and 2 triples in cell 0, and 1
        // and 4 in cell 1, the workers start at 0 and 3 in cell 0 and at 5 and 6 in cell 1; start
        // becomes 0, 5, 10.
        for (std::int64_t c = 0; c < cells; ++c) {
            start[c] = inside;
            // Workers are taken in ascending order, as their slices are, which keeps the triples
            // of a cell in index order.
            for (int w = 0; w < workers; ++w) {
                // The count must be read out before its slot is overwritten with the position.
                const std::int64_t k = place[w][c];
                place[w][c] = inside;
                inside += k;
            }
            // Groups of triples of one cell, at most kTableGroup each.
            group_start[c + 1] = group_start[c] + (inside - start[c] + kTableGroup - 1) / kTableGroup;
        }
        // Closes the last cell, so that start[c + 1] is valid for every cell when a group's size
        // is worked out.
        start[cells] = inside;
        // The triples themselves too, in that order: the evaluation then reads them in turn.
        std::vector<TableTriple> in_order(static_cast<std::size_t>(inside));
        // Uses the same worker count and slice limits as the counting pass; each worker's
        // positions were reserved from the counts of exactly that slice. The reserved ranges don't
        // overlap, so no locking is needed.
        run_team(workers, stop, [&](int w) {
            std::vector<std::int64_t>& next = place[w];
            const std::int64_t end = std::min(n, (w + 1) * slice);
            for (std::int64_t i = w * slice; i < end; ++i)
                if (cell_of[i] >= 0) {
                    // Takes the next free position of this worker in the cell and moves it on by
                    // one.
                    const std::int64_t k = next[cell_of[i]]++;
                    order[k] = i;
                    in_order[k] = {r[i], zz[i], zs[i]};
                }
        });
        const std::int64_t groups = group_start[cells];
        // The range counts groups, not triples, so the chunk size is converted to groups as well.
        SharedRange sorted(groups, kTableChunk / kTableGroup);
        run_team(workers, stop, [&](int) {
            // Buffers for one group, local to each worker; results go through them because the
            // triples of a group are generally scattered over the output.
            cplx values[6 * kTableGroup], dvalues[6 * kTableGroup];
            sorted.drain(stop, [&](std::int64_t gi) {
                // Finds the cell that owns group gi. With group_start 0, 2, 2, 3, group 2 gives
                // the first larger entry at index 3, hence cell 2; the empty cell 1 is passed over
                // because the search goes beyond equal entries.
                const std::int64_t c =
                    std::upper_bound(group_start.begin(), group_start.end(), gi) - group_start.begin() - 1;
                // Groups restart at each cell's first triple, so a group never mixes cells: if the
                // cell starts at 40 and owns groups from 5 on, group 7 begins at 40 + 2 *
                // kTableGroup.
                const std::int64_t first = start[c] + (gi - group_start[c]) * kTableGroup;
                // The last group of a cell takes what remains, which may be fewer than
                // kTableGroup.
                const int count = int(std::min<std::int64_t>(kTableGroup, start[c + 1] - first));
                const TableTriple* triples = in_order.data() + first;
                const std::int32_t cell = static_cast<std::int32_t>(c);
                if (drho)
                    table_rows_drho(table, cell, triples, count, values, dvalues);
                else
                    table_rows(table, cell, triples, count, values);
                for (int g = 0; g < count; ++g) {
                    // Back to the caller's index. Each located triple has one sorted position, so
                    // workers write separate rows and the result doesn't depend on which of them
                    // ran a group.
                    const std::int64_t i = order[first + g];
                    std::copy(values + 6 * g, values + 6 * g + 6, rows + 6 * i);
                    if (drho) std::copy(dvalues + 6 * g, dvalues + 6 * g + 6, drows + 6 * i);
                }
            });
        });
    }
    return done();
}

// The first two entries' face: a real k_p > 0 and one degree >= 1 on every axis.
TableView uniform_view(Real k_p, Real r_floor, const Float64Array& box, Integer degree, const Int32Array& axis,
                       const Float64Array& split, const Int32Array& child, const Int32Array& leaf,
                       const Float64Array& cell_lo, const Float64Array& cell_hi, const Int32Array& cut,
                       const Int64Array& offset, const ComplexArray& coef, const ComplexArray* dcoef) {
    // The comparison alone would turn away NaN, but infinity passes it and needs the isfinite
    // test.
    need(std::isfinite(k_p) && k_p > 0, "bad table: k_p must be finite and > 0");
    need(degree >= 1, "bad table: degree out of range");
    const int degrees[3] = {degree, degree, degree};
    // A zero imaginary part brings the real wavenumber into the form that the axes entry uses, so
    // both share one path from here.
    return table_view(Complex(k_p, 0.0), r_floor, box, degrees, axis, split, child, leaf, cell_lo, cell_hi, cut,
                      offset, coef, dcoef);
}

// The axes entries' face: three degrees, each 0 or more.
TableView axes_view(Complex k_phase, Real r_floor, const Float64Array& box, const Int32Array& degrees,
                    const Int32Array& axis, const Float64Array& split, const Int32Array& child,
                    const Int32Array& leaf, const Float64Array& cell_lo, const Float64Array& cell_hi,
                    const Int32Array& cut, const Int64Array& offset, const ComplexArray& coef,
                    const ComplexArray* dcoef) {
    // The shape is settled before the three elements are read. Their values go on unchanged into
    // the view that table_view passes to check_table.
    need(degrees.ndim() == 1 && degrees.shape(0) == 3, "bad table: degrees needs 3 numbers");
    const int per_axis[3] = {degrees.at(0), degrees.at(1), degrees.at(2)};
    return table_view(k_phase, r_floor, box, per_axis, axis, split, child, leaf, cell_lo, cell_hi, cut, offset,
                      coef, dcoef);
}

py::tuple near_interface_table_rows(Real k_p, Real r_floor, const Float64Array& box, Integer degree,
                                    const Int32Array& axis, const Float64Array& split,
                                    const Int32Array& child, const Int32Array& leaf,
                                    const Float64Array& cell_lo, const Float64Array& cell_hi,
                                    const Int32Array& cut, const Int64Array& offset,
                                    const ComplexArray& coef, const Float64Array& rho,
                                    const Float64Array& z, const Float64Array& zp,
                                    Integer n_threads) {
    // Declared first and so destroyed last: it spans the checks, the fill and the building of the
    // result.
    const RunningCall running;
    // The null pointer for the derivatives makes table_rows_of return two arrays rather than
    // three.
    const TableView table = uniform_view(k_p, r_floor, box, degree, axis, split, child, leaf, cell_lo, cell_hi,
                                         cut, offset, coef, nullptr);
    return table_rows_of(table, rho, z, zp, n_threads);
}

py::tuple near_interface_table_rows_drho(Real k_p, Real r_floor, const Float64Array& box, Integer degree,
                                         const Int32Array& axis, const Float64Array& split,
                                         const Int32Array& child, const Int32Array& leaf,
                                         const Float64Array& cell_lo, const Float64Array& cell_hi,
                                         const Int32Array& cut, const Int64Array& offset,
                                         const ComplexArray& coef, const ComplexArray& dcoef,
                                         const Float64Array& rho, const Float64Array& z,
                                         const Float64Array& zp, Integer n_threads) {
    const RunningCall running;
    // Passing the derivatives' address makes the view's dcoef non-null, and with it table_rows_of
    // returns three arrays.
    const TableView table = uniform_view(k_p, r_floor, box, degree, axis, split, child, leaf, cell_lo, cell_hi,
                                         cut, offset, coef, &dcoef);
    return table_rows_of(table, rho, z, zp, n_threads);
}

py::tuple near_interface_table_axes_rows(Complex k_phase, Real r_floor, const Float64Array& box,
                                         const Int32Array& degrees, const Int32Array& axis,
                                         const Float64Array& split, const Int32Array& child,
                                         const Int32Array& leaf, const Float64Array& cell_lo,
                                         const Float64Array& cell_hi, const Int32Array& cut,
                                         const Int64Array& offset, const ComplexArray& coef,
                                         const std::optional<ComplexArray>& dcoef, const Float64Array& rho,
                                         const Float64Array& z, const Float64Array& zp, Integer n_threads) {
    const RunningCall running;
    // None arrives as an empty optional and becomes a null pointer. Otherwise the pointer refers
    // to the array inside the argument, which lives as long as the call.
    const TableView table = axes_view(k_phase, r_floor, box, degrees, axis, split, child, leaf, cell_lo, cell_hi,
                                      cut, offset, coef, dcoef ? &*dcoef : nullptr);
    return table_rows_of(table, rho, z, zp, n_threads);
}

}  // namespace

// The argument names must follow the order of the C++ parameters, because pybind11 pairs them by
// position. None has a default, so callers pass all of them, including None for an unwanted
// `dcoef` of the axes entry.
void register_table_entry(py::module_& m) {
    using namespace pybind11::literals;
    m.def("near_interface_table_rows", &near_interface_table_rows, table_doc, "k_p"_a, "r_floor"_a,
          "box"_a, "degree"_a, "axis"_a, "split"_a, "child"_a, "leaf"_a, "cell_lo"_a, "cell_hi"_a,
          "cut"_a, "offset"_a, "coef"_a, "rho"_a, "z"_a, "zp"_a, "n_threads"_a);
    m.def("near_interface_table_rows_drho", &near_interface_table_rows_drho, table_drho_doc, "k_p"_a,
          "r_floor"_a, "box"_a, "degree"_a, "axis"_a, "split"_a, "child"_a, "leaf"_a, "cell_lo"_a,
          "cell_hi"_a, "cut"_a, "offset"_a, "coef"_a, "dcoef"_a, "rho"_a, "z"_a, "zp"_a, "n_threads"_a);
    m.def("near_interface_table_axes_rows", &near_interface_table_axes_rows, table_axes_doc, "k_phase"_a,
          "r_floor"_a, "box"_a, "degrees"_a, "axis"_a, "split"_a, "child"_a, "leaf"_a, "cell_lo"_a,
          "cell_hi"_a, "cut"_a, "offset"_a, "coef"_a, "dcoef"_a, "rho"_a, "z"_a, "zp"_a, "n_threads"_a);
}

}  // namespace hk
