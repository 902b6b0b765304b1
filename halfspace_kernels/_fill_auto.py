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
from ._table_build import (BLOCK_PHASES, CLAIM_FACTOR, DEFAULT_MEMORY_CAP, DEFAULT_VALIDATION_POINTS,
                           LARGEST_TABLE_RTOL, SMALLEST_TABLE_RTOL, _checked_parameters, grid_box, grow_table,
                           phase_wavenumber, table_rows, validation_counts)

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
#: A fill whose triples lie on at most this many planes of one height (observers
#: at a few antenna heights, sources at a few depths) takes a flat table on each:
#: a flat cell has 13 x 13 nodes, not 13^3 (the buried scene of benchmarks/fill.py
#: at f = 2.25, rtol 1e-8: two planes' tables cost a quarter of the box's).
MAX_PLANES = 4
#: Triples a table evaluates at a time when a fill's rows come from several tables.
EVAL_CHUNK = 1 << 20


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
    """What any table costs: its validation's random and floor triples (those of a
    table of no cells: the fewest), and every row."""
    return REFERENCE_WORK * sum(validation_counts(DEFAULT_VALIDATION_POINTS, 0)) + EVAL_WORK * triples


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


def fill_table(settings: ColumnSettings, rho, z, zp, budget: WorkBudget, progress: bool,
               integrators=None) -> FillTable:
    """The table of the bounding box of triples at effective heights, built within
    the budget by the integrators (default local_integrators); OverBudget, or
    ValueError for a box or rtol no table serves."""
    block = settings.block
    phase = BLOCK_PHASES[block]
    box = [(float(a.min()) + 0.0, float(a.max()) + 0.0) for a in (rho, z, zp)]
    k_p, k_m, box, rtol, r_floor = _checked_parameters(settings.k_p, settings.k_m, box, settings.rtol, None, block,
                                                       phase)
    node_values, reference = _within(budget, integrators or local_integrators(settings))
    arrays, *validations = grow_table(k_p, k_m, box, rtol, r_floor, block, phase, node_values, reference,
                                      settings.n_threads, DEFAULT_MEMORY_CAP, DEFAULT_VALIDATION_POINTS,
                                      settings.rho_derivative, progress)
    claims = [CLAIM_FACTOR * v.max_error for v in validations]
    return FillTable(phase_wavenumber(phase, k_p, k_m), block == SOIL_AIR and phase == "k_p", r_floor,
                     grid_box(block, box), arrays, claims[0], claims[1] if len(claims) > 1 else None,
                     len(arrays.cut))


