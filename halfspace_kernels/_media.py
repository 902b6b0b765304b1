"""Media from physics: SI constants, a medium's record and its wavenumber.

A medium is its relative permittivity eps_r (complex for a lossy dielectric, in
the e^{+iωt} convention eps_r = eps' - i eps''), its conductivity sigma (S/m) and
its relative permeability mu_r. Its wavenumber is k = ω sqrt(μ ε_c) with
μ = μ0 mu_r and ε_c = ε0 eps_r - i sigma/ω, on the root with Im k <= 0 (a wave
e^{-ikR} decays outwards).
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike

from ._args import complex_number, real_number

#: Speed of light in vacuum, m/s (exact in SI).
SPEED_OF_LIGHT = 299_792_458.0
#: Vacuum permittivity, F/m (CODATA 2018).
EPSILON_0 = 8.8541878128e-12
#: Vacuum permeability, H/m, taken as 1/(ε0 c²) so that k = ω/c in vacuum to rounding.
MU_0 = 1.0 / (EPSILON_0 * SPEED_OF_LIGHT**2)


def _first(values: np.ndarray, bad: np.ndarray):
    return values[np.unravel_index(np.argmax(bad), bad.shape)] if values.ndim else values[()]


def checked_media(frequency, eps_r, sigma, mu_r) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """The four as arrays (float, complex, float, float), or a ValueError naming the
    first value no passive medium has."""
    frequency, sigma, mu_r = (np.asarray(a, dtype=float) for a in (frequency, sigma, mu_r))
    eps_r = np.asarray(eps_r, dtype=complex)
    bad = ~(np.isfinite(frequency) & (frequency > 0))
    if bad.any():
        raise ValueError(f"frequency must be finite and > 0 Hz, got {_first(frequency, bad)}")
    bad = ~(np.isfinite(sigma) & (sigma >= 0))
    if bad.any():
        raise ValueError(f"sigma must be finite and >= 0 S/m, got {_first(sigma, bad)}")
    bad = ~(np.isfinite(mu_r) & (mu_r > 0))
    if bad.any():
        raise ValueError(f"mu_r must be finite and > 0, got {_first(mu_r, bad)}")
    bad = ~np.isfinite(eps_r)
    if bad.any():
        raise ValueError(f"eps_r must be finite, got {_first(eps_r, bad)}")
    bad = eps_r.imag > 0
    if bad.any():
        value = complex(_first(eps_r, bad))
        raise ValueError(f"eps_r = {value} has Im eps_r > 0, a medium with gain: this package uses e^{{+iωt}}, "
                         f"where a lossy permittivity is eps' - i eps''; pass conj(eps_r) = {value.conjugate()}")
    return frequency, eps_r, sigma, mu_r


def wavenumber(frequency: ArrayLike, eps_r: ArrayLike = 1.0, sigma: ArrayLike = 0.0,
               mu_r: ArrayLike = 1.0) -> np.ndarray | np.complex128:
    """The complex wavenumber of a medium, in 1/m.

    k = ω sqrt(μ ε_c) with ω = 2π frequency, μ = μ0 mu_r and ε_c = ε0 eps_r − i sigma/ω,
    on the root with Im k <= 0 and Re k >= 0: time goes as e^{+iωt}, and an outgoing
    wave e^{−ikR} decays in a lossy medium.

    Parameters
    ----------
    frequency : array_like of float
        In Hz, finite and > 0.
    eps_r : array_like of complex
        Relative permittivity, eps' − i eps'' (Im eps_r <= 0: the e^{+iωt} convention;
        a value from an e^{−iωt} code is its conjugate).
    sigma : array_like of float
        Conductivity in S/m, finite and >= 0.
    mu_r : array_like of float
        Relative permeability, finite and > 0.

    Returns
    -------
    k : complex128, or an ndarray of complex128 of the arguments' broadcast shape

    Raises
    ------
    ValueError
        Frequency <= 0, a negative sigma, mu_r <= 0, anything non-finite, or
        Im eps_r > 0 (the message names the time convention and the conjugate).
    """
    frequency, eps_r, sigma, mu_r = checked_media(frequency, eps_r, sigma, mu_r)
    omega = 2 * np.pi * frequency
    k = omega * np.sqrt(MU_0 * mu_r * (EPSILON_0 * eps_r - 1j * sigma / omega))
    # On the negative real axis (a lossless eps_r < 0) the principal root is +i|k|; the
    # decaying one is its conjugate.
    k = np.where(k.imag > 0, np.conj(k), k)
    return k[()] if k.ndim == 0 else k


@dataclass(frozen=True)
class Medium:
    """A homogeneous half-space: relative permittivity ``eps_r`` (eps' − i eps'' in the
    e^{+iωt} convention), conductivity ``sigma`` in S/m and relative permeability
    ``mu_r``; ``Medium()`` is vacuum (and air, to the digits a field needs)."""

    eps_r: complex = 1.0
    sigma: float = 0.0
    mu_r: float = 1.0

    def __post_init__(self):
        object.__setattr__(self, "eps_r", complex_number("eps_r", self.eps_r))
        object.__setattr__(self, "sigma", real_number("sigma", self.sigma))
        object.__setattr__(self, "mu_r", real_number("mu_r", self.mu_r))
        checked_media(1.0, self.eps_r, self.sigma, self.mu_r)

    def wavenumber(self, frequency: ArrayLike) -> np.ndarray | np.complex128:
        """``wavenumber(frequency, self.eps_r, self.sigma, self.mu_r)``, in 1/m."""
        return wavenumber(frequency, self.eps_r, self.sigma, self.mu_r)


def two_media(frequency: float, upper: Medium, lower: Medium) -> tuple[float, complex, float]:
    """(k_p, k_m, ω μ) of a source below in ``lower`` and an observer above in ``upper``.

    The integrals take a real k_p and one permeability for both media
    (k_m²/ε_m = k_p²/ε_p = ω²μ): any other pair is refused, never computed."""
    frequency = real_number("frequency", frequency)
    for name, medium in (("upper", upper), ("lower", lower)):
        if not isinstance(medium, Medium):
            raise TypeError(f"{name} must be a Medium, got {type(medium).__name__}")
    if upper.eps_r.imag != 0 or upper.sigma != 0 or not upper.eps_r.real > 0:
        raise ValueError(f"the upper medium must be lossless, with a real eps_r > 0 and sigma = 0 (the integrals "
                         f"take a real k_p), got eps_r = {upper.eps_r}, sigma = {upper.sigma}")
    if upper.mu_r != lower.mu_r:
        raise ValueError(f"the media's permeabilities differ (mu_r = {upper.mu_r} above, {lower.mu_r} below): the "
                         f"integrals hold for one permeability in both media, k_m²/ε_m = k_p²/ε_p = ω²μ")
    k_p = complex(upper.wavenumber(frequency)).real
    k_m = complex(lower.wavenumber(frequency))
    return k_p, k_m, 2 * np.pi * frequency * MU_0 * upper.mu_r
