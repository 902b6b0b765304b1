"""The fields on either side of the interface: each pair of points takes its block
(transmitted, or primary plus reflected in one medium). Oracles: the free-space
dipole in one medium for every block; across the interface, the continuity of
tangential E and H and of the normal ε E and H; reciprocity (E_j at B from a
dipole i at A = E_i at A from a dipole j at B) inside each medium and across the
interface."""

import numpy as np
import pytest

import halfspace_kernels.fields as hf
from halfspace_kernels._reference.one_medium import free_space_dipole

FREQUENCY = 300e6
AIR = hf.Medium()
SOIL = hf.Medium(9 - 1.5j, 0.01)
RTOL = 1e-10
OMEGA = 2 * np.pi * FREQUENCY


def permittivity(medium):
    return hf.EPSILON_0 * medium.eps_r - 1j * medium.sigma / OMEGA


@pytest.mark.parametrize("flip_sources, flip_observers", [(False, False), (False, True), (True, False)],
                         ids=["soil to air", "soil to soil", "air to air"])
def test_one_medium_is_the_free_space_dipole_in_every_block(flip_sources, flip_observers):
    # In one medium nothing is reflected: every block is the primary field alone.
    medium = hf.Medium(4.0, mu_r=1.5)
    sources = np.array([[0.0, 0.0, -0.3], [0.2, -0.1, -0.02]]) * [1, 1, -1 if flip_sources else 1]
    x = np.concatenate([[0.0, 0.01], np.geomspace(0.05, 20.0, 6)])
    observers = np.stack([x, 0.6 * x, np.full_like(x, 0.1)], -1) * [1, 1, -1 if flip_observers else 1]
    vertical, v_err = hf.vertical_dipole_fields(FREQUENCY, medium, medium, sources, observers, moment=0.5 - 2j,
                                                rtol=RTOL, return_error=True)
    horizontal, h_err = hf.horizontal_dipole_fields(FREQUENCY, medium, medium, sources, observers, moment=0.5 - 2j,
                                                    rtol=RTOL, return_error=True)
    d = observers[None] - sources[:, None]
    want = free_space_dipole(complex(medium.wavenumber(FREQUENCY)).real, OMEGA * hf.MU_0 * medium.mu_r, 0.5 - 2j,
                             d[..., 0], d[..., 1], d[..., 2])
    got = {"E_z": (vertical.E_z, v_err.E_z), "E_rho": (vertical.E_rho, v_err.E_rho),
           "H_phi": (vertical.H_phi, v_err.H_phi), "E_z horizontal": (horizontal.E_z, h_err.E_z),
           "E_x horizontal": (horizontal.E_x, h_err.E_x), "E_y horizontal": (horizontal.E_y, h_err.E_y),
           "H_y horizontal": (horizontal.H_y, h_err.H_y), "H_z": (horizontal.H_z, h_err.H_z)}
    for name, (value, estimate) in got.items():
        error = np.abs(value - want[name])
        assert np.all(np.isfinite(value)) and np.all(np.isfinite(estimate)), name
        assert np.all(error <= 20 * RTOL * np.abs(want[name]) + 1e-300), name
        assert np.all(error <= 2 * np.maximum(estimate, 1e-14) * np.abs(want[name]) + 1e-300), name


def interface_pairs(source):
    """Observers just above (z = 0, the upper medium's side) and just below the
    interface (z = -1e-12), at a few offsets."""
    xy = np.array([[0.3, 0.1], [-0.7, 0.9], [1.6, -0.4], [0.0, 0.05]]) + np.asarray(source)[:2]
    above = np.column_stack([xy, np.zeros(len(xy))])
    return above, above - [0.0, 0.0, 1e-12]


def test_a_buried_source_s_field_is_continuous_across_the_interface():
    # Tangential E and H, and normal ε E and H (one permeability), from the
    # transmitted block above and the soil's primary plus reflected field below.
    source = [0.1, -0.2, -0.15]
    above, below = interface_pairs(source)
    ratio = permittivity(SOIL) / permittivity(AIR)
    for function in (hf.vertical_dipole_fields, hf.horizontal_dipole_fields):
        up = function(FREQUENCY, AIR, SOIL, source, above, rtol=RTOL)
        down = function(FREQUENCY, AIR, SOIL, source, below, rtol=RTOL)
        scale = max(np.abs(getattr(up, name)).max() for name in ("E_x", "E_y", "E_z") if hasattr(up, name))
        for name in ("E_x", "E_y", "H_x", "H_y", "H_z"):
            if hasattr(up, name):
                a, b = getattr(up, name), getattr(down, name)
                size = np.abs(a).max() if name.startswith("H") else scale
                assert np.all(np.abs(a - b) <= 1e-7 * size), (function.__name__, name)
        assert np.all(np.abs(up.E_z - ratio * down.E_z) <= 1e-7 * scale), function.__name__


