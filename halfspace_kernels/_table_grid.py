"""The grid of a SixTable: cells of a binary tree of axis splits over a box of
(rho, z, depth = -zp), each with the Chebyshev coefficients of

    g = I * R * exp(i k_p R),    R = sqrt(rho^2 + (z - zp)^2),

from its values at DEGREE + 1 Chebyshev-Lobatto points per axis. 1/R and the
phase of the direct wave carry most of the variation of the six integrals, so
what is left is smooth everywhere except near R = 0; there the cells shrink
towards a floor, and triples below it are left to the integrators.

A table of the rho-derivatives dI = dI/drho as well holds, on the same rows,
the coefficients of

    h = dI * R^DRHO_POWER * exp(i k_p R) / rho,

the derivatives' smooth form. dI vanishes at rho = 0 like rho itself, so the
division keeps the relative error bounded down to rho = 0 (an interpolant of
dI itself errs there by its absolute error over a value that goes to 0), and
it makes dI exactly 0 at rho = 0. R^5 cancels the strongest near field, that
of dI_4 (rho / R^5 in one medium), and of the powers 2 to 5 it needs the
fewest rows (in one medium, hardly more than the values alone); in one medium
h = -(1 + i k R) R^2 for I_0.

A cell is accepted when the last two coefficients along each axis are small
against the smallest |g| in it, and split in half across every axis where
they are not. The accepted coefficients are kept up to the total degree that
the tolerance needs, so a cell costs a few hundred terms, not (DEGREE + 1)^3.
With derivatives each set is judged against its own size (|g| and |h|); the
cell keeps the larger of the two sets' cuts, and each set's coefficients
beyond its own cut are zero, so that the values are those a table without
derivatives keeps in the same cell.

A side of the box may be a single value (lo == hi: one antenna height, or the
interface). The cells then have degree 0 along it (one node, one coefficient
row per term of the other two axes), and no split crosses it. The blocks'
tables (the images) are of that kind: their (rho, z, zp) are effective
coordinates with one height 0, and their R is the image distance R'.

The phase wavenumber k of the smooth form is k_p for the transmitted six; a
block's table may take another (complex k_m, or 0: no phase), so the forms
are written with a complex k.
"""

from __future__ import annotations

from functools import lru_cache
from typing import Callable, NamedTuple

import numpy as np

from ._builds import load

DEGREE = 12
#: A cell passes when the sum of its three axis tails is below this times rtol
#: (tails overestimate the error; the validation checks the result).
TAIL_FACTOR = 2.0
#: Coefficients beyond a cell's cut add up to at most this times rtol.
CUT_FACTOR = 0.25
#: The power of R in the derivatives' smooth form h (the module's docstring).
DRHO_POWER = 5

#: (rho, z, zp, rtol) -> the sets' smooth forms at the nodes, each (..., 6): (g,) or (g, h)
NodeValues = Callable[[np.ndarray, np.ndarray, np.ndarray, float], tuple]


class TableArrays(NamedTuple):
    """What evaluation reads: the tree, the cells and their coefficients."""
    axis: np.ndarray     # int32, split axis of each tree node, -1 at a leaf
    split: np.ndarray    # float64, the split coordinate (right child takes >=)
    child: np.ndarray    # int32, left child (the right one follows)
    leaf: np.ndarray     # int32, cell of a leaf, -1 where the whole leaf is below the floor
    cell_lo: np.ndarray  # float64 (cells, 3): rho, z, depth
    cell_hi: np.ndarray
    cut: np.ndarray      # int32, total degree kept per cell
    offset: np.ndarray   # int64 (cells + 1), first coefficient row of each cell
    coef: np.ndarray     # complex128 (rows, 6): of g
    dcoef: np.ndarray | None = None  # complex128 (rows, 6): of h, on coef's rows; None: no derivatives

    @property
    def nbytes(self) -> int:
        return sum(a.nbytes for a in self if a is not None)

    @property
    def sets(self) -> tuple[np.ndarray, ...]:
        """The coefficient arrays of the sets the table holds: (coef,) or (coef, dcoef)."""
        return (self.coef,) if self.dcoef is None else (self.coef, self.dcoef)


