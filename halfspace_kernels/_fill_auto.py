"""six_fill's choice of path: a table over the fill's box, the columns, or the
batch entry, whichever costs least.

Work is counted in batch triples: what the batch entry spends on one triple
at the fill's rtol. The constants below were measured on the scene of
benchmarks/fill.py (python3 -P benchmarks/fill_costs.py, one thread):

- the columns path spends COLUMN_WORK a column and MEMBER_WORK a member;
- a table spends NODE_WORK a node value (computed at rtol / 100 by the
  columns, with the Python work of its cell), REFERENCE_WORK a triple of its
  validation (the batch entry at rtol / 1000), and EVAL_WORK a row evaluated.

The unique triples and the distinct rho of a fill are estimated without
sorting (``distinct_count``): a table needs no deduplication, so a fill that
takes one never pays for it. A table is tried when the columns would cost
more than the least a table costs (its validation and the evaluation of every
row); its build then runs within a budget of what the columns would cost, and
gives up (``OverBudget``) the moment its next call would pass it. A fill
therefore costs at most about twice its cheapest path, and far less when the
table wins, which is the common case of a large fill in general positions.
The choice depends on the triples and the settings only, never on time or
threads, so the rows are the same bits for any thread count and chunking.

The table is the one ``SixTable.build`` gives for the triples' bounding box
(the same integrators at the same tolerances); triples below its R floor go
to the batch entry, as they do from a SixTable.
"""

from __future__ import annotations

import math
import time
from typing import NamedTuple

import numpy as np

from ._blocks import SOIL_AIR, effective_heights
from ._checks import check_triples, wavenumber_scale
from ._fill import RhoGrouping, fill_layout
from ._paths import FillInfo, batch_rows, fill_rows
from ._settings import DEFAULT_RHO_RTOL, ColumnSettings
from ._table_build import (BLOCK_PHASES, CLAIM_FACTOR, DEFAULT_MEMORY_CAP, DEFAULT_VALIDATION_POINTS, FLOOR_POINTS,
                           LARGEST_TABLE_RTOL, SMALLEST_TABLE_RTOL, _checked_parameters, grid_box, grow_table,
                           phase_wavenumber, table_rows)

COLUMN_WORK = 0.55
MEMBER_WORK = 0.055
NODE_WORK = 0.07
REFERENCE_WORK = 1.1
EVAL_WORK = 0.01
#: Buckets of the distinct-count estimate: below about a million distinct values
#: it is within a few per cent; beyond, the count only has to say "many".
BUCKETS = 1 << 20
#: A fill of more triples is first estimated on an evenly strided sample of this
#: many: a sample with enough distinct triples settles the choice alone.
SAMPLE = 1 << 20
#: Row code of FillInfo.p for the rows a table gave.
TABLE_ROW = -2


class OverBudget(Exception):
    """A table's build would spend more than the other paths cost."""


class WorkBudget:
    """What a table's build may spend, in batch triples, and what it has spent."""

    def __init__(self, limit: float):
        self.limit, self.spent = limit, 0.0

    def spend(self, work: float) -> None:
        if self.spent + work > self.limit:
            raise OverBudget(f"the table would spend more than {self.limit:.3g} batch triples")
        self.spent += work


def _bits(x: np.ndarray) -> np.ndarray:
    # + 0.0 makes -0.0 and 0.0 one value, as the deduplication does.
    return (np.ascontiguousarray(x, dtype=np.float64) + 0.0).view(np.uint64)


def distinct_count(*arrays: np.ndarray) -> float:
    """An estimate of the distinct tuples of equal-length arrays (linear counting
    over BUCKETS buckets of a hash of their bits): close below about a million,
    large (up to inf) beyond."""
    n = len(arrays[0])
    if n == 0:
        return 0.0
    h = np.zeros(n, dtype=np.uint64)
    with np.errstate(over="ignore"):
        for i, x in enumerate(arrays):
            h ^= _bits(x) * np.uint64(0x9E3779B97F4A7C15 + 2 * i)
            h ^= h >> np.uint64(31)
        h *= np.uint64(0xBF58476D1CE4E5B9)
    bucket = (h >> np.uint64(64 - BUCKETS.bit_length() + 1)).astype(np.intp)
    empty = BUCKETS - np.count_nonzero(np.bincount(bucket, minlength=BUCKETS))
    return math.inf if empty == 0 else -BUCKETS * math.log(empty / BUCKETS)


def columns_work(unique: float, columns: float) -> float:
    """The columns path's work on `unique` triples in `columns` columns, in batch triples."""
    return COLUMN_WORK * columns + MEMBER_WORK * unique


