"""The public functions: six Sommerfeld-type integrals of two half-spaces.

A source at height zp <= 0 in the lower half-space (wavenumber k_m, lossy:
Im k_m <= 0) and an observer at height z >= 0 in the upper one (real wavenumber
k_p), a horizontal distance rho apart. Every function here returns, for each
such triple (rho, z, zp), the six integrals

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ,   c = 0 … 5,

of **the six f_c**:

    f_0 = 2λE / (γ_p + γ_m)        f_3 = −γ_p (γ_p − γ_m) b
    f_1 = b                        f_4 = −γ_p γ_m b
    f_2 = (γ_p − γ_m) b            f_5 = γ_m (γ_p − γ_m) b

with E = exp(γ_m zp − γ_p z), b = 2λE / (k_m² γ_p + k_p² γ_m) and γ = √(λ² − k²)
(k = k_p for γ_p, k_m for γ_m) on the branch of the product of the principal
roots of i(k + λ) and i(k − λ): positive for real λ > k, +i√(k² − λ²) for
0 <= λ < k.

Conventions. Time goes as e^{+iωt}: an outgoing wave is e^{−ikR} and a lossy
medium has Im k < 0. In one medium (k_m = k_p = k) I_0 = e^{−ikR}/R with
R = √(rho² + (z − zp)²), I_1 = I_0 / k² and I_2 = I_3 = I_5 = 0.

Units. Lengths (rho, z, zp) in any one unit, wavenumbers in its inverse; then
I_0 … I_5 have the dimensions length^-1, length, 1, length^-1, length^-1, length^-1.

Blocks (keyword ``block``). The six above are the transmitted set, block
"soil-air" (the default). Blocks "soil-soil" (z <= 0, zp <= 0) and "air-air"
(z >= 0, zp >= 0) hold the reflected parts of the Hertz potentials of both
points in one medium, with E_r = exp(γ_m (z + zp)) or exp(−γ_p (z + zp)) and
D = k_m² γ_p + k_p² γ_m:

    c  soil-soil                        air-air
    0  (λ/γ_m) R_H E_r                  (λ/γ_p) R'_H E_r          HED Π_x
    1  (λ/γ_m) R_V E_r                  (λ/γ_p) R'_V E_r          VED Π_z
    2  2λ(γ_p − γ_m)/D E_r              2λ(γ_p − γ_m)/D E_r       HED Π_z (before ∂/∂x)
    3 … 5   γ_m × f_0 … f_2             −γ_p × f_0 … f_2          ∂/∂z of 0 … 2

R_H = (γ_m − γ_p)/(γ_m + γ_p) = −R'_H, R_V = (k_p² γ_m − k_m² γ_p)/D = −R'_V.
In one medium every slot is 0. docs/api.md has the physics.

``six_batch``   unrelated triples of any (broadcast) shape, each integrated adaptively;
``six_columns`` members already grouped in columns of one rho (the entry's layout);
``six_fill``    unordered triples of any shape, deduplicated and grouped into columns
                for one call of the column entry, then put back in the input's order.

A result's last axis is c: ``rows[..., c]`` is I_c, complex128. Everything after
the arrays is keyword-only. Types and shapes are checked here, with errors that
name the argument; values are checked by the entries (the compiled build the
processor runs, or the NumPy reference without one), whose messages come
through with the first offending triple added. ``progress=True`` runs a call in
chunks of about a second behind a tqdm bar; the result is bit-identical to one
call.
"""

from __future__ import annotations

from typing import Literal, overload

import numpy as np
from numpy.typing import ArrayLike

from . import _args
from ._builds import build_name
from ._checks import wavenumber_scale
from ._errors import Triples, flat_triples, located, member_name
from ._gauss import DEFAULT_GAUSS_POINTS, gauss_legendre
from ._fill import own_layout
from ._fill_auto import fill_by_path
from ._paths import FillInfo, batch_rows, layout_rows
# The defaults of the optional arguments (the compiled entries themselves have none).
from ._settings import (DEFAULT_BLOCK, DEFAULT_DEPTH, DEFAULT_DETOUR, DEFAULT_LAM_MULT, DEFAULT_N_THREADS, DEFAULT_P,
                        DEFAULT_PATH, DEFAULT_RHO_RTOL, DEFAULT_RTOL, BatchSettings, ColumnSettings, fill_path,
                        rho_tolerance)

