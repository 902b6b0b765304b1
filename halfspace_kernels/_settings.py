"""The options of a call as records, converted once and passed on whole, and
the defaults of the optional arguments (``api`` shows them).

A record knows the order of its entry's arguments, so nothing else unpacks
it by position: ``settings.batch(entry, rho, z, zp)`` is the raw call. A
column call's record carries its tolerance and depth too: its rtol is settled
once, by ``ColumnSettings.convert``, and read where the plan, the checks and
the batch path need it.
"""

from __future__ import annotations

import functools
import math
from typing import Callable, NamedTuple

import numpy as np

from . import _args
from ._blocks import block_code
from ._builds import block_entries, entries
from ._checks import check_columns
from ._gauss import gauss_rule

DEFAULT_RTOL = 1e-8
DEFAULT_LAM_MULT = 4.0
DEFAULT_DEPTH = 40
DEFAULT_DETOUR = 0.5
DEFAULT_P = 4
DEFAULT_N_THREADS = 0
DEFAULT_BLOCK = "soil-air"
#: six_fill takes the cheapest of its paths (a table, the columns, the batch entry).
DEFAULT_PATH = "auto"
FILL_PATHS = ("auto", "table", "columns", "batch")
#: Eight ulps: rho values that differ only by the rounding of the coordinates they
#: come from share a column; the rounding of a difference of coordinates is
#: absolute, so a group also reaches eight ulps of the fill's largest rho (the
#: pairs of a 30 x 30 linspace plane: 1132 floats, 382 distances, 382 groups).
#: 0 groups exactly equal values only.
DEFAULT_RHO_RTOL = 8 * float(np.finfo(np.float64).eps)

_NO_TRIPLES = np.empty(0, dtype=np.float64)
_NO_COLUMNS = np.zeros(1, dtype=np.int64)


def tolerance(rtol, p) -> float | None:
    """The rtol a column call works to, or None when it is given a fixed p."""
    if rtol is not None and p is not None:
        raise TypeError("give rtol or p, not both: p fixes the rule, rtol lets each column's rule meet it")
    if p is not None:
        return None
    return DEFAULT_RTOL if rtol is None else _args.real_number("rtol", rtol)


def _block_entry(block: str, field: str, z_derivative: int = 0) -> Callable:
    """The entry of Entries' `field` for the block: today's entry for soil-air,
    else the block entry with the block's code (its name, or its
    z-derivatives' code) bound first."""
    if block == DEFAULT_BLOCK and not z_derivative:
        return getattr(entries(), field)
    return functools.partial(getattr(block_entries(), field), block_code(block, z_derivative))


def fill_path(path, p) -> str:
    """six_fill's path, checked: one of FILL_PATHS; a fixed p is a column rule's."""
    if not isinstance(path, str):
        raise TypeError(f"path must be a str, got {type(path).__name__}")
    if path not in FILL_PATHS:
        raise ValueError(f"path must be one of {', '.join(map(repr, FILL_PATHS))}, got {path!r}")
    if p is not None and path not in ("auto", "columns"):
        raise TypeError(f"p fixes every column's rule: it goes with path 'columns' (or 'auto'), not {path!r}")
    return path


def rho_tolerance(rho_rtol) -> float:
    """six_fill's grouping tolerance, converted and checked."""
    rho_rtol = _args.real_number("rho_rtol", rho_rtol)
    if not (math.isfinite(rho_rtol) and rho_rtol >= 0.0):
        raise ValueError(f"rho_rtol must be finite and >= 0, got {rho_rtol}")
    return rho_rtol


class BatchSettings(NamedTuple):
    """Everything the batch entry takes besides the triples, converted, and
    whether the call wants the rho-derivatives beside the rows."""
    k_p: float
    k_m: complex
    rtol: float
    lam_mult: float
    depth: int
    detour: float
    gx: np.ndarray
    gw: np.ndarray
    rho_derivative: bool = False
    block: str = DEFAULT_BLOCK
    z_derivative: int = 0  # the order of the six's d/dz in place of the six (0, 1, 2)

    @classmethod
    def convert(cls, k_p, k_m, rtol, lam_mult, depth, detour, gx, gw, rho_derivative=False,
                block=DEFAULT_BLOCK, z_derivative=False) -> "BatchSettings":
        gx, gw = gauss_rule(gx, gw)
        return cls(_args.real_number("k_p", k_p), _args.complex_number("k_m", k_m),
                   _args.real_number("rtol", rtol), _args.real_number("lam_mult", lam_mult),
                   _args.int32("depth", depth), _args.real_number("detour", detour), gx, gw,
                   _args.flag("rho_derivative", rho_derivative), _args.block(block),
                   _args.z_order(z_derivative))

    def entry(self, return_error: bool):
        """The raw batch entry of these settings (of their block): rows, with the
        derivatives (rows, drows), with return_error each set's estimates after them."""
        if self.rho_derivative:
            return _block_entry(self.block, "batch_drho_errors" if return_error else "batch_drho", self.z_derivative)
        return _block_entry(self.block, "batch_errors" if return_error else "batch", self.z_derivative)

    def batch(self, entry, rho, z, zp):
        return entry(self.k_p, self.k_m, rho, z, zp, self.rtol, self.lam_mult, self.depth, self.detour, self.gx,
                     self.gw)

    def check(self) -> None:
        """Let the entry judge the settings on no triples: it refuses bad values at once."""
        self.batch(self.entry(False), _NO_TRIPLES, _NO_TRIPLES, _NO_TRIPLES)