def least_table_work(triples: int) -> float:
    """What any table costs: its validation's random and floor triples, and every row."""
    return REFERENCE_WORK * (DEFAULT_VALIDATION_POINTS + FLOOR_POINTS) + EVAL_WORK * triples


def estimated_columns_work(rho, z, zp) -> float:
    """The columns path's work on flat triples (at effective heights), estimated
    on a sample first: if the sample alone makes the columns dearer than any
    table, the rest need not be looked at."""
    n = len(rho)
    if n > SAMPLE:
        step = n // SAMPLE
        sample = slice(0, step * SAMPLE, step)
        work = columns_work(distinct_count(rho[sample], z[sample], zp[sample]), distinct_count(rho[sample]))
        if work > least_table_work(n):
            return work
    return columns_work(distinct_count(rho, z, zp), distinct_count(rho))


class FillTable(NamedTuple):
    """A table built for one fill, as its evaluation needs it."""
    k: complex
    uniform: bool
    r_floor: float
    grid: np.ndarray
    arrays: object
    max_error: float
    drho_max_error: float | None
    cells: int


def local_integrators(settings: ColumnSettings):
    """The node values and the reference of a fill's table, called as SixTable.build
    calls its own: the columns and the batch entry of the fill's settings at the
    build's tolerances."""

    def node_values(k_p, k_m, rho, z, zp, *, rtol, n_threads, rho_derivative=False, block=SOIL_AIR):
        flat = [np.ascontiguousarray(np.ravel(a)) for a in (rho, z, zp)]
        rows, _ = fill_rows(settings._replace(rtol=rtol), DEFAULT_RHO_RTOL, *flat, False)
        return tuple(r.reshape(np.shape(rho) + (6,)) for r in rows) if rho_derivative else \
            rows.reshape(np.shape(rho) + (6,))

    def reference(k_p, k_m, rho, z, zp, *, rtol, rho_derivative=False, block=SOIL_AIR):
        flat = [np.ascontiguousarray(a) for a in (rho, z, zp)]
        return batch_rows(settings.for_batch()._replace(rtol=rtol), *flat, False, False)

    return node_values, reference


def _within(budget: WorkBudget, integrators):
    """The integrators, each call first spending its work from the budget."""
    node_values, reference = integrators

    def budgeted_nodes(k_p, k_m, rho, z, zp, **kw):
        budget.spend(NODE_WORK * np.size(rho))
        return node_values(k_p, k_m, rho, z, zp, **kw)

    def budgeted_reference(k_p, k_m, rho, z, zp, **kw):
        budget.spend(REFERENCE_WORK * len(rho))
        return reference(k_p, k_m, rho, z, zp, **kw)
    return budgeted_nodes, budgeted_reference


def fill_table(settings: ColumnSettings, rho, z, zp, budget: float, progress: bool, integrators=None) -> FillTable:
    """The table of the fill's bounding box (triples at effective heights), built
    within `budget` batch triples by the integrators (default local_integrators);
    OverBudget, or ValueError for a box or rtol no table serves."""
    block = settings.block
    phase = BLOCK_PHASES[block]
    box = [(float(a.min()), float(a.max())) for a in (rho, z, zp)]
    k_p, k_m, box, rtol, r_floor = _checked_parameters(settings.k_p, settings.k_m, box, settings.rtol, None, block,
                                                       phase)
    node_values, reference = _within(WorkBudget(budget), integrators or local_integrators(settings))
    arrays, *validations = grow_table(k_p, k_m, box, rtol, r_floor, block, phase, node_values, reference,
                                      settings.n_threads, DEFAULT_MEMORY_CAP, DEFAULT_VALIDATION_POINTS,
                                      settings.rho_derivative, progress)
    claims = [CLAIM_FACTOR * v.max_error for v in validations]
    return FillTable(phase_wavenumber(phase, k_p, k_m), block == SOIL_AIR and phase == "k_p", r_floor,
                     grid_box(block, box), arrays, claims[0], claims[1] if len(claims) > 1 else None,
                     len(arrays.cut))


def _table_errors(table: FillTable, n: int) -> tuple:
    """Each table row's estimate: the table's claim for each set."""
    claims = (table.max_error,) if table.drho_max_error is None else (table.max_error, table.drho_max_error)
    return tuple(np.full(n, claim) for claim in claims)


