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
from ._blocks import effective_heights
from ._checks import check_triples, wavenumber_scale
from ._fill import FillLayout, RhoGrouping, column_part, column_stop, fill_layout
from ._progress import run_chunked, whole_rows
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
    kept = sizes[on_rule]
    new_offsets = np.concatenate([[0], np.cumsum(kept)]).astype(np.int64)
    return ColumnSplit(np.ascontiguousarray(rho[on_rule]), new_offsets,
                       np.ascontiguousarray(plan[on_rule], dtype=np.int32), members, batch)


def _sets(rows) -> tuple:
    """A path's rows as a tuple of arrays: (rows,) or (rows, drows)."""
    return rows if isinstance(rows, tuple) else (rows,)


def _joined(parts: list):
    """Parts of rows (each an array or a tuple of them) joined in order, set by set."""
    if len(parts) == 1:
        return parts[0]
    sets = [np.concatenate(group) for group in zip(*(_sets(part) for part in parts))]
    return sets[0] if len(sets) == 1 else tuple(sets)


def _with_errors(rows, errors):
    """A rule's rows and their estimates as one tuple in the batch entry's order."""
    return _sets(rows) + _sets(errors)


def rows_by_accuracy(columns: ColumnSettings, rho, offsets, z, zp, progress: bool, desc: str,
                     return_error: bool = False):
    """The rows of a checked column layout at the settings' rtol (with rho_derivative,
    the pair (rows, drows); with return_error each set's estimates after them), and
    what was done."""
    found = columns.entries_of(entries())
    t0 = time.perf_counter()
    plan = columns.plan(found.plan, rho, offsets, z, zp)
    seconds = {"plan": time.perf_counter() - t0, "columns": 0.0, "batch": 0.0}
    split = split_by_plan(rho, offsets, plan)
    member_rho = np.repeat(rho, np.diff(offsets))
    batch = columns.for_batch()
    batch_entry = batch.entry(return_error)
    z_rule, zp_rule = z[split.members], zp[split.members]
    on_rule = len(split.members)
    b_rho, b_z, b_zp = member_rho[split.batch], z[split.batch], zp[split.batch]

    def block(start: int, stop: int):
        """Rows start .. stop-1 of the column path's members followed by the batch path's."""
        parts = []
        if start < on_rule:
            end = min(stop, on_rule)
            c0 = int(np.searchsorted(split.offsets, start, side="right")) - 1
            c1 = int(np.searchsorted(split.offsets, end, side="left"))
            t = time.perf_counter()
            part = (split.rho[c0:c1], split.offsets[c0:c1 + 1] - start, z_rule[start:end], zp_rule[start:end],
                    split.p[c0:c1])
            rows = columns.columns_each(found.columns_each, *part)
            parts.append(_with_errors(rows, columns.errors(found.errors, *part)) if return_error else rows)
            seconds["columns"] += time.perf_counter() - t
        if stop > on_rule:
            a, b = max(start, on_rule) - on_rule, stop - on_rule
            t = time.perf_counter()
            parts.append(batch.batch(batch_entry, b_rho[a:b], b_z[a:b], b_zp[a:b]))
            seconds["batch"] += time.perf_counter() - t
        return _joined(parts)

    def snap(start: int, wanted: int) -> int:
        # Chunks end between columns on the column path, anywhere on the batch path.
        return column_stop(split.offsets, start, wanted) if wanted < on_rule else wanted

    total = len(z)
    ordered = block(0, total) if not progress else run_chunked(total, block, snap, desc)
    order = np.concatenate([split.members, split.batch])
    sets = []
    for part in _sets(ordered):
        rows = np.empty((total,) + part.shape[1:], dtype=part.dtype)
        rows[order] = part
        sets.append(rows)
    info = FillInfo(triples=total, unique=total, columns=len(rho), column_triples=on_rule,
                    batch_triples=len(split.batch),
                    resolutions={int(p): int(n) for p, n in zip(*np.unique(split.p, return_counts=True))},
                    seconds=seconds, p=np.repeat(plan, np.diff(offsets)).astype(np.int8))
    return (sets[0] if len(sets) == 1 else tuple(sets)), info


def _fixed_rows(settings: ColumnSettings, rho, offsets, z, zp, progress: bool, desc: str, return_error: bool):
    found = settings.entries_of(entries())

    def block(rho, offsets, z, zp):
        rows = settings.columns(found.columns, rho, offsets, z, zp)
        if not return_error:
            return rows
        return _with_errors(rows, settings.errors(found.errors, rho, offsets, z, zp,
                                                  np.full(len(rho), settings.p, dtype=np.int32)))

    if not progress:
        return block(rho, offsets, z, zp)
    settings.check_layout(rho, offsets, z, zp)
    return run_chunked(len(z), lambda a, b: block(*column_part(rho, offsets, z, zp, a, b)),
                       lambda start, wanted: column_stop(offsets, start, wanted), desc)


def layout_rows(settings: ColumnSettings, rho, offsets, z, zp, progress: bool, desc: str,
                return_error: bool = False):
    """The rows of a column layout (with rho_derivative, the pair (rows, drows); with
    return_error each set's estimates after them) and what was done: at the
    settings' fixed p, or each column by the plan for their rtol."""
    if settings.rtol is not None:
        if progress:
            settings.check_layout(rho, offsets, z, zp)
        return rows_by_accuracy(settings, rho, offsets, z, zp, progress, desc, return_error)
    t0 = time.perf_counter()
    rows = _fixed_rows(settings, rho, offsets, z, zp, progress, desc, return_error)
    used = int(np.count_nonzero(np.diff(offsets)))
    info = FillInfo(triples=len(z), unique=len(z), columns=len(rho), column_triples=len(z), batch_triples=0,
                    resolutions={settings.p: used} if used else {},
                    seconds={"plan": 0.0, "columns": time.perf_counter() - t0, "batch": 0.0},
                    p=np.full(len(z), settings.p, dtype=np.int8))
    return rows, info


def fill_rows(settings: ColumnSettings, rho_rtol: float, rho, z, zp, progress: bool,
              return_error: bool = False) -> tuple:
    """A fill of flat triples: checked, grouped into a layout of columns (rho_rtol
    capped for the settings' rtol), and the rows of the triples in their own
    order (with rho_derivative, the pair (rows, drows); with return_error each
    set's estimates after them) with what was done. A reflected block's integrals
    depend on (rho, z + zp) only: its triples are taken to their effective heights
    before the grouping, so that triples of one image point are computed once."""
    scale = wavenumber_scale(settings.k_p, settings.k_m)
    settings.check()
    check_triples(rho, z, zp, scale, settings.block)
    z, zp = effective_heights(settings.block, z, zp)
    layout = fill_layout(rho, z, zp, RhoGrouping(rho_rtol, scale, settings.rtol))
    desc = f"six_fill ({len(layout.z)} unique in {len(layout.rho)} columns)"
    rows, info = layout_rows(settings, layout.rho, layout.offsets, layout.z, layout.zp, progress, desc, return_error)
    sets = tuple(part[layout.inverse] for part in _sets(rows))
    return (sets if len(sets) > 1 else sets[0]), info._replace(triples=len(rho), p=info.p[layout.inverse])
