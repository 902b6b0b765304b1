// Evaluation of a tabulated fill. The table covers a box of (rho, z, depth =
// -zp) with cells found by a binary tree of axis splits; each cell holds the
// Chebyshev coefficients of g = I R e^{i k_p R} on its own box, cut to a total
// degree that meets the table's tolerance. Dividing out 1/R and the phase of
// the direct wave leaves a function the cells resolve with a few hundred
// terms; near R = 0 no polynomial does, so triples below the floor are left
// to the integrators.
//
// A table of the rho-derivatives as well holds, on the same rows, the
// coefficients of h = dI R^5 e^{i k_p R} / rho: dividing by rho keeps dI's
// relative error bounded where it vanishes with rho, and makes it exactly 0 at
// rho = 0.
//
// A side of the box may be a single value (lo == hi): the cells have degree 0
// along it, and the phase wavenumber may be complex or 0 (the blocks' tables,
// whose coordinates are effective ones and whose R is the image distance).
//
// The arrays belong to the caller and arrive on every call: nothing here
// outlives it.
#pragma once

#include <cstdint>

#include "kernel/numbers.hpp"

namespace hk {

struct TableView {
    cplx k_phase;                // of the smooth form g = I R e^{i k R}: k_p for the transmitted six
    double r_floor;
    double box_lo[3];  // rho, z, depth
    double box_hi[3];
    int degree[3];               // per axis: 0 exactly where the box's side is one value
    std::int64_t tree_size;
    const std::int32_t* axis;    // split axis of a tree node, -1 at a leaf
    const double* split;         // the split coordinate: right child takes >=
    const std::int32_t* child;   // left child; the right one follows it
    const std::int32_t* leaf;    // cell of a leaf, -1 where every point is below the floor
    std::int64_t cells;
    const double* cell_lo;       // 3 per cell
    const double* cell_hi;
    const std::int32_t* cut;     // total degree kept per cell
    const std::int64_t* offset;  // first coefficient row of each cell, cells + 1 entries
    const cplx* coef;            // 6 per row, rows in (a, b, c) order with c fastest
    const cplx* dcoef;           // the derivatives' 6 per row on the same rows; nullptr: none
};

// The power of R in the derivatives' smooth form.
constexpr int kDrhoPower = 5;  // halfspace_kernels/_table_grid.py DRHO_POWER

enum class TableLookup : std::uint8_t { inside = 0, below_floor = 1, outside = 2 };

// Coefficient rows of a cell cut at total degree `cut` with `degree` per axis.
std::int64_t table_cell_rows(const int (&degree)[3], int cut);

// Throws std::invalid_argument naming the first inconsistency: an index out of
// range, a tree that does not descend, a cell whose rows do not match its cut.
void check_table(const TableView& table);

// Where a triple falls: inside (its cell in `cell`), or why the table cannot give it.
TableLookup table_locate(const TableView& table, double rho, double z, double zp, std::int32_t* cell);

// Triples of one cell evaluated together: each coefficient row is read once
// for all of them. Wide enough to hide the sums' latency, narrow enough that
// the group's sums stay in registers.
#if defined(__AVX2__)
constexpr int kTableGroup = 4;
#else
constexpr int kTableGroup = 2;
#endif

struct TableTriple {
    double rho, z, zp;
};

// The six values of `count` (1 .. kTableGroup) triples that table_locate put
// in `cell`, into rows[6 * g + q]. A row's arithmetic does not depend on the
// other triples of its group.
void table_rows(const TableView& table, std::int32_t cell, const TableTriple* triples, int count,
                cplx* rows);

// The same, and the six derivatives into drows[6 * g + q], in one pass over the
// cell's rows (table.dcoef must be set). The values are table_rows' to an ulp:
// the AVX2 build contracts the two paths' complex products into FMAs apart.
void table_rows_drho(const TableView& table, std::int32_t cell, const TableTriple* triples, int count,
                     cplx* rows, cplx* drows);

// The build's fit of one cell: the tensor Chebyshev coefficients of its node
// values, and what the judgement of the cell reads. The matrices are the
// caller's (values to coefficients, one per axis, (degree + 1)^2 each), so
// that the NumPy form and this one share them.
struct TableFitRule {
    int degree[3];
    const double* matrix[3];
    double cut_budget;  // the dropped terms may add up to this times the cell's scale
};

struct TableCellFit {
    double tails[3];  // the last two coefficients' largest sum along each axis, 0 along a degree 0
    double scale;     // the smallest over the nodes of the largest |g| of the six
    int cut;          // the smallest total degree whose dropped terms stay within the budget
};

// One cell: values and coef hold 6 per node in (a, b, c) order with c fastest;
// scratch holds 12 doubles per node. The arithmetic is the cell's own, whatever
// thread or batch it runs in.
TableCellFit table_fit_cell(const TableFitRule& rule, const cplx* values, cplx* coef, double* scratch);

}  // namespace hk