__all__ = ["FillInfo", "build_name", "gauss_legendre", "six_batch", "six_columns", "six_fill", "DEFAULT_BLOCK",
           "DEFAULT_DEPTH", "DEFAULT_DETOUR", "DEFAULT_GAUSS_POINTS", "DEFAULT_LAM_MULT", "DEFAULT_N_THREADS", "DEFAULT_P",
           "DEFAULT_PATH", "DEFAULT_RHO_RTOL", "DEFAULT_RTOL"]


@overload
def six_batch(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float = ...,
              lam_mult: float = ..., depth: int = ..., detour: float = ..., gx: ArrayLike | None = ...,
              gw: ArrayLike | None = ..., progress: bool = ..., return_error: Literal[False] = ...,
              rho_derivative: Literal[False] = ..., block: str = ..., z_derivative: bool | int = ...) -> np.ndarray: ...
@overload
def six_batch(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float = ...,
              lam_mult: float = ..., depth: int = ..., detour: float = ..., gx: ArrayLike | None = ...,
              gw: ArrayLike | None = ..., progress: bool = ..., return_error: Literal[True],
              rho_derivative: Literal[False] = ..., block: str = ..., z_derivative: bool | int = ...) -> tuple[np.ndarray, np.ndarray]: ...
@overload
def six_batch(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float = ...,
              lam_mult: float = ..., depth: int = ..., detour: float = ..., gx: ArrayLike | None = ...,
              gw: ArrayLike | None = ..., progress: bool = ..., return_error: Literal[False] = ...,
              rho_derivative: Literal[True], block: str = ..., z_derivative: bool | int = ...) -> tuple[np.ndarray, np.ndarray]: ...
@overload
def six_batch(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float = ...,
              lam_mult: float = ..., depth: int = ..., detour: float = ..., gx: ArrayLike | None = ...,
              gw: ArrayLike | None = ..., progress: bool = ..., return_error: Literal[True],
              rho_derivative: Literal[True], block: str = ..., z_derivative: bool | int = ...) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]: ...
@overload
def six_batch(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float = ...,
              lam_mult: float = ..., depth: int = ..., detour: float = ..., gx: ArrayLike | None = ...,
              gw: ArrayLike | None = ..., progress: bool = ..., return_error: bool = ...,
              rho_derivative: bool = ..., block: str = ..., z_derivative: bool | int = ...) -> np.ndarray | tuple[np.ndarray, ...]: ...


