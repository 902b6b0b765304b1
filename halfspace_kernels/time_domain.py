"""Transient fields of dipoles near the interface driven by a pulse of current moment.

A pulse is the current moment p(t) = I(t) l of the dipole (A·m), given by its
spectrum P(f) = ∫ p(t) e^{−iωt} dt (time convention e^{+iωt}, ω = 2π f): ``ricker``
and ``gaussian_derivative`` of a peak frequency, each delayed so that it is causal
(|p(t)| < 1e-9 of its peak for t <= 0), or any callable of frequency with a band
edge of its own (``Pulse``).

``pulse_fields`` samples a field function (``fields.vertical_dipole_fields`` or
``fields.horizontal_dipole_fields``, or any with their face) at f_n = n df,
n = 0 … N (f_0 at DC_FRACTION df: the integrals need f > 0), through ``sweep``, and
sums the one-sided inverse transform of a real signal,

    e(t) = Re[(1/π) ∫_0^∞ P(ω) F(ω) e^{+iωt} dω] ≈ 2 df Re Σ_n' P(f_n) F(f_n) e^{2πi f_n t},

F the field of a unit moment, Σ' halving the n = 0 term. The sum is the transform's trapezoid rule, whose
Poisson sum is the exact field repeated with the period 1/df: it wraps the field's
tail after 1/df back onto the early times, and a causality check measures that
(docs/time_domain.md).
"""

from __future__ import annotations

import dataclasses
import math
import warnings
from dataclasses import dataclass
from typing import Any, Callable

import numpy as np
from numpy.typing import ArrayLike

from ._args import real_array, real_number
from ._media import SPEED_OF_LIGHT, Medium
from ._sweep import sweep

__all__ = ["BAND_LEVEL", "CAUSALITY_TOLERANCE", "DC_FRACTION", "Pulse", "TransientInfo", "gaussian_derivative", "pulse_fields",
           "ricker", "sweep"]

#: A pulse's band ends where |P(f)| falls below this fraction of its peak for good.
BAND_LEVEL = 1e-8
#: The field before the first arrival, relative to its peak, above which pulse_fields warns.
CAUSALITY_TOLERANCE = 1e-4
#: Where, as a fraction of df, the sum's f = 0 sample is computed (the integrals need f > 0).
DC_FRACTION = 1e-4
#: Times a pair's quiet stretch [0, R/c_max) is sampled at by the causality check.
_QUIET_SAMPLES = 8


@dataclass(frozen=True)
class Pulse:
    """A pulse of current moment by its spectrum.

    ``spectrum(f)`` is P(f) = ∫ p(t) e^{−iωt} dt in A·m·s of an array of frequencies
    in Hz (e^{+iωt}); above ``f_max`` (Hz) |P| stays below ``BAND_LEVEL`` of its peak,
    so the transform stops there. ``delay`` (s) is where the pulse is centred, for
    the reader: p(t) must be 0 for t < 0 (to the digits wanted), as the causality
    check compares the field with 0 before the first arrival."""

    spectrum: Callable[[np.ndarray], np.ndarray]
    f_max: float
    delay: float = 0.0

    def __call__(self, frequency: ArrayLike) -> np.ndarray:
        return self.spectrum(np.asarray(frequency, dtype=float))


def _band_edge(spectrum: Callable, peak_frequency: float) -> float:
    """The frequency above the peak where |spectrum| falls to BAND_LEVEL of its
    value at the peak (a spectrum that falls monotonically beyond it), by bisection."""
    peak = abs(spectrum(np.array([peak_frequency]))[0])
    low, high = peak_frequency, 100 * peak_frequency
    for _ in range(60):
        middle = (low + high) / 2
        low, high = (middle, high) if abs(spectrum(np.array([middle]))[0]) > BAND_LEVEL * peak else (low, middle)
    return high


def _peak_frequency(peak_frequency) -> float:
    value = real_number("peak_frequency", peak_frequency)
    if not (math.isfinite(value) and value > 0):
        raise ValueError(f"peak_frequency must be finite and > 0 Hz, got {value}")
    return value


def ricker(peak_frequency: float) -> Pulse:
    """The Ricker pulse of a peak frequency f_p, of unit peak, delayed by 1.6/f_p.

    p(t) = (1 − 2a τ²) e^{−a τ²}, τ = t − 1.6/f_p, a = π² f_p², whose spectrum
    P(f) = (ω²/(2 π^{5/2} f_p³)) e^{−(f/f_p)²} e^{−iω 1.6/f_p} peaks at f_p. The delay
    keeps |p(t <= 0)| below 5.3e-10; the band ends at 4.75 f_p (``BAND_LEVEL``).

    Parameters
    ----------
    peak_frequency : float
        f_p in Hz, > 0.

    Returns
    -------
    Pulse
    """
    f_p = _peak_frequency(peak_frequency)
    delay = 1.6 / f_p

    def spectrum(f):
        omega = 2 * np.pi * f
        return omega**2 / (2 * np.pi**2.5 * f_p**3) * np.exp(-(f / f_p) ** 2 - 1j * omega * delay)

    return Pulse(spectrum, _band_edge(spectrum, f_p), delay)


