"""The public API: NumPy-style arguments in front of the compiled entries.

``six_batch``   unrelated triples of any (broadcast) shape, each integrated adaptively;
``six_columns`` members already grouped in columns of one rho (the entry's layout);
``six_fill``    unordered triples of any shape, deduplicated and grouped into columns
                for one call of the column entry, then put back in the input's order.

Everything after the arrays is keyword-only. Types and shapes are checked here,
with errors that name the argument; values are checked by the entries (the
compiled build the processor runs, or the NumPy reference without one), whose
errors come through unchanged. ``progress=True`` runs a call in chunks of about
a second behind a tqdm bar; the result is bit-identical to one call.
"""

from __future__ import annotations

import math
from functools import lru_cache

import numpy as np

from . import _args
from ._builds import load
from ._fill import column_part, column_stop, fill_layout
from ._progress import run_chunked, whole_rows
from ._reference_args import check_columns, check_triples

__all__ = ["build_name", "gauss_legendre", "six_batch", "six_columns", "six_fill"]

#: Defaults of the optional arguments (the compiled entries themselves have none).
DEFAULT_RTOL = 1e-8
DEFAULT_LAM_MULT = 10.0
DEFAULT_DEPTH = 40
DEFAULT_DETOUR = 0.5
DEFAULT_P = 4
DEFAULT_N_THREADS = 0
DEFAULT_GAUSS_POINTS = 16
DEFAULT_RHO_RTOL = 0.0

_NO_TRIPLES = np.empty(0, dtype=np.float64)
_NO_COLUMNS = np.zeros(1, dtype=np.int64)


@lru_cache(maxsize=8)
def gauss_legendre(points: int = DEFAULT_GAUSS_POINTS) -> tuple[np.ndarray, np.ndarray]:
    """Gauss-Legendre nodes and weights on [-1, 1] (read-only arrays)."""
    gx, gw = np.polynomial.legendre.leggauss(points)
    gx.setflags(write=False)
    gw.setflags(write=False)
    return gx, gw


@lru_cache(maxsize=1)
def _reference_entries():
    from . import reference

    return reference.six_point, reference.six_columns


def entries():
    """(batch, columns): the raw entries of the build load() picks, or the NumPy reference's."""
    module = load()
    if module is None:
        return _reference_entries()
    return module.near_interface_six_batch, module.near_interface_six_columns


def build_name() -> str:
    """'avx2', 'sse2' or 'numpy': what six_batch, six_columns and six_fill run on."""
    module = load()
    if module is None:
        return "numpy"
    return module.__name__.rsplit("_", 1)[-1]


def gauss_rule(gx, gw) -> tuple[np.ndarray, np.ndarray]:
    if gx is None and gw is None:
        return gauss_legendre()
    if gx is None or gw is None:
        raise ValueError("give both gx and gw, or neither")
    return _args.real_array("gx", gx), _args.real_array("gw", gw)


def batch_settings(k_p, k_m, rtol, lam_mult, depth, detour, gx, gw) -> tuple:
    """The batch entry's arguments other than the triples, converted, in its order."""
    gx, gw = gauss_rule(gx, gw)
    return (_args.real_number("k_p", k_p), _args.complex_number("k_m", k_m), _args.real_number("rtol", rtol),
            _args.real_number("lam_mult", lam_mult), _args.int32("depth", depth),
            _args.real_number("detour", detour), gx, gw)


def column_settings(k_p, k_m, lam_mult, p, detour, n_threads, gx, gw) -> tuple:
    """The column entry's arguments other than the layout, converted, in its order."""
    gx, gw = gauss_rule(gx, gw)
    return (_args.real_number("k_p", k_p), _args.complex_number("k_m", k_m),
            _args.real_number("lam_mult", lam_mult), _args.int32("p", p), _args.real_number("detour", detour),
            _args.int32("n_threads", n_threads), gx, gw)


def check_batch_settings(settings: tuple) -> None:
    """Let the entry judge the settings on no triples: it refuses bad values at once."""
    k_p, k_m, rtol, lam_mult, depth, detour, gx, gw = settings
    entries()[0](k_p, k_m, _NO_TRIPLES, _NO_TRIPLES, _NO_TRIPLES, rtol, lam_mult, depth, detour, gx, gw)


def check_column_settings(settings: tuple) -> None:
    k_p, k_m, lam_mult, p, detour, n_threads, gx, gw = settings
    entries()[1](k_p, k_m, _NO_TRIPLES, _NO_COLUMNS, _NO_TRIPLES, _NO_TRIPLES, lam_mult, p, detour, n_threads,
                 gx, gw)


def checked_rho_rtol(rho_rtol) -> float:
    rho_rtol = _args.real_number("rho_rtol", rho_rtol)
    if not (math.isfinite(rho_rtol) and rho_rtol >= 0.0):
        raise ValueError(f"rho_rtol must be finite and >= 0, got {rho_rtol}")
    return rho_rtol


