"""halfspace_kernels.fields: wavenumbers of media against hand computations and their
refusals, the dipole components in one medium against the free-space closed forms
(and their error estimates against the true errors), shapes and pairing."""

import re

import mpmath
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
    names = {"E_z": (vertical, vertical_errors, "E_z"), "E_rho": (vertical, vertical_errors, "E_rho"),
             "H_phi": (vertical, vertical_errors, "H_phi"), "H_z": (horizontal, horizontal_errors, "H_z")}
    names.update({f"{c} horizontal": (horizontal, horizontal_errors, c) for c in ("E_x", "E_y", "E_z", "H_y")})
    got = {name: getattr(fields, c) for name, (fields, _, c) in names.items()}
    estimates = {name: getattr(errors, c) for name, (_, errors, c) in names.items()}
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
    ([0, 0, 0.3], [[1, 0, 0.1], [1, 0, -0.1]], {}, ValueError,
     r"a source in the upper medium with an observer in the lower one is not computed: pair 1 has zp = 0.3, "
     r"z = -0.1"),
    ([[0, 0, -0.2], [0, 0, 0.3]], [[1, 0, 0.1], [1, 0, -0.1]], {}, ValueError, r"pair \(1, 1\) has zp = 0.3"),
    ([[0, 0, -0.1], [0, 0, -0.3]], [0, 0, -0.3], {"paired": True}, ValueError,
     r"an observer at a source \(R = 0\) has no field"),
    ([0, 0, -0.3], [1, 0, 0.1], {"moment": "1 A m"}, TypeError, "moment must be a number"),
])
def test_refused_points(sources, observers, kwargs, error, message):
    with pytest.raises(error, match=message):
        hf.vertical_dipole_fields(FREQUENCY, AIR, SOIL, sources, observers, **kwargs)


def free_space_field_mpmath(k, omega_mu, moment, offset):
    """Both dipoles' E and H at one offset from them in one unbounded medium, with
    mpmath at 30 digits: derivatives of G = e^{-ikR}/R, Π = C G along the dipole,
    C = moment ωμ/(4π i k²), E = k² Π + ∇(∇·Π), H = (moment/4π) ∇G × (the dipole's axis)."""
    with mpmath.workdps(30):
        k, point = mpmath.mpf(k), [mpmath.mpf(float(v)) for v in offset]

        def d(nx, ny, nz):
            return mpmath.diff(lambda x, y, z: mpmath.exp(-1j * k * mpmath.sqrt(x * x + y * y + z * z))
                               / mpmath.sqrt(x * x + y * y + z * z), point, (nx, ny, nz))

        c = moment * omega_mu / (4j * mpmath.pi * k**2)
        h = moment / (4 * mpmath.pi)
        g_x, g_y, g_z = d(1, 0, 0), d(0, 1, 0), d(0, 0, 1)
        vertical = {"E_x": c * d(1, 0, 1), "E_y": c * d(0, 1, 1), "H_x": h * g_y, "H_y": -h * g_x}
        horizontal = {"E_x": c * (k**2 * d(0, 0, 0) + d(2, 0, 0)), "E_y": c * d(1, 1, 0), "E_z": c * d(1, 0, 1),
                      "H_x": 0, "H_y": h * g_z, "H_z": -h * g_y}
        return ({name: complex(v) for name, v in vertical.items()},
                {name: complex(v) for name, v in horizontal.items()})


@pytest.mark.parametrize("medium", [AIR, hf.Medium(4.0, mu_r=1.5)], ids=["air", "dielectric"])
def test_z_derivative_components_are_the_free_space_dipole(medium):
    # A centimetre to 16 wavelengths, on the axis, off it, and along x and y only.
    rtol = 1e-8
    sources = np.array([[0.0, 0.0, -0.3], [0.2, -0.1, -0.02]])
    observers = np.array([[0.0, 0.0, 0.1], [0.01, 0.0, 0.1], [0.3, 0.4, 0.25], [0.0, 1.5, 0.1],
                          [-2.0, 1.2, 0.6], [16.0, -9.0, 0.1]])
    vertical, vertical_errors = hf.vertical_dipole_fields(FREQUENCY, medium, medium, sources, observers,
                                                          moment=0.5 - 2j, rtol=rtol, return_error=True)
    horizontal, horizontal_errors = hf.horizontal_dipole_fields(FREQUENCY, medium, medium, sources, observers,
                                                                moment=0.5 - 2j, rtol=rtol, return_error=True)
    k = complex(medium.wavenumber(FREQUENCY)).real
    omega_mu = 2 * np.pi * FREQUENCY * hf.MU_0 * medium.mu_r
    for index in np.ndindex(2, len(observers)):
        offset = observers[index[1]] - sources[index[0]]
        want_vertical, want_horizontal = free_space_field_mpmath(k, omega_mu, 0.5 - 2j, offset)
        rho = np.hypot(*offset[:2])
        direction = offset[:2] / rho if rho > 0 else (0.0, 0.0)          # E_rho is 0 on the axis
        want_vertical["E_rho"] = direction[0] * want_vertical["E_x"] + direction[1] * want_vertical["E_y"]
        for fields, errors, want in ((vertical, vertical_errors, want_vertical),
                                     (horizontal, horizontal_errors, want_horizontal)):
            scale = max(abs(v) for v in want.values())
            for name, value in want.items():
                got, estimate = getattr(fields, name)[index], getattr(errors, name)[index]
                error = abs(got - value)
                assert np.isfinite(got), (name, index)
                if value == 0:          # H_x of the horizontal dipole in one medium; an exact 0 has an
                    assert error <= rtol * scale, (name, index)     # infinite relative error
                    continue
                assert np.isfinite(estimate), (name, index)
                assert error <= rtol * abs(value), (name, index, error / abs(value))
                assert error <= 2 * max(estimate, 1e-14) * abs(value), (name, index, error / abs(value), estimate)


