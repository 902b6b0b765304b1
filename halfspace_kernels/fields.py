"""Fields of a buried electric dipole, in SI units, from the six integrals.

A current element of moment Il (A·m) at a source point (x, y, zp), zp <= 0, in the
lower medium, and observers (x, y, z), z >= 0, in the upper one; frequency in Hz,
lengths in m, E in V/m, H in A/m; time goes as e^{+iωt}. Each media pair is two
``Medium`` records (eps_r, sigma, mu_r), whose wavenumbers ``wavenumber`` gives; the
upper medium must be lossless and both must share one permeability, as the
integrals assume (docs/fields.md).

Today's components are those the six integrals and their rho-derivatives give
exactly (docs/fields.md, "The transmitted fields of a buried dipole"):

    vertical dipole (along z)      E_z, H_phi and its H_x, H_y   (H_z = E_phi = 0)
    horizontal dipole (along x)    H_z

E_rho of the vertical dipole and E, H_x, H_y of the horizontal one need
z-derivatives of the integrals (six_batch(..., z_derivative=True) gives them),
which these functions do not assemble yet; they are not offered, nor approximated.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike

from ._args import complex_number, real_array
from ._media import EPSILON_0, MU_0, SPEED_OF_LIGHT, Medium, two_media, wavenumber
from .api import six_fill

__all__ = ["EPSILON_0", "MU_0", "SPEED_OF_LIGHT", "HorizontalDipoleFields", "Medium", "VerticalDipoleFields",
           "horizontal_dipole_fields", "vertical_dipole_fields", "wavenumber"]

_EPS = np.finfo(float).eps


@dataclass(frozen=True)
class VerticalDipoleFields:
    """The exact components of a vertical (z-directed) dipole's transmitted field.

    ``E_z`` in V/m; ``H_phi`` in A/m along φ̂ = (−y/ρ, x/ρ, 0) of the observer's offset
    (x, y) from the source, and its Cartesian parts ``H_x``, ``H_y``. With
    ``return_error`` a second record of this type holds each component's estimated
    relative error (float64) instead."""

    E_z: np.ndarray
    H_phi: np.ndarray
    H_x: np.ndarray
    H_y: np.ndarray


@dataclass(frozen=True)
class HorizontalDipoleFields:
    """The exact component of a horizontal (x-directed) dipole's transmitted field:
    ``H_z`` in A/m (or, in the error record, its estimated relative error)."""

    H_z: np.ndarray


@dataclass(frozen=True)
class _Integrals:
    """One six_fill call's values and rho-derivatives with their absolute errors,
    beside the offsets they belong to and the media's ω μ."""

    k_p: float
    k_m: complex
    omega_mu: float
    dx: np.ndarray
    dy: np.ndarray
    rho: np.ndarray
    values: np.ndarray
    derivatives: np.ndarray
    value_errors: np.ndarray       # absolute, one a triple: its relative estimate times the row's largest
    derivative_errors: np.ndarray


def _points(name: str, value) -> np.ndarray:
    points = real_array(name, value)
    if points.ndim == 0 or points.shape[-1] != 3:
        raise ValueError(f"{name} must hold points (x, y, z) along its last axis, of length 3, "
                         f"got shape {points.shape}")
    return points


def _offsets(sources, observers, paired: bool):
    """(dx, dy, z, zp) of the observers from the sources: every source against every
    observer (shape sources' + observers', less their last axes), or with paired the
    two broadcast together."""
    sources, observers = _points("sources", sources), _points("observers", observers)
    if paired:
        try:
            np.broadcast_shapes(sources.shape[:-1], observers.shape[:-1])
        except ValueError:
            raise ValueError(f"paired sources and observers cannot be broadcast together: shapes "
                             f"{sources.shape[:-1]}, {observers.shape[:-1]} (of points)") from None
    else:
        sources = sources.reshape(sources.shape[:-1] + (1,) * (observers.ndim - 1) + (3,))
    return (observers[..., 0] - sources[..., 0], observers[..., 1] - sources[..., 1], observers[..., 2],
            sources[..., 2])


