"""Fields of electric dipoles near the interface, in SI units, from the six integrals.

Current elements of moment Il (A·m) at source points (x, y, zp) and observers
(x, y, z) on either side of the interface; frequency in Hz, lengths in m, E in V/m,
H in A/m; time goes as e^{+iωt}. Each media pair is two ``Medium`` records (eps_r,
sigma, mu_r), whose wavenumbers ``wavenumber`` gives; the upper medium must be
lossless and both must share one permeability, as the integrals assume
(docs/fields.md).

Each pair of points takes the block its heights give: a buried source seen from
above is the transmitted field (block "soil-air"), two points in one medium the
primary field in closed form plus the reflected one ("soil-soil", "air-air"). The
components come from the integrals, their rho-derivatives and z-derivatives
(``_potentials``): E and H of a vertical dipole, and of a horizontal one along x.
"""

from __future__ import annotations

from dataclasses import dataclass, fields as record_fields
from functools import partial

import numpy as np
from numpy.typing import ArrayLike

from ._args import complex_number, real_array
from ._blocks import AIR_AIR, SOIL_AIR, SOIL_SOIL
from ._media import EPSILON_0, MU_0, SPEED_OF_LIGHT, Medium, two_media, wavenumber
from ._potentials import Geometry, Integrals, Set, horizontal_fields, primary, reflected, transmitted, vertical_fields
from .api import six_fill

__all__ = ["EPSILON_0", "MU_0", "SPEED_OF_LIGHT", "HorizontalDipoleFields", "Medium", "VerticalDipoleFields",
           "horizontal_dipole_fields", "vertical_dipole_fields", "wavenumber"]


@dataclass(frozen=True)
class VerticalDipoleFields:
    """The components of a vertical (z-directed) dipole's field.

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
    """The components of a horizontal (x-directed) dipole's field: ``E_x``, ``E_y``,
    ``E_z`` in V/m, ``H_x``, ``H_y``, ``H_z`` in A/m (or, in the error record, their
    estimated relative errors)."""

    E_x: np.ndarray
    E_y: np.ndarray
    E_z: np.ndarray
    H_x: np.ndarray
    H_y: np.ndarray
    H_z: np.ndarray


def _points(name: str, value) -> np.ndarray:
    points = real_array(name, value)
    if points.ndim == 0 or points.shape[-1] != 3:
        raise ValueError(f"{name} must hold points (x, y, z) along its last axis, of length 3, "
                         f"got shape {points.shape}")
    return points


def _offsets(sources, observers, paired: bool):
    """(dx, dy, z, zp) of the observers from the sources, broadcast: every source
    against every observer (shape sources' + observers', less their last axes), or
    with paired the two broadcast together."""
    sources, observers = _points("sources", sources), _points("observers", observers)
    if paired:
        try:
            np.broadcast_shapes(sources.shape[:-1], observers.shape[:-1])
        except ValueError:
            raise ValueError(f"paired sources and observers cannot be broadcast together: shapes "
                             f"{sources.shape[:-1]}, {observers.shape[:-1]} (of points)") from None
    else:
        sources = sources.reshape(sources.shape[:-1] + (1,) * (observers.ndim - 1) + (3,))
    return np.broadcast_arrays(observers[..., 0] - sources[..., 0], observers[..., 1] - sources[..., 1],
                               observers[..., 2], sources[..., 2])


def _blocks(z: np.ndarray, zp: np.ndarray) -> dict:
    """Each block's pairs (a mask): a point on the interface belongs to the upper
    medium as an observer and to the lower one as a source. A source above with an
    observer below is refused; NaN heights go to six_fill's own refusal."""
    with np.errstate(invalid="ignore"):
        across = (zp > 0) & (z < 0)
        if across.any():
            i = tuple(int(v) for v in np.unravel_index(int(np.flatnonzero(across)[0]), z.shape))
            raise ValueError(f"a source in the upper medium with an observer in the lower one is not computed: pair "
                             f"{i if len(i) > 1 else i[0]} has zp = {float(zp[i])!r}, z = {float(z[i])!r} "
                             f"(reciprocity gives its E from the reverse pair)")
        masks = {SOIL_SOIL: (z < 0) & (zp <= 0), AIR_AIR: (zp > 0) & (z >= 0)}
    masks[SOIL_AIR] = ~(masks[SOIL_SOIL] | masks[AIR_AIR])
    return {block: mask for block, mask in masks.items() if mask.any()}