#: Degrees of a cell along (rho, z, depth).
Degrees = tuple[int, int, int]
FULL_DEGREES: Degrees = (DEGREE, DEGREE, DEGREE)


def axis_degrees(box: np.ndarray) -> Degrees:
    """A table's degrees per axis from its (2, 3) box: 0 along a side that is a
    single value, DEGREE along the others."""
    return tuple(0 if box[0, d] == box[1, d] else DEGREE for d in range(3))


def lobatto(degree: int = DEGREE) -> np.ndarray:
    """Chebyshev-Lobatto points on [-1, 1], ascending; degree 0: the point -1 (the
    side's one value). As sines they are -1, 1 and (even degree) 0 exactly, and
    exactly symmetric: a cell's middle node is where a split puts its halves' faces."""
    if degree == 0:
        return np.array([-1.0])
    return np.sin(np.pi * (2 * np.arange(degree + 1) - degree) / (2 * degree))


@lru_cache(maxsize=4)
def values_to_coefficients(degree: int = DEGREE) -> np.ndarray:
    """M with c = M @ f for f at lobatto(degree): the Chebyshev interpolant's coefficients."""
    if degree == 0:
        return np.ones((1, 1))
    x = lobatto(degree)
    k = np.arange(degree + 1)
    T = np.cos(k[:, None] * np.arccos(np.clip(x, -1, 1))[None, :])
    w = np.full(degree + 1, 2.0 / degree)
    w[[0, -1]] *= 0.5
    M = T * w[None, :]
    M[[0, -1]] *= 0.5
    return M


@lru_cache(maxsize=8)
def total_degree(degrees: Degrees = FULL_DEGREES) -> np.ndarray:
    a, b, c = np.meshgrid(*[np.arange(d + 1) for d in degrees], indexing="ij")
    return a + b + c


def cell_rows(degrees: Degrees, cut: int) -> int:
    return int((total_degree(degrees) <= cut).sum())


def factor(k, rho, z, zp):
    """R exp(i k R), which turns I into g (k the phase wavenumber)."""
    r = np.hypot(rho, z - zp)
    return r * np.exp(1j * k * r)


def drho_factor(k, rho, z, zp):
    """R^DRHO_POWER exp(i k R) / rho, which turns dI into h (rho > 0)."""
    r = np.hypot(rho, z - zp)
    return r**DRHO_POWER * np.exp(1j * k * r) / rho


def coefficients(g: np.ndarray, degrees: Degrees = FULL_DEGREES) -> np.ndarray:
    """The tensor Chebyshev coefficients of cells' node values g, (n, d0+1, d1+1, d2+1, q)."""
    A, B, C = (values_to_coefficients(d) for d in degrees)
    c = np.einsum("ai,nijkq->najkq", A, g)
    c = np.einsum("bj,najkq->nabkq", B, c)
    return np.einsum("ck,nabkq->nabcq", C, c)


def axis_tails(size: np.ndarray, degrees: Degrees) -> np.ndarray:
    """The last two coefficients' sizes along each axis of cells' coefficient sizes
    (n, d0+1, d1+1, d2+1) -> (n, 3); 0 along an axis of degree 0 (nothing to resolve)."""
    tails = np.zeros((len(size), 3))
    for d, degree in enumerate(degrees):
        if degree:
            last = np.moveaxis(size, d + 1, 1)
            tails[:, d] = (last[:, -1] + last[:, -2]).max(axis=(1, 2))
    return tails


class CellFits(NamedTuple):
    """Cells' coefficients and what their judgement reads, one row per cell."""
    coef: np.ndarray   # (n, d0+1, d1+1, d2+1, 6)
    tails: np.ndarray  # (n, 3): axis_tails of the coefficients' sizes (the largest |c| of the six)
    scale: np.ndarray  # (n,): the smallest over the nodes of the largest |g|
    cut: np.ndarray    # (n,) int32: the smallest total degree whose dropped sizes add up to <= budget * scale


