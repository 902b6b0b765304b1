"""A table's build and its evaluation, given what computes the node values and
the reference: the rooms below the public functions use it (six_fill's table
path) as ``SixTable`` does, which supplies the public integrators (or their
forms on a cluster) and keeps the result.

The method is ``halfspace_kernels.table``'s (its docstring); the grid and the
coefficients are ``_table_grid``'s.
"""

from __future__ import annotations

import math
from concurrent.futures import ThreadPoolExecutor
from typing import Callable, NamedTuple

import numpy as np

from . import _args
from ._blocks import SOIL_AIR, block_keyword, heights_refused
from ._builds import load
from ._checks import check_wavenumbers
from ._errors import located
from ._messages import ROUNDING_FLOOR_MARK
from ._table_grid import (DEGREE, FULL_DEGREES, Grower, NodeValues, TableArrays, axis_degrees, check_points,
                          drho_factor, factor, leaf_cells, node_coordinates, rows_numpy)

#: The phase wavenumber of each block's smooth form g = I R e^{i k R} (R the
#: image distance R' for the images): the one whose tables need the fewest
#: coefficient rows (measured: docs/api.md, the table section).
BLOCK_PHASES = {"soil-air": "k_p", "soil-soil": "k_p", "air-air": "k_p"}
PHASES = ("k_p", "k_m", "none")
#: At the nodes on rho = 0, where dI = 0, h is dI / rho's limit: the derivatives
#: there are taken at rho = this times min(R, 1 / k), where h differs from that
#: limit by about (this * 30)^2 / 8 (e^-30 of the integrand lies beyond λ = 30 / R).
RHO_ZERO_STEP = 1e-8
#: Tolerances a table can be asked for: its nodes are computed at a hundredth of
#: rtol, and the integrators stop at about 1e-12 in a reasonable time.
SMALLEST_TABLE_RTOL = 1e-10
LARGEST_TABLE_RTOL = 1e-2
#: The tightest tolerance asked of the integrators, for nodes and reference alike.
SMALLEST_INTEGRATOR_RTOL = 1e-12
#: The validation's reference is six_batch at this fraction of rtol: far below the
#: error claimed, and deliverable (at 1e-12 one triple 90 wavelengths out over
#: soil of k_m = k_p sqrt(15 (1 - 0.5j)) took 8 s or ran into the work limit, at
#: 1e-11 no time).
REFERENCE_FRACTION = 1e-3
DEFAULT_MEMORY_CAP = 1 << 30
#: None: the validation's random triples scale with the table, VALIDATION_PER_CELL
#: for each cell the growth accepted, from MIN_VALIDATION_POINTS to
#: MAX_VALIDATION_POINTS, and a quarter as many on the R floor (at most
#: FLOOR_POINTS); the 26 points of every cell scale with it anyway.
DEFAULT_VALIDATION_POINTS = None
VALIDATION_PER_CELL = 32
MIN_VALIDATION_POINTS = 500
MAX_VALIDATION_POINTS = 4000
#: Triples of the validation on and just above the R floor, where cells are smallest.
FLOOR_POINTS = 1000
#: Cells whose validation triples miss this fraction of rtol are split.
VALIDATION_MARGIN = 0.25
#: The claimed error (max_error) is this times the worst the validation found: the
#: margin covers the triples it does not see.
CLAIM_FACTOR = 2.0
#: Below e^-708 a double is no longer normal: where |Im k_m| |zp| exceeds it,
#: e^{gamma zp} and with it the integrals are lost to underflow.
UNDERFLOW_EXPONENT = 708.0
#: Default R floor, in wavelengths of the upper medium.
DEFAULT_FLOOR_WAVELENGTHS = 0.02
#: A round's new nodes go to node_values in parts of at most this many (_computed):
#: each large enough that its columns keep every worker busy.
NODES_PER_CALL = 60_000
#: Validation rounds before the build gives up on a table that keeps missing.
VALIDATION_ROUNDS = 8