def gaussian_derivative(peak_frequency: float) -> Pulse:
    """The first derivative of a Gaussian, of unit peak, of a peak frequency f_p,
    delayed by 1.1/f_p.

    p(t) = −√(2a e) τ e^{−a τ²}, τ = t − 1.1/f_p, a = 2π² f_p² (its extremes ±1 at
    τ = ∓1/√(2a)), whose spectrum P(f) = iω √(π e/(2a²)) e^{−(f/f_p)²/2} e^{−iω 1.1/f_p}
    peaks at f_p. The delay keeps |p(t <= 0)| below 4.9e-10; the band ends at
    6.45 f_p. The argument and the result are those of ``ricker``.
    """
    f_p = _peak_frequency(peak_frequency)
    delay = 1.1 / f_p
    a = 2 * np.pi**2 * f_p**2

    def spectrum(f):
        omega = 2 * np.pi * f
        return 1j * omega * np.sqrt(np.pi * np.e / (2 * a**2)) * np.exp(-((f / f_p) ** 2) / 2 - 1j * omega * delay)

    return Pulse(spectrum, _band_edge(spectrum, f_p), delay)


@dataclass(frozen=True)
class TransientInfo:
    """How ``pulse_fields`` sampled the spectrum, and its causality check.

    ``frequencies`` (Hz) are n df, n = 0 … N, up to ``f_max`` (the field at 0
    computed at ``DC_FRACTION`` df); ``window`` = 1/df (s)
    is the period of the sum. ``first_arrival`` holds R/c_max (s) of each pair (the
    components' shape), c_max the faster medium's front speed; ``quiet_level`` is the
    largest |e(t)| over the pairs' quiet stretches 0 <= t < R/c_max, relative to the
    peak of the same component over the asked times and all pairs, for the worst
    component, ``quiet_component``; ``causal`` is quiet_level <= the tolerance."""

    frequencies: np.ndarray
    df: float
    f_max: float
    window: float
    first_arrival: np.ndarray
    quiet_level: float
    quiet_component: str
    causal: bool


def _times(times) -> np.ndarray:
    values = real_array("times", times)
    if values.ndim != 1 or values.size == 0 or not np.all(np.isfinite(values)) or values.min() < 0 \
            or values.max() <= 0:
        raise ValueError("times must be a non-empty 1-D array of finite times >= 0 s, not all 0")
    return values


def _distances(sources, observers, paired: bool) -> np.ndarray:
    """|observer − source| of every pair, in the field functions' shape."""
    sources, observers = np.asarray(sources, dtype=float), np.asarray(observers, dtype=float)
    if not paired:
        sources = sources.reshape(sources.shape[:-1] + (1,) * (observers.ndim - 1) + (3,))
    return np.sqrt(np.sum((observers - sources) ** 2, axis=-1))


def _front_speed(upper: Medium, lower: Medium) -> float:
    """The faster medium's speed c/√(eps' mu_r): no part of a field travels faster
    in a medium of a frequency-independent eps_r and sigma."""
    return SPEED_OF_LIGHT / math.sqrt(min(m.eps_r.real * m.mu_r for m in (upper, lower)))


def _transform(weighted: np.ndarray, frequencies: np.ndarray, times: np.ndarray) -> np.ndarray:
    """Re Σ_n weighted[n] e^{2πi f_n t} at each time: shape times + weighted's rest."""
    phases = np.exp(2j * np.pi * np.outer(times, frequencies))
    return (phases @ weighted.reshape(len(frequencies), -1)).real.reshape(times.shape + weighted.shape[1:])


def _quiet(weighted: np.ndarray, frequencies: np.ndarray, first_arrival: np.ndarray) -> np.ndarray:
    """max |e(t)| of each pair over t = j/K · R/c_max, j = 0 … K−1 (its own times)."""
    most = np.zeros(first_arrival.shape)
    for j in range(_QUIET_SAMPLES):
        phases = np.exp(2j * np.pi * frequencies.reshape((-1,) + (1,) * first_arrival.ndim)
                        * (j / _QUIET_SAMPLES * first_arrival))
        most = np.maximum(most, np.abs(np.sum(phases * weighted, axis=0).real))
    return most