def six_batch(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float = DEFAULT_RTOL,
              lam_mult: float = DEFAULT_LAM_MULT, depth: int = DEFAULT_DEPTH, detour: float = DEFAULT_DETOUR,
              gx: ArrayLike | None = None, gw: ArrayLike | None = None, progress: bool = False,
              return_error: bool = False, rho_derivative: bool = False,
              block: str = DEFAULT_BLOCK, z_derivative: bool | int = False) -> np.ndarray | tuple[np.ndarray, ...]:
    """The six integrals I_c of unrelated triples, each integrated adaptively.

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of this module's
    docstring (``halfspace_kernels.api``); time convention e^{+iωt}; lengths in any
    unit, wavenumbers in its inverse. Each triple is integrated along a lifted
    detour and the real axis up to lam_mult max(|k_m|, k_p) (or the e^-60 decay
    point), then along two rotated Hankel rays; far from the source (k rho >= 500,
    k the larger wavenumber, with k_p z^2 and |k_m| zp^2 at most 16 rho) down the
    branch cuts from k_p and k_m instead, where the real-axis sum would cancel.
    With rho_derivative the same pass gives ∂I_c/∂rho = −∫_0^∞ f_c(λ) λ J1(λ rho) dλ
    too, from the same nodes and panels.

    Parameters
    ----------
    k_p : float
        Wavenumber of the upper medium, real, 1e-100 <= k_p <= 1e100.
    k_m : complex
        Wavenumber of the lower medium, Re k_m >= 0 >= Im k_m, |k_m| <= 1e100.
    rho, z, zp : array_like of float
        Horizontal distance (finite, >= 0), observer height (>= 0) and source height
        (<= 0), broadcast together (NumPy rules), with (z - zp) + rho >= 1e-100 and
        max(k_p, |k_m|) rho and max(k_p, |k_m|) (z - zp) at most 1e12. Real only.
    rtol : float
        Relative tolerance of every adaptive test (joint over the six), >= 50 eps.
    lam_mult : float
        End of the real-axis stretch in units of max(|k_m|, k_p), > 0.
    depth : int
        Bisection depth limit of a panel, >= 0.
    detour : float
        The detour's lift is detour / rho, clamped to [1e-6, 0.35] 1.1 max(|k_m|, k_p); 0 … 4.
    gx, gw : array_like of float, optional
        Gauss rule on [-1, 1] of every panel; default ``gauss_legendre()`` (16 points).
    progress : bool
        Compute in chunks of about a second behind a tqdm bar (the same bits).
    return_error : bool
        Also return each row's estimated error; a triple that stops short of rtol
        at the depth limit is then returned with its estimate instead of raising.
    rho_derivative : bool
        Also return the rho-derivatives of the rows. Every adaptive test then
        holds the values and the derivatives each to rtol of their own largest
        component, and a triple fails when either set does. At rho = 0 the
        derivatives are exactly 0 and the rows are those of a call without them.
    block : {"soil-air", "soil-soil", "air-air"}
        Which six integrals (the table in this module's docstring): the
        transmitted set (default; exactly the call without it), or the
        reflected parts with both points in the soil (z <= 0, zp <= 0) or in
        the air (z >= 0, zp >= 0), which depend on (rho, z + zp) only; their
        checks take the image distance R' = sqrt(rho² + (z + zp)²) and the gap
        |z + zp| in place of R and z - zp.
    z_derivative : {False, True, 2}
        True (or 1): return ∂I_c/∂z (z the observer's height) in place of I_c,
        computed from the integrands' z-derivatives (the six f_c times −γ_p, or
        +γ_m for "soil-soil") on the same plan; with rho_derivative the pair is
        (∂I/∂z, ∂²I/∂ρ∂z). 2: the second derivatives ∂²I_c/∂z² (the f_c times
        γ_p², or γ_m²), with rho_derivative (∂²I/∂z², ∂³I/∂ρ∂z²). Errors and
        tolerances are then those of the derivatives, against their row's own
        largest component. False or 0: the six themselves.

    Returns
    -------
    rows : ndarray of complex128, shape broadcast(rho, z, zp).shape + (6,)
        ``rows[..., c]`` is I_c of the triple.
    drows : ndarray of complex128, the shape of rows
        With rho_derivative only: ``drows[..., c]`` is ∂I_c/∂rho of the triple.
    errors : ndarray of float64, shape broadcast(rho, z, zp).shape
        With return_error only: each row's estimated relative error against its
        largest component, from the triple's own panels (their accept tests, the
        rounding of their sums and the tail's last panels).
    derrors : ndarray of float64, the shape of errors
        With return_error and rho_derivative: the same for the derivatives,
        against their own largest component (0 at rho = 0).

    The results come in this order: ``rows``, then ``drows`` (rho_derivative),
    then ``errors`` and ``derrors`` (return_error); a lone ``rows`` is returned
    as the array itself.

    Raises
    ------
    TypeError
        An argument of a wrong type (named), a complex rho, z or zp.
    ValueError
        Shapes that do not broadcast; a value the entry refuses, with the first
        offending triple named in the input's index form.
    RuntimeError
        A triple that does not converge (the message says how); far from the
        source, a triple whose phases double precision resolves short of rtol
        (named, with the accuracy it can have; return_error returns it instead);
        or a row that comes out non-finite.
    MemoryError
        Triples whose coordinates and rows need more than the machine's memory.
    """
    settings = BatchSettings.convert(k_p, k_m, rtol, lam_mult, depth, detour, gx, gw, rho_derivative, block,
                                      z_derivative)
    rho, z, zp, shape = _args.broadcast_triples(rho, z, zp)
    progress, return_error = _args.flag("progress", progress), _args.flag("return_error", return_error)
    scale = wavenumber_scale(settings.k_p, settings.k_m)
    with located(k_m=settings.k_m, triples=lambda: flat_triples(rho, z, zp, shape, scale, settings.block)):
        out = batch_rows(settings, rho, z, zp, progress, return_error)
    if not isinstance(out, tuple):
        return out if len(shape) == 1 else out.reshape(shape + (6,))
    # np.ndarray (and derivatives) keep their last axis of six, the estimates have none.
    return tuple(part.reshape(shape + part.shape[1:]) for part in out)


@overload
def six_columns(k_p: float, k_m: complex, rho: ArrayLike, offsets: ArrayLike, z: ArrayLike, zp: ArrayLike, *,
                rtol: float | None = ..., p: int | None = ..., lam_mult: float = ..., detour: float = ...,
                n_threads: int = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
                return_info: Literal[False] = ..., rho_derivative: Literal[False] = ..., block: str = ..., z_derivative: bool | int = ...,
                return_error: Literal[False] = ...) -> np.ndarray: ...