class TableValidation(NamedTuple):
    """How one set of the table (the values, or the rho-derivatives) did against
    six_batch at reference_rtol."""
    points: int            # random triples, triples at the R floor and 26 in every cell, none a node
    max_error: float       # worst |table - direct| / max|direct| over the set's six
    median_error: float
    worst: tuple           # (rho, z, zp) of the worst (an image block's: at its effective heights)
    reference_rtol: float


def _box(name: str, value) -> tuple[float, float]:
    try:
        lo, hi = (float(v) for v in value)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a pair (lo, hi) of real numbers, got {value!r}") from None
    if not (math.isfinite(lo) and math.isfinite(hi)):
        raise ValueError(f"need a finite box: {name} = ({lo!r}, {hi!r})")
    if not lo <= hi:
        raise ValueError(f"need lo <= hi for every side of the box: {name} = ({lo!r}, {hi!r})")
    return lo, hi


#: The box's heights each block takes, in words.
_BOX_HEIGHTS = {"soil-air": "z >= 0 >= zp", "soil-soil": "z <= 0 and zp <= 0", "air-air": "z >= 0 and zp >= 0"}


def _checked_box(rho, z, zp, block: str = SOIL_AIR) -> np.ndarray:
    """The box as the (2, 3) array of (rho, z, depth = -zp) lows and highs."""
    (r0, r1), (z0, z1), (w0, w1) = _box("rho", rho), _box("z", z), _box("zp", zp)
    if r0 < 0:
        raise ValueError(f"need rho >= 0 in the box, got rho = ({r0!r}, {r1!r})")
    # Each height test takes one coordinate, monotone in it: the box's sides pass it
    # exactly when every height between them does.
    if heights_refused(block, np.array([z0, z1]), np.array([w0, w1]))[0].any():
        raise ValueError(f"need {_BOX_HEIGHTS[block]} in the box for block {block!r}, got z = ({z0!r}, {z1!r}), "
                         f"zp = ({w0!r}, {w1!r})")
    return np.array([[r0, z0, -w1], [r1, z1, -w0]])


def grid_box(block: str, box: np.ndarray) -> np.ndarray:
    """The box the table's cells cover: the box itself for soil-air; for an image
    block that of its effective heights, z + zp from the box's lowest sum to its
    highest (formed as effective_heights forms it), the other height the side 0."""
    if block == SOIL_AIR:
        return box
    low, high = box[0, 1] + -box[1, 2], box[1, 1] + -box[0, 2]
    if block == "soil-soil":
        return np.array([[box[0, 0], 0.0, -high], [box[1, 0], 0.0, -low]])
    return np.array([[box[0, 0], low, 0.0], [box[1, 0], high, 0.0]])


def phase_wavenumber(phase: str, k_p: float, k_m: complex) -> complex:
    """The k of g = I R e^{i k R} that a phase names."""
    return {"k_p": complex(k_p), "k_m": complex(k_m), "none": 0j}[phase]


def _checked_rtol(rtol) -> float:
    rtol = _args.real_number("rtol", rtol)
    if not (SMALLEST_TABLE_RTOL <= rtol <= LARGEST_TABLE_RTOL):
        raise ValueError(f"need finite rtol in [{SMALLEST_TABLE_RTOL:g}, {LARGEST_TABLE_RTOL:g}] for a table, got {rtol!r}")
    return rtol


def reference_rtol(rtol: float) -> float:
    """The validation's reference tolerance for a table of rtol."""
    return max(REFERENCE_FRACTION * rtol, SMALLEST_INTEGRATOR_RTOL)


