"""Fields of a buried electric dipole, in SI units, from the six integrals.

A current element of moment Il (A·m) at a source point (x, y, zp), zp <= 0, in the
lower medium, and observers (x, y, z), z >= 0, in the upper one; frequency in Hz,
lengths in m, E in V/m, H in A/m; time goes as e^{+iωt}. Each media pair is two
``Medium`` records (eps_r, sigma, mu_r), whose wavenumbers ``wavenumber`` gives; the
upper medium must be lossless and both must share one permeability, as the
integrals assume (docs/fields.md).

The components are those the six integrals, their rho-derivatives and their
z-derivatives (``six_fill(..., z_derivative=True)``) give exactly (docs/fields.md,
"The transmitted fields of a buried dipole"), from two six_fill calls:

    vertical dipole (along z)      E_rho and its E_x, E_y, E_z, H_phi and its H_x, H_y
                                   (H_z = E_phi = 0)
    horizontal dipole (along x)    E_z, H_x, H_y, H_z

E_x and E_y of the horizontal dipole need ∂²/∂z² of I_0 and I_3, which are not among
the integrals; they are not offered, nor approximated.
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
    """The components of a vertical (z-directed) dipole's transmitted field.

    ``E_x``, ``E_y``, ``E_z`` and the radial ``E_rho`` in V/m; ``H_phi`` in A/m along
    φ̂ = (−y/ρ, x/ρ, 0) of the observer's offset (x, y) from the source, and its
    Cartesian parts ``H_x``, ``H_y`` (H_z = E_phi = 0). With ``return_error`` a second
    record of this type holds each component's estimated relative error (float64)
    instead."""

    E_x: np.ndarray
    E_y: np.ndarray
    E_z: np.ndarray
    E_rho: np.ndarray
    H_phi: np.ndarray
    H_x: np.ndarray
    H_y: np.ndarray


@dataclass(frozen=True)
class HorizontalDipoleFields:
    """The components of a horizontal (x-directed) dipole's transmitted field that
    the integrals give: ``E_z`` in V/m, ``H_x``, ``H_y``, ``H_z`` in A/m (or, in the
    error record, their estimated relative errors). E_x and E_y need ∂²/∂z² of I_0
    and I_3, which are not among the integrals."""

    E_z: np.ndarray
    H_x: np.ndarray
    H_y: np.ndarray
    H_z: np.ndarray


@dataclass(frozen=True)
class _Set:
    """Six integrals a row (shape (..., 6)) and their absolute error, one a row: the
    row's relative estimate times its largest component (0 without return_error)."""

    values: np.ndarray
    errors: np.ndarray


@dataclass(frozen=True)
class _Integrals:
    """One six_fill call's values and rho-derivatives (and with z_derivative a second
    call's ∂/∂z and ∂²/∂ρ∂z), beside the offsets they belong to and the media's ω μ."""

    k_p: float
    k_m: complex
    omega_mu: float
    dx: np.ndarray
    dy: np.ndarray
    rho: np.ndarray
    I: _Set
    dI: _Set
    Iz: _Set | None          # ∂I/∂z
    dIz: _Set | None         # ∂²I/∂ρ∂z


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


def _fill(k_p, k_m, rho, z, zp, rtol, return_error, z_derivative):
    """One six_fill call with rho_derivative: the (values, rho-derivatives) sets."""
    out = six_fill(k_p, k_m, rho, z, zp, rtol=rtol, rho_derivative=True, return_error=return_error,
                   z_derivative=z_derivative)
    if not return_error:
        return _Set(out[0], np.zeros(rho.shape)), _Set(out[1], np.zeros(rho.shape))
    return tuple(_Set(v, e * np.max(np.abs(v), axis=-1)) for v, e in ((out[0], out[2]), (out[1], out[3])))


def _integrals(frequency, upper, lower, sources, observers, paired, rtol, return_error,
               z_derivative=False) -> _Integrals:
    k_p, k_m, omega_mu = two_media(frequency, upper, lower)
    dx, dy, z, zp = _offsets(sources, observers, paired)
    dx, dy, z, zp = np.broadcast_arrays(dx, dy, z, zp)
    rho = np.hypot(dx, dy)
    I, dI = _fill(k_p, k_m, rho, z, zp, rtol, return_error, False)
    Iz, dIz = _fill(k_p, k_m, rho, z, zp, rtol, return_error, True) if z_derivative else (None, None)
    return _Integrals(k_p, k_m, omega_mu, dx, dy, rho, I, dI, Iz, dIz)