def six_batch(k_p, k_m, rho, z, zp, *, rtol=DEFAULT_RTOL, lam_mult=DEFAULT_LAM_MULT, depth=DEFAULT_DEPTH,
              detour=DEFAULT_DETOUR, gx=None, gw=None, progress=False) -> np.ndarray:
    """The six integrals of unrelated triples -> complex128 of shape broadcast(rho, z, zp).shape + (6,).

    Each triple is integrated adaptively: a lifted detour and the real axis up
    to ``lam_mult`` times max(|k_m|, k_p) (or the e^-60 decay point), then two
    rotated Hankel rays.

    k_p : real, upper wavenumber.   k_m : complex, lower wavenumber (Im k_m <= 0).
    rho, z, zp : scalars or arrays broadcast together (NumPy rules): horizontal
        distance >= 0, observer height z >= 0, source height zp <= 0, with
        (z - zp) + rho > 0. Real only: a complex array is a TypeError.
    rtol : relative tolerance of every adaptive test (joint over the six values).
    lam_mult : end of the real-axis stretch in units of max(|k_m|, k_p).
    depth : bisection depth limit of a panel (an integer).
    detour : lift of the detour is detour / rho (clamped to [1e-6, 0.35] * 1.1 * max(|k_m|, k_p)), 0 .. 4.
    gx, gw : Gauss rule on [-1, 1]; default 16-point Gauss-Legendre.
    progress : compute in chunks of about a second behind a tqdm bar (same result).

    Raises TypeError naming the argument of a wrong type, ValueError for shapes
    that do not broadcast and for values the entry refuses, RuntimeError when a
    tail ray does not converge within its panel budget.
    """
    k_p, k_m, rtol, lam_mult, depth, detour, gx, gw = batch_settings(k_p, k_m, rtol, lam_mult, depth, detour, gx, gw)
    rho, z, zp, shape = _args.broadcast_triples(rho, z, zp)
    batch = entries()[0]
    if not _args.flag("progress", progress):
        rows = batch(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw)
    else:
        check_batch_settings((k_p, k_m, rtol, lam_mult, depth, detour, gx, gw))
        check_triples(rho, z, zp)
        rows = run_chunked(len(rho), lambda a, b: batch(k_p, k_m, rho[a:b], z[a:b], zp[a:b], rtol, lam_mult, depth,
                                                        detour, gx, gw), whole_rows, "six_batch")
    return rows if len(shape) == 1 else rows.reshape(shape + (6,))


def _column_rows(settings: tuple, rho, offsets, z, zp, progress: bool, desc: str) -> np.ndarray:
    k_p, k_m, lam_mult, p, detour, n_threads, gx, gw = settings
    columns = entries()[1]
    if not progress:
        return columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw)
    check_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw)
    return run_chunked(
        len(z),
        lambda a, b: columns(k_p, k_m, *column_part(rho, offsets, z, zp, a, b), lam_mult, p, detour, n_threads,
                             gx, gw),
        lambda start, wanted: column_stop(offsets, start, wanted),
        desc,
    )


def six_columns(k_p, k_m, rho, offsets, z, zp, *, lam_mult=DEFAULT_LAM_MULT, p=DEFAULT_P, detour=DEFAULT_DETOUR,
                n_threads=DEFAULT_N_THREADS, gx=None, gw=None, progress=False) -> np.ndarray:
    """The six integrals of members grouped in columns of one rho -> (n, 6) complex128.

    Column c owns members offsets[c] .. offsets[c+1]-1 of the 1-D arrays z and
    zp, all at rho[c]; every column gets one fixed rule reused by all its
    members. six_fill builds this layout from unordered triples.

    p : resolution, 0..20: every interval of the rule carries 2**p Gauss panels.
    n_threads : thread count; <= 0 takes OpenMP's own count, never raised above it.
    progress : compute in chunks of whole columns behind a tqdm bar (same result).
    Other arguments as for six_batch.
    """
    settings = column_settings(k_p, k_m, lam_mult, p, detour, n_threads, gx, gw)
    rho, offsets = _args.real_array("rho", rho), _args.integer_array("offsets", offsets)
    z, zp = _args.real_array("z", z), _args.real_array("zp", zp)
    return _column_rows(settings, rho, offsets, z, zp, _args.flag("progress", progress), "six_columns")


def six_fill(k_p, k_m, rho, z, zp, *, p=DEFAULT_P, lam_mult=DEFAULT_LAM_MULT, detour=DEFAULT_DETOUR,
             n_threads=DEFAULT_N_THREADS, rho_rtol=DEFAULT_RHO_RTOL, gx=None, gw=None,
             progress=False) -> np.ndarray:
    """A whole fill in one call of the column entry -> shape broadcast(rho, z, zp).shape + (6,).

    The triples (any shapes, broadcast together as in six_batch, any order,
    repeats welcome) are deduplicated and grouped into columns of equal rho;
    the unique ones go to the column entry in one call and the rows come back
    in the input's order and shape.

    rho_rtol : relative tolerance of the grouping: a triple whose rho lies within
        rho_rtol above the smallest rho of its group is computed at that rho.
        The default 0 groups exactly equal values only.
    Other arguments as for six_columns; errors as for six_batch.
    """
    settings = column_settings(k_p, k_m, lam_mult, p, detour, n_threads, gx, gw)
    rho, z, zp, shape = _args.broadcast_triples(rho, z, zp)
    rho_rtol = checked_rho_rtol(rho_rtol)
    progress = _args.flag("progress", progress)
    check_column_settings(settings)
    check_triples(rho, z, zp)
    layout = fill_layout(rho, z, zp, rho_rtol)
    desc = f"six_fill ({len(layout.z)} unique in {len(layout.rho)} columns)"
    rows = _column_rows(settings, layout.rho, layout.offsets, layout.z, layout.zp, progress, desc)
    return rows[layout.inverse].reshape(shape + (6,))