def _checked_r_floor(k_p: float, r_floor) -> float:
    # k_p has passed the entries' range check, so the default is finite.
    if r_floor is None:
        r_floor = DEFAULT_FLOOR_WAVELENGTHS * 2 * math.pi / k_p
    r_floor = _args.real_number("r_floor", r_floor)
    if not (math.isfinite(r_floor) and r_floor > 0):
        raise ValueError(f"need finite r_floor > 0, got {r_floor!r}")
    return r_floor


def _check_servable(k_p: float, k_m: complex, box: np.ndarray, rtol: float, phase: str) -> None:
    """Refuses a grid box (grid_box) that double precision cannot tabulate to rtol,
    before any work."""
    reach = float(np.hypot(box[1, 0], box[1, 1] + box[1, 2]))
    k = max(k_p, abs(k_m))
    # What rounding R does to the phase k R, as the batch entry counts it far
    # from the source (5 eps a panel, over its two cuts): beyond the reference
    # tolerance six_batch would refuse the box's far triples.
    blur = 10.0 * k * reach * np.finfo(np.float64).eps
    if not blur <= reference_rtol(rtol):
        raise ValueError(f"the box reaches R = {reach:g} ({k * reach / (2 * math.pi):.3g} wavelengths in the denser medium): there a double "
                         f"fixes the phase k R only to {blur:.2g}, more than the validation's reference tolerance "
                         f"{reference_rtol(rtol):g} for rtol = {rtol:g}: shrink the box or raise rtol")
    if -k_m.imag * box[1, 2] > UNDERFLOW_EXPONENT:
        raise ValueError(f"the box reaches zp = {-box[1, 2]:g}, where e^(gamma zp) <= e^(-|Im k_m| |zp|) = "
                         f"e^({k_m.imag * box[1, 2]:.4g}) underflows: the integrals are lost there; shrink the box")
    if phase == "k_m" and -k_m.imag * reach > UNDERFLOW_EXPONENT:
        raise ValueError(f"the box reaches R = {reach:g}, where the smooth form's e^(i k_m R) = e^({-k_m.imag * reach:.4g}) "
                         f"overflows: shrink the box")


def _checked_parameters(k_p, k_m, box, rtol, r_floor, block=SOIL_AIR, phase="k_p"):
    """k_p, k_m, the box (rho, z, zp pairs), rtol and r_floor checked as the build and
    load check them for the block -> (k_p, k_m, box array, rtol, r_floor)."""
    k_p, k_m = _args.real_number("k_p", k_p), _args.complex_number("k_m", k_m)
    with located(k_m=k_m):
        check_wavenumbers(k_p, k_m)
    box = _checked_box(*box, block)
    rtol = _checked_rtol(rtol)
    r_floor = _checked_r_floor(k_p, r_floor)
    grid = grid_box(block, box)
    _check_servable(k_p, k_m, grid, rtol, phase)
    if np.hypot(grid[1, 0], grid[1, 1] + grid[1, 2]) < r_floor:
        raise ValueError(f"the whole box lies below the R floor {r_floor!r}" +
                         ("" if block == SOIL_AIR else " (R' for the image block)") + ": nothing to tabulate")
    return k_p, k_m, box, rtol, r_floor


def _refusing_floors(integrator: Callable) -> Callable:
    """integrator, with a triple it cannot compute to the rtol asked (rounding keeps
    it from it: far away, or z-derivatives that cancel) a refusal of the table
    (ValueError) rather than a failure of the call: the triple is the box's, not
    necessarily the caller's."""
    def rows(*args, **options):
        try:
            return integrator(*args, **options)
        except RuntimeError as err:
            if ROUNDING_FLOOR_MARK not in str(err):
                raise
            raise ValueError(f"the box holds a triple the integrators cannot compute to the table's tolerance: "
                             f"{err}. Shrink the box or raise rtol") from None
    return rows