def _combination(terms):
    """Σ a I_c over the terms (a, integral set, c), each a a number or an array of the
    rows' shape, and its absolute error: each I_c's bound (its set's, shared by the
    row) and the rounding of the sum."""
    value = sum(a * integrals.values[..., c] for a, integrals, c in terms)
    size = sum(abs(a) * np.abs(integrals.values[..., c]) for a, integrals, c in terms)
    return value, sum(abs(a) * integrals.errors for a, integrals, _ in terms) + 4 * _EPS * size


def _relative(absolute: np.ndarray, value: np.ndarray) -> np.ndarray:
    """absolute / |value|; an exact 0 (no error) is 0, any other 0 has an infinite one."""
    magnitude = np.abs(value)
    return np.divide(absolute, magnitude, out=np.where(absolute > 0, np.inf, 0.0), where=magnitude > 0)


def _projected(relative: np.ndarray, factor: np.ndarray) -> np.ndarray:
    """The relative error of factor × a component: the component's, 0 where the
    factor is an exact 0."""
    return np.where(factor != 0, relative, 0.0)


def _ratio(a: np.ndarray, rho: np.ndarray) -> np.ndarray:
    """a / rho, 0 at rho = 0, where every rho-derivative is exactly 0."""
    return np.divide(a, rho, out=np.zeros_like(rho), where=rho > 0)