@overload
def six_columns(k_p: float, k_m: complex, rho: ArrayLike, offsets: ArrayLike, z: ArrayLike, zp: ArrayLike, *,
                rtol: float | None = ..., p: int | None = ..., lam_mult: float = ..., detour: float = ...,
                n_threads: int = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
                return_info: Literal[False] = ..., rho_derivative: Literal[False] = ..., block: str = ..., z_derivative: bool | int = ...,
                return_error: Literal[True]) -> tuple[np.ndarray, np.ndarray]: ...
@overload
def six_columns(k_p: float, k_m: complex, rho: ArrayLike, offsets: ArrayLike, z: ArrayLike, zp: ArrayLike, *,
                rtol: float | None = ..., p: int | None = ..., lam_mult: float = ..., detour: float = ...,
                n_threads: int = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
                return_info: Literal[False] = ..., rho_derivative: Literal[True], block: str = ..., z_derivative: bool | int = ...,
                return_error: Literal[False] = ...) -> tuple[np.ndarray, np.ndarray]: ...
@overload
def six_columns(k_p: float, k_m: complex, rho: ArrayLike, offsets: ArrayLike, z: ArrayLike, zp: ArrayLike, *,
                rtol: float | None = ..., p: int | None = ..., lam_mult: float = ..., detour: float = ...,
                n_threads: int = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
                return_info: Literal[False] = ..., rho_derivative: Literal[True], block: str = ..., z_derivative: bool | int = ...,
                return_error: Literal[True]) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]: ...
@overload
def six_columns(k_p: float, k_m: complex, rho: ArrayLike, offsets: ArrayLike, z: ArrayLike, zp: ArrayLike, *,
                rtol: float | None = ..., p: int | None = ..., lam_mult: float = ..., detour: float = ...,
                n_threads: int = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
                return_info: Literal[True], rho_derivative: Literal[False] = ..., block: str = ..., z_derivative: bool | int = ...,
                return_error: Literal[False] = ...) -> tuple[np.ndarray, FillInfo]: ...
@overload
def six_columns(k_p: float, k_m: complex, rho: ArrayLike, offsets: ArrayLike, z: ArrayLike, zp: ArrayLike, *,
                rtol: float | None = ..., p: int | None = ..., lam_mult: float = ..., detour: float = ...,
                n_threads: int = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
                return_info: Literal[True], rho_derivative: Literal[False] = ..., block: str = ..., z_derivative: bool | int = ...,
                return_error: Literal[True]) -> tuple[np.ndarray, np.ndarray, FillInfo]: ...
@overload
def six_columns(k_p: float, k_m: complex, rho: ArrayLike, offsets: ArrayLike, z: ArrayLike, zp: ArrayLike, *,
                rtol: float | None = ..., p: int | None = ..., lam_mult: float = ..., detour: float = ...,
                n_threads: int = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
                return_info: Literal[True], rho_derivative: Literal[True], block: str = ..., z_derivative: bool | int = ...,
                return_error: Literal[False] = ...) -> tuple[np.ndarray, np.ndarray, FillInfo]: ...
@overload
def six_columns(k_p: float, k_m: complex, rho: ArrayLike, offsets: ArrayLike, z: ArrayLike, zp: ArrayLike, *,
                rtol: float | None = ..., p: int | None = ..., lam_mult: float = ..., detour: float = ...,
                n_threads: int = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
                return_info: Literal[True], rho_derivative: Literal[True], block: str = ..., z_derivative: bool | int = ...,
                return_error: Literal[True]) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, FillInfo]: ...
@overload
def six_columns(k_p: float, k_m: complex, rho: ArrayLike, offsets: ArrayLike, z: ArrayLike, zp: ArrayLike, *,
                rtol: float | None = ..., p: int | None = ..., lam_mult: float = ..., detour: float = ...,
                n_threads: int = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
                return_info: bool = ..., rho_derivative: bool = ..., block: str = ..., z_derivative: bool | int = ...,
                return_error: bool = ...) -> np.ndarray | tuple: ...