def _integrals(frequency, upper, lower, sources, observers, paired, rtol, return_error) -> _Integrals:
    k_p, k_m, omega_mu = two_media(frequency, upper, lower)
    dx, dy, z, zp = _offsets(sources, observers, paired)
    dx, dy, z, zp = np.broadcast_arrays(dx, dy, z, zp)
    rho = np.hypot(dx, dy)
    out = six_fill(k_p, k_m, rho, z, zp, rtol=rtol, rho_derivative=True, return_error=return_error)
    values, derivatives = out[0], out[1]
    if return_error:
        value_errors = out[2] * np.max(np.abs(values), axis=-1)
        derivative_errors = out[3] * np.max(np.abs(derivatives), axis=-1)
    else:
        value_errors = derivative_errors = np.zeros(rho.shape)
    return _Integrals(k_p, k_m, omega_mu, dx, dy, rho, values, derivatives, value_errors, derivative_errors)


def _combination(coefficients, integrals: np.ndarray, error: np.ndarray):
    """Σ a_c I_c over the given (a_c, c), each a_c a number or an array of the rows'
    shape, and its absolute error: each I_c's bound (``error``, shared by the row)
    and the rounding of the sum."""
    value = sum(a * integrals[..., c] for a, c in coefficients)
    size = sum(abs(a) * np.abs(integrals[..., c]) for a, c in coefficients)
    return value, sum(abs(a) for a, _ in coefficients) * error + 4 * _EPS * size


def _relative(absolute: np.ndarray, value: np.ndarray) -> np.ndarray:
    """absolute / |value|; an exact 0 (no error) is 0, any other 0 has an infinite one."""
    magnitude = np.abs(value)
    return np.divide(absolute, magnitude, out=np.where(absolute > 0, np.inf, 0.0), where=magnitude > 0)


def _ratio(a: np.ndarray, rho: np.ndarray) -> np.ndarray:
    """a / rho, 0 at rho = 0, where every rho-derivative is exactly 0."""
    return np.divide(a, rho, out=np.zeros_like(rho), where=rho > 0)