def _sets(fill, return_error: bool, k_p, k_m, block, rho, z, zp, z_derivative,
          rho_derivative=True) -> tuple[Set, ...]:
    """One six_fill call (fill: six_fill with the request's rtol, path and
    return_error): the values' set, and with rho_derivative their rho-derivatives'
    (z_derivative: the order of the z-derivatives they are of)."""
    out = fill(k_p, k_m, rho, z, zp, block=block, rho_derivative=rho_derivative, z_derivative=z_derivative)
    count = 2 if rho_derivative else 1
    out = out if isinstance(out, tuple) else (out,)
    if not return_error:
        return tuple(Set(v, np.zeros(rho.shape)) for v in out)
    return tuple(Set(v, e * np.max(np.abs(v), axis=-1)) for v, e in zip(out[:count], out[count:]))


def _relative(absolute: np.ndarray, value: np.ndarray) -> np.ndarray:
    """absolute / |value|; an exact 0 (no error) is 0, any other 0 has an infinite one."""
    magnitude = np.abs(value)
    return np.divide(absolute, magnitude, out=np.where(absolute > 0, np.inf, 0.0), where=magnitude > 0)


def _put(target: np.ndarray, mask: np.ndarray, part: np.ndarray) -> None:
    """A block's part of a component into its pairs: part is the whole when the
    block holds every pair, else the masked pairs in order."""
    if mask.all():
        target[...] = part
    else:
        target[mask] = part


def _components(record, frequency, upper, lower, sources, observers, moment, paired, rtol, return_error,
                path) -> tuple[dict, dict]:
    """Each component at every pair and its relative error estimate, block by block:
    a buried source's transmitted field above, or the primary plus the reflected
    field in the source's own medium."""
    moment = complex_number("moment", moment)
    k_p, k_m, omega_mu = two_media(frequency, upper, lower)
    dx, dy, z, zp = _offsets(sources, observers, paired)
    fill = partial(six_fill, rtol=rtol, path=path, return_error=return_error)
    horizontal = record is HorizontalDipoleFields
    names = [field.name for field in record_fields(record)]
    values = {name: np.zeros(dx.shape, complex) for name in names}
    errors = {name: np.zeros(dx.shape) for name in names} if return_error else {}
    for block, mask in _blocks(z, zp).items():
        def part(a):
            return a if mask.all() else a[mask]

        bdx, bdy, bz, bzp = part(dx), part(dy), part(z), part(zp)
        rho = np.hypot(bdx, bdy)
        if block != SOIL_AIR and not np.all(np.hypot(rho, bz - bzp) > 0):
            raise ValueError("an observer at a source (R = 0) has no field: the primary e^(-ikR)/R is singular there")
        triples = (k_p, k_m, block, rho, bz, bzp)
        I, Ir = _sets(fill, return_error, *triples, 0)
        Iz, Irz = _sets(fill, return_error, *triples, 1)
        # E_x and E_y take the second z-derivatives' values alone: their rho-derivatives
        # (integrands growing like λ³) would only add a set nearer its rounding floor.
        Izz = _sets(fill, return_error, *triples, 2, rho_derivative=False)[0] if horizontal else None
        integrals = Integrals(I, Ir, Iz, Irz, Izz)
        if block == SOIL_AIR:
            k_source, k_observer = k_m, k_p
            W, U, V, S = transmitted(integrals, k_p, k_m)
        else:
            k_source = k_observer = k_m if block == SOIL_SOIL else k_p
            W, U, V, S = reflected(integrals, primary(k_source, rho, bz - bzp))
        c = -1j * omega_mu * moment / (4 * np.pi * k_source**2)
        at = Geometry.of(bdx, bdy, k_observer**2)
        i_omega_eps = 1j * k_observer**2 / omega_mu
        forms = horizontal_fields(U, V, S, at, c, i_omega_eps) if horizontal else vertical_fields(W, at, c, i_omega_eps)
        part_values = {name: np.broadcast_to(form.value(), bz.shape) for name, form in forms.items()}
        part_errors = ({name: _relative(form.error(), part_values[name]) for name, form in forms.items()}
                       if return_error else {})
        if not horizontal:
            _add_projections(part_values, part_errors, at)
        for name, value in part_values.items():
            _put(values[name], mask, value)
            if return_error:
                _put(errors[name], mask, part_errors[name])
    return values, errors


def _add_projections(values: dict, errors: dict, at: Geometry) -> None:
    """The vertical dipole's Cartesian parts of E_rho and H_phi and, where errors are
    kept, theirs: the radial or azimuthal component's, 0 where the factor is an
    exact 0."""
    for name, (of, factor) in {"E_x": ("E_rho", at.cos), "E_y": ("E_rho", at.sin), "H_x": ("H_phi", -at.sin),
                               "H_y": ("H_phi", at.cos)}.items():
        values[name] = factor * values[of]
        if errors:
            errors[name] = np.where(factor != 0, errors[of], 0.0)