def six_columns(k_p: float, k_m: complex, rho: ArrayLike, offsets: ArrayLike, z: ArrayLike, zp: ArrayLike, *,
                rtol: float | None = None, p: int | None = None, lam_mult: float = DEFAULT_LAM_MULT,
                detour: float = DEFAULT_DETOUR, n_threads: int = DEFAULT_N_THREADS, gx: ArrayLike | None = None,
                gw: ArrayLike | None = None, progress: bool = False, return_info: bool = False,
                rho_derivative: bool = False, block: str = DEFAULT_BLOCK, z_derivative: bool | int = False,
                return_error: bool = False) -> np.ndarray | tuple:
    """The six integrals I_c of members grouped in columns of one rho.

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of this module's
    docstring (``halfspace_kernels.api``); time convention e^{+iωt}; lengths in any
    unit, wavenumbers in its inverse. Column c owns members offsets[c] …
    offsets[c+1] - 1 of z and zp, all at rho[c]; each column gets one fixed rule,
    reused by all its members. ``six_fill`` builds this layout from unordered triples.

    Parameters
    ----------
    k_p : float
        Wavenumber of the upper medium, real, 1e-100 <= k_p <= 1e100.
    k_m : complex
        Wavenumber of the lower medium, Re k_m >= 0 >= Im k_m, |k_m| <= 1e100.
    rho : array_like of float, shape (m,)
        Each column's horizontal distance, finite and >= 0.
    offsets : array_like of int, shape (m + 1,)
        Non-decreasing, from 0 to n: where each column's members start.
    z, zp : array_like of float, shape (n,)
        Observer heights (>= 0) and source heights (<= 0) of the members, with
        (z - zp) + rho >= 1e-100 and max(k_p, |k_m|) rho and max(k_p, |k_m|) (z - zp)
        at most 1e12. Real only.
    rtol : float, optional
        Relative tolerance (default 1e-8): each column's rule gets the smallest
        resolution that a model of its error predicts to meet rtol; a column whose
        rule would cost more than integrating its members one by one, or could not
        meet rtol, goes to the batch entry at rtol (>= 50 eps).
    p : int, optional
        A fixed resolution for every column instead, 0 … 20: every interval of the
        rule carries 2**p Gauss panels. Not together with rtol.
    lam_mult : float
        End of the real-axis stretch in units of max(|k_m|, k_p), > 0.
    detour : float
        The detour's lift is detour / rho, clamped to [1e-6, 0.35] 1.1 max(|k_m|, k_p); 0 … 4.
    n_threads : int
        Threads; <= 0 takes OpenMP's own count, and none is raised above it.
    gx, gw : array_like of float, optional
        Gauss rule on [-1, 1] of every panel; default ``gauss_legendre()`` (16 points).
    progress : bool
        Compute in chunks of whole columns behind a tqdm bar (the same bits).
    return_info : bool
        Also return a FillInfo.
    rho_derivative : bool
        Also return dI_c/drho = −∫_0^∞ f_c(λ) λ J1(λ rho) dλ of every member, from
        the same rule (a second weight per node) and the same exponentials. With
        rtol, the plan picks each column's p for both sets, each within rtol of its
        own largest component. The rows are those of a call without derivatives,
        bit for bit, wherever the same rule serves (always at a fixed p).
    block : {"soil-air", "soil-soil", "air-air"}
        Which six integrals (the table in this module's docstring): the
        transmitted set (default; exactly the call without it), or the
        reflected parts with both points in the soil (z <= 0, zp <= 0) or in
        the air (z >= 0, zp >= 0), which depend on (rho, z + zp) only; their
        checks take the image distance R' = sqrt(rho² + (z + zp)²) and the gap
        |z + zp| in place of R and z - zp.
    z_derivative : {False, True, 2}
        As six_batch's: ∂I_c/∂z (True) or ∂²I_c/∂z² (2) in place of I_c (with
        rho_derivative, their ρ-derivatives in place of ∂I_c/∂rho), to rtol of
        their own rows.
    return_error : bool
        Also return each row's estimated relative error against its largest
        component (and with rho_derivative the derivatives', against theirs):
        a member on a column rule gets its rule's error model at the column's
        p for the column's gaps (the model the plan picks p by), a member on
        the batch path the batch entry's own estimate, as ``six_batch`` gives
        it; such a member that stops short of rtol at the depth limit is then
        returned with its estimate instead of raising.

    Returns
    -------
    rows : ndarray of complex128, shape (n, 6)
        ``rows[j, c]`` is I_c of member j, in the members' order.
    drows : ndarray of complex128, shape (n, 6)
        With rho_derivative only: ``drows[j, c]`` is dI_c/drho of member j; exactly
        0 for a column at rho = 0.
    errors : ndarray of float64, shape (n,)
        With return_error only: each member's estimated relative error.
    derrors : ndarray of float64, shape (n,)
        With return_error and rho_derivative: the same for the derivatives
        (0 at rho = 0).
    info : FillInfo
        With return_info only: how many members took each path, the resolutions
        used, the seconds of each path, and each row's resolution p (-1: batch entry).

    The results come in this order: ``rows``, ``drows`` (rho_derivative),
    ``errors`` and ``derrors`` (return_error), then ``info`` (return_info); a
    lone ``rows`` is returned as the array itself.

    Raises
    ------
    TypeError
        An argument of a wrong type (named), a complex array, rtol and p together.
    ValueError
        A layout or value the entry refuses, with the first offending member named.
    RuntimeError
        A member on the batch path that does not converge (at the depth limit:
        return_error returns it instead), or a row that comes out non-finite.
    """
    settings = ColumnSettings.convert(k_p, k_m, rtol, lam_mult, p, detour, n_threads, gx, gw, rho_derivative, block,
                                      z_derivative)
    rho, offsets = _args.real_array("rho", rho), _args.integer_array("offsets", offsets)
    z, zp = _args.real_array("z", z), _args.real_array("zp", zp)
    progress, return_info = _args.flag("progress", progress), _args.flag("return_info", return_info)
    return_error = _args.flag("return_error", return_error)

    def members() -> Triples:
        return Triples(np.repeat(rho, np.diff(offsets)), z, zp, member_name(offsets),
                       wavenumber_scale(settings.k_p, settings.k_m), settings.block)

    with located(k_m=settings.k_m, p=settings.p, triples=members):
        rows, info = layout_rows(settings, own_layout(rho, offsets, z, zp), progress, "six_columns", return_error)
    return _with_info(rows if isinstance(rows, tuple) else (rows,), info, return_info)


