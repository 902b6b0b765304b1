"""The rows of a call on its path: triples one by one (the batch entry), columns at
one fixed p, or a layout's columns each on the cheapest path that meets rtol;
whole, or in chunks behind a progress bar (``_progress``).

Fills by accuracy: the compiled column plan (``near_interface_column_plan``) predicts, per column,
the smallest rule resolution p whose error stays within rtol, and whether that
rule costs less than integrating the column's members one by one. Columns it
gives a p go to the column entry (``near_interface_six_columns_each``, one call
for all of them, each column at its own p); the members of the others go to the
batch entry at the same rtol. Rows depend on their column and the plan only, so
the result is the same bit for bit for any thread count and any chunking.

With ``rho_derivative`` every entry is its drho form (the plan for both sets
included) and the rows of a path are a pair, (rows, drows), kept side by side
through the chunks and the reordering. With ``return_error`` each set's
estimates follow, in the batch entry's order (rows, [drows], errors, [derrors]):
on the batch path the batch entry's own, on a column rule the rule's error
model at the column's p (``near_interface_column_errors``), one per member.
"""

from __future__ import annotations

import time
from typing import NamedTuple

import numpy as np

from ._builds import entries
from ._blocks import SOIL_SOIL, base_block, effective_heights
from ._checks import check_triples, wavenumber_scale
from ._fill import FillLayout, RhoGrouping, column_part, column_parts, column_stop, fill_layout
from ._progress import run_chunked, run_chunks, whole_rows
from ._settings import BatchSettings, ColumnSettings


def batch_rows(settings: BatchSettings, rho, z, zp, progress: bool, return_error: bool):
    """The batch entry's rows of flat triples; with the settings' rho_derivative
    a tuple (rows, drows); with return_error each set's error estimates after them."""
    batch = settings.entry(return_error)
    if not progress:
        return settings.batch(batch, rho, z, zp)
    settings.check()
    check_triples(rho, z, zp, wavenumber_scale(settings.k_p, settings.k_m), settings.block)
    return run_chunked(len(rho), lambda a, b: settings.batch(batch, rho[a:b], z[a:b], zp[a:b]), whole_rows,
                       "six_batch")


class FillInfo(NamedTuple):
    """What a fill by accuracy did (``return_info=True``)."""
    triples: int          # rows asked for
    unique: int           # distinct triples computed
    columns: int          # columns of equal rho among them
    column_triples: int   # triples computed on column rules
    batch_triples: int    # triples integrated one by one by the batch entry
    resolutions: dict     # p -> how many columns got a rule of that resolution
    seconds: dict         # wall time of 'plan', 'columns' and 'batch' (and 'table': its build and evaluation)
    p: np.ndarray         # int8 per row: the resolution of its rule, -1 for the batch entry, -2 for a table
    table_triples: int = 0             # rows a table gave (six_fill's table path)
    table_error: float | None = None   # the error that table claims (None: no table)
    table_cells: int = 0               # its cells


class ColumnSplit(NamedTuple):
    """A layout split by its plan: the column path's columns and members, and the batch path's members."""
    rho: np.ndarray        # column path: rho per column
    offsets: np.ndarray    # and its own offsets
    p: np.ndarray          # int32 resolution per column
    members: np.ndarray    # column path's members in the layout, in their new order
    batch: np.ndarray      # batch path's members in the layout


def split_by_plan(rho, offsets, plan) -> ColumnSplit:
    sizes = np.diff(offsets)
    on_rule = plan >= 0
    member_on_rule = np.repeat(on_rule, sizes)
    members = np.flatnonzero(member_on_rule)
    batch = np.flatnonzero(~member_on_rule)
    new_offsets = np.zeros(np.count_nonzero(on_rule) + 1, dtype=np.int64)
    np.cumsum(sizes[on_rule], out=new_offsets[1:])
    return ColumnSplit(np.ascontiguousarray(rho[on_rule]), new_offsets,
                       np.ascontiguousarray(plan[on_rule], dtype=np.int32), members, batch)


#: How far a rule's predicted error, scaled by a z-derivative's shortfall against its
#: terms, may pass rtol before the member goes to the batch entry. Measured at rtol
#: 1e-8 and 1e-10: on benchmarks/z_derivative.py's 30,000 members (two media) the
#: ratio reached 9.3, and no rule row there missed rtol / 10; the one-medium rows
#: near z = zp whose rules missed rtol had ratios of 172 and more.
CANCELLATION_MARGIN = 30.0


