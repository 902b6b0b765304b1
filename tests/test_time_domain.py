"""pulse_fields in one medium against the closed-form transient dipole field, its
causality check passing there and failing on a window too short, the pulses'
band edges, a plain callable for a pulse, and the refusals."""

import re
import warnings

import numpy as np
import pytest

import halfspace_kernels.fields as hf
from halfspace_kernels._media import EPSILON_0, SPEED_OF_LIGHT
from halfspace_kernels._reference.one_medium import free_space_transient, gaussian_derivative_moments, ricker_moments
from halfspace_kernels.time_domain import BAND_LEVEL, Pulse, gaussian_derivative, pulse_fields, ricker

PEAK = 400e6
MEDIUM = hf.Medium(4.0)                        # one lossless medium above and below
SPEED, EPS = SPEED_OF_LIGHT / 2, 4 * EPSILON_0
SOURCE = np.array([0.0, 0.0, -0.1])
OBSERVERS = np.array([[0.3, 0.0, 0.05], [0.6, 0.2, 0.3], [1.0, 0.0, 0.0], [0.0, 0.0, 0.4]])
TIMES = np.linspace(0, 16e-9, 321)


@pytest.mark.parametrize("pulse, moments", [(ricker(PEAK), ricker_moments),
                                            (gaussian_derivative(PEAK), gaussian_derivative_moments)])
def test_one_medium_against_the_closed_form(pulse, moments):
    """A z-directed current element of moment p(t) in one medium (ε, c) has, with
    τ = t − R/c, the charge moment m(τ) = ∫_{−∞}^τ p, cos θ = dz/R, sin θ = ρ/R,

        E_z(t)   = [(3 cos²θ − 1) (m(τ)/R³ + p(τ)/(c R²)) − sin²θ p'(τ)/(c² R)] / (4π ε)
        H_phi(t) = sin θ (p(τ)/R² + p'(τ)/(c R)) / (4π)

    (the frequency-domain E_z = (Il/(4π iωε)) (∂_z² + k²) e^{−ikR}/R and
    H_phi = (Il/4π) sin θ (1 + ikR) e^{−ikR}/R² with ik → ∂_t/c, 1/(iω) → ∫dt).
    The pulse's own delay is in τ (``free_space_transient``); each component is held to 1e-8 of its peak
    (reached: 2.5e-9 Ricker, 3.1e-9 Gaussian derivative, at rtol 1e-8 as at 1e-10:
    the band's edge at BAND_LEVEL sets it, tools/accuracy/transient_accuracy.py).
    The Gaussian derivative's E_z needs the f = 0 sample: without it the trace
    shifts by 3e-3 of its peak."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        fields, info = pulse_fields(hf.vertical_dipole_fields, TIMES, MEDIUM, MEDIUM, SOURCE, OBSERVERS,
                                    pulse=pulse, return_info=True)
    offset = OBSERVERS - SOURCE
    r, rho = np.linalg.norm(offset, axis=-1), np.hypot(offset[:, 0], offset[:, 1])
    e_z, h_phi = free_space_transient(SPEED, EPS, *moments(PEAK, TIMES[:, None] - pulse.delay - r / SPEED), *offset.T)
    cos_phi = np.divide(offset[:, 0], rho, out=np.zeros_like(rho), where=rho > 0)
    for got, want in ((fields.E_z, e_z), (fields.H_phi, h_phi), (fields.H_y, cos_phi * h_phi)):
        assert got.shape == want.shape == (len(TIMES), len(OBSERVERS)) and got.dtype == np.float64
        assert np.max(np.abs(got - want)) <= 1e-8 * np.max(np.abs(want))
    assert info.causal and info.quiet_level < 1e-8
    assert info.first_arrival == pytest.approx(r / SPEED, rel=1e-15)
    assert info.df == 1 / info.window == 1 / (2 * TIMES[-1]) and info.frequencies[-1] >= pulse.f_max


def test_a_window_too_short_wraps_around_and_warns():
    # The latest arrival (R = 1.04 m, 6.9 ns) peaks near 11 ns: a 12 ns period
    # wraps its pulse onto the early times.
    times = TIMES[TIMES < 11e-9]
    with pytest.warns(RuntimeWarning, match=r"before the first arrival \(t < R/c_max\) reaches .* pass a longer"):
        _, info = pulse_fields(hf.vertical_dipole_fields, times, MEDIUM, MEDIUM, SOURCE, OBSERVERS,
                               pulse=ricker(PEAK), window=12e-9, return_info=True)
    assert not info.causal and info.quiet_level > 1e-2


@pytest.mark.parametrize("make, edge", [(ricker, 4.75), (gaussian_derivative, 6.45)])
def test_band_edges(make, edge):
    pulse = make(PEAK)
    peak = abs(pulse(PEAK))
    assert abs(pulse(pulse.f_max)) == pytest.approx(BAND_LEVEL * peak, rel=1e-6)
    assert pulse.f_max / PEAK == pytest.approx(edge, abs=5e-3)
    assert abs(pulse(0.99 * PEAK)) < peak and abs(pulse(1.01 * PEAK)) < peak


def test_a_plain_callable_spectrum():
    pulse = ricker(PEAK)
    with pytest.raises(ValueError, match="f_max is needed for a pulse given as a plain callable"):
        pulse_fields(hf.vertical_dipole_fields, TIMES, MEDIUM, MEDIUM, SOURCE, OBSERVERS, pulse=pulse.spectrum)
    alone = pulse_fields(hf.horizontal_dipole_fields, TIMES, MEDIUM, MEDIUM, SOURCE, OBSERVERS[:2], pulse=pulse)
    plain = pulse_fields(hf.horizontal_dipole_fields, TIMES, MEDIUM, MEDIUM, SOURCE, OBSERVERS[:2],
                         pulse=lambda f: pulse.spectrum(f), f_max=pulse.f_max)
    assert isinstance(pulse, Pulse) and np.array_equal(alone.H_z, plain.H_z) and np.array_equal(alone.E_z, plain.E_z)


@pytest.mark.parametrize("times, options, message", [
    ([], {}, "times must be a non-empty 1-D array of finite times >= 0 s, not all 0"),
    ([-1e-9, 1e-9], {}, "times must be a non-empty 1-D array"),
    ([0.0], {}, "times must be a non-empty 1-D array"),
    (TIMES, {"window": 1e-8}, "window must be longer than the latest time, 1.6e-08 s, got 1e-08"),
    (TIMES, {"f_max": 0.0}, "f_max must be finite and > 0 Hz, got 0.0"),
    (TIMES, {"return_error": True}, "pulse_fields gives no error estimates: pass no return_error"),
])
def test_refusals(times, options, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        pulse_fields(hf.vertical_dipole_fields, times, MEDIUM, MEDIUM, SOURCE, OBSERVERS, pulse=ricker(PEAK), **options)
    with pytest.raises(ValueError, match="peak_frequency must be finite and > 0 Hz, got 0.0"):
        gaussian_derivative(0.0)