def _with_info(sets: tuple, info: FillInfo, return_info: bool):
    """A call's result: its rows (and drows) alone, or followed by the info."""
    if return_info:
        return sets + (info,)
    return sets if len(sets) > 1 else sets[0]


@overload
def six_fill(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float | None = ...,
             p: int | None = ..., lam_mult: float = ..., detour: float = ..., n_threads: int = ...,
             rho_rtol: float = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
             path: str = ...,
             return_info: Literal[False] = ..., rho_derivative: Literal[False] = ..., block: str = ..., z_derivative: bool | int = ...,
             return_error: Literal[False] = ...) -> np.ndarray: ...
@overload
def six_fill(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float | None = ...,
             p: int | None = ..., lam_mult: float = ..., detour: float = ..., n_threads: int = ...,
             rho_rtol: float = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
             path: str = ...,
             return_info: Literal[False] = ..., rho_derivative: Literal[False] = ..., block: str = ..., z_derivative: bool | int = ...,
             return_error: Literal[True]) -> tuple[np.ndarray, np.ndarray]: ...
@overload
def six_fill(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float | None = ...,
             p: int | None = ..., lam_mult: float = ..., detour: float = ..., n_threads: int = ...,
             rho_rtol: float = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
             path: str = ...,
             return_info: Literal[False] = ..., rho_derivative: Literal[True], block: str = ..., z_derivative: bool | int = ...,
             return_error: Literal[False] = ...) -> tuple[np.ndarray, np.ndarray]: ...
@overload
def six_fill(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float | None = ...,
             p: int | None = ..., lam_mult: float = ..., detour: float = ..., n_threads: int = ...,
             rho_rtol: float = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
             path: str = ...,
             return_info: Literal[False] = ..., rho_derivative: Literal[True], block: str = ..., z_derivative: bool | int = ...,
             return_error: Literal[True]) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]: ...
@overload
def six_fill(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float | None = ...,
             p: int | None = ..., lam_mult: float = ..., detour: float = ..., n_threads: int = ...,
             rho_rtol: float = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
             path: str = ...,
             return_info: Literal[True], rho_derivative: Literal[False] = ..., block: str = ..., z_derivative: bool | int = ...,
             return_error: Literal[False] = ...) -> tuple[np.ndarray, FillInfo]: ...
@overload
def six_fill(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float | None = ...,
             p: int | None = ..., lam_mult: float = ..., detour: float = ..., n_threads: int = ...,
             rho_rtol: float = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
             path: str = ...,
             return_info: Literal[True], rho_derivative: Literal[False] = ..., block: str = ..., z_derivative: bool | int = ...,
             return_error: Literal[True]) -> tuple[np.ndarray, np.ndarray, FillInfo]: ...
@overload
def six_fill(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float | None = ...,
             p: int | None = ..., lam_mult: float = ..., detour: float = ..., n_threads: int = ...,
             rho_rtol: float = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
             path: str = ...,
             return_info: Literal[True], rho_derivative: Literal[True], block: str = ..., z_derivative: bool | int = ...,
             return_error: Literal[False] = ...) -> tuple[np.ndarray, np.ndarray, FillInfo]: ...