def _cancelled(settings: ColumnSettings, part, rows, errors) -> np.ndarray:
    """Members of a z-derivative rule whose rows are far smaller than their terms.

    The rule's error model holds for derivatives of the size their terms give: the
    values times |gamma| of about sqrt(k^2 + 1/R^2) an order, k the observer's
    wavenumber (the z-factor's medium) and R the distance (the image's for a
    reflected block). Where the source and the observer nearly share
    a height the derivatives cancel far below that (in one medium they are
    (z - zp) times a smooth function), and the model's error scaled up by that
    shortfall is what the row may lack. The model's own margin (30) covers a
    shortfall up to that much; beyond CANCELLATION_MARGIN times rtol the member
    goes to the batch entry, which refines it or says it cannot."""
    rho, offsets, z, zp, p = part
    base = settings._replace(z_derivative=False)
    # The values' size, on the coarsest rule: their largest component there was
    # within 3.2e-4 of the planned rule's (benchmarks/z_derivative.py's members and
    # the one-medium rows near z = zp, rtol 1e-6 .. 1e-10), at a fraction of its cost.
    values = _sets(base.columns_each(base.entries_of(entries()).columns_each, rho, offsets, z, zp, np.zeros_like(p)))
    z_e, zp_e = effective_heights(settings.block, z, zp)
    k = abs(settings.k_m) if base_block(settings.block) == SOIL_SOIL else settings.k_p
    growth = np.hypot(k, 1.0 / np.hypot(np.repeat(rho, np.diff(offsets)), z_e - zp_e))
    growth = growth ** int(settings.z_derivative)
    flagged = np.zeros(len(z), dtype=bool)
    for derivative, value, error in zip(_sets(rows), values, _sets(errors)):
        size = np.abs(derivative).max(axis=1)
        flagged |= error * growth * np.abs(value).max(axis=1) > CANCELLATION_MARGIN * settings.rtol * size
    return flagged


def rule_rows(settings: ColumnSettings, found, batch: BatchSettings, batch_entry, part, return_error: bool):
    """The rows of the members of columns on rules (part = (rho, offsets, z, zp, p)),
    as a tuple of sets with return_error's estimates after them, and the members
    whose rows are the batch entry's instead: z-derivatives that cancel
    (``_cancelled``)."""
    rows = settings.columns_each(found.columns_each, *part)
    errors = settings.errors(found.errors, *part) if return_error or settings.z_derivative else None
    out = _with_errors(rows, errors) if return_error else _sets(rows)
    flagged = np.zeros(0, dtype=np.intp)
    if settings.z_derivative and settings.rtol is not None:
        flagged = np.flatnonzero(_cancelled(settings, part, rows, errors))
        if len(flagged):
            rho, offsets, z, zp, _ = part
            again = _sets(batch.batch(batch_entry, np.repeat(rho, np.diff(offsets))[flagged], z[flagged], zp[flagged]))
            for to, got in zip(out, again):
                to[flagged] = got
    return out, flagged


def _sets(rows) -> tuple:
    """A path's rows as a tuple of arrays: (rows,) or (rows, drows)."""
    return rows if isinstance(rows, tuple) else (rows,)


def _with_errors(rows, errors):
    """A rule's rows and their estimates as one tuple in the batch entry's order."""
    return _sets(rows) + _sets(errors)


#: Members of one chunk of a fill, about (whole columns): its rows are the only copy
#: beside the result, and a chunk's last triples keep few threads waiting.
FILL_CHUNK_MEMBERS = 1 << 16


class _Result:
    """A call's result sets (rows, [drows], [errors, [derrors]]) and each row's p, in
    the order of the layout's input triples, filled part by part."""

    def __init__(self, layout: FillLayout, settings: ColumnSettings, return_error: bool):
        self.layout, self.found = layout, entries()
        self.n_threads = settings.n_threads
        n, sets = layout.triples, 2 if settings.rho_derivative else 1
        self.sets = [np.empty((n, 6), dtype=np.complex128) for _ in range(sets)]
        if return_error:
            self.sets += [np.empty(n, dtype=np.float64) for _ in range(sets)]
        self.p = np.empty(n, dtype=np.int8)
        self.resolutions: dict = {}
        self.column_triples = self.batch_triples = 0

    def place(self, parts, members: np.ndarray) -> None:
        """Rows of the layout's `members` (the sets of one path) to their places."""
        for out, part in zip(self.sets, _sets(parts)):
            self._put(part, members, out)

    def _put(self, part: np.ndarray, members: np.ndarray, out: np.ndarray) -> None:
        if self.layout.positions is None:
            out[members] = part
        else:
            self.found.scatter_rows(part, members, self.layout.starts, self.layout.positions, out, self.n_threads)

    def plan(self, plan: np.ndarray, sizes: np.ndarray, start: int, counted: np.ndarray) -> None:
        """Each member's resolution (-1: the batch entry), and the counted columns' resolutions."""
        for p, count in zip(*np.unique(plan[counted], return_counts=True)):
            self.resolutions[int(p)] = self.resolutions.get(int(p), 0) + int(count)
        self._put(np.repeat(plan.astype(np.int8), sizes), np.arange(start, start + int(sizes.sum())), self.p)

    def on_batch(self, members: np.ndarray) -> None:
        """Members a rule was planned for whose rows the batch entry gave (p = -1)."""
        if len(members):
            self._put(np.full(len(members), -1, dtype=np.int8), members, self.p)

    def rows(self):
        return self.sets[0] if len(self.sets) == 1 else tuple(self.sets)