def vertical_dipole_fields(frequency: float, upper: Medium, lower: Medium, sources: ArrayLike,
                           observers: ArrayLike, *, moment: complex = 1.0, paired: bool = False,
                           rtol: float | None = None, return_error: bool = False):
    """E_z and H of a buried vertical electric dipole at observers in the upper medium.

    A current element of moment Il along z at each source (x, y, zp), zp <= 0, in
    ``lower``; observers (x, y, z), z >= 0, in ``upper``; SI units, time e^{+iωt}. With
    ωμ and the six integrals I_c and their rho-derivatives (``six_fill``):

        E_z   = −i ωμ Il/(4π) · [(k_p² + k_m²) I_1 − I_3 − 2 I_4 − I_5] / 2
        H_phi = −(Il/4π) k_p² ∂I_1/∂ρ,   H_x = −(y/ρ) H_phi,   H_y = (x/ρ) H_phi

    for the observer's offset (x, y) from the source, ρ = hypot(x, y); H_z = E_phi = 0.
    E_rho is not offered: it needs ∂I_1/∂z, which is not among the integrals yet.

    Parameters
    ----------
    frequency : float
        In Hz, > 0.
    upper, lower : Medium
        The observers' medium (lossless: real eps_r > 0, sigma = 0) and the sources'
        one, with the same mu_r.
    sources, observers : array_like of float, shape (..., 3)
        Points (x, y, z) in m along the last axis; sources at z <= 0, observers at z >= 0.
    moment : complex
        Il in A·m (default 1).
    paired : bool
        False (default): every source against every observer, components of shape
        sources.shape[:-1] + observers.shape[:-1]. True: the two broadcast together
        (NumPy rules on the shapes without their last axes), e.g. a transmitter and a
        receiver moved together along a line.
    rtol : float, optional
        The integrals' relative tolerance, as in ``six_fill`` (default 1e-8): each
        triple's six values, and its six rho-derivatives, to rtol of their largest.
    return_error : bool
        Also return each component's estimated relative error: the integrals' own
        estimates (``six_fill``'s, times their row's largest component) carried through
        the sum that forms the component, plus its rounding. Where a component is
        small against the integrals it is built from, the estimate exceeds rtol;
        0 where a component is exactly 0 (on the axis, H at ρ = 0).

    Returns
    -------
    fields : VerticalDipoleFields
        ``E_z`` (V/m), ``H_phi``, ``H_x``, ``H_y`` (A/m), complex128 arrays.
    errors : VerticalDipoleFields
        With return_error only: the same components' relative error estimates, float64.

    Raises
    ------
    ValueError
        Unphysical media (see ``wavenumber``), a lossy upper medium, different mu_r,
        points without 3 coordinates, shapes that cannot be paired, and whatever
        ``six_fill`` refuses (a source above or an observer below the interface,
        named as the triple of the components' index).
    """
    moment = complex_number("moment", moment)
    integrals = _integrals(frequency, upper, lower, sources, observers, paired, rtol, return_error)
    k_p, k_m, I, dI = integrals.k_p, integrals.k_m, integrals.values, integrals.derivatives
    e_scale = -1j * integrals.omega_mu * moment / (4 * np.pi)
    E_z, E_z_error = _combination([(e_scale * (k_p**2 + k_m**2) / 2, 1), (-e_scale / 2, 3), (-e_scale, 4),
                                   (-e_scale / 2, 5)], I, integrals.value_errors)
    H_phi, H_phi_error = _combination([(-moment * k_p**2 / (4 * np.pi), 1)], dI, integrals.derivative_errors)
    cos_phi, sin_phi = _ratio(integrals.dx, integrals.rho), _ratio(integrals.dy, integrals.rho)
    fields = VerticalDipoleFields(E_z, H_phi, -sin_phi * H_phi, cos_phi * H_phi)
    if not return_error:
        return fields
    H_phi_relative = _relative(H_phi_error, H_phi)
    return fields, VerticalDipoleFields(_relative(E_z_error, E_z), H_phi_relative,
                                        np.where(sin_phi != 0, H_phi_relative, 0.0),
                                        np.where(cos_phi != 0, H_phi_relative, 0.0))


def horizontal_dipole_fields(frequency: float, upper: Medium, lower: Medium, sources: ArrayLike,
                             observers: ArrayLike, *, moment: complex = 1.0, paired: bool = False,
                             rtol: float | None = None, return_error: bool = False):
    """H_z of a buried horizontal electric dipole along x at observers in the upper medium.

    The arguments, shapes and errors are those of ``vertical_dipole_fields``; with the
    observer's offset (x, y) from the source and ρ = hypot(x, y),

        H_z = −(Il/4π) (y/ρ) ∂I_0/∂ρ.

    A dipole along another horizontal direction is this one in coordinates turned
    with it. E and H_x, H_y are not offered: they need ∂I_0/∂z and ∂²I_2/∂z², which
    are not among the integrals yet.

    Returns
    -------
    fields : HorizontalDipoleFields
        ``H_z`` in A/m, complex128.
    errors : HorizontalDipoleFields
        With return_error only: its relative error estimate, float64.
    """
    moment = complex_number("moment", moment)
    integrals = _integrals(frequency, upper, lower, sources, observers, paired, rtol, return_error)
    sin_phi = _ratio(integrals.dy, integrals.rho)
    H_z, H_z_error = _combination([(-moment / (4 * np.pi) * sin_phi, 0)], integrals.derivatives,
                                  integrals.derivative_errors)
    fields = HorizontalDipoleFields(H_z)
    return (fields, HorizontalDipoleFields(_relative(H_z_error, H_z))) if return_error else fields