def _node_values(node_values, k_p, k_m, n_threads, rho_derivative, block, k) -> NodeValues:
    """The smooth forms at nodes (effective coordinates of the block): (g,), or
    with rho_derivative (g, h); k is the phase wavenumber."""
    more = block_keyword(block)
    node_values = _refusing_floors(node_values)

    def sets(rho, z, zp, rtol):
        if not rho_derivative:
            return (node_values(k_p, k_m, rho, z, zp, rtol=rtol, n_threads=n_threads, **more) *
                    factor(k, rho, z, zp)[..., None],)
        rows, drows = node_values(k_p, k_m, rho, z, zp, rtol=rtol, n_threads=n_threads, rho_derivative=True, **more)
        axis = rho == 0
        h = np.empty_like(drows)
        h[~axis] = drows[~axis] * drho_factor(k, rho[~axis], z[~axis], zp[~axis])[:, None]
        if axis.any():
            step = RHO_ZERO_STEP * min(np.hypot(rho[axis], z[axis] - zp[axis]).min(), 1 / max(k_p, abs(k_m)))
            near = np.full(int(axis.sum()), step)
            _, d = node_values(k_p, k_m, near, z[axis], zp[axis], rtol=rtol, n_threads=n_threads,
                               rho_derivative=True, **more)
            h[axis] = d * drho_factor(k, near, z[axis], zp[axis])[:, None]
        return rows * factor(k, rho, z, zp)[..., None], h
    return sets


def _direct(reference, k_p, k_m, rtol, rho_derivative, block):
    """The validation's reference: (n, 3) triples -> their six_batch rows at rtol,
    as a tuple of the sets: (rows,) or (rows, drows)."""
    more = block_keyword(block)
    reference = _refusing_floors(reference)

    def direct(at):
        if not len(at):
            return tuple(np.zeros((0, 6), complex) for _ in range(1 + rho_derivative))
        if not rho_derivative:
            return (reference(k_p, k_m, *at.T, rtol=rtol, **more),)
        return tuple(reference(k_p, k_m, *at.T, rtol=rtol, rho_derivative=True, **more))
    return direct


def _above_floor(at: np.ndarray, r_floor: float) -> np.ndarray:
    """The triples (rows of (rho, z, zp)) the table gives itself, not its fallback."""
    return at[np.hypot(at[:, 0], at[:, 1] - at[:, 2]) >= r_floor]