@pytest.mark.parametrize("a, b", [
    ([0.1, -0.2, -0.15], [0.9, 0.3, -0.4]),         # both in the soil
    ([0.1, -0.2, 0.15], [0.9, 0.3, 0.6]),           # both in the air
    ([0.1, -0.2, -0.15], [0.9, 0.3, 0.0]),          # B on the interface: soil-air one way, soil-soil back
    ([0.1, -0.2, 0.35], [0.9, 0.3, 0.0]),           # B on the interface: air-air one way, soil-air back
], ids=["soil", "air", "soil and the interface", "air and the interface"])
def test_reciprocity(a, b):
    # E_j(B) from a dipole i at A equals E_i(A) from a dipole j at B (equal moments).
    # A point on the interface is an observer of the upper side and a source of the
    # soil's: tangential E carries over, and the normal E_z the soil's side would
    # see at B is ε_p/ε_m times the upper side's.
    forward, reverse = fields_at(a, b), fields_at(b, a)
    if b[2] == 0:
        ratio = permittivity(AIR) / permittivity(SOIL)
        forward["z", "z"] = forward["z", "z"] * ratio
        forward["x", "z"] = forward["x", "z"] * ratio
    scale = max(abs(v) for v in forward.values())
    for (i, j), value in forward.items():
        if (j, i) in reverse:
            assert abs(value - reverse[j, i]) <= 1e-7 * scale, (i, j, value, reverse[j, i])


def fields_at(source, observer):
    """{(dipole axis, component axis): E} at observer from unit dipoles at source."""
    vertical = hf.vertical_dipole_fields(FREQUENCY, AIR, SOIL, source, observer, rtol=RTOL)
    horizontal = hf.horizontal_dipole_fields(FREQUENCY, AIR, SOIL, source, observer, rtol=RTOL)
    return {("z", "z"): vertical.E_z, ("z", "x"): vertical.E_x, ("x", "z"): horizontal.E_z,
            ("x", "x"): horizontal.E_x, ("x", "y"): horizontal.E_y}


@pytest.mark.parametrize("path", ["batch", "columns", "table"])
def test_every_path_gives_the_fields(path):
    # The same components through each of six_fill's paths, to rtol of each other.
    sources = [[0.1, -0.2, -0.15], [0.4, 0.1, 0.2]]
    observers = np.stack([np.linspace(0.2, 2.0, 12), np.linspace(-0.5, 0.5, 12), np.full(12, 0.05)], -1)
    want = hf.horizontal_dipole_fields(FREQUENCY, AIR, SOIL, sources, observers, rtol=1e-10)
    got = hf.horizontal_dipole_fields(FREQUENCY, AIR, SOIL, sources, observers, rtol=1e-6, path=path)
    for name in ("E_x", "E_y", "E_z", "H_x", "H_y", "H_z"):
        scale = np.abs(getattr(want, name)).max()
        assert np.all(np.abs(getattr(got, name) - getattr(want, name)) <= 1e-5 * scale), name


def test_observers_either_side_in_one_call_are_the_separate_calls():
    # Each block's pairs take their own six_fill calls: the rows are those of calls
    # that hold that block's pairs alone.
    source = [[0.0, 0.0, -0.2]]
    above, below = np.array([[1.0, 0.0, 0.1], [0.5, 0.5, 0.3]]), np.array([[1.0, 0.0, -0.1], [0.2, 0.7, -0.4]])
    for function in (hf.vertical_dipole_fields, hf.horizontal_dipole_fields):
        both = function(FREQUENCY, AIR, SOIL, source, np.concatenate([above, below]))
        apart = [function(FREQUENCY, AIR, SOIL, source, points) for points in (above, below)]
        for name in ("E_x", "E_y", "E_z", "H_x", "H_y"):
            assert np.array_equal(getattr(both, name), np.concatenate([getattr(a, name) for a in apart], axis=1))