def few_values(x: np.ndarray, limit: int) -> list[float] | None:
    """The distinct values of x (signed zeros as one) if there are at most
    `limit`, else None; at most limit + 1 passes, no sort, and one pass over a
    strided sample first, which usually settles a None at once."""
    if x.size > SAMPLE and few_values(x[::-(-x.size // SAMPLE)], limit) is None:
        return None
    values, rest = [], x
    while rest.size:
        if len(values) == limit:
            return None
        values.append(float(rest[0]) + 0.0)
        rest = rest[rest != rest[0]]
    return values


class FillTables(NamedTuple):
    """The tables of a fill: one of its box (axis None), or one flat table for
    each of a few planes of one height (axis 1: z, 2: zp, at effective heights)."""
    axis: int | None
    values: tuple
    tables: tuple

    def at(self, heights: tuple, n: int):
        """(table, indices of its triples) for each table; heights are (z, zp)."""
        if self.axis is None:
            return [(self.tables[0], slice(0, n))]
        coordinate = heights[self.axis - 1]
        return [(table, np.flatnonzero(coordinate == value)) for table, value in zip(self.tables, self.values)]


def fill_tables(settings: ColumnSettings, rho, z, zp, budget: WorkBudget, progress: bool,
                integrators=None) -> FillTables:
    """The tables of triples at effective heights: a flat one for each plane of the
    height with the fewest distinct values, when that is 2 .. MAX_PLANES, else one
    of the whole box; all within one budget."""
    planes = [(len(v), axis, v) for axis, v in ((1, few_values(z, MAX_PLANES)), (2, few_values(zp, MAX_PLANES)))
              if v is not None and len(v) > 1]
    if not planes:
        return FillTables(None, (), (fill_table(settings, rho, z, zp, budget, progress, integrators),))
    _, axis, values = min(planes, key=lambda plane: plane[:2])
    coordinate = (z, zp)[axis - 1]
    tables = []
    for value in values:
        on = coordinate == value
        tables.append(fill_table(settings, rho[on], z[on], zp[on], budget, progress, integrators))
    return FillTables(axis, tuple(values), tuple(tables))


def _claims(table: FillTable) -> tuple:
    """The table's claimed error of each set: (values,) or (values, derivatives)."""
    return (table.max_error,) if table.drho_max_error is None else (table.max_error, table.drho_max_error)


def table_fill_rows(settings: ColumnSettings, rho, z, zp, tables: FillTables, return_error: bool):
    """Rows of checked flat triples from a fill's tables, those they cannot give
    (below the R floor) from the batch entry, whose rows depend on their triple
    alone: so any chunking of a fill gives the same bits. And the FillInfo. A row
    of a table has its table's claim as its estimate."""
    n, heights = len(rho), effective_heights(settings.block, z, zp)
    t = time.perf_counter()
    parts = tables.at(heights, n)
    if tables.axis is None:
        *sets, status = table_rows(*_evaluated(parts[0][0]), rho, *heights, settings.n_threads,
                                   settings.rho_derivative)
    else:
        sets = [np.empty((n, 6), dtype=np.complex128) for _ in range(1 + settings.rho_derivative)]
        status = np.empty(n, dtype=np.uint8)
        for table, at in parts:
            for start in range(0, len(at), EVAL_CHUNK):
                c = at[start:start + EVAL_CHUNK]
                *got, status[c] = table_rows(*_evaluated(table), rho[c], heights[0][c], heights[1][c],
                                             settings.n_threads, settings.rho_derivative)
                for whole, part in zip(sets, got):
                    whole[c] = part
    if return_error:
        errors = [np.empty(n) for _ in range(1 + settings.rho_derivative)]
        for table, at in parts:
            for whole, claim in zip(errors, _claims(table)):
                whole[at] = claim
        sets += errors
    seconds = {"plan": 0.0, "columns": 0.0, "table": time.perf_counter() - t}
    away = np.flatnonzero(status)
    t = time.perf_counter()
    if len(away):
        rest = batch_rows(settings.for_batch(), rho[away], z[away], zp[away], False, return_error)
        for whole, part in zip(sets, rest if isinstance(rest, tuple) else (rest,)):
            whole[away] = part
    seconds["batch"] = time.perf_counter() - t
    p = np.full(n, TABLE_ROW, dtype=np.int8)
    p[away] = -1
    info = FillInfo(n, len(away), 0, 0, len(away), {}, seconds, p, table_triples=n - len(away),
                    table_error=max(table.max_error for table in tables.tables),
                    table_cells=sum(table.cells for table in tables.tables))
    return (tuple(sets) if len(sets) > 1 else sets[0]), info


def _evaluated(table: FillTable) -> tuple:
    """The leading arguments of table_rows for a fill's table."""
    return table.k, table.uniform, table.r_floor, table.grid, table.arrays


def batch_fill_rows(settings: ColumnSettings, rho_rtol: float, rho, z, zp, progress: bool, return_error: bool):
    """Every unique triple of a fill by the batch entry (grouped as the columns
    path groups them), the rows in the triples' order, and the FillInfo."""
    scale = wavenumber_scale(settings.k_p, settings.k_m)
    settings.check()
    check_triples(rho, z, zp, scale, settings.block)
    layout = fill_layout(rho, *effective_heights(settings.block, z, zp), RhoGrouping(rho_rtol, scale, settings.rtol),
                         settings.n_threads)
    z_members, zp_members = layout.members()
    t = time.perf_counter()
    rows = batch_rows(settings.for_batch(), np.repeat(layout.rho, np.diff(layout.offsets)), z_members, zp_members,
                      progress, return_error)
    seconds = {"plan": 0.0, "columns": 0.0, "batch": time.perf_counter() - t}
    inverse = layout.inverse()
    sets = tuple(part[inverse] for part in (rows if isinstance(rows, tuple) else (rows,)))
    info = FillInfo(len(rho), len(z_members), len(layout.rho), 0, len(z_members), {}, seconds,
                    np.full(len(rho), -1, dtype=np.int8))
    return (sets if len(sets) > 1 else sets[0]), info


def table_for_fill(settings: ColumnSettings, rho, z, zp, path: str, progress: bool = False,
                   integrators=None) -> FillTables | None:
    """The tables a fill of checked flat triples takes on its path ("auto" or
    "table"), or None for the columns: with "auto" when no table can cost less,
    when the build would pass its budget, or when no table serves the box or rtol
    (which "table" raises). integrators: as fill_table takes them."""
    if path == "auto" and not (SMALLEST_TABLE_RTOL <= settings.rtol <= LARGEST_TABLE_RTOL and len(rho)):
        return None
    heights = effective_heights(settings.block, z, zp)
    budget = math.inf
    if path == "auto":
        work = estimated_columns_work(rho, *heights)
        if work <= least_table_work(len(rho)):
            return None
        budget = work - EVAL_WORK * len(rho)
    try:
        return fill_tables(settings, rho, *heights, WorkBudget(budget), progress, integrators)
    except (OverBudget, ValueError):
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
