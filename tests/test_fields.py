"""halfspace_kernels.fields: wavenumbers of media against hand computations and their
refusals, the dipole components in one medium against the free-space closed forms
(and their error estimates against the true errors), shapes and pairing."""

import re

import numpy as np
import pytest

import halfspace_kernels.fields as hf
from halfspace_kernels._reference.one_medium import free_space_dipole

FREQUENCY = 300e6
AIR = hf.Medium()
SOIL = hf.Medium(9 - 1.5j, 0.01)


@pytest.mark.parametrize("frequency, eps_r, sigma, mu_r, want", [
    # k = (2π f / c) sqrt(mu_r (eps_r − i sigma / (ω ε0))), by hand.
    (300e6, 1.0, 0.0, 1.0, 2 * np.pi * 300e6 / 299792458),
    (300e6, 9 - 1.5j, 0.0, 1.0, 2 * np.pi * 300e6 / 299792458 * np.sqrt(9 - 1.5j)),
    (1e6, 9 - 1.5j, 0.01, 1.0,
     2 * np.pi * 1e6 / 299792458 * np.sqrt(9 - 1.5j - 1j * 0.01 / (2 * np.pi * 1e6 * 8.8541878128e-12))),
    (50e6, 4.0, 0.0, 2.5, 2 * np.pi * 50e6 / 299792458 * np.sqrt(10.0)),
    (100e6, -4.0, 0.0, 1.0, -2j * 2 * np.pi * 100e6 / 299792458),        # lossless plasma: it decays
])
def test_wavenumber_by_hand(frequency, eps_r, sigma, mu_r, want):
    k = hf.wavenumber(frequency, eps_r, sigma, mu_r)
    assert abs(k - want) <= 4e-16 * abs(want) and k.imag <= 0 <= k.real
    assert hf.Medium(eps_r, sigma, mu_r).wavenumber(frequency) == k


def test_wavenumber_broadcasts_over_frequency():
    f = np.array([[1e6], [1e8]]) * np.array([1.0, 2.0, 3.0])
    k = hf.wavenumber(f, 9 - 1.5j, 0.01)
    assert k.shape == (2, 3) and k[1, 2] == hf.wavenumber(3e8, 9 - 1.5j, 0.01)


@pytest.mark.parametrize("args, message", [
    ((0.0,), "frequency must be finite and > 0 Hz, got 0.0"),
    (([1e6, -1e6],), "frequency must be finite and > 0 Hz, got -1000000.0"),
    ((1e6, 4.0, -0.1), "sigma must be finite and >= 0 S/m, got -0.1"),
    ((1e6, 4.0, 0.0, 0.0), "mu_r must be finite and > 0, got 0.0"),
    ((1e6, np.nan), "eps_r must be finite"),
    ((1e6, 9 + 1.5j), "eps_r = (9+1.5j) has Im eps_r > 0, a medium with gain: this package uses e^{+iωt}, where a "
                      "lossy permittivity is eps' - i eps''; pass conj(eps_r) = (9-1.5j)"),
])
def test_wavenumber_refuses_unphysical_media(args, message):
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        hf.wavenumber(*args)


@pytest.mark.parametrize("upper, lower, message", [
    (hf.Medium(1.0, 1e-3), SOIL, "the upper medium must be lossless"),
    (hf.Medium(1 - 0.1j), SOIL, "the upper medium must be lossless"),
    (AIR, hf.Medium(9 - 1.5j, 0.01, mu_r=2.0), r"the media's permeabilities differ \(mu_r = 1.0 above, 2.0 below\)"),
])
def test_fields_refuse_media_the_integrals_do_not_hold_for(upper, lower, message):
    with pytest.raises(ValueError, match=message):
        hf.vertical_dipole_fields(FREQUENCY, upper, lower, [0, 0, -0.3], [1, 0, 0.1])
    with pytest.raises(TypeError, match="lower must be a Medium, got complex"):
        hf.vertical_dipole_fields(FREQUENCY, upper, 9 - 1.5j, [0, 0, -0.3], [1, 0, 0.1])


def test_a_medium_is_checked_when_made():
    with pytest.raises(TypeError, match="sigma must be a real number, got str"):
        hf.Medium(9.0, "wet")
    with pytest.raises(ValueError, match="has Im eps_r > 0"):
        hf.Medium(9 + 1.5j)


def one_medium_case(medium, sources, observers, rtol):
    """The package's components and estimates, and the closed forms, in one medium."""
    vertical, vertical_errors = hf.vertical_dipole_fields(FREQUENCY, medium, medium, sources, observers,
                                                          moment=0.5 - 2j, rtol=rtol, return_error=True)
    horizontal, horizontal_errors = hf.horizontal_dipole_fields(FREQUENCY, medium, medium, sources, observers,
                                                                moment=0.5 - 2j, rtol=rtol, return_error=True)
    k = complex(medium.wavenumber(FREQUENCY)).real
    d = observers[None] - sources[:, None]
    want = free_space_dipole(k, 2 * np.pi * FREQUENCY * hf.MU_0 * medium.mu_r, 0.5 - 2j, d[..., 0], d[..., 1],
                             d[..., 2])
    got = {"E_z": vertical.E_z, "H_phi": vertical.H_phi, "H_z": horizontal.H_z}
    estimates = {"E_z": vertical_errors.E_z, "H_phi": vertical_errors.H_phi, "H_z": horizontal_errors.H_z}
    return got, estimates, want