@pytest.mark.parametrize("source, side", [([0.1, -0.2, -0.15], 1), ([0.1, -0.2, -0.15], -1), ([0.1, -0.2, 0.15], 1)],
                         ids=["soil to air", "soil to soil", "air to air"])
def test_two_media_fields_obey_ampere_and_gauss(source, side):
    # A consistency check of the signs and of the terms that vanish in one medium
    # (the transmitted I_2, I_3, the reflected blocks): ∇×H = iω ε E and ∇·H = 0 in
    # the observers' medium, H differenced with a 5-point stencil in x, y, z; and
    # on the axis the limits the horizontal dipole's H takes.
    rtol, step = 1e-10, 2.5e-3            # truncation ~ step⁴: 4e-8 of the fields here
    stencil = np.array([1.0, -8.0, 0.0, 8.0, -1.0]) / (12 * step)
    centres = np.array([[0.5, 0.3, 0.2], [-0.4, 0.9, 0.1], [1.5, 1.0, 0.4]]) * [1, 1, side]
    axes = np.eye(3)
    observers = centres[:, None, None] + (np.arange(-2, 3)[:, None] * step)[None, None] * axes[None, :, None]
    vertical = hf.vertical_dipole_fields(FREQUENCY, AIR, SOIL, source, observers, rtol=rtol)
    horizontal = hf.horizontal_dipole_fields(FREQUENCY, AIR, SOIL, source, observers, rtol=rtol)

    def d(component, axis):
        return component[:, axis] @ stencil

    i_omega_eps = 1j * (AIR if side > 0 else SOIL).wavenumber(FREQUENCY) ** 2 / (2 * np.pi * FREQUENCY * hf.MU_0)
    v_curl_x, v_curl_y = -d(vertical.H_y, 2), d(vertical.H_x, 2)
    h_curl_x = d(horizontal.H_z, 1) - d(horizontal.H_y, 2)
    h_curl_y = d(horizontal.H_x, 2) - d(horizontal.H_z, 0)
    h_curl_z = d(horizontal.H_y, 0) - d(horizontal.H_x, 1)
    h_div = d(horizontal.H_x, 0) + d(horizontal.H_y, 1) + d(horizontal.H_z, 2)
    for got, want in ((v_curl_x, vertical.E_x[:, 0, 2]), (v_curl_y, vertical.E_y[:, 0, 2]),
                      (h_curl_x, horizontal.E_x[:, 0, 2]), (h_curl_y, horizontal.E_y[:, 0, 2]),
                      (h_curl_z, horizontal.E_z[:, 0, 2])):
        assert np.all(np.abs(got / i_omega_eps - want) <= 1e-6 * np.abs(want))
    scale = np.max(np.abs([d(getattr(horizontal, n), a) for n in ("H_x", "H_y", "H_z") for a in range(3)]), axis=0)
    assert np.all(np.abs(h_div) <= 1e-6 * scale)
    near = hf.horizontal_dipole_fields(FREQUENCY, AIR, SOIL, source, np.array([[0.1, -0.2, 0.1],
                                                                               [0.1 + 1e-6, -0.2 + 1e-6, 0.1]]) *
                                       [1, 1, side], rtol=rtol)
    assert near.H_x[0] == near.E_z[0] == near.H_z[0] == 0 and abs(near.H_y[0] - near.H_y[1]) <= 1e-5 * abs(near.H_y[0])


@pytest.mark.parametrize("sources, observers", [(np.zeros((0, 3)), [[1.0, 0.0, 0.1]]),
                                                ([0.0, 0.0, -0.1], np.zeros((2, 0, 3)))])
@pytest.mark.parametrize("function", [hf.vertical_dipole_fields, hf.horizontal_dipole_fields])
def test_no_points_give_empty_components(function, sources, observers):
    fields, errors = function(FREQUENCY, AIR, SOIL, sources, observers, return_error=True)
    shape = np.shape(sources)[:-1] + np.shape(observers)[:-1]
    assert fields.E_z.shape == errors.E_z.shape == shape and fields.E_z.dtype == complex