@overload
def six_fill(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float | None = ...,
             p: int | None = ..., lam_mult: float = ..., detour: float = ..., n_threads: int = ...,
             rho_rtol: float = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
             path: str = ...,
             return_info: Literal[True], rho_derivative: Literal[True], block: str = ..., z_derivative: bool | int = ...,
             return_error: Literal[True]) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, FillInfo]: ...
@overload
def six_fill(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float | None = ...,
             p: int | None = ..., lam_mult: float = ..., detour: float = ..., n_threads: int = ...,
             rho_rtol: float = ..., gx: ArrayLike | None = ..., gw: ArrayLike | None = ..., progress: bool = ...,
             path: str = ...,
             return_info: bool = ..., rho_derivative: bool = ..., block: str = ..., z_derivative: bool | int = ...,
             return_error: bool = ...) -> np.ndarray | tuple: ...


def six_fill(k_p: float, k_m: complex, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, rtol: float | None = None,
             p: int | None = None, lam_mult: float = DEFAULT_LAM_MULT, detour: float = DEFAULT_DETOUR,
             n_threads: int = DEFAULT_N_THREADS, rho_rtol: float = DEFAULT_RHO_RTOL, gx: ArrayLike | None = None,
             gw: ArrayLike | None = None, progress: bool = False, path: str = DEFAULT_PATH, return_info: bool = False,
             rho_derivative: bool = False, block: str = DEFAULT_BLOCK, z_derivative: bool | int = False,
             return_error: bool = False) -> np.ndarray | tuple:
    """The six integrals I_c of a whole fill: unordered triples, repeats welcome.

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of this module's
    docstring (``halfspace_kernels.api``); time convention e^{+iωt}; lengths in any
    unit, wavenumbers in its inverse. The fill takes the cheapest path that meets
    rtol (``path``): a table over the triples' bounding box, when the triples are
    many and distinct enough to pay for one (``SixTable.build``'s table, whose
    measured error is in the info; triples below its R floor go to the batch
    entry), or else the columns: the triples are deduplicated and grouped into
    columns of one rho, and each column goes the cheapest way that meets rtol (a
    column rule of the smallest resolution that does, or the batch entry). The
    rows come back in the input's order and shape, the same bits for any thread
    count and chunking.

    Parameters
    ----------
    k_p : float
        Wavenumber of the upper medium, real, 1e-100 <= k_p <= 1e100.
    k_m : complex
        Wavenumber of the lower medium, Re k_m >= 0 >= Im k_m, |k_m| <= 1e100.
    rho, z, zp : array_like of float
        Horizontal distance (finite, >= 0), observer height (>= 0) and source height
        (<= 0), broadcast together (NumPy rules), with (z - zp) + rho >= 1e-100 and
        max(k_p, |k_m|) rho and max(k_p, |k_m|) (z - zp) at most 1e12. Real only.
    rtol : float, optional
        Relative tolerance of every row (default 1e-8, >= 50 eps).
    p : int, optional
        A fixed resolution for every column's rule instead, 0 … 20 (2**p Gauss
        panels an interval). Not together with rtol.
    lam_mult : float
        End of the real-axis stretch in units of max(|k_m|, k_p), > 0.
    detour : float
        The detour's lift is detour / rho, clamped to [1e-6, 0.35] 1.1 max(|k_m|, k_p); 0 … 4.
    n_threads : int
        Threads; <= 0 takes OpenMP's own count, and none is raised above it.
    rho_rtol : float
        Grouping tolerance, >= 0: a triple whose rho lies within rho_rtol (relative)
        plus rho_rtol times the fill's largest rho (the absolute rounding of a
        difference of coordinates) above the smallest rho of its group is computed
        at that rho. The default, eight ulps, merges values that differ by the
        rounding of the coordinates they come from; 0 groups equal values only.
        Capped per group at rtol / 10 / (1 + k rho (1 + rho_rtol)) relative,
        k = max(k_p, |k_m|), so that no row moves beyond rtol (1e-8 with an
        explicit p).
    gx, gw : array_like of float, optional
        Gauss rule on [-1, 1] of every panel; default ``gauss_legendre()`` (16 points).
    progress : bool
        Compute in chunks of whole columns behind a tqdm bar (the same bits).
    path : {"auto", "table", "columns", "batch"}
        "auto" (the default) picks the cheapest by a cost model: it estimates the
        unique triples and rho values without sorting, and builds a table when the
        columns would cost more than the least a table costs; the build gives up
        as soon as it would cost more than the columns, which then take the fill.
        "table" builds one whatever it costs (rtol in [1e-10, 1e-2]: a table's
        range), "columns" is the fill without a table, "batch" sends every unique
        triple to the batch entry. With a fixed p the columns are the path.
    return_info : bool
        Also return a FillInfo.
    rho_derivative : bool
        Also return dI_c/drho = −∫_0^∞ f_c(λ) λ J1(λ rho) dλ of every triple: the
        column rules carry it beside the values, the plan picks each column's p for
        both sets (each within rtol of its own largest component), and the members
        no rule serves take the batch entry's drho form. The rows are those of a
        call without derivatives, bit for bit, wherever the same rule serves
        (always at a fixed p).
    block : {"soil-air", "soil-soil", "air-air"}
        Which six integrals (the table in this module's docstring): the
        transmitted set (default; exactly the call without it), or the
        reflected parts with both points in the soil (z <= 0, zp <= 0) or in
        the air (z >= 0, zp >= 0), which depend on (rho, z + zp) only; their
        checks take the image distance R' = sqrt(rho² + (z + zp)²) and the gap
        |z + zp| in place of R and z - zp.
    z_derivative : {False, True, 2}
        As six_batch's: ∂I_c/∂z (True) or ∂²I_c/∂z² (2) in place of I_c (with
        rho_derivative, their ρ-derivatives in place of ∂I_c/∂rho), to rtol of
        their own rows.
    return_error : bool
        Also return each row's estimated relative error (with rho_derivative the
        derivatives' too, each against its own row's largest component), as
        ``six_columns`` gives them: the error model of the row's column rule at
        its p (fixed, or the plan's), or on the batch path the batch entry's own
        estimate, where a triple short of rtol at the depth limit then comes
        back with its estimate instead of raising; a table's row has the table's
        claimed error (each set its own).

    Returns
    -------
    rows : ndarray of complex128, shape broadcast(rho, z, zp).shape + (6,)
        ``rows[..., c]`` is I_c of the triple.
    drows : ndarray of complex128, shape broadcast(rho, z, zp).shape + (6,)
        With rho_derivative only: ``drows[..., c]`` is dI_c/drho of the triple;
        exactly 0 at rho = 0.
    errors : ndarray of float64, shape broadcast(rho, z, zp).shape
        With return_error only: each row's estimated relative error.
    derrors : ndarray of float64, the shape of errors
        With return_error and rho_derivative: the same for the derivatives
        (0 at rho = 0).
    info : FillInfo
        With return_info only: triples asked for, unique ones computed by the
        integrators, columns, how many took each path, the resolutions used, the
        seconds of each path, each row's resolution p (-1: batch entry, -2: a
        table) in the input's shape, and on the table path the rows the table
        gave, its cells and the error it claims (``table_error``: twice the worst
        its validation found; with return_error the estimate of each table row).

    The results come in this order: ``rows``, ``drows`` (rho_derivative),
    ``errors`` and ``derrors`` (return_error), then ``info`` (return_info); a
    lone ``rows`` is returned as the array itself.

    Raises
    ------
    TypeError
        An argument of a wrong type (named), a complex array, rtol and p together,
        p with path "table" or "batch".
    ValueError
        Shapes that do not broadcast; a value the entry refuses, with the first
        offending triple named in the input's index form; an unknown path; with
        path "table", a box or rtol that no table serves.
    RuntimeError
        A triple on the batch path that does not converge (at the depth limit:
        return_error returns it instead), or a row that comes out non-finite.
    MemoryError
        Triples whose coordinates and rows need more than the machine's memory.
    """
    settings = ColumnSettings.convert(k_p, k_m, rtol, lam_mult, p, detour, n_threads, gx, gw, rho_derivative, block,
                                      z_derivative)
    rho, z, zp, shape = _args.broadcast_triples(rho, z, zp)
    rho_rtol = rho_tolerance(rho_rtol)
    path = fill_path(path, p)
    progress, return_info = _args.flag("progress", progress), _args.flag("return_info", return_info)
    return_error = _args.flag("return_error", return_error)
    scale = wavenumber_scale(settings.k_p, settings.k_m)
    with located(k_m=settings.k_m, p=settings.p,
                 triples=lambda: flat_triples(rho, z, zp, shape, scale, settings.block)):
        rows, info = fill_by_path(settings, rho_rtol, rho, z, zp, progress, return_error, path)
    # Rows (and derivatives) keep their last axis of six, the estimates have none.
    sets = tuple(r.reshape(shape + r.shape[1:]) for r in (rows if isinstance(rows, tuple) else (rows,)))
    return _with_info(sets, info._replace(p=info.p.reshape(shape)), return_info)