def validation_counts(validation_points: int | None, cells: int) -> tuple[int, int]:
    """(random triples, triples at the floor) of a validation: those asked for and
    FLOOR_POINTS, or with None as many as the table's cells call for."""
    if validation_points is not None:
        return validation_points, FLOOR_POINTS
    count = min(max(MIN_VALIDATION_POINTS, VALIDATION_PER_CELL * cells), MAX_VALIDATION_POINTS)
    return count, min(FLOOR_POINTS, count // 4)


def _validation_triples(box: np.ndarray, r_floor: float, count: int, floor_count: int, seed: int) -> np.ndarray:
    """Random triples of the box above the floor: rho half uniform, half
    log-uniform (the small-rho cells are the hard ones); then floor_count on
    and just above the floor, half of them at R = r_floor itself, a seventh of
    them on each of the faces z = 0 and zp = 0."""
    rng = np.random.default_rng(seed)
    rho_lo = max(box[0, 0], 1e-6 * box[1, 0])
    n = 4 * count
    if box[0, 0] == box[1, 0]:
        rho = np.full(n, box[0, 0])
    else:
        rho = np.where(np.arange(n) % 2 == 0, rng.uniform(box[0, 0], box[1, 0], n),
                       np.exp(rng.uniform(np.log(rho_lo), np.log(box[1, 0]), n)))
    z = rng.uniform(box[0, 1], box[1, 1], n)
    zp = -rng.uniform(box[0, 2], box[1, 2], n)
    spread = _above_floor(np.stack([rho, z, zp], axis=1), r_floor)[:count]
    n = floor_count
    r = r_floor * np.where(np.arange(n) % 2 == 0, 1 + 1e-9, np.exp(rng.uniform(0, np.log(1.5), n)))
    angle = rng.uniform(0, np.pi / 2, n)
    share = np.clip(rng.uniform(-1 / 6, 7 / 6, n), 0, 1)  # of z + depth that is z
    at = np.stack([r * np.sin(angle), r * np.cos(angle) * share, -r * np.cos(angle) * (1 - share)], axis=1)
    at = _onto_sides(box, r, angle, share)
    inside = ((at[:, :2] >= box[0, :2]) & (at[:, :2] <= box[1, :2])).all(axis=1) & \
        (-at[:, 2] >= box[0, 2]) & (-at[:, 2] <= box[1, 2])
    return np.concatenate([spread, _above_floor(at[inside], r_floor)])


def _onto_sides(box: np.ndarray, r, angle, share) -> np.ndarray:
    """Triples (rho, z, zp) at distance r from the source, rho = r sin(angle) and
    z - zp = r cos(angle) split by share into z and depth, on the box's sides that
    are one value: there the side's value, and the free coordinates take up the
    rest of r (a triple that cannot reach r keeps the side and misses it)."""
    flat = [box[0, d] == box[1, d] for d in range(3)]
    if not any(flat):
        return np.stack([r * np.sin(angle), r * np.cos(angle) * share, -r * np.cos(angle) * (1 - share)], axis=1)
    rho, gap = r * np.sin(angle), r * np.cos(angle)
    if flat[1] and flat[2]:
        gap = np.full_like(r, box[0, 1] + box[0, 2])
        rho = np.sqrt(np.maximum(r**2 - gap**2, 0.0))
    if flat[0]:
        rho = np.full_like(r, box[0, 0])
        if not (flat[1] and flat[2]):
            gap = np.sqrt(np.maximum(r**2 - rho**2, 0.0))
    z, depth = gap * share, gap * (1 - share)
    if flat[1]:
        z = np.full_like(r, box[0, 1])
        depth = gap - z if not flat[2] else np.full_like(r, box[0, 2])
    elif flat[2]:
        depth = np.full_like(r, box[0, 2])
        z = gap - depth
    return np.stack([rho, z, -depth], axis=1)


def _relative_errors(values: np.ndarray, direct: np.ndarray) -> np.ndarray:
    """|values - direct| / |direct|, largest over the six each; 0 where they agree
    exactly, zeros included (the derivatives at rho = 0)."""
    miss = np.abs(values - direct).max(axis=-1)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(miss == 0, 0.0, miss / np.abs(direct).max(axis=-1))


def _validation(errors: np.ndarray, at: np.ndarray, rtol: float) -> TableValidation:
    """One set's validation figures from its errors at the triples `at`."""
    if not len(errors):
        return TableValidation(0, 0.0, 0.0, (), reference_rtol(rtol))
    i = int(np.argmax(errors))
    return TableValidation(len(errors), float(errors.max()), float(np.median(errors)),
                           tuple(float(v) for v in at[i]), reference_rtol(rtol))


def _bar(progress):
    if not _args.flag("progress", progress):
        return None
    from tqdm.auto import tqdm
    return tqdm(desc="SixTable.build", unit="node", unit_scale=True, dynamic_ncols=True)


def _computed(values: NodeValues, rho, z, zp, node_rtol: float, overlap: bool) -> list[tuple]:
    """node_values at flat nodes, in parts of at most NODES_PER_CALL: [(part's
    slice, its sets)]. With overlap two parts are in flight at once, so that
    one's Python (six_fill's layout) runs while the other's workers do; the
    parts are the same either way, and so are their values."""
    n = len(rho)
    parts = max(1, -(-n // NODES_PER_CALL))
    cuts = [n * i // parts for i in range(parts + 1)]
    slices = [slice(a, b) for a, b in zip(cuts, cuts[1:])]

    def call(part: slice) -> tuple:
        return values(rho[part], z[part], zp[part], node_rtol)
    if overlap and parts > 1:
        with ThreadPoolExecutor(2) as pool:
            return list(zip(slices, pool.map(call, slices)))
    return [(part, call(part)) for part in slices]


def _node_sets(grower: Grower, values: NodeValues, lo: np.ndarray, hi: np.ndarray, origins: list,
               node_rtol: float, scratch: np.ndarray, overlap: bool) -> tuple:
    """Each set's values at the nodes of the round's cells, (cells, d0+1, d1+1,
    d2+1, 6), laid out in `scratch` (flat complex, large enough; the caller
    alternates two, so that the parents' values, which live in the other, stay
    intact, and the memory is warm): a split cell's halves take their parent's
    where the nodes are the same (Grower.inherited), the rest are computed
    (_computed)."""
    rho, z, zp = node_coordinates(lo, hi, grower.degrees)
    taken = [(j, grower.inherited(origin)) for j, origin in enumerate(origins) if origin is not None]
    known = np.zeros(rho.shape, dtype=bool)
    for j, (own, _, _) in taken:
        known[j][own] = True
    new = np.flatnonzero(~known.ravel())
    computed = _computed(values, rho.ravel()[new], z.ravel()[new], zp.ravel()[new], node_rtol, overlap)
    sets = []
    for s in range(grower.sets):
        v = scratch[s * known.size * 6:(s + 1) * known.size * 6].reshape(rho.shape + (6,))
        flat = v.reshape(-1, 6)
        for part, rows in computed:
            flat[new[part]] = rows[s]
        for j, (own, theirs, parent) in taken:
            v[j][own] = parent[s][theirs]
        sets.append(v)
    return tuple(sets)


def _grow(grower: Grower, values: NodeValues, node_rtol: float, memory_cap: int, bar, n_threads: int,
          overlap: bool) -> None:
    """Computes and judges pending cells until none are left."""
    cell_nodes = int(np.prod([d + 1 for d in grower.degrees]))
    cell_bytes = cell_nodes * 6 * 16 * grower.sets
    scratch = [np.zeros(0, dtype=np.complex128)] * 2
    while grower.pending:
        nodes, lo, hi, origins = grower.round_cells()
        if not nodes:
            continue
        held = sum(c[2].nbytes for c in grower.cells if c is not None)
        if held + 2 * len(nodes) * cell_bytes > memory_cap:
            raise ValueError(f"the table needs more than memory_cap = {memory_cap} bytes to meet rtol = "
                             f"{grower.rtol:g} on this box ({len(grower.cells)} cells kept, {len(nodes)} more to "
                             f"compute): raise memory_cap or rtol, or shrink the box")
        scratch.reverse()
        if len(scratch[0]) < len(nodes) * cell_nodes * 6 * grower.sets:
            scratch[0] = np.empty(len(nodes) * cell_nodes * 6 * grower.sets, dtype=np.complex128)
        sets = _node_sets(grower, values, lo, hi, origins, node_rtol, scratch[0], overlap)
        grower.judge(nodes, lo, hi, sets, n_threads)
        if bar is not None:
            bar.update(len(nodes) * cell_nodes)


def grow_table(k_p: float, k_m: complex, box: np.ndarray, rtol: float, r_floor: float, block: str, phase: str,
               node_values: Callable, reference: Callable, n_threads: int, memory_cap: int, validation_points: int | None,
               rho_derivative: bool, progress, overlap_calls: bool = False) -> tuple:
    """The arrays of a table of checked parameters that meets rtol on the box, and
    each set's validation: (arrays, validation) or (arrays, validation,
    drho_validation). node_values and reference are called as SixTable.build
    documents them; with overlap_calls (node_values safe to call from two
    threads at once) and n_threads other than 1, two calls of node_values may
    run at once, with the same values."""
    overlap = overlap_calls and n_threads != 1
    values = _node_values(node_values, k_p, k_m, n_threads, rho_derivative, block,
                          phase_wavenumber(phase, k_p, k_m))
    direct = _direct(reference, k_p, k_m, reference_rtol(rtol), rho_derivative, block)
    grid = grid_box(block, box)
    k = phase_wavenumber(phase, k_p, k_m)
    uniform = block == SOIL_AIR and phase == "k_p"
    grower = Grower(grid, r_floor, rtol, sets=1 + rho_derivative)
    node_rtol = max(rtol / 100, SMALLEST_INTEGRATOR_RTOL)
    bar = _bar(progress)
    try:
        _grow(grower, values, node_rtol, memory_cap, bar, n_threads, overlap)
        # Every triple checked keeps its reference rows: a round computes only
        # those of the cells new since the last one.
        at = _validation_triples(grid, r_floor, *validation_counts(validation_points, len(grower.cells)),
                                 seed=20261216)
        reference, checked = direct(at), 0
        for _ in range(VALIDATION_ROUNDS):
            arrays = grower.arrays()
            new = [cell for cell in grower.cells[checked:] if cell is not None]
            checked = len(grower.cells)
            if new:
                cell_at = check_points(np.array([c[0] for c in new]), np.array([c[1] for c in new]),
                                       grower.degrees)
                cell_at = _above_floor(cell_at * [1, 1, -1], r_floor)
                at = np.concatenate([at, cell_at])
                reference = tuple(np.concatenate([a, b]) for a, b in zip(reference, direct(cell_at)))
            # The triples are the grid's own (effective heights): evaluated there.
            *got, status = table_rows(k, uniform, r_floor, grid, arrays, *at.T, n_threads, rho_derivative)
            if status.any():
                raise RuntimeError(f"{int(np.count_nonzero(status))} validation triples fell outside the table's cells")
            errors = [_relative_errors(v, d) for v, d in zip(got, reference)]
            missed = np.max(errors, axis=0) > VALIDATION_MARGIN * rtol
            if not missed.any():
                break
            grower.refine(leaf_cells(arrays, at[missed] * [1, 1, -1]))
            _grow(grower, values, node_rtol, memory_cap, bar, n_threads, overlap)
        else:
            raise ValueError(f"the table still misses rtol = {rtol:g} after {VALIDATION_ROUNDS} rounds of "
                             f"validation (worst {np.max(errors):.2g}): ask for a larger rtol or a smaller box")
    finally:
        if bar is not None:
            bar.close()
    return (arrays,) + tuple(_validation(e, at, rtol) for e in errors)


def table_rows(k: complex, uniform: bool, r_floor: float, grid: np.ndarray, a: TableArrays, rho, z, zp,
               n_threads: int, rho_derivative: bool = False):
    """(rows, status), or with rho_derivative (rows, drows, status), of a table's
    arrays at the grid's coordinates (an image block's effective heights); k is
    the phase wavenumber, uniform whether the table is of the first kind (the
    transmitted six, phase k_p, every axis of full degree: the first two
    entries)."""
    module = load()
    if module is None:
        return rows_numpy(k, r_floor, grid, a, rho, z, zp, rho_derivative)
    tree = (a.axis, a.split, a.child, a.leaf, a.cell_lo, a.cell_hi, a.cut, a.offset, a.coef)
    if uniform and axis_degrees(grid) == FULL_DEGREES:
        head = (k.real, r_floor, grid.ravel(), DEGREE, *tree)
        if rho_derivative:
            return module.near_interface_table_rows_drho(*head, a.dcoef, rho, z, zp, n_threads)
        return module.near_interface_table_rows(*head, rho, z, zp, n_threads)
    return module.near_interface_table_axes_rows(k, r_floor, grid.ravel(), np.array(axis_degrees(grid), dtype=np.int32),
                                                 *tree, a.dcoef if rho_derivative else None, rho, z, zp, n_threads)
