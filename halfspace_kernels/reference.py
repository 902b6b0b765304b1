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
product of the principal roots of i(k + lam) and i(k - lam). `six_point_drho`
returns beside the rows their rho-derivatives, -∫ f_c(lam) lam J1(lam rho) dlam.

They are slow (pure NumPy over the nodes of one panel or one column): they are
the oracle the compiled builds are checked against and the fallback when
neither build can be imported.
"""

from __future__ import annotations

import numpy as np

from ._blocks import SOIL_AIR
from ._checks import check_batch, check_columns
from ._messages import NON_FINITE, RESOLUTION_COUNT, TAIL_FAILURE, depth_limit, rounding_floor, work_limit
from ._reference.arguments import COLUMN_SIGNATURE, POINT_SIGNATURE, as_array, as_block, as_real, convert
from ._reference.columns import integrate_columns
from ._reference.fill import fill_layout, scatter_rows
from ._reference.point import (PANEL_LIMIT, DepthLimit, PanelCount, RoundingFloor, WorkLimit, in_far_field,
                               integrate_point)

__all__ = ["six_point", "six_point_errors", "six_point_drho", "six_point_drho_errors", "six_columns",
           "six_columns_each", "column_plan", "six_columns_drho", "six_columns_each_drho", "column_plan_drho",
           "block_batch", "block_batch_errors", "block_batch_drho", "block_batch_drho_errors", "block_columns",
           "block_columns_each", "block_column_plan", "block_columns_drho", "block_columns_each_drho",
           "block_column_plan_drho", "column_errors", "column_errors_drho", "block_column_errors",
           "block_column_errors_drho", "fill_layout", "scatter_rows"]

def _finite_rows(out: np.ndarray) -> np.ndarray:
    """Rows that came out NaN or infinite are an error, not a result."""
    if not np.isfinite(out).all():
        raise RuntimeError(NON_FINITE)
    return out


def _point_rows(args, with_errors: bool, sets: int = 1, block: str = SOIL_AIR):
    """The rows of converted, checked batch arguments of the block, and their
    error estimates (one column per set); a triple short of rtol at the depth
    limit is an error unless estimates are asked for. With sets = 2 a row holds
    the six values, then their six rho-derivatives."""
    k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw = args
    out = np.empty((rho.shape[0], 6 * sets), dtype=np.complex128)
    errors = np.empty((rho.shape[0], sets))
    failed = over_limit = out_of_depth = False
    floored = None  # the first triple that rounding keeps from rtol, and its message
    with np.errstate(all="ignore"):  # non-finite values flow into the rows unreported
        for i in range(rho.shape[0]):
            count = PanelCount(sets=sets)
            try:
                row = integrate_point(k_p, k_m, float(rho[i]), float(z[i]), float(zp[i]), rtol, lam_mult, depth,
                                      detour, gx, gw, count, sets, block)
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
                                                 max(count.relative_errors(row)), in_far_field(k_p, k_m, float(rho[i])))
                    continue
            if row is None:
                failed = True
            else:
                out[i] = row
                errors[i] = count.relative_errors(row)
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


def _batch_args(func: str, values, block: str = SOIL_AIR) -> list:
    args = convert(func, POINT_SIGNATURE, values)
    check_batch(*args, block=block)
    return args


def six_point(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw) -> np.ndarray:
    """The six integrals I_c of each triple (rho[i], z[i], zp[i]), the batch entry's twin.

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of the docstring
    of ``halfspace_kernels.api`` (time convention e^{+iωt}; lengths in any unit,
    wavenumbers in its inverse), each triple integrated with its own adaptive plan.

    Parameters
    ----------
    k_p : float
        Wavenumber of the upper medium, real, 1e-100 <= k_p <= 1e100.
    k_m : complex
        Wavenumber of the lower medium, Re k_m >= 0 >= Im k_m, |k_m| <= 1e100.
    rho, z, zp : array_like of float, shape (n,)
        Horizontal distances (finite, >= 0), observer heights (>= 0), source
        heights (<= 0), with (z - zp) + rho >= 1e-100 and max(k_p, |k_m|) rho and
        max(k_p, |k_m|) (z - zp) at most 1e12.
    rtol : float
        Relative tolerance of every adaptive test (joint over the six), >= 50 eps.
    lam_mult : float
        End of the real-axis stretch in units of max(|k_m|, k_p), > 0.
    depth : int
        Bisection depth limit of a panel, >= 0.
    detour : float
        The detour's lift is detour / rho, clamped to [1e-6, 0.35] 1.1 max(|k_m|, k_p); 0 … 4.
    gx, gw : array_like of float, shape (q,)
        Gauss rule on [-1, 1] of every panel.

    Returns
    -------
    ndarray of complex128, shape (n, 6)
        Row i, column c: I_c of triple i.

    Raises
    ------
    TypeError
        An argument that does not convert (pybind11's words).
    ValueError
        A value the compiled entry refuses, with its message, in its order.
    RuntimeError
        After all triples ran: a tail that did not go quiet inside the panel
        budget, a triple over the work limit or short of rtol at the depth limit,
        one that rounding keeps from rtol, or a row that came out non-finite.
    """
    args = _batch_args("six_point", (k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw))
    return _point_rows(args, with_errors=False)[0]


def six_point_errors(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw):
    """The six integrals I_c of each triple and each row's estimated error.

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of the docstring
    of ``halfspace_kernels.api`` (time convention e^{+iωt}; lengths in any unit,
    wavenumbers in its inverse). The arguments are six_point's: k_p (real), k_m
    (Re k_m >= 0 >= Im k_m), rho, z, zp of shape (n,), rtol, lam_mult, depth,
    detour, and the Gauss rule gx, gw on [-1, 1]; so are the checks.

    Returns
    -------
    rows : ndarray of complex128, shape (n, 6)
        Row i, column c: I_c of triple i.
    errors : ndarray of float64, shape (n,)
        Each row's estimated relative error against its largest component. A
        triple that stops short of rtol at the depth limit, or that rounding keeps
        from rtol, is returned with its estimate above rtol instead of raising.

    Raises
    ------
    TypeError
        An argument that does not convert (pybind11's words).
    ValueError
        A value the compiled entry refuses, with its message, in its order.
    RuntimeError
        A tail that did not go quiet, a triple over the work limit, or a row that
        came out non-finite.
    """
    args = _batch_args("six_point_errors", (k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw))
    rows, errors = _point_rows(args, with_errors=True)
    return rows, errors[:, 0]


def six_point_drho(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw):
    """The six integrals I_c of each triple and their rho-derivatives, the batch
    derivative entry's twin.

    dI_c = ∂I_c/∂rho = −∫_0^∞ f_c(λ) λ J1(λ rho) dλ beside I_c, on the same paths
    and nodes. The arguments and checks are six_point's; every adaptive test is
    made for the values and for the derivatives, each against its own largest
    component, and a tail ray or cut ends when both are quiet. At rho = 0 the
    derivatives are exactly 0 and the values are six_point's, bit for bit.

    Returns
    -------
    rows, drows : ndarray of complex128, shape (n, 6)
        Row i, column c: I_c of triple i, and ∂I_c/∂rho.

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As six_point does, the last for either set.
    """
    args = _batch_args("six_point_drho", (k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw))
    rows = _point_rows(args, with_errors=False, sets=2)[0]
    return rows[:, :6].copy(), rows[:, 6:].copy()


def six_point_drho_errors(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw):
    """The six integrals of each triple, their rho-derivatives and each set's estimated error.

    The arguments and checks are six_point's; the rows are six_point_drho's.

    Returns
    -------
    rows, drows : ndarray of complex128, shape (n, 6)
        Row i, column c: I_c of triple i, and ∂I_c/∂rho.
    errors, derrors : ndarray of float64, shape (n,)
        The estimated relative error of the values against their largest
        component, and of the derivatives against theirs (0 at rho = 0, where
        they are exact). A triple that stops short of rtol at the depth limit,
        or that rounding keeps from rtol, in either set, is returned with its
        estimates instead of raising.

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As six_point_errors does.
    """
    args = _batch_args("six_point_drho_errors", (k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw))
    rows, errors = _point_rows(args, with_errors=True, sets=2)
    return rows[:, :6].copy(), rows[:, 6:].copy(), errors[:, 0].copy(), errors[:, 1].copy()


def _column_args(func: str, values, each: bool = False, block: str = SOIL_AIR) -> list:
    """Converted and checked column arguments of the block, as the compiled column
    entries take them: one p for every column, or with `each` one a column."""
    if not each:
        args = convert(func, COLUMN_SIGNATURE, values)
        check_columns(*args[:9], *args[10:], block=block)
        return args
    p = as_array(func, "p", values[7], np.int32)
    args = convert(func, COLUMN_SIGNATURE, values[:7] + (0,) + values[8:])
    if p.ndim != 1 or args[2].ndim != 1 or p.shape[0] != args[2].shape[0]:
        raise ValueError(RESOLUTION_COUNT)
    args[7] = p
    check_columns(*args[:9], *args[10:], block=block)
    return args


def _column_rows(args, derivatives: bool, block: str = SOIL_AIR):
    """The rows of checked column arguments, and with derivatives their rho-derivatives."""
    k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, _, gx, gw = args
    with np.errstate(all="ignore"):
        out = integrate_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw, derivatives, block)
    if not derivatives:
        return _finite_rows(out)
    return _finite_rows(out[0]), _finite_rows(out[1])


def six_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw) -> np.ndarray:
    """The six integrals I_c of members grouped in columns of one rho, the column entry's twin.

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of the docstring
    of ``halfspace_kernels.api`` (time convention e^{+iωt}; lengths in any unit,
    wavenumbers in its inverse). Column c owns members offsets[c] … offsets[c+1] - 1
    of z and zp, all at rho[c], and one fixed rule of resolution p.

    Parameters
    ----------
    k_p : float
        Wavenumber of the upper medium, real, 1e-100 <= k_p <= 1e100.
    k_m : complex
        Wavenumber of the lower medium, Re k_m >= 0 >= Im k_m, |k_m| <= 1e100.
    rho : array_like of float, shape (m,)
        Each column's horizontal distance, finite and >= 0.
    offsets : array_like of int, shape (m + 1,)
        Non-decreasing, from 0 to n.
    z, zp : array_like of float, shape (n,)
        The members' observer heights (>= 0) and source heights (<= 0).
    lam_mult : float
        End of the real-axis stretch in units of max(|k_m|, k_p), > 0.
    p : int
        Resolution, 0 … 20: every interval of the rule carries 2**p Gauss panels.
    detour : float
        The detour's lift is detour / rho, clamped to [1e-6, 0.35] 1.1 max(|k_m|, k_p); 0 … 4.
    n_threads : int
        Checked as the compiled entry checks it, otherwise ignored: the rows never
        depend on it.
    gx, gw : array_like of float, shape (q,)
        Gauss rule on [-1, 1] of every panel.

    Returns
    -------
    ndarray of complex128, shape (n, 6)
        Row j, column c: I_c of member j, in the members' order.

    Raises
    ------
    TypeError
        An argument that does not convert (pybind11's words).
    ValueError
        A layout or value the compiled entry refuses, with its message, in its order.
    RuntimeError
        A row that came out non-finite.
    """
    args = _column_args("six_columns", (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw))
    return _column_rows(args, derivatives=False)


def six_columns_each(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw) -> np.ndarray:
    """The six integrals I_c of members grouped in columns, each column at its own p.

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of the docstring
    of ``halfspace_kernels.api`` (time convention e^{+iωt}; lengths in any unit,
    wavenumbers in its inverse). The arguments are six_columns' (k_p, k_m, rho of
    shape (m,), offsets of shape (m + 1,), z and zp of shape (n,), lam_mult, detour,
    n_threads, gx, gw) but p, which holds one resolution in 0 … 20 for each column.

    Returns
    -------
    ndarray of complex128, shape (n, 6)
        Row j, column c: I_c of member j, in the members' order.

    Raises
    ------
    TypeError
        An argument that does not convert (pybind11's words).
    ValueError
        A p without one entry per column, or a layout or value the compiled entry
        refuses, with its message, in its order.
    RuntimeError
        A row that came out non-finite.
    """
    args = _column_args("six_columns_each", (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw),
                        each=True)
    return _column_rows(args, derivatives=False)


def column_plan(k_p, k_m, rho, offsets, z, zp, lam_mult, rtol, detour, gx, gw) -> np.ndarray:
    """The resolution each column needs for rtol, as the compiled column plan answers it.

    The arguments are six_columns' (k_p, k_m, rho of shape (m,), offsets of shape
    (m + 1,), z and zp of shape (n,), lam_mult, detour, gx, gw) with rtol in place
    of p and n_threads, checked as the compiled plan checks them.

    Returns
    -------
    ndarray of int32, shape (m,)
        The resolution p of each column's rule, -1 for a column left to the batch
        entry. The NumPy reference has no model of the rule's error: every column
        is -1, and the batch entry meets rtol on its own.

    Raises
    ------
    TypeError
        An argument that does not convert (pybind11's words).
    ValueError
        A layout or value the compiled plan refuses, with its message, in its order.
    """
    return _plan("column_plan", (k_p, k_m, rho, offsets, z, zp, lam_mult, rtol, detour, gx, gw))


def _plan(func: str, values, block: str = SOIL_AIR) -> np.ndarray:
    """The twin's plan of plan arguments (k_p, k_m, rho, offsets, z, zp, lam_mult, rtol,
    detour, gx, gw), checked as the compiled plan checks them: every column -1."""
    k_p, k_m, rho, offsets, z, zp, lam_mult, rtol, detour, gx, gw = values
    k_p, k_m, rho, offsets, z, zp, lam_mult, _, detour, _, gx, gw = convert(
        func, COLUMN_SIGNATURE, (k_p, k_m, rho, offsets, z, zp, lam_mult, 0, detour, 0, gx, gw))
    rtol = as_real(func, "rtol", rtol)
    check_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, 0, detour, gx, gw, rtol, block)
    return np.full(rho.shape[0], -1, dtype=np.int32)


def six_columns_drho(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw):
    """The six integrals I_c of columns and their rho-derivatives, the twin of
    near_interface_six_columns_drho.

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ and dI_c/drho = −∫_0^∞ f_c(λ) λ J1(λ rho) dλ,
    c = 0 … 5, with the six f_c of the docstring of ``halfspace_kernels.api``. The
    arguments and checks are six_columns' (k_p, k_m, rho of shape (m,), offsets of
    shape (m + 1,), z and zp of shape (n,), lam_mult, p, detour, n_threads, gx, gw);
    the derivatives share the rule's nodes, with the weights -λ (path weight) J1 (on
    the tail rays H1, or J1 where the Hankel halves would cancel).

    Returns
    -------
    rows : ndarray of complex128, shape (n, 6)
        Row j, column c: I_c of member j, those of six_columns.
    drows : ndarray of complex128, shape (n, 6)
        Row j, column c: dI_c/drho of member j; exactly 0 for a column at rho = 0.

    Raises
    ------
    TypeError
        An argument that does not convert (pybind11's words).
    ValueError
        A layout or value the compiled entry refuses, with its message, in its order.
    RuntimeError
        A row of either set that came out non-finite.
    """
    args = _column_args("six_columns_drho", (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw))
    return _column_rows(args, derivatives=True)


def six_columns_each_drho(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw):
    """six_columns_drho with a resolution per column: p holds one int32 in 0 … 20 for each column.

    Returns
    -------
    rows, drows : ndarray of complex128, shape (n, 6)
        The integrals I_c and their rho-derivatives of every member, as six_columns_drho.

    Raises
    ------
    TypeError
        An argument that does not convert (pybind11's words).
    ValueError
        A p without one entry per column, or a layout or value the compiled entry
        refuses, with its message, in its order.
    RuntimeError
        A row of either set that came out non-finite.
    """
    args = _column_args("six_columns_each_drho",
                        (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw), each=True)
    return _column_rows(args, derivatives=True)


def column_plan_drho(k_p, k_m, rho, offsets, z, zp, lam_mult, rtol, detour, gx, gw) -> np.ndarray:
    """The resolution each column needs for both sets (values and rho-derivatives) to meet rtol.

    The arguments and checks are column_plan's.

    Returns
    -------
    ndarray of int32, shape (m,)
        Every column -1, as column_plan: the twin has no model of the rule's error,
        and the batch entry's twin meets rtol on its own.

    Raises
    ------
    TypeError
        An argument that does not convert (pybind11's words).
    ValueError
        A layout or value the compiled plan refuses, with its message, in its order.
    """
    return _plan("column_plan_drho", (k_p, k_m, rho, offsets, z, zp, lam_mult, rtol, detour, gx, gw))


def _column_errors(func: str, values, derivatives: bool, block: str = SOIL_AIR):
    """The twin's estimates of error arguments (k_p, k_m, rho, offsets, z, zp, lam_mult,
    p, detour, gx, gw), checked as the compiled entry checks them: the change of each
    column's rows from its p to the next resolution (from p - 1 at the largest), the
    largest over its members, each against its member's largest component."""
    k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw = values
    args = _column_args(func, (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, 0, gx, gw), each=True,
                        block=block)
    p = args[7]
    finer = np.where(p < 20, p + 1, p - 1).astype(np.int32)
    coarse, fine = (_sets(_column_rows(args[:7] + [q] + args[8:], derivatives, block)) for q in (p, finer))
    sizes = np.diff(args[3])
    estimates = []
    for a, b in zip(coarse, fine):
        with np.errstate(all="ignore"):
            scale = np.abs(b).max(axis=1)
            row = np.where(scale > 0, np.abs(a - b).max(axis=1) / np.where(scale > 0, scale, 1.0), 0.0)
        column = np.zeros(len(sizes))
        np.maximum.at(column, np.repeat(np.arange(len(sizes)), sizes), row)
        estimates.append(column)
    return tuple(estimates) if derivatives else estimates[0]


def _sets(rows) -> tuple:
    return rows if isinstance(rows, tuple) else (rows,)


def column_errors(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw) -> np.ndarray:
    """Each column's estimated relative error at its own resolution, the twin of
    near_interface_column_errors.

    The arguments are six_columns_each's without n_threads: p holds one int32 in
    0 … 20 for each column.

    Returns
    -------
    ndarray of float64, shape (m,)
        The twin has no model of the rule's error (its plan is every column -1):
        this is the change of the column's rows from its p to p + 1 (from p - 1
        at p = 20), the largest over its members, each against its member's
        largest component; 0 for an empty column. The compiled entry answers
        with the plan's model instead, an upper bound where this is an estimate.

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As six_columns_each.
    """
    return _column_errors("column_errors", (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw), False)


def column_errors_drho(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw):
    """column_errors for the values and their rho-derivatives, the twin of
    near_interface_column_errors_drho.

    Returns
    -------
    errors, derrors : ndarray of float64, shape (m,)
        As column_errors, each set against its own largest component (derrors 0
        for a column at rho = 0).

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As column_errors.
    """
    return _column_errors("column_errors_drho", (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw), True)


# The blocks' entries: the entries above with the block first. "soil-air" gives
# their rows bit for bit; "soil-soil" and "air-air" the reflected six (see
# _reference.kernel.reflected_factors) at the blocks' effective heights. The block
# is converted first, and its value checked first (_checks).

def _block_batch(func: str, block, values, with_errors: bool, sets: int):
    block = as_block(func, block)
    return _point_rows(_batch_args(func, values, block), with_errors, sets, block)


def _block_columns(func: str, block, values, each: bool, derivatives: bool):
    block = as_block(func, block)
    return _column_rows(_column_args(func, values, each, block), derivatives, block)


def _block_plan(func: str, block, values) -> np.ndarray:
    return _plan(func, values, as_block(func, block))


def block_batch(block, k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw) -> np.ndarray:
    """The six integrals of each triple of a block, the twin of near_interface_block_batch.

    Parameters
    ----------
    block : str
        "soil-air" (z >= 0 >= zp: the transmitted six, six_point's rows), "soil-soil"
        (z <= 0, zp <= 0) or "air-air" (z >= 0, zp >= 0): the reflected six, whose
        integrands depend on rho and z + zp only.
    k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw
        As six_point's, the heights in the block's media; the distance and phase
        tests take the image distance R' = sqrt(rho^2 + (z + zp)^2) and |z + zp|.

    Returns
    -------
    ndarray of complex128, shape (n, 6)
        Row i, column c: the block's I_c of triple i.

    Raises
    ------
    TypeError
        An argument that does not convert (pybind11's words).
    ValueError
        An unknown block, or a value the compiled entry refuses, with its message, in its order.
    RuntimeError
        As six_point.
    """
    values = (k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw)
    return _block_batch("block_batch", block, values, with_errors=False, sets=1)[0]


def block_batch_errors(block, k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw):
    """The six integrals of each triple of a block and each row's estimated error.

    The arguments and checks are block_batch's, the results six_point_errors'.

    Returns
    -------
    rows : ndarray of complex128, shape (n, 6)
    errors : ndarray of float64, shape (n,)

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As block_batch and six_point_errors.
    """
    values = (k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw)
    rows, errors = _block_batch("block_batch_errors", block, values, with_errors=True, sets=1)
    return rows, errors[:, 0]


def block_batch_drho(block, k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw):
    """The six integrals of each triple of a block and their rho-derivatives.

    The arguments and checks are block_batch's, the results six_point_drho's.

    Returns
    -------
    rows, drows : ndarray of complex128, shape (n, 6)

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As block_batch, the last for either set.
    """
    values = (k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw)
    rows = _block_batch("block_batch_drho", block, values, with_errors=False, sets=2)[0]
    return rows[:, :6].copy(), rows[:, 6:].copy()


def block_batch_drho_errors(block, k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw):
    """The six integrals of a block, their rho-derivatives and each set's estimated error.

    The arguments and checks are block_batch's, the results six_point_drho_errors'.

    Returns
    -------
    rows, drows : ndarray of complex128, shape (n, 6)
    errors, derrors : ndarray of float64, shape (n,)

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As block_batch_errors.
    """
    values = (k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw)
    rows, errors = _block_batch("block_batch_drho_errors", block, values, with_errors=True, sets=2)
    return rows[:, :6].copy(), rows[:, 6:].copy(), errors[:, 0].copy(), errors[:, 1].copy()


def block_columns(block, k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw) -> np.ndarray:
    """The six integrals of a block's members grouped in columns of one rho.

    The arguments are six_columns' after the block (see block_batch), the rows
    six_columns'; the members are taken at the block's effective heights.

    Returns
    -------
    ndarray of complex128, shape (n, 6)

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As block_batch and six_columns.
    """
    values = (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw)
    return _block_columns("block_columns", block, values, each=False, derivatives=False)


def block_columns_each(block, k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw):
    """block_columns with a resolution per column (p of shape (m,)).

    Returns
    -------
    ndarray of complex128, shape (n, 6)

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As block_columns and six_columns_each.
    """
    values = (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw)
    return _block_columns("block_columns_each", block, values, each=True, derivatives=False)


def block_column_plan(block, k_p, k_m, rho, offsets, z, zp, lam_mult, rtol, detour, gx, gw) -> np.ndarray:
    """The resolution each column of a block needs for rtol: every column -1, as column_plan.

    Returns
    -------
    ndarray of int32, shape (m,)

    Raises
    ------
    TypeError, ValueError
        As block_batch and column_plan.
    """
    return _block_plan("block_column_plan", block, (k_p, k_m, rho, offsets, z, zp, lam_mult, rtol, detour, gx, gw))


def block_columns_drho(block, k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw):
    """block_columns and the rho-derivatives beside the rows, as six_columns_drho.

    Returns
    -------
    rows, drows : ndarray of complex128, shape (n, 6)

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As block_columns.
    """
    values = (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw)
    return _block_columns("block_columns_drho", block, values, each=False, derivatives=True)


def block_columns_each_drho(block, k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw):
    """block_columns_each and the rho-derivatives beside the rows.

    Returns
    -------
    rows, drows : ndarray of complex128, shape (n, 6)

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As block_columns_each.
    """
    values = (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw)
    return _block_columns("block_columns_each_drho", block, values, each=True, derivatives=True)


def block_column_plan_drho(block, k_p, k_m, rho, offsets, z, zp, lam_mult, rtol, detour, gx, gw) -> np.ndarray:
    """The resolution each column of a block needs for both sets: every column -1.

    Returns
    -------
    ndarray of int32, shape (m,)

    Raises
    ------
    TypeError, ValueError
        As block_column_plan.
    """
    return _block_plan("block_column_plan_drho", block,
                       (k_p, k_m, rho, offsets, z, zp, lam_mult, rtol, detour, gx, gw))


def block_column_errors(block, k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw) -> np.ndarray:
    """Each column's estimated error of a block at its own p, as column_errors.

    Returns
    -------
    ndarray of float64, shape (m,)

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As block_columns_each and column_errors.
    """
    return _column_errors("block_column_errors", (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw),
                          False, as_block("block_column_errors", block))


def block_column_errors_drho(block, k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw):
    """block_column_errors for both sets, as column_errors_drho.

    Returns
    -------
    errors, derrors : ndarray of float64, shape (m,)

    Raises
    ------
    TypeError, ValueError, RuntimeError
        As block_column_errors.
    """
    return _column_errors("block_column_errors_drho", (k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw),
                          True, as_block("block_column_errors_drho", block))