def fit_cells_numpy(g: np.ndarray, degrees: Degrees, cut_budget: float) -> CellFits:
    """fit_cells in NumPy: the twin of the compiled fit."""
    c = coefficients(g, degrees)
    size = np.abs(c).max(axis=-1)
    scale = np.abs(g).max(axis=-1).min(axis=(1, 2, 3))
    total = total_degree(degrees).ravel()
    top = sum(degrees)
    # Per cell: the sizes binned by total degree, dropped[t] those of degree >= t.
    dropped = np.array([np.bincount(total, weights=s.ravel(), minlength=top + 1)[::-1].cumsum()[::-1]
                        for s in size]).reshape(len(g), top + 1)
    beyond = np.concatenate([dropped[:, 1:], np.zeros((len(g), 1))], axis=1)
    cut = np.argmax(beyond <= cut_budget * scale[:, None], axis=1).astype(np.int32)
    return CellFits(c, axis_tails(size, degrees), scale, cut)


def fit_cells(g: np.ndarray, degrees: Degrees, cut_budget: float, n_threads: int = 0) -> CellFits:
    """The coefficients of cells' node values g (n, d0+1, d1+1, d2+1, 6) and what
    their judgement reads, cell by cell over n_threads workers (each cell's
    figures its own, whatever the count); the NumPy twin without a build."""
    module = load()
    if module is None:
        return fit_cells_numpy(g, degrees, cut_budget)
    g = np.ascontiguousarray(g, dtype=np.complex128)
    return CellFits(*module.near_interface_table_fit(g, *(values_to_coefficients(d) for d in degrees),
                                                     cut_budget, n_threads))


