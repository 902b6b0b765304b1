#include "table/table.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "kernel/lane_vector.hpp"

namespace hk {

namespace {

constexpr int kMaxDegree = 32;

// One register of doubles: four in the AVX2 build, two in the baseline one.
#if defined(__AVX2__)
using Lane = lane::Doubles4;
#else
using Lane = lane::Doubles2;
#endif
constexpr int kLaneWidth = int(sizeof(Lane) / sizeof(double));
constexpr int kRowLanes = 12 / kLaneWidth;  // six complex values

// The memcpy lets p have any alignment.
Lane load_lane(const double* p) {
    Lane v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[noreturn]] void bad_table(const std::string& what) {
    throw std::invalid_argument("bad table: " + what);
}

// T_0 .. T_degree at x in [-1, 1].
void chebyshev_values(double x, int degree, double* t) {
    t[0] = 1.0;
    if (degree == 0) return;
    t[1] = x;
    // For x = 0.5 this gives 1, 0.5, -0.5, -1.
    for (int k = 1; k < degree; ++k) t[k + 1] = 2.0 * x * t[k] - t[k - 1];
}

// Maps [lo, hi] linearly onto [-1, 1]: v = 5 in [2, 6] gives (10 - 8) / 4 = 0.5. The clamp holds
// rounding at a cell's edge inside the Chebyshev interval.
double cell_coordinate(double v, double lo, double hi) {
    const double x = (2.0 * v - (lo + hi)) / (hi - lo);
    return std::min(1.0, std::max(-1.0, x));
}

}  // namespace

std::int64_t table_cell_rows(const int (&degree)[3], int cut) {
    std::int64_t rows = 0;
    for (int a = 0; a <= std::min(degree[0], cut); ++a)
        for (int b = 0; b <= std::min(degree[1], cut - a); ++b) rows += std::min(degree[2], cut - a - b) + 1;
    return rows;
}

void check_table(const TableView& t) {
    for (int d = 0; d < 3; ++d)
        if (!(t.degree[d] >= 0 && t.degree[d] <= kMaxDegree)) bad_table("degree out of range");
    if (!(std::isfinite(t.k_phase.real()) && std::isfinite(t.k_phase.imag())))
        bad_table("the phase wavenumber must be finite");
    if (!(std::isfinite(t.r_floor) && t.r_floor >= 0)) bad_table("the R floor must be finite and >= 0");
    for (int d = 0; d < 3; ++d)
        if (!(std::isfinite(t.box_lo[d]) && std::isfinite(t.box_hi[d]) &&
              (t.degree[d] == 0 ? t.box_lo[d] == t.box_hi[d] : t.box_lo[d] < t.box_hi[d])))
            bad_table("the box must be finite, a side of degree 0 one value and the others not empty");
    if (t.tree_size < 1) bad_table("the tree is empty");
    for (std::int64_t i = 0; i < t.tree_size; ++i) {
        if (t.axis[i] < 0) {
            if (t.leaf[i] < -1 || t.leaf[i] >= t.cells) bad_table("a leaf names no cell");
            continue;
        }
        // Children after their parent: every descent ends.
        if (t.axis[i] > 2 || t.child[i] <= i || t.child[i] >= t.tree_size - 1)
            bad_table("a tree node's axis or children are out of range");
        if (!std::isfinite(t.split[i])) bad_table("a split is not finite");
    }
    if (t.offset[0] != 0) bad_table("coefficient offsets must start at 0");
    for (std::int64_t c = 0; c < t.cells; ++c) {
        if (t.cut[c] < 0 || t.cut[c] > t.degree[0] + t.degree[1] + t.degree[2])
            bad_table("a cell's cut is out of range");
        if (t.offset[c + 1] - t.offset[c] != table_cell_rows(t.degree, t.cut[c]))
            bad_table("a cell's coefficient count does not match its cut");
        for (int d = 0; d < 3; ++d)
            if (!(t.degree[d] == 0 ? t.cell_lo[3 * c + d] == t.cell_hi[3 * c + d]
                                   : t.cell_lo[3 * c + d] < t.cell_hi[3 * c + d]))
                bad_table("a cell's box is empty");
    }
}

// NaN coordinates fail the negated box test and return outside. *cell is written only once both
// tests pass, and is then -1 if the leaf has no cell.
TableLookup table_locate(const TableView& t, double rho, double z, double zp, std::int32_t* cell) {
    const double at[3] = {rho, z, -zp};
    for (int d = 0; d < 3; ++d)
        if (!(at[d] >= t.box_lo[d] && at[d] <= t.box_hi[d])) return TableLookup::outside;
    if (!(std::hypot(rho, z - zp) >= t.r_floor)) return TableLookup::below_floor;
    // A point exactly on a split goes to the upper child.
    std::int64_t node = 0;
    while (t.axis[node] >= 0) node = t.child[node] + (at[t.axis[node]] >= t.split[node] ? 1 : 0);
    *cell = t.leaf[node];
    return *cell < 0 ? TableLookup::below_floor : TableLookup::inside;
}

namespace {

// The values of a group of triples and, with Sets = 2, their derivatives, in
// one pass over the cell's rows: each (a, b) segment of every set is read once
// for the whole group, the Chebyshev values are shared, each set's inner sums
// stay in registers. Six complex values are twelve doubles, whole registers of
// them. Every lane does the same arithmetic whatever its neighbours are, and a
// short group repeats its last triple: a row does not depend on grouping.
template <int Sets>
void group_rows(const TableView& t, std::int32_t cell, const TableTriple* triples, int count,
                cplx* const (&out)[Sets]) {
    double tx[kTableGroup][kMaxDegree + 1], ty[kTableGroup][kMaxDegree + 1],
        tz[kTableGroup][kMaxDegree + 1];
    double r[kTableGroup];
    for (int g = 0; g < kTableGroup; ++g) {
        const TableTriple& p = triples[g < count ? g : count - 1];
        const double at[3] = {p.rho, p.z, -p.zp};
        double* const tv[3] = {tx[g], ty[g], tz[g]};
        for (int d = 0; d < 3; ++d)
            chebyshev_values(t.degree[d] == 0 ? 0.0
                                              : cell_coordinate(at[d], t.cell_lo[3 * cell + d], t.cell_hi[3 * cell + d]),
                             t.degree[d], tv[d]);
        r[g] = std::hypot(p.rho, p.z - p.zp);
    }
    const int na = t.degree[0], nb = t.degree[1], nc = t.degree[2], cut = t.cut[cell];
    const cplx* const coef[2] = {t.coef, t.dcoef};
    const double* c[Sets];
    for (int s = 0; s < Sets; ++s) c[s] = reinterpret_cast<const double*>(coef[s] + 6 * t.offset[cell]);
    Lane sum[Sets][kTableGroup][kRowLanes] = {};
    for (int a = 0; a <= std::min(na, cut); ++a) {
        for (int b = 0; b <= std::min(nb, cut - a); ++b) {
            const int top = std::min(nc, cut - a - b);
            for (int s = 0; s < Sets; ++s) {
                Lane inner[kTableGroup][kRowLanes] = {};
                for (int k = 0; k <= top; ++k, c[s] += 12) {
                    for (int v = 0; v < kRowLanes; ++v) {
                        const Lane row = load_lane(c[s] + kLaneWidth * v);
                        for (int g = 0; g < kTableGroup; ++g) inner[g][v] += tz[g][k] * row;
                    }
                }
                for (int g = 0; g < kTableGroup; ++g) {
                    const double w = tx[g][a] * ty[g][b];
                    for (int v = 0; v < kRowLanes; ++v) sum[s][g][v] += w * inner[g][v];
                }
            }
        }
    }
    // I = g e^{-i k R} / R, and dI = h rho e^{-i k R} / R^kDrhoPower. The
    // values' loop alone: the complex products contract into FMAs as they did
    // before the derivatives, so the values keep their bits. For a real k the
    // growth e^{Im k R} is exactly 1, and the rows are those of a real phase.
    const double k_re = t.k_phase.real(), k_im = t.k_phase.imag();
    for (int g = 0; g < count; ++g) {
        double s[12];
        std::memcpy(s, sum[0][g], sizeof s);
        const cplx unwind = std::polar(std::exp(k_im * r[g]) / r[g], -k_re * r[g]);
        for (int q = 0; q < 6; ++q) out[0][6 * g + q] = cplx(s[2 * q], s[2 * q + 1]) * unwind;
    }
    if constexpr (Sets == 2) {
        for (int g = 0; g < count; ++g) {
            double s[12];
            std::memcpy(s, sum[1][g], sizeof s);
            const cplx unwind =
                std::polar(triples[g].rho / std::pow(r[g], kDrhoPower) * std::exp(k_im * r[g]), -k_re * r[g]);
            for (int q = 0; q < 6; ++q) out[1][6 * g + q] = cplx(s[2 * q], s[2 * q + 1]) * unwind;
        }
    }
}

}  // namespace

void table_rows(const TableView& t, std::int32_t cell, const TableTriple* triples, int count,
                cplx* rows) {
    cplx* const out[1] = {rows};
    group_rows<1>(t, cell, triples, count, out);
}

void table_rows_drho(const TableView& t, std::int32_t cell, const TableTriple* triples, int count,
                     cplx* rows, cplx* drows) {
    cplx* const out[2] = {rows, drows};
    group_rows<2>(t, cell, triples, count, out);
}

}  // namespace hk