def vertical_dipole_fields(frequency: float, upper: Medium, lower: Medium, sources: ArrayLike,
                           observers: ArrayLike, *, moment: complex = 1.0, paired: bool = False,
                           rtol: float | None = None, return_error: bool = False, path: str = "auto"):
    """E and H of vertical electric dipoles at observers, either side of the interface.

    A current element of moment Il along z at each source (x, y, zp) and observers
    (x, y, z); SI units, time e^{+iωt}. A buried source (zp <= 0) seen from above
    (z >= 0) is the transmitted field; a source and an observer in one medium see the
    primary field plus the reflected one (a point on the interface counts as in the
    upper medium for an observer, in the lower one for a source). With ωμ, the
    source's medium's k_s and C = −iωμ Il/(4π k_s²), the potential Π_z = C W is
    W = k_m² I_1 (transmitted) or W = e^{−ik_s R}/R + I_1 (reflected block), and

        E_z   = C (∂_z² + k²) W,   E_rho = C ∂²W/∂ρ∂z,   E_x = (x/ρ) E_rho,  E_y = (y/ρ) E_rho
        H_phi = −iωε C ∂W/∂ρ,   H_x = −(y/ρ) H_phi,   H_y = (x/ρ) H_phi

    with k, ε the observer's medium's, for the observer's offset (x, y) from the
    source, ρ = hypot(x, y); H_z = E_phi = 0. Each block's pairs take two six_fill
    calls (values, z-derivatives; both with their rho-derivatives).

    Parameters
    ----------
    frequency : float
        In Hz, > 0.
    upper, lower : Medium
        The upper medium (lossless: real eps_r > 0, sigma = 0) and the lower one, with
        the same mu_r.
    sources, observers : array_like of float, shape (..., 3)
        Points (x, y, z) in m along the last axis, on either side of the interface,
        but not a source above with an observer below.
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
    path : str
        ``six_fill``'s path for the integrals: "auto" (default: a table, the columns
        or the batch entry, whichever costs least), "table", "columns" or "batch".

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
        points without 3 coordinates, shapes that cannot be paired, a source above
        with an observer below, an observer at a source, and whatever ``six_fill``
        refuses.
    """
    values, errors = _components(VerticalDipoleFields, frequency, upper, lower, sources, observers, moment, paired,
                                 rtol, return_error, path)
    fields = VerticalDipoleFields(**values)
    return (fields, VerticalDipoleFields(**errors)) if return_error else fields


def horizontal_dipole_fields(frequency: float, upper: Medium, lower: Medium, sources: ArrayLike,
                             observers: ArrayLike, *, moment: complex = 1.0, paired: bool = False,
                             rtol: float | None = None, return_error: bool = False, path: str = "auto"):
    """E and H of horizontal electric dipoles along x at observers, either side of the
    interface.

    The arguments, shapes, blocks and errors are those of ``vertical_dipole_fields``.
    With the observer's offset (x, y) from the source, ρ = hypot(x, y), the potential
    Π = C (U x̂ + ∂V/∂x ẑ) is U = (k_m²/k_p²) I_0, V = (k_m²/k_p²) I_2 transmitted
    (∂I_2/∂z = I_3), or U = e^{−ik_s R}/R + I_0, V = I_2 in a reflected block
    (∂I_2/∂z = I_5); with S = U + ∂V/∂z (∇·Π = C ∂S/∂x),

        E_x = C (k² U + ∂²S/∂x²),   E_y = C ∂²S/∂x∂y,   E_z = C (x/ρ) (k² ∂V/∂ρ + ∂²S/∂ρ∂z)
        H_x = iωε C ∂²V/∂x∂y,   H_y = iωε C (∂U/∂z − ∂²V/∂x²),   H_z = −iωε C (y/ρ) ∂U/∂ρ

    where the second horizontal derivatives come from Helmholtz's equation,
    ∂²f/∂ρ² = −(1/ρ) ∂f/∂ρ − (∂_z² + k²) f, and E_x, E_y need ∂²S/∂z²: a third
    six_fill call, with ``z_derivative=2``. A dipole along another horizontal
    direction is this one in coordinates turned with it.

    Returns
    -------
    fields : HorizontalDipoleFields
        ``E_x``, ``E_y``, ``E_z`` in V/m, ``H_x``, ``H_y``, ``H_z`` in A/m, complex128.
    errors : HorizontalDipoleFields
        With return_error only: their relative error estimates, float64.
    """
    values, errors = _components(HorizontalDipoleFields, frequency, upper, lower, sources, observers, moment,
                                 paired, rtol, return_error, path)
    fields = HorizontalDipoleFields(**values)
    return (fields, HorizontalDipoleFields(**errors)) if return_error else fields