def table_fill_rows(settings: ColumnSettings, rho, z, zp, table: FillTable, return_error: bool):
    """Rows of checked flat triples from a fill's table, those it cannot give (below
    its R floor) from the batch entry, whose rows depend on their triple alone: so
    any chunking of a fill gives the same bits. And the FillInfo."""
    t = time.perf_counter()
    *sets, status = table_rows(table.k, table.uniform, table.r_floor, table.grid, table.arrays, rho,
                               *effective_heights(settings.block, z, zp), settings.n_threads, settings.rho_derivative)
    seconds = {"plan": 0.0, "columns": 0.0, "table": time.perf_counter() - t}
    if return_error:
        sets += _table_errors(table, len(rho))
    away = np.flatnonzero(status)
    t = time.perf_counter()
    if len(away):
        rest = batch_rows(settings.for_batch(), rho[away], z[away], zp[away], False, return_error)
        for whole, part in zip(sets, rest if isinstance(rest, tuple) else (rest,)):
            whole[away] = part
    seconds["batch"] = time.perf_counter() - t
    p = np.full(len(rho), TABLE_ROW, dtype=np.int8)
    p[away] = -1
    info = FillInfo(len(rho), len(away), 0, 0, len(away), {}, seconds, p, table_triples=len(rho) - len(away),
                    table_error=table.max_error, table_cells=table.cells)
    return (tuple(sets) if len(sets) > 1 else sets[0]), info


def batch_fill_rows(settings: ColumnSettings, rho_rtol: float, rho, z, zp, progress: bool, return_error: bool):
    """Every unique triple of a fill by the batch entry (grouped as the columns
    path groups them), the rows in the triples' order, and the FillInfo."""
    scale = wavenumber_scale(settings.k_p, settings.k_m)
    settings.check()
    check_triples(rho, z, zp, scale, settings.block)
    layout = fill_layout(rho, *effective_heights(settings.block, z, zp), RhoGrouping(rho_rtol, scale, settings.rtol))
    t = time.perf_counter()
    rows = batch_rows(settings.for_batch(), np.repeat(layout.rho, np.diff(layout.offsets)), layout.z, layout.zp,
                      progress, return_error)
    seconds = {"plan": 0.0, "columns": 0.0, "batch": time.perf_counter() - t}
    sets = tuple(part[layout.inverse] for part in (rows if isinstance(rows, tuple) else (rows,)))
    info = FillInfo(len(rho), len(layout.z), len(layout.rho), 0, len(layout.z), {}, seconds,
                    np.full(len(rho), -1, dtype=np.int8))
    return (sets if len(sets) > 1 else sets[0]), info


def table_for_fill(settings: ColumnSettings, rho, z, zp, path: str, progress: bool = False,
                   integrators=None) -> FillTable | None:
    """The table a fill of checked flat triples takes on its path ("auto" or
    "table"), or None for the columns: with "auto" when no table can cost less,
    when the build would pass its budget, or when no table serves the box or rtol
    (which "table" raises). integrators: as fill_table takes them."""
    if path == "auto":
        if not (SMALLEST_TABLE_RTOL <= settings.rtol <= LARGEST_TABLE_RTOL) or not len(rho):
            return None
        work = estimated_columns_work(rho, *effective_heights(settings.block, z, zp))
        if work <= least_table_work(len(rho)):
            return None
        budget = work - EVAL_WORK * len(rho)
    else:
        budget = math.inf
    try:
        return fill_table(settings, rho, *effective_heights(settings.block, z, zp), budget, progress, integrators)
    except (OverBudget, ValueError, RuntimeError):
        if path == "table":
            raise
        return None


def fill_by_path(settings: ColumnSettings, rho_rtol: float, rho, z, zp, progress: bool, return_error: bool,
                 path: str):
    """The rows of a fill of flat triples (in their order) and its FillInfo, on the
    path asked for, or with "auto" the cheapest (``table_for_fill``)."""
    if settings.rtol is None or path == "columns":
        return fill_rows(settings, rho_rtol, rho, z, zp, progress, return_error)
    if path == "batch":
        return batch_fill_rows(settings, rho_rtol, rho, z, zp, progress, return_error)
    settings.check()
    check_triples(rho, z, zp, wavenumber_scale(settings.k_p, settings.k_m), settings.block)
    t = time.perf_counter()
    table = table_for_fill(settings, rho, z, zp, path, progress)
    if table is None:
        return fill_rows(settings, rho_rtol, rho, z, zp, progress, return_error)
    built = time.perf_counter() - t
    rows, info = table_fill_rows(settings, rho, z, zp, table, return_error)
    return rows, info._replace(seconds={**info.seconds, "table": info.seconds["table"] + built})