@pytest.mark.parametrize("rtol", [1e-6, 1e-10])
@pytest.mark.parametrize("medium", [AIR, hf.Medium(4.0, mu_r=1.5)], ids=["air", "dielectric"])
def test_one_medium_is_the_free_space_dipole_near_and_far(medium, rtol):
    # Observers a centimetre to 40 wavelengths from two sources, on and off the axis.
    sources = np.array([[0.0, 0.0, -0.3], [0.2, -0.1, -0.02]])
    x = np.concatenate([[0.0, 0.01], np.geomspace(0.05, 40.0, 9)])
    observers = np.stack([x, 0.6 * x, np.full_like(x, 0.1)], -1)
    got, estimates, want = one_medium_case(medium, sources, observers, rtol)
    for name in want:
        error = np.abs(got[name] - want[name])
        assert np.all(np.isfinite(got[name])) and np.all(np.isfinite(estimates[name])), name
        assert np.all(error <= 20 * rtol * np.abs(want[name]) + 1e-300), name
        # The estimates are honest, to within what six_fill's own are: its column model
        # came 4% under the true derivative error here (rtol 1e-6, rho = 0.0117).
        assert np.all(error <= 2 * np.maximum(estimates[name], 1e-14) * np.abs(want[name]) + 1e-300), name


def test_on_the_axis_the_magnetic_field_is_zero():
    fields, errors = hf.vertical_dipole_fields(FREQUENCY, AIR, SOIL, [0.1, 0.2, -0.3], [[0.1, 0.2, 0.05],
                                                                                          [0.1, 1.2, 0.05]],
                                               return_error=True)
    assert fields.H_phi[0] == fields.H_x[0] == fields.H_y[0] == 0 and errors.H_phi[0] == 0
    # Along y from the source H_phi points along −x: H_y vanishes, exactly.
    assert fields.H_y[1] == 0 and errors.H_y[1] == 0 and fields.H_x[1] == -fields.H_phi[1]
    assert np.isfinite(fields.E_z).all() and np.all(errors.E_z < 1e-3)


def test_shapes_sources_by_observers_and_paired():
    sources = np.array([[0.0, 0.0, -0.3], [0.5, 0.0, -0.1], [1.0, 0.3, -0.6]])          # 3
    observers = np.array([[[x, y, 0.1] for x in (0.0, 1.0, 2.0, 3.5)] for y in (0.2, 0.7)])   # (2, 4)
    every = hf.vertical_dipole_fields(FREQUENCY, AIR, SOIL, sources, observers)
    assert every.E_z.shape == every.H_x.shape == (3, 2, 4)
    # Paired: a transmitter and a receiver moved together, 0.4 m apart.
    along = np.linspace(0.0, 2.0, 4)
    tx = np.stack([along, np.zeros(4), np.full(4, -0.3)], -1)
    rx = tx + [0.4, 0.0, 0.4]
    pairs, pair_errors = hf.horizontal_dipole_fields(FREQUENCY, AIR, SOIL, tx, rx, paired=True, return_error=True)
    grid = hf.horizontal_dipole_fields(FREQUENCY, AIR, SOIL, tx, rx)
    assert pairs.H_z.shape == pair_errors.H_z.shape == (4,) and grid.H_z.shape == (4, 4)
    assert np.array_equal(pairs.H_z, np.diagonal(grid.H_z))
    # Offsets along x only: H_z of a dipole along x is exactly 0 there, and so is its error.
    assert np.all(pairs.H_z == 0) and np.all(pair_errors.H_z == 0)
    one = hf.vertical_dipole_fields(FREQUENCY, AIR, SOIL, sources[1], observers, paired=True)
    assert np.array_equal(one.E_z, every.E_z[1])


@pytest.mark.parametrize("sources, observers, kwargs, error, message", [
    ([0, 0, -0.3], [1, 0], {}, ValueError, r"observers must hold points \(x, y, z\) along its last axis"),
    ([[0, 0, -0.3]] * 2, [[1, 0, 0.1]] * 3, {"paired": True}, ValueError, "cannot be broadcast together"),
    ([0, 0, 0.3], [1, 0, 0.1], {}, ValueError, "need z >= 0 >= zp"),
    ([0, 0, -0.3], [1, 0, 0.1], {"moment": "1 A m"}, TypeError, "moment must be a number"),
])
def test_refused_points(sources, observers, kwargs, error, message):
    with pytest.raises(error, match=message):
        hf.vertical_dipole_fields(FREQUENCY, AIR, SOIL, sources, observers, **kwargs)