def layout_rows(settings: ColumnSettings, layout: FillLayout, progress: bool, desc: str,
                return_error: bool = False):
    """The rows of a column layout in the order of its input triples (with
    rho_derivative, the pair (rows, drows); with return_error each set's estimates
    after them) and what was done: at the settings' fixed p, or each column by the
    plan for their rtol. A fill goes in chunks of whole columns, each placed in the
    result as it is done; a caller's own layout in one call of each entry."""
    found = settings.entries_of(entries())
    batch = settings.for_batch()
    batch_entry = batch.entry(return_error)
    result = _Result(layout, settings, return_error)
    total = int(layout.offsets[-1]) if layout.offsets.ndim == 1 and len(layout.offsets) else 0
    if progress and layout.positions is None:
        settings.check_layout(layout.rho, layout.offsets, layout.z_in, layout.zp_in)
    seconds = {"plan": 0.0, "columns": 0.0, "batch": 0.0}

    def timed(path: str, call, *args):
        t = time.perf_counter()
        found_rows = call(*args)
        seconds[path] += time.perf_counter() - t
        return found_rows

    def block(start: int, stop: int) -> None:
        # The whole layout as given: the entries judge a caller's own layout first.
        if (start, stop) == (0, total):
            rho, offsets, (z, zp) = layout.rho, layout.offsets, layout.members()
        else:
            (rho, offsets), (z, zp) = column_part(layout.rho, layout.offsets, start, stop), layout.members(start, stop)
        if settings.rtol is None:
            rows = timed("columns", settings.columns, found.columns, rho, offsets, z, zp)
            plan, sizes = np.full(len(rho), settings.p, dtype=np.int32), np.diff(offsets)
            if return_error:
                rows = _with_errors(rows, settings.errors(found.errors, rho, offsets, z, zp, plan))
            result.place(rows, np.arange(start, stop))
            result.plan(plan, sizes, start, counted=sizes > 0)
            result.column_triples += stop - start
            return
        plan = timed("plan", settings.plan, found.plan, rho, offsets, z, zp)
        sizes = np.diff(offsets)
        result.plan(plan, sizes, start, counted=plan >= 0)
        split = split_by_plan(rho, offsets, plan)
        if len(split.members):
            part = (split.rho, split.offsets, z[split.members], zp[split.members], split.p)
            rows, flagged = timed("columns", rule_rows, settings, found, batch, batch_entry, part, return_error)
            result.place(rows, start + split.members)
            result.column_triples += len(split.members) - len(flagged)
            result.batch_triples += len(flagged)
            result.on_batch(start + split.members[flagged])
        if len(split.batch):
            off_rule = plan < 0
            b_rho = np.repeat(rho[off_rule], sizes[off_rule])
            rows = timed("batch", batch.batch, batch_entry, b_rho, z[split.batch], zp[split.batch])
            result.place(rows, start + split.batch)
            result.batch_triples += len(split.batch)

    if progress:
        run_chunks(total, block, lambda start, wanted: column_stop(layout.offsets, start, wanted), desc)
    elif layout.positions is None:
        block(0, total)
    else:
        for start, stop in column_parts(layout.offsets, FILL_CHUNK_MEMBERS):
            block(start, stop)
    info = FillInfo(triples=layout.triples, unique=total, columns=len(layout.rho),
                    column_triples=result.column_triples, batch_triples=result.batch_triples,
                    resolutions=dict(sorted(result.resolutions.items())), seconds=seconds, p=result.p)
    return result.rows(), info


def fill_rows(settings: ColumnSettings, rho_rtol: float, rho, z, zp, progress: bool,
              return_error: bool = False) -> tuple:
    """A fill of flat triples: checked, grouped into a layout of columns (rho_rtol
    capped for the settings' rtol), and the rows of every input triple in the
    input's flat order (with rho_derivative, the pair (rows, drows); with
    return_error each set's estimates after them), with what was done. A reflected
    block's integrals depend on (rho, z + zp) only: its triples are taken to
    their effective heights before the grouping, so that triples of one image
    point are computed once."""
    scale = wavenumber_scale(settings.k_p, settings.k_m)
    settings.check()
    check_triples(rho, z, zp, scale, settings.block)
    z, zp = effective_heights(settings.block, z, zp)
    layout = fill_layout(rho, z, zp, RhoGrouping(rho_rtol, scale, settings.rtol), settings.n_threads)
    desc = f"six_fill ({len(layout.starts) - 1} unique in {len(layout.rho)} columns)"
    return layout_rows(settings, layout, progress, desc, return_error)