class Grower:
    """The tree and its accepted cells while a table grows."""

    def __init__(self, box: np.ndarray, r_floor: float, rtol: float, sets: int = 1):
        self.r_floor, self.rtol, self.sets = r_floor, rtol, sets
        self.degrees = axis_degrees(box)
        self.axis, self.split, self.child, self.leaf = [-1], [0.0], [-1], [-1]
        self.cells: list[tuple[np.ndarray, np.ndarray, np.ndarray]] = []  # lo, hi, coefficients (rows, 6 * sets)
        self.tails: list[np.ndarray] = []
        self.cell_node: list[int] = []
        # (tree node, lo, hi, origin): origin (parent's tree node, its half along
        # each axis, None where not split) for the halves of a computed cell.
        self.pending = [(0, box[0].copy(), box[1].copy(), None)]
        self.parents: dict[int, tuple] = {}  # each set's node values of the cells the last judge split
        self.numbered: list[int] = []  # cell of each number of the last arrays()

    def divide(self, node: int, lo: np.ndarray, hi: np.ndarray, axes, inherit: bool = False) -> None:
        """Halves the cell of tree node `node` across each of `axes`; the parts go to
        pending, with their origin if they inherit the cell's node values."""
        parts = [(node, lo, hi, (None, None, None))]
        for ax in axes:
            halves = []
            for nd, a, b, side in parts:
                middle = 0.5 * (a[ax] + b[ax])
                self.axis[nd], self.split[nd], self.child[nd], self.leaf[nd] = ax, middle, len(self.axis), -1
                self.axis += [-1, -1]
                self.split += [0.0, 0.0]
                self.child += [-1, -1]
                self.leaf += [-1, -1]
                upper_lo, lower_hi = a.copy(), b.copy()
                upper_lo[ax] = lower_hi[ax] = middle
                halves += [(self.child[nd], a, lower_hi, side[:ax] + (0,) + side[ax + 1:]),
                           (self.child[nd] + 1, upper_lo, b, side[:ax] + (1,) + side[ax + 1:])]
            parts = halves
        self.pending += [(nd, a, b, (node, side) if inherit else None) for nd, a, b, side in parts]

    def round_cells(self) -> tuple[list[int], np.ndarray, np.ndarray, list]:
        """Takes the pending cells: those below the floor become empty leaves, those
        reaching close to R = 0 are split at once, the rest come back to be computed,
        with their origins."""
        pending, self.pending = self.pending, []
        nodes, los, his, origins = [], [], [], []
        for node, lo, hi, origin in pending:
            r_near = np.hypot(lo[0], lo[1] + lo[2])
            r_far = np.hypot(hi[0], hi[1] + hi[2])
            if r_far < self.r_floor:
                self.leaf[node] = -1
            elif r_near < 0.5 * self.r_floor:
                self.divide(node, lo, hi, [int(np.argmax(hi - lo))])
            else:
                nodes.append(node)
                los.append(lo)
                his.append(hi)
                origins.append(origin)
        return nodes, np.array(los).reshape(-1, 3), np.array(his).reshape(-1, 3), origins

    def judge(self, nodes: list[int], lo: np.ndarray, hi: np.ndarray, sets: tuple, n_threads: int = 0) -> np.ndarray:
        """Accepts or splits each computed cell from the coefficients of each set
        (g, and h with derivatives), every set judged against its own size;
        returns which cells it split."""
        fits = [fit_cells(g, self.degrees, CUT_FACTOR * self.rtol, n_threads) for g in sets]
        # A set that is 0 throughout a cell (a block in one medium) has nothing to resolve.
        with np.errstate(divide="ignore", invalid="ignore"):
            tails = np.max([np.where(f.tails == 0, 0.0, f.tails / f.scale[:, None]) for f in fits], axis=0)
        limit = TAIL_FACTOR * self.rtol
        degrees = total_degree(self.degrees)
        split = tails.sum(axis=1) > limit
        self.parents = {}
        for j, node in enumerate(nodes):
            if not split[j]:
                # Each set's terms up to its own cut, on the rows of the largest.
                cuts = [int(f.cut[j]) for f in fits]
                keep = degrees <= max(cuts)
                kept = [(f.coef[j] if cut == max(cuts) else np.where((degrees <= cut)[..., None], f.coef[j], 0))[keep]
                        for f, cut in zip(fits, cuts)]
                self.leaf[node] = len(self.cells)
                self.cells.append((lo[j], hi[j], np.concatenate(kept, axis=-1)))
                self.tails.append(tails[j])
                self.cell_node.append(node)
            else:
                axes = np.flatnonzero(tails[j] > limit / 3)
                self.parents[node] = tuple(g[j] for g in sets)
                self.divide(node, lo[j], hi[j], axes if len(axes) else [int(np.argmax(tails[j]))], inherit=True)
        return split

    def inherited(self, origin) -> tuple[tuple, tuple, tuple]:
        """Where a half (its origin from round_cells) has its parent's nodes: its
        own node indices and the parent's (inherited_nodes), and the parent's
        values per set."""
        parent, side = origin
        return (*inherited_nodes(self.degrees, side), self.parents[parent])

    def refine(self, cells: np.ndarray) -> None:
        """Splits accepted cells that failed the validation, across their largest
        tail; `cells` are numbers of the last arrays()."""
        for cell in sorted(set(self.numbered[int(c)] for c in cells)):
            lo, hi, _ = self.cells[cell]
            node = self.cell_node[cell]
            self.cells[cell] = None
            self.divide(node, lo, hi, [int(np.argmax(self.tails[cell]))])

    def arrays(self) -> TableArrays:
        """The accepted cells, renumbered without the refined ones."""
        kept = [i for i, cell in enumerate(self.cells) if cell is not None]
        self.numbered = kept
        number = np.full(len(self.cells) + 1, -1, dtype=np.int32)
        number[kept] = np.arange(len(kept), dtype=np.int32)
        leaf = number[np.array(self.leaf, dtype=np.int64)]
        cells = [self.cells[i] for i in kept]
        rows = np.array([len(c[2]) for c in cells], dtype=np.int64)
        offset = np.concatenate([[0], np.cumsum(rows)]).astype(np.int64)
        cut = np.array([cut_of(self.degrees, len(c[2])) for c in cells], dtype=np.int32)
        coef = np.concatenate([c[2] for c in cells]) if cells else np.zeros((0, 6 * self.sets), complex)
        sets = [np.ascontiguousarray(coef[:, 6 * i:6 * i + 6], dtype=np.complex128) for i in range(self.sets)]
        return TableArrays(np.array(self.axis, dtype=np.int32), np.array(self.split, dtype=np.float64),
                           np.array(self.child, dtype=np.int32), leaf.astype(np.int32),
                           np.array([c[0] for c in cells]).reshape(-1, 3), np.array([c[1] for c in cells]).reshape(-1, 3),
                           cut, offset, *sets)


