"""The public API: NumPy-style arguments in front of the compiled entries.

``six_batch``   unrelated triples of any (broadcast) shape, each integrated adaptively;
``six_columns`` members already grouped in columns of one rho (the entry's layout);
``six_fill``    unordered triples of any shape, deduplicated and grouped into columns
                for one call of the column entry, then put back in the input's order.

Everything after the arrays is keyword-only. Types and shapes are checked here,
with errors that name the argument; values are checked by the entries (the
compiled build the processor runs, or the NumPy reference without one), whose
messages come through with the first offending triple added (``_errors``).
``progress=True`` runs a call in chunks of about a second behind a tqdm bar;
the result is bit-identical to one call.
"""

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike

from . import _args
from ._builds import build_name
from ._checks import wavenumber_scale
from ._errors import Triples, flat_triples, located, member_name
from ._gauss import DEFAULT_GAUSS_POINTS, gauss_legendre
from ._paths import FillInfo, batch_rows, fill_rows, layout_rows
# The defaults of the optional arguments (the compiled entries themselves have none).
from ._settings import (DEFAULT_DEPTH, DEFAULT_DETOUR, DEFAULT_LAM_MULT, DEFAULT_N_THREADS, DEFAULT_P,
                        DEFAULT_RHO_RTOL, DEFAULT_RTOL, BatchSettings, ColumnSettings, rho_tolerance)

__all__ = ["FillInfo", "build_name", "gauss_legendre", "six_batch", "six_columns", "six_fill"]


def six_batch(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float = DEFAULT_RTOL,
              lam_mult: float = DEFAULT_LAM_MULT, depth: int = DEFAULT_DEPTH, detour: float = DEFAULT_DETOUR,
              gx: ArrayLike | None = None, gw: ArrayLike | None = None, progress: bool = False,
              return_error: bool = False) -> np.ndarray | tuple[np.ndarray, np.ndarray]:
    """The six integrals of unrelated triples -> complex128 of shape broadcast(rho, z, zp).shape + (6,).

    Each triple is integrated adaptively: a lifted detour and the real axis up
    to ``lam_mult`` times max(|k_m|, k_p) (or the e^-60 decay point), then two
    rotated Hankel rays.

    k_p : real, upper wavenumber.   k_m : complex, lower wavenumber (Im k_m <= 0).
    rho, z, zp : scalars or arrays broadcast together (NumPy rules): horizontal
        distance >= 0 and finite, observer height z >= 0, source height zp <= 0, with
        (z - zp) + rho > 0. Real only: a complex array is a TypeError.
    rtol : relative tolerance of every adaptive test (joint over the six values), >= 50 eps.
    lam_mult : end of the real-axis stretch in units of max(|k_m|, k_p).
    depth : bisection depth limit of a panel (an integer).
    detour : lift of the detour is detour / rho (clamped to [1e-6, 0.35] * 1.1 * max(|k_m|, k_p)), 0 .. 4.
    gx, gw : Gauss rule on [-1, 1]; default 16-point Gauss-Legendre.
    progress : compute in chunks of about a second behind a tqdm bar (same result).
    return_error : also return each row's estimated relative error (shape
        broadcast(rho, z, zp).shape, float64), against the row's largest component,
        from the triple's own panels: their accept tests, the rounding of their sums
        and the tail's last panels. A triple that stops short of rtol at the depth
        limit is then returned with its estimate above rtol instead of raising.

    Raises TypeError naming the argument of a wrong type, ValueError for shapes
    that do not broadcast and for values the entry refuses (naming the first
    offending triple), RuntimeError when a triple does not converge.
    """
    settings = BatchSettings.convert(k_p, k_m, rtol, lam_mult, depth, detour, gx, gw)
    rho, z, zp, shape = _args.broadcast_triples(rho, z, zp)
    progress, return_error = _args.flag("progress", progress), _args.flag("return_error", return_error)
    scale = wavenumber_scale(settings.k_p, settings.k_m)
    with located(k_m=settings.k_m, triples=lambda: flat_triples(rho, z, zp, shape, scale)):
        out = batch_rows(settings, rho, z, zp, progress, return_error)
    if not return_error:
        return out if len(shape) == 1 else out.reshape(shape + (6,))
    rows, errors = out
    return rows.reshape(shape + (6,)), errors.reshape(shape)