def pulse_fields(field_function: Callable[..., Any], times: ArrayLike, upper: Medium, lower: Medium,
                 sources: ArrayLike, observers: ArrayLike, *, pulse: Pulse | Callable, f_max: float | None = None,
                 window: float | None = None, tolerance: float = CAUSALITY_TOLERANCE, return_info: bool = False,
                 workers: int | None = None, **kwargs):
    """The transient field of dipoles driven by a pulse of current moment.

    Each component e(t) = Re[(1/π) ∫_0^∞ P(ω) F(ω) e^{+iωt} dω] at the asked times,
    F the component of ``field_function`` (moment 1 A·m, or ``moment``'s multiple),
    P the pulse's spectrum, summed by the trapezoid rule
    2 df Re[P(0) F(0)/2 + Σ_{n>=1} P(f_n) F(f_n) e^{2πi f_n t}] over f_n = n df,
    n <= ceil(f_max/df), the frequencies computed by ``sweep``. The f = 0 sample is
    computed at ``DC_FRACTION`` df, as the integrals need f > 0: it matters where
    P F has a limit there other than 0 (the Gaussian derivative's P ~ ω times E of
    the moment's charge ~ 1/ω).

    Then a causality check: before R/c_max no field has arrived (R the pair's
    distance, c_max the faster medium's c/√(eps' mu_r)) and the pulse starts at
    t >= 0, so e(t) on 0 <= t < R/c_max is the sum's error there: mostly the field's
    tail after the period 1/df wrapped onto it. Its largest value relative to the
    component's peak is ``TransientInfo.quiet_level``; above ``tolerance`` a
    RuntimeWarning says so.

    Parameters
    ----------
    field_function : callable
        ``f(frequency, upper, lower, sources, observers, **kwargs)`` giving a
        dataclass of complex arrays (``fields.vertical_dipole_fields``,
        ``fields.horizontal_dipole_fields``).
    times : array_like of float, shape (m,)
        Times in s, finite, >= 0, not all 0.
    upper, lower, sources, observers
        As the field function takes them.
    pulse : Pulse or callable
        The current moment's spectrum (``ricker``, ``gaussian_derivative``, a
        ``Pulse``, or any callable of an array of frequencies in Hz, with ``f_max``).
    f_max : float, optional
        Where the sum stops, in Hz (default the pulse's ``f_max``; needed for a
        plain callable).
    window : float, optional
        The sum's period 1/df in s (default twice the latest time): longer than
        the latest time, and long enough that the field has died away after it.
    tolerance : float
        The quiet level above which to warn (default ``CAUSALITY_TOLERANCE``).
    return_info : bool
        Also return a ``TransientInfo``.
    workers : int, optional
        ``sweep``'s threads.
    **kwargs
        The field function's options (``moment``, ``paired``, ``rtol``).

    Returns
    -------
    fields
        The field function's record type, each component real, of shape (m,) +
        its shape at one frequency, in V/m and A/m.
    info : TransientInfo
        With return_info only.

    Raises
    ------
    ValueError
        Bad times, a window not longer than the latest time, f_max not > 0 or
        missing for a plain callable, ``return_error`` in the options; and what
        the field function refuses.

    Warns
    -----
    RuntimeWarning
        When the field before the first arrival exceeds ``tolerance`` of its peak.
    """
    times = _times(times)
    if "return_error" in kwargs:
        raise ValueError("pulse_fields gives no error estimates: pass no return_error")
    if f_max is None:
        if not isinstance(pulse, Pulse):
            raise ValueError("f_max is needed for a pulse given as a plain callable: where its spectrum has ended")
        f_max = pulse.f_max
    f_max = real_number("f_max", f_max)
    window = 2 * float(times.max()) if window is None else real_number("window", window)
    if not (math.isfinite(f_max) and f_max > 0):
        raise ValueError(f"f_max must be finite and > 0 Hz, got {f_max}")
    if not (math.isfinite(window) and window > times.max()):
        raise ValueError(f"window must be longer than the latest time, {times.max()} s, got {window}")
    df = 1 / window
    frequencies = df * np.arange(0, math.ceil(f_max / df) + 1)
    # The f = 0 sample, the trapezoid's half-weight end, is taken at DC_FRACTION df.
    sampled = np.concatenate([[DC_FRACTION * df], frequencies[1:]])
    spectra = sweep(field_function, sampled, upper, lower, sources, observers, workers=workers, **kwargs)
    weights = 2 * df * np.asarray(pulse(sampled), dtype=complex)
    weights[0] /= 2
    first_arrival = _distances(sources, observers, kwargs.get("paired", False)) / _front_speed(upper, lower)
    out, quiet_level, quiet_component = {}, 0.0, ""
    for field in dataclasses.fields(spectra):
        component = getattr(spectra, field.name)
        weighted = weights.reshape((-1,) + (1,) * (component.ndim - 1)) * component
        out[field.name] = _transform(weighted, frequencies, times)
        peak = np.max(np.abs(out[field.name]))
        level = float(np.max(_quiet(weighted, frequencies, first_arrival)) / peak) if peak > 0 else 0.0
        if level >= quiet_level:
            quiet_level, quiet_component = level, field.name
    causal = quiet_level <= tolerance
    if not causal:
        warnings.warn(f"the transient {quiet_component} before the first arrival (t < R/c_max) reaches "
                      f"{quiet_level:.2e} of its peak, above {tolerance:g}: the field has not died away within "
                      f"the window 1/df = {window:.4g} s and wraps around onto the early times, so pass a longer "
                      f"window; or, if a longer one leaves it as it is, a medium is not causal (a complex eps_r "
                      f"constant in frequency is not) or the pulse does not start at t >= 0", RuntimeWarning,
                      stacklevel=2)
    fields = type(spectra)(**out)
    if not return_info:
        return fields
    return fields, TransientInfo(frequencies, df, f_max, window, first_arrival, quiet_level, quiet_component, causal)