def vertical_dipole_fields(frequency: float, upper: Medium, lower: Medium, sources: ArrayLike,
                           observers: ArrayLike, *, moment: complex = 1.0, paired: bool = False,
                           rtol: float | None = None, return_error: bool = False):
    """E and H of a buried vertical electric dipole at observers in the upper medium.

    A current element of moment Il along z at each source (x, y, zp), zp <= 0, in
    ``lower``; observers (x, y, z), z >= 0, in ``upper``; SI units, time e^{+iωt}. With
    ωμ and the six integrals I_c, their rho-derivatives and z-derivatives (two
    ``six_fill`` calls):

        E_z   = −i ωμ Il/(4π) · [(k_p² + k_m²) I_1 − I_3 − 2 I_4 − I_5] / 2
        E_rho = −i ωμ Il/(4π) · ∂²I_1/∂ρ∂z,   E_x = (x/ρ) E_rho,   E_y = (y/ρ) E_rho
        H_phi = −(Il/4π) k_p² ∂I_1/∂ρ,   H_x = −(y/ρ) H_phi,   H_y = (x/ρ) H_phi

    for the observer's offset (x, y) from the source, ρ = hypot(x, y); H_z = E_phi = 0.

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
        triple's six values, and each of its other sets (rho-, z- and mixed
        derivatives), to rtol of their largest.
    return_error : bool
        Also return each component's estimated relative error: the integrals' own
        estimates (``six_fill``'s, times their row's largest component) carried through
        the sum that forms the component, plus its rounding. Where a component is
        small against the integrals it is built from, the estimate exceeds rtol;
        0 where a component is exactly 0 (on the axis, E_rho and H at ρ = 0),
        infinite where a component is 0 but its integrals' bounds are not.

    Returns
    -------
    fields : VerticalDipoleFields
        ``E_x``, ``E_y``, ``E_z``, ``E_rho`` (V/m), ``H_phi``, ``H_x``, ``H_y`` (A/m),
        complex128 arrays.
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
    integrals = _integrals(frequency, upper, lower, sources, observers, paired, rtol, return_error,
                           z_derivative=True)
    k_p, k_m, I, dI = integrals.k_p, integrals.k_m, integrals.I, integrals.dI
    e_scale = -1j * integrals.omega_mu * moment / (4 * np.pi)          # C k_m²
    E_z, E_z_error = _combination([(e_scale * (k_p**2 + k_m**2) / 2, I, 1), (-e_scale / 2, I, 3),
                                   (-e_scale, I, 4), (-e_scale / 2, I, 5)])
    E_rho, E_rho_error = _combination([(e_scale, integrals.dIz, 1)])
    H_phi, H_phi_error = _combination([(-moment * k_p**2 / (4 * np.pi), dI, 1)])
    cos_phi, sin_phi = _ratio(integrals.dx, integrals.rho), _ratio(integrals.dy, integrals.rho)
    fields = VerticalDipoleFields(E_x=cos_phi * E_rho, E_y=sin_phi * E_rho, E_z=E_z, E_rho=E_rho,
                                  H_phi=H_phi, H_x=-sin_phi * H_phi, H_y=cos_phi * H_phi)
    if not return_error:
        return fields
    E_rho_relative, H_phi_relative = _relative(E_rho_error, E_rho), _relative(H_phi_error, H_phi)
    return fields, VerticalDipoleFields(E_x=_projected(E_rho_relative, cos_phi),
                                        E_y=_projected(E_rho_relative, sin_phi),
                                        E_z=_relative(E_z_error, E_z), E_rho=E_rho_relative,
                                        H_phi=H_phi_relative, H_x=_projected(H_phi_relative, sin_phi),
                                        H_y=_projected(H_phi_relative, cos_phi))


def horizontal_dipole_fields(frequency: float, upper: Medium, lower: Medium, sources: ArrayLike,
                             observers: ArrayLike, *, moment: complex = 1.0, paired: bool = False,
                             rtol: float | None = None, return_error: bool = False):
    """E_z and H of a buried horizontal electric dipole along x at observers above.

    The arguments, shapes and errors are those of ``vertical_dipole_fields``. With the
    observer's offset (x, y) from the source, ρ = hypot(x, y), the potentials
    Π_x = C' I_0, Π_z = C' (x/ρ) ∂I_2/∂ρ (C' = −iωμ Il/(4π k_p²), iω ε_p C' = Il/4π),
    and L_2 = (∂_z² + k_p²) I_2 = ∂I_3/∂z + k_p² I_2 (∂I_2/∂z = I_3), which Helmholtz
    turns into ∂²I_2/∂ρ² = −(1/ρ) ∂I_2/∂ρ − L_2:

        E_z = C' (x/ρ) [k_p² ∂I_2/∂ρ + ∂²(I_0 + I_3)/∂ρ∂z]
        H_x = (Il/4π) ∂²I_2/∂x∂y = −(Il/4π) (xy/ρ²) [L_2 + (2/ρ) ∂I_2/∂ρ]
        H_y = (Il/4π) (∂I_0/∂z − ∂²I_2/∂x²)
            = (Il/4π) [∂I_0/∂z + (x²/ρ²) L_2 − ((y² − x²)/ρ³) ∂I_2/∂ρ]
        H_z = −(Il/4π) (y/ρ) ∂I_0/∂ρ

    and on the axis E_z = H_x = H_z = 0, H_y = (Il/4π) (∂I_0/∂z + L_2/2). A dipole
    along another horizontal direction is this one in coordinates turned with it.
    E_x and E_y are not offered: they need ∂²/∂z² of I_0 and I_3, which are not among
    the integrals.

    Returns
    -------
    fields : HorizontalDipoleFields
        ``E_z`` in V/m, ``H_x``, ``H_y``, ``H_z`` in A/m, complex128.
    errors : HorizontalDipoleFields
        With return_error only: their relative error estimates, float64.
    """
    moment = complex_number("moment", moment)
    integrals = _integrals(frequency, upper, lower, sources, observers, paired, rtol, return_error,
                           z_derivative=True)
    k_p, rho, I, dI, Iz, dIz = integrals.k_p, integrals.rho, integrals.I, integrals.dI, integrals.Iz, integrals.dIz
    h_scale = moment / (4 * np.pi)                                    # iω ε_p C k_m²/k_p²
    e_scale = -1j * integrals.omega_mu * moment / (4 * np.pi * k_p**2)  # C k_m²/k_p²
    cos_phi, sin_phi = _ratio(integrals.dx, rho), _ratio(integrals.dy, rho)
    # ∂²I_2/∂x² = −cos² L_2 + ((sin² − cos²)/ρ) ∂I_2/∂ρ and ∂²I_2/∂x∂y = −cos sin (L_2 + (2/ρ) ∂I_2/∂ρ),
    # L_2 = (∂_z² + k_p²) I_2 = ∂I_3/∂z + k_p² I_2 (Helmholtz); on the axis ∂²I_2/∂x² = −L_2/2.
    cos2 = np.where(rho > 0, cos_phi**2, 0.5)
    sin_cos = sin_phi * cos_phi
    E_z, E_z_error = _combination([(e_scale * k_p**2 * cos_phi, dI, 2), (e_scale * cos_phi, dIz, 0),
                                   (e_scale * cos_phi, dIz, 3)])
    H_x, H_x_error = _combination([(-h_scale * k_p**2 * sin_cos, I, 2), (-h_scale * sin_cos, Iz, 3),
                                   (-2 * h_scale * _ratio(sin_cos, rho), dI, 2)])
    H_y, H_y_error = _combination([(h_scale, Iz, 0), (h_scale * k_p**2 * cos2, I, 2), (h_scale * cos2, Iz, 3),
                                   (-h_scale * _ratio(sin_phi**2 - cos_phi**2, rho), dI, 2)])
    H_z, H_z_error = _combination([(-h_scale * sin_phi, dI, 0)])
    fields = HorizontalDipoleFields(E_z=E_z, H_x=H_x, H_y=H_y, H_z=H_z)
    if not return_error:
        return fields
    return fields, HorizontalDipoleFields(E_z=_relative(E_z_error, E_z), H_x=_relative(H_x_error, H_x),
                                          H_y=_relative(H_y_error, H_y), H_z=_relative(H_z_error, H_z))
