"""six_fill: unordered triples with repeats, grouped into columns for one call."""

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels import _fill

K_P = 2 * np.pi
K_M = K_P * np.sqrt(10 - 2j)


def mesh_fill(spacing=0.9):
    """All pairs of 72 sources (6 x 6 grid, two depths) and 72 observers (shifted grid,
    two heights): (72, 72) arrays of rho and broadcastable z, zp, full of repeats."""
    g = np.arange(6) * spacing
    x, y = (a.ravel() for a in np.meshgrid(g, g))
    sources = np.array([(a, b, d) for a, b in zip(x, y) for d in (-0.1, -0.4)])
    observers = np.array([(a + 0.1, b, h) for a, b in zip(x, y) for h in (0.05, 0.3)])
    rho = np.hypot(observers[:, None, 0] - sources[None, :, 0], observers[:, None, 1] - sources[None, :, 1])
    return rho, observers[:, None, 2], sources[None, :, 2]


def unique_triples(rho, z, zp):
    flat = np.stack(np.broadcast_arrays(rho, z, zp), axis=-1).reshape(-1, 3)
    return np.unique(flat, axis=0, return_index=True)


def test_fill_matches_the_batch_entry_on_a_mesh_fill():
    rho, z, zp = mesh_fill()
    fill = hk.six_fill(K_P, K_M, rho, z, zp, rtol=1e-10)
    assert fill.shape == (72, 72, 6)
    triples, first = unique_triples(rho, z, zp)
    assert len(triples) < rho.size / 10  # the fill is mostly repeats
    batch = hk.six_batch(K_P, K_M, *triples.T, rtol=1e-12)
    rows = fill.reshape(-1, 6)[first]
    deviation = np.max(np.abs(rows - batch), axis=1) / np.max(np.abs(batch), axis=1)
    assert np.all(np.isfinite(rows)) and np.max(deviation) < 1e-10


def test_fill_is_the_column_entry_on_its_layout_and_repeats_are_identical():
    rho, z, zp = mesh_fill(spacing=0.3)
    flat = [np.broadcast_to(a, rho.shape).ravel() for a in (rho, z, zp)]
    layout = _fill.fill_layout(*flat, rho_rtol=hk.api.DEFAULT_RHO_RTOL)
    direct = hk.six_columns(K_P, K_M, layout.rho, layout.offsets, layout.z, layout.zp)
    fill = hk.six_fill(K_P, K_M, rho, z, zp).reshape(-1, 6)
    assert np.array_equal(fill, direct[layout.inverse])
    _, first, inverse = np.unique(np.stack(flat, axis=-1), axis=0, return_index=True, return_inverse=True)
    assert np.array_equal(fill, fill[first][inverse.ravel()])


def test_layout_groups_every_triple_once():
    rng = np.random.default_rng(5)
    n = 2000
    rho = rng.choice([0.0, 0.5, 1.0, 2.5, 7.0], n)
    z = rng.choice([0.0, -0.0, 0.1, 0.3], n)
    zp = rng.choice([-0.0, -0.2, -0.5], n)
    layout = _fill.fill_layout(rho, z, zp)
    assert layout.offsets[0] == 0 and layout.offsets[-1] == len(layout.z)
    assert np.all(np.diff(layout.rho) > 0) and np.all(np.diff(layout.offsets) > 0)
    column_of_member = np.repeat(layout.rho, np.diff(layout.offsets))
    # Every input triple is found again behind its index, signed zeros as one.
    assert np.array_equal(column_of_member[layout.inverse], rho)
    assert np.array_equal(layout.z[layout.inverse], z) and np.array_equal(layout.zp[layout.inverse], zp)
    members = np.stack([column_of_member, layout.z, layout.zp], axis=1)
    assert len(np.unique(members, axis=0)) == len(members) == 5 * 3 * 3


@pytest.mark.parametrize(
    "rho, rho_rtol, expected",
    [
        ([1.0, 1.0 + 6e-10, 1.0 + 1.2e-9, 1.0 + 1.9e-9], 1e-9, [1.0, 1.0, 1.0 + 1.2e-9, 1.0 + 1.2e-9]),
        ([2.0, 1.0, 0.0, 2.0 + 1e-15], 1e-12, [2.0, 1.0, 0.0, 2.0]),
        ([3.0, 3.0 * (1 + 1e-12)], 0.0, [3.0, 3.0 * (1 + 1e-12)]),
    ],
)
def test_rho_tolerance_takes_the_smallest_rho_of_each_group(rho, rho_rtol, expected):
    assert np.array_equal(_fill.column_rho(np.array(rho), rho_rtol), np.array(expected))


def test_rho_tolerance_merges_columns_and_computes_at_the_group_rho():
    rho, z, zp = mesh_fill(spacing=0.3)
    jittered = rho * (1 + 1e-13 * (np.arange(rho.size).reshape(rho.shape) % 7))
    flat = [np.broadcast_to(a, rho.shape).ravel() for a in (jittered, z, zp)]
    exact, merged = _fill.fill_layout(*flat), _fill.fill_layout(*flat, rho_rtol=1e-11)
    assert len(merged.rho) < len(exact.rho) / 5
    group_rho = _fill.column_rho(jittered.ravel(), 1e-11).reshape(rho.shape)
    assert np.array_equal(hk.six_fill(K_P, K_M, jittered, z, zp, rho_rtol=1e-11),
                          hk.six_fill(K_P, K_M, group_rho, z, zp))
