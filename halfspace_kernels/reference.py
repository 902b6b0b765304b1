"""NumPy/SciPy twins of the compiled entry points.

`six_point` integrates every triple (rho, z, zp) with its own adaptive plan,
`six_columns` integrates columns of members sharing one rho with one fixed rule
per column. Both take the compiled functions' arguments, run the same checks
with the same messages and return the same (n, 6) complex128 array, column c
holding the integral of the c-th spectral factor times J0(lambda rho):

    0: 2 lam E / (g_p + g_m)
    1: 2 lam E / (k_m^2 g_p + k_p^2 g_m)           (= b)
    2: (g_p - g_m) b      3: -g_p (g_p - g_m) b
    4: -g_p g_m b         5: g_m (g_p - g_m) b

with E = exp(g_m zp - g_p z) and g = sqrt(lam^2 - k^2) on the branch of the
product of the principal roots of i(k + lam) and i(k - lam).

They are slow (pure NumPy over the nodes of one panel or one column): they are
the oracle the compiled builds are checked against and the fallback when
neither build can be imported.
"""

from __future__ import annotations

import numpy as np

from ._checks import check_batch, check_columns
from ._messages import NON_FINITE, RESOLUTION_COUNT, TAIL_FAILURE, depth_limit, rounding_floor, work_limit
from ._reference.arguments import COLUMN_SIGNATURE, POINT_SIGNATURE, as_array, as_real, convert
from ._reference.columns import integrate_columns
from ._reference.point import PANEL_LIMIT, DepthLimit, PanelCount, RoundingFloor, WorkLimit, integrate_point

__all__ = ["six_point", "six_point_errors", "six_columns", "six_columns_each", "column_plan"]

def _finite_rows(out: np.ndarray) -> np.ndarray:
    """Rows that came out NaN or infinite are an error, not a result."""
    if not np.isfinite(out).all():
        raise RuntimeError(NON_FINITE)
    return out


def _point_rows(args, with_errors: bool):
    """The rows of converted, checked batch arguments, and their error estimates;
    a triple short of rtol at the depth limit is an error unless estimates are asked for."""
    k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw = args
    out = np.empty((rho.shape[0], 6), dtype=np.complex128)
    errors = np.empty(rho.shape[0])
    failed = over_limit = out_of_depth = False
    floored = None  # the first triple that rounding keeps from rtol, and its message
    with np.errstate(all="ignore"):  # non-finite values flow into the rows unreported
        for i in range(rho.shape[0]):
            count = PanelCount()
            try:
                row = integrate_point(k_p, k_m, float(rho[i]), float(z[i]), float(zp[i]), rtol, lam_mult, depth,
                                      detour, gx, gw, count)
            except WorkLimit:
                over_limit = True
                continue
            except DepthLimit as short:
                if not with_errors:
                    out_of_depth = True
                    continue
                row = short.args[0]
            except RoundingFloor as short:
                row = short.args[0]
                if not with_errors:
                    if floored is None:
                        floored = rounding_floor(i, float(rho[i]), float(z[i]), float(zp[i]), rtol,
                                                 count.relative_error(row))
                    continue
            if row is None:
                failed = True
            else:
                out[i] = row
                errors[i] = count.relative_error(row)
    # The failures in the compiled entry's order: the tail, the work limit, the depth.
    if failed:
        raise RuntimeError(TAIL_FAILURE)
    if over_limit:
        raise RuntimeError(work_limit(PANEL_LIMIT))
    if out_of_depth:
        raise RuntimeError(depth_limit(depth))
    if floored is not None:
        raise RuntimeError(floored)
    return _finite_rows(out), errors


def _batch_args(func: str, values) -> list:
    args = convert(func, POINT_SIGNATURE, values)
    check_batch(*args)
    return args


def six_point(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw) -> np.ndarray:
    """Six integrals of each triple (rho[i], z[i], zp[i]) -> (n, 6) complex128.

    Raises ValueError for bad arguments (among them a medium that is not
    passive and settings outside their range), and RuntimeError when the tail
    of any triple did not go quiet inside the panel budget, when a triple
    needed more panels than the work limit or still failed its test at the
    depth limit (after all triples ran), or when a row came out NaN or infinite.
    """
    args = _batch_args("six_point", (k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw))
    return _point_rows(args, with_errors=False)[0]


def six_point_errors(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw):
    """six_point with each row's estimated relative error -> ((n, 6) complex128, (n,) float64).

    A triple that stops short of rtol at the depth limit is returned with an
    estimate above rtol instead of raising; everything else as six_point.
    """
    args = _batch_args("six_point_errors", (k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw))
    return _point_rows(args, with_errors=True)


def six_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw) -> np.ndarray:
    """Six integrals of members grouped in columns -> (n, 6) complex128.

    Column c owns members offsets[c] .. offsets[c+1] - 1 of z and zp, all at
    rho[c]; rows keep the members' order. `n_threads` is validated and
    otherwise ignored: the result never depends on it. Rows that came out
    NaN or infinite raise RuntimeError.
    """
    k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, _, gx, gw = convert(
        "six_columns", COLUMN_SIGNATURE, (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw)
    )
    check_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw)
    with np.errstate(all="ignore"):
        return _finite_rows(integrate_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw))


def six_columns_each(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw) -> np.ndarray:
    """six_columns with a resolution per column: p holds one integer in 0 .. 20 for each column."""
    p = as_array("six_columns_each", "p", p, np.int32)
    k_p, k_m, rho, offsets, z, zp, lam_mult, _, detour, _, gx, gw = convert(
        "six_columns_each", COLUMN_SIGNATURE, (k_p, k_m, rho, offsets, z, zp, lam_mult, 0, detour, n_threads, gx, gw))
    if p.ndim != 1 or rho.ndim != 1 or p.shape[0] != rho.shape[0]:
        raise ValueError(RESOLUTION_COUNT)
    check_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw)
    with np.errstate(all="ignore"):
        return _finite_rows(integrate_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw))


def column_plan(k_p, k_m, rho, offsets, z, zp, lam_mult, rtol, detour, gx, gw) -> np.ndarray:
    """The resolution each column needs for rtol, as the compiled entry answers it. The
    NumPy reference has no model of the rule's error: every column is left to the batch
    entry (-1), which meets rtol on its own."""
    k_p, k_m, rho, offsets, z, zp, lam_mult, _, detour, _, gx, gw = convert(
        "column_plan", COLUMN_SIGNATURE, (k_p, k_m, rho, offsets, z, zp, lam_mult, 0, detour, 0, gx, gw))
    rtol = as_real("column_plan", "rtol", rtol)
    check_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, 0, detour, gx, gw, rtol)
    return np.full(rho.shape[0], -1, dtype=np.int32)