@lru_cache(maxsize=64)
def inherited_nodes(degrees: Degrees, side: tuple) -> tuple[tuple, tuple]:
    """Where a half of a split cell has its parent's nodes, as np.ix_ index tuples
    (the half's own, the parent's); `side` says which half (0 lower, 1 upper) it
    is along each axis, None along an axis not split. Along a split axis those
    are the half's two faces, the parent's face and middle plane (node_coordinates
    makes them the same coordinates; DEGREE is even, so the middle is a node);
    along the others every node."""
    own, theirs = [], []
    for degree, half in zip(degrees, side):
        every = np.arange(degree + 1)
        if half is None:
            own.append(every)
            theirs.append(every)
        else:
            own.append(np.array([0, degree]))
            theirs.append(np.array([0, degree // 2]) + half * (degree // 2))
    return np.ix_(*own), np.ix_(*theirs)


@lru_cache(maxsize=8)
def _rows_to_cut(degrees: Degrees) -> dict[int, int]:
    # Cuts beyond a degree-0 axis's reach repeat a row count: the smallest cut keeps it.
    found = {}
    for n in range(sum(degrees) + 1):
        found.setdefault(cell_rows(degrees, n), n)
    return found


def cut_of(degrees: Degrees, rows: int) -> int:
    return _rows_to_cut(degrees)[rows]


def node_coordinates(lo: np.ndarray, hi: np.ndarray, degrees: Degrees = FULL_DEGREES):
    """(rho, z, zp) of every cell's nodes, each (cells, d0+1, d1+1, d2+1); along an
    axis of degree 0 the one node is the side's value. The end nodes are the
    cell's faces and the middle node its centre 0.5 (lo + hi), exactly as
    Grower.divide forms a split: a half's nodes there are its parent's."""
    axes = []
    for d, degree in enumerate(degrees):
        u = lobatto(degree)
        at = 0.5 * (lo + hi)[:, d, None] + 0.5 * (hi - lo)[:, d, None] * u[None, :]
        axes.append(np.where(u == -1, lo[:, d, None], np.where(u == 1, hi[:, d, None], at)))
    rho = axes[0][:, :, None, None]
    z = axes[1][:, None, :, None]
    depth = axes[2][:, None, None, :]
    rho, z, depth = np.broadcast_arrays(rho, z, depth)
    return rho, z, -depth


def check_pattern(degrees: Degrees = FULL_DEGREES) -> np.ndarray:
    """Where in a cell ([-1, 1]^3) the validation looks: next to each corner, at the
    first midpoint between nodes on every axis; on each of the 12 edges, at the
    midpoint between nodes nearest its middle; and next to each of the 6 faces, at
    the first midpoint off it and the middle one along the face. The interpolant
    is exact at the nodes and errs most between them, near corners, edges and
    faces (those on the box's faces, z = 0 among them, the most); the cell centre
    is a node of even degrees.
    Along an axis of degree 0 every point is at the side's one value (-1), and the
    points that coincide there are kept once."""
    degree = DEGREE
    first = -np.cos(np.pi * 0.5 / degree)
    middle = -np.cos(np.pi * (degree // 2 - 0.5) / degree)
    signs = np.array([(a, b, c) for a in (-1, 1) for b in (-1, 1) for c in (-1, 1)], dtype=np.float64)
    edges = []
    for axis in range(3):
        for s, t in signs[:4, 1:]:
            point = np.empty(3)
            point[axis] = middle
            point[[d for d in range(3) if d != axis]] = s, t
            edges.append(point)
    faces = np.full((6, 3), middle)
    for axis in range(3):
        faces[2 * axis:2 * axis + 2, axis] = first, -first
    points = np.concatenate([first * signs, np.array(edges), faces])
    flat = [d for d in range(3) if degrees[d] == 0]
    if not flat:
        return points
    points[:, flat] = -1.0
    return np.unique(points, axis=0)


def check_points(lo: np.ndarray, hi: np.ndarray, degrees: Degrees = FULL_DEGREES) -> np.ndarray:
    """The check_pattern points of cells (lo, hi), (cells * points, 3) of (rho, z, depth);
    the cells' own faces exactly, so that no point falls outside the box by rounding."""
    u = check_pattern(degrees)
    at = 0.5 * (lo + hi)[:, None, :] + 0.5 * (hi - lo)[:, None, :] * u[None]
    at = np.where(u == -1, lo[:, None, :], np.where(u == 1, hi[:, None, :], at))
    return at.reshape(-1, 3)


def leaf_cells(t: TableArrays, at: np.ndarray) -> np.ndarray:
    """The cell (-1: below the floor) of each point (rho, z, depth) of `at`, by tree descent."""
    node = np.zeros(len(at), dtype=np.int64)
    while (inner := t.axis[node] >= 0).any():
        node[inner] = t.child[node[inner]] + (at[inner, t.axis[node[inner]]] >= t.split[node[inner]])
    return t.leaf[node]


def rows_numpy(k, r_floor: float, box: np.ndarray, t: TableArrays, rho, z, zp, rho_derivative: bool = False):
    """The evaluation in NumPy: (rows, status), or with rho_derivative (rows, drows,
    status), as the compiled entries give them; k is the phase wavenumber."""
    at = np.stack([rho, z, -zp], axis=1)
    n = len(rho)
    sets = t.sets if rho_derivative else t.sets[:1]
    out = [np.full((n, 6), np.nan + 1j * np.nan) for _ in sets]
    status = np.zeros(n, dtype=np.uint8)
    with np.errstate(invalid="ignore"):
        outside = ~((at >= box[0]) & (at <= box[1])).all(axis=1)
        r = np.hypot(rho, z - zp)
        below = ~outside & ~(r >= r_floor)
    status[outside] = 2
    status[below] = 1
    idx = np.flatnonzero(status == 0)
    cell = leaf_cells(t, at[idx])
    status[idx[cell < 0]] = 1
    idx, cell = idx[cell >= 0], cell[cell >= 0]
    axes = axis_degrees(box)
    degrees = total_degree(axes)
    for c in np.unique(cell):
        pts = idx[cell == c]
        lo, hi = t.cell_lo[c], t.cell_hi[c]
        with np.errstate(invalid="ignore"):
            u = np.clip((2 * at[pts] - (lo + hi)) / (hi - lo), -1, 1)
        T = [np.cos(np.arange(axes[d] + 1)[None, :] * np.arccos(u[:, d])[:, None]) if axes[d] else
             np.ones((len(pts), 1)) for d in range(3)]
        rr = r[pts]
        # I = g e^{-i k R} / R and dI = h rho e^{-i k R} / R^DRHO_POWER.
        phase = np.exp(-1j * k * rr)
        for rows, coef, scale in zip(out, sets, (phase / rr, phase * (rho[pts] / rr**DRHO_POWER))):
            full = np.zeros(tuple(d + 1 for d in axes) + (6,), complex)
            full[degrees <= t.cut[c]] = coef[t.offset[c]:t.offset[c + 1]]
            rows[pts] = np.einsum("na,nb,nc,abcq->nq", T[0], T[1], T[2], full) * scale[:, None]
    return (*out, status)