def six_columns(k_p: float, k_m: complex, rho: ArrayLike, offsets: ArrayLike, z: ArrayLike, zp: ArrayLike, *,
                rtol: float | None = None, p: int | None = None, lam_mult: float = DEFAULT_LAM_MULT,
                detour: float = DEFAULT_DETOUR, n_threads: int = DEFAULT_N_THREADS, gx: ArrayLike | None = None,
                gw: ArrayLike | None = None, progress: bool = False,
                return_info: bool = False) -> np.ndarray | tuple[np.ndarray, FillInfo]:
    """The six integrals of members grouped in columns of one rho -> (n, 6) complex128.

    Column c owns members offsets[c] .. offsets[c+1]-1 of the 1-D arrays z and
    zp, all at rho[c]; every column gets one fixed rule reused by all its
    members. six_fill builds this layout from unordered triples.

    rtol : relative tolerance (default DEFAULT_RTOL): each column's rule gets the
        smallest resolution p that a model of its error predicts to meet rtol; a
        column whose rule would cost more than integrating its members one by one,
        or could not meet rtol, is integrated by the batch entry at rtol.
    p : a fixed resolution for every column instead, 0..20: every interval of the
        rule carries 2**p Gauss panels. Giving both rtol and p is a TypeError.
    n_threads : thread count; <= 0 takes OpenMP's own count, never raised above it.
    progress : compute in chunks of whole columns behind a tqdm bar (same result).
    return_info : also return a FillInfo: how many triples took each path, the
        resolutions used, the time of each path, and each row's resolution (p, -1
        for the batch entry).
    Other arguments as for six_batch.
    """
    settings = ColumnSettings.convert(k_p, k_m, rtol, lam_mult, p, detour, n_threads, gx, gw)
    rho, offsets = _args.real_array("rho", rho), _args.integer_array("offsets", offsets)
    z, zp = _args.real_array("z", z), _args.real_array("zp", zp)
    progress, return_info = _args.flag("progress", progress), _args.flag("return_info", return_info)

    def members() -> Triples:
        return Triples(np.repeat(rho, np.diff(offsets)), z, zp, member_name(offsets),
                       wavenumber_scale(settings.k_p, settings.k_m))

    with located(k_m=settings.k_m, p=settings.p, triples=members):
        rows, info = layout_rows(settings, rho, offsets, z, zp, progress, "six_columns")
    return (rows, info) if return_info else rows


def six_fill(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float | None = None,
             p: int | None = None, lam_mult: float = DEFAULT_LAM_MULT, detour: float = DEFAULT_DETOUR,
             n_threads: int = DEFAULT_N_THREADS, rho_rtol: float = DEFAULT_RHO_RTOL, gx: ArrayLike | None = None,
             gw: ArrayLike | None = None, progress: bool = False,
             return_info: bool = False) -> np.ndarray | tuple[np.ndarray, FillInfo]:
    """A whole fill -> shape broadcast(rho, z, zp).shape + (6,).

    The triples (any shapes, broadcast together as in six_batch, any order,
    repeats welcome) are deduplicated and grouped into columns of equal rho;
    each column goes the cheapest way that meets rtol (a column rule of the
    smallest resolution that does, or the batch entry), and the rows come back
    in the input's order and shape.

    rtol, p : as for six_columns (rtol defaults to DEFAULT_RTOL; p fixes every rule).
    rho_rtol : relative tolerance of the grouping: a triple whose rho lies within
        rho_rtol above the smallest rho of its group is computed at that rho.
        The default, eight ulps (1.8e-15), merges rho values that differ by the
        rounding of the coordinates they come from; 0 groups exactly equal values only.
        Capped per group at rtol / 10 / (1 + k rho (1 + rho_rtol)), k = max(k_p, |k_m|),
        so that no row moves beyond rtol (DEFAULT_RTOL's with an explicit p).
    return_info : also return a FillInfo (triples asked for, unique, columns, per path).
    Other arguments as for six_columns; errors as for six_batch.
    """
    settings = ColumnSettings.convert(k_p, k_m, rtol, lam_mult, p, detour, n_threads, gx, gw)
    rho, z, zp, shape = _args.broadcast_triples(rho, z, zp)
    rho_rtol = rho_tolerance(rho_rtol)
    progress, return_info = _args.flag("progress", progress), _args.flag("return_info", return_info)
    scale = wavenumber_scale(settings.k_p, settings.k_m)
    with located(k_m=settings.k_m, p=settings.p, triples=lambda: flat_triples(rho, z, zp, shape, scale)):
        layout, rows, info = fill_rows(settings, rho_rtol, rho, z, zp, progress)
    values = rows[layout.inverse].reshape(shape + (6,))
    if not return_info:
        return values
    return values, info._replace(triples=len(rho), p=info.p[layout.inverse].reshape(shape))