class ColumnEntries(NamedTuple):
    """The raw entries of one column call: fixed p, p per column, the plan, the
    batch entry for the members no rule serves, and the rules' error estimates."""
    columns: Callable
    columns_each: Callable
    plan: Callable
    batch: Callable
    errors: Callable


class ColumnSettings(NamedTuple):
    """Everything the column entry takes besides the layout, converted, with the
    call's tolerance: rtol is None and p fixes every column's rule, or p is None
    and each column's rule follows from rtol (its members that no rule serves go
    to the batch entry at rtol and depth). With rho_derivative every call takes
    the entries' drho forms, and the rows come with their rho-derivatives."""
    k_p: float
    k_m: complex
    rtol: float | None
    lam_mult: float
    p: int | None
    detour: float
    n_threads: int
    gx: np.ndarray
    gw: np.ndarray
    depth: int = DEFAULT_DEPTH
    rho_derivative: bool = False
    block: str = DEFAULT_BLOCK
    z_derivative: int = 0  # the order of the six's d/dz in place of the six (0, 1, 2)

    @classmethod
    def convert(cls, k_p, k_m, rtol, lam_mult, p, detour, n_threads, gx, gw,
                rho_derivative=False, block=DEFAULT_BLOCK, z_derivative=False) -> "ColumnSettings":
        rtol = tolerance(rtol, p)
        gx, gw = gauss_rule(gx, gw)
        return cls(_args.real_number("k_p", k_p), _args.complex_number("k_m", k_m), rtol,
                   _args.real_number("lam_mult", lam_mult), None if p is None else _args.resolution(p),
                   _args.real_number("detour", detour), _args.int32("n_threads", n_threads), gx, gw,
                   rho_derivative=_args.flag("rho_derivative", rho_derivative), block=_args.block(block),
                   z_derivative=_args.z_order(z_derivative))

    def entries_of(self, found) -> ColumnEntries:
        """The raw entries of `found` (an ``_builds.Entries``) this call takes: the
        drho forms with rho_derivative; for a reflected block or the
        z-derivatives, the block entries of the same build with the block's code
        bound."""
        names = (("columns", "columns_each", "column_plan", "batch", "column_errors") if not self.rho_derivative else
                 ("columns_drho", "columns_each_drho", "column_plan_drho", "batch_drho", "column_errors_drho"))
        if self.block == DEFAULT_BLOCK and not self.z_derivative:
            return ColumnEntries(*(getattr(found, name) for name in names))
        return ColumnEntries(*(_block_entry(self.block, name, self.z_derivative) for name in names))

    def columns(self, entry, rho, offsets, z, zp) -> np.ndarray:
        return entry(self.k_p, self.k_m, rho, offsets, z, zp, self.lam_mult, self.p, self.detour, self.n_threads,
                     self.gx, self.gw)

    def columns_each(self, entry, rho, offsets, z, zp, p) -> np.ndarray:
        return entry(self.k_p, self.k_m, rho, offsets, z, zp, self.lam_mult, p, self.detour, self.n_threads,
                     self.gx, self.gw)

    def errors(self, entry, rho, offsets, z, zp, p):
        """Each column's predicted error at its p (with rho_derivative, the pair
        (errors, derrors)), repeated for each of its members."""
        found = entry(self.k_p, self.k_m, rho, offsets, z, zp, self.lam_mult, p, self.detour, self.gx, self.gw)
        sizes = np.diff(offsets)
        return tuple(np.repeat(e, sizes) for e in found) if isinstance(found, tuple) else np.repeat(found, sizes)

    def plan(self, entry, rho, offsets, z, zp) -> np.ndarray:
        return entry(self.k_p, self.k_m, rho, offsets, z, zp, self.lam_mult, self.rtol, self.detour, self.gx,
                     self.gw)

    def for_batch(self) -> BatchSettings:
        """The batch entry's settings for the members a column rule does not take."""
        return BatchSettings(k_p=self.k_p, k_m=self.k_m, rtol=self.rtol, lam_mult=self.lam_mult, depth=self.depth,
                             detour=self.detour, gx=self.gx, gw=self.gw, rho_derivative=self.rho_derivative,
                             block=self.block, z_derivative=self.z_derivative)

    def check_layout(self, rho, offsets, z, zp) -> None:
        """Everything the entry (with rtol, the plan) checks, judged here at once:
        the layout, the rule, p, the settings, then the members."""
        check_columns(k_p=self.k_p, k_m=self.k_m, rho=rho, offsets=offsets, z=z, zp=zp, lam_mult=self.lam_mult,
                      p=0 if self.rtol is not None else self.p, detour=self.detour, gx=self.gx, gw=self.gw,
                      rtol=self.rtol, block=self.block)

    def check(self) -> None:
        """The settings judged by the entry on no columns (with rtol, by the plan)."""
        if self.p is not None:
            self.columns(self.entries_of(entries()).columns, _NO_TRIPLES, _NO_COLUMNS, _NO_TRIPLES, _NO_TRIPLES)
        else:
            self.plan(self.entries_of(entries()).plan, _NO_TRIPLES, _NO_COLUMNS, _NO_TRIPLES, _NO_TRIPLES)
