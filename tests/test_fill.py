"""six_fill: unordered triples with repeats, grouped into columns for one call."""

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels import _fill
from halfspace_kernels._checks import wavenumber_scale

K_P = 2 * np.pi
K_M = K_P * np.sqrt(10 - 2j)
SCALE = wavenumber_scale(K_P, K_M)


def grouping(rho_rtol, rtol=hk.api.DEFAULT_RTOL):
    """six_fill's grouping of this medium at rtol."""
    return _fill.RhoGrouping(rho_rtol, SCALE, rtol)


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
    layout = _fill.fill_layout(*flat, grouping(hk.api.DEFAULT_RHO_RTOL))
    direct = hk.six_columns(K_P, K_M, layout.rho, layout.offsets, layout.z, layout.zp)
    fill = hk.six_fill(K_P, K_M, rho, z, zp).reshape(-1, 6)
    assert np.array_equal(fill, direct[layout.inverse()])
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
    assert np.array_equal(column_of_member[layout.inverse()], rho)
    assert np.array_equal(layout.z[layout.inverse()], z) and np.array_equal(layout.zp[layout.inverse()], zp)
    members = np.stack([column_of_member, layout.z, layout.zp], axis=1)
    assert len(np.unique(members, axis=0)) == len(members) == 5 * 3 * 3


@pytest.mark.parametrize(
    "rho, rho_rtol, expected",
    [
        # rho_rtol of the group's rho plus rho_rtol of the largest: 2e-9 here
        ([1.0, 1.0 + 6e-10, 1.0 + 2.4e-9, 1.0 + 3.9e-9], 1e-9, [1.0, 1.0, 1.0 + 2.4e-9, 1.0 + 2.4e-9]),
        # a small rho's noise is that of the coordinates, at the scale of the largest
        ([10.0, 1e-3, 1e-3 + 5e-15], 8 * 2.220446049250313e-16, [10.0, 1e-3, 1e-3]),
        ([2.0, 1.0, 0.0, 2.0 + 1e-15], 1e-12, [2.0, 1.0, 0.0, 2.0]),
        ([3.0, 3.0 * (1 + 1e-12)], 0.0, [3.0, 3.0 * (1 + 1e-12)]),
    ],
)
def test_rho_tolerance_takes_the_smallest_rho_of_each_group(rho, rho_rtol, expected):
    # k = 0 and rtol 1: the cap (a tenth of rtol) stays out of the way
    assert np.array_equal(_fill.column_rho(np.array(rho), _fill.RhoGrouping(rho_rtol, 0.0, 1.0)), np.array(expected))


def test_rho_tolerance_merges_columns_and_computes_at_the_group_rho():
    rho, z, zp = mesh_fill(spacing=0.3)
    jittered = rho * (1 + 1e-13 * (np.arange(rho.size).reshape(rho.shape) % 7))
    flat = [np.broadcast_to(a, rho.shape).ravel() for a in (jittered, z, zp)]
    exact, merged = _fill.fill_layout(*flat), _fill.fill_layout(*flat, grouping(1e-11))
    assert len(merged.rho) < len(exact.rho) / 5
    group_rho = _fill.column_rho(jittered.ravel(), grouping(1e-11)).reshape(rho.shape)
    assert np.array_equal(hk.six_fill(K_P, K_M, jittered, z, zp, rho_rtol=1e-11),
                          hk.six_fill(K_P, K_M, group_rho, z, zp))


# --- the grouping never moves a row beyond what rtol allows -----------------------------

def usage_scene():
    """The Usage fill of docs/api.md: 400 observers over 400 sources, 306 distinct rho."""
    x, y = (a.ravel() for a in np.meshgrid(np.arange(20) * 0.5, np.arange(20) * 0.5))
    return np.hypot(x[:, None] - x + 0.25, y[:, None] - y)


@pytest.mark.parametrize("scene", ["usage", "linspace plane"])
def test_default_grouping_finds_the_true_distances(scene):
    # The distances between points of a grid are few, but as differences of
    # float coordinates they come out as several floats each, whose spread is
    # absolute (at the coordinates' scale): a 30 x 30 linspace plane gave 389
    # columns for its 382 distances with a purely relative tolerance.
    if scene == "usage":
        rho = usage_scene().ravel()
    else:
        x, y = (a.ravel() for a in np.meshgrid(np.linspace(0, 2.9, 30), np.linspace(0, 2.9, 30)))
        rho = np.hypot(x[:, None] - x, y[:, None] - y).ravel()
    true = np.unique(np.round(rho, 9))
    layout = _fill.fill_layout(rho, np.full_like(rho, 0.2), np.full_like(rho, -0.5),
                               grouping(hk.api.DEFAULT_RHO_RTOL, rtol=1e-8))
    assert len(layout.rho) == len(true) and np.allclose(layout.rho, true, rtol=0, atol=1e-9)
    fill = hk.six_fill(K_P, K_M, rho[::97], 0.2, -0.5, rtol=1e-8)
    alone = hk.six_batch(K_P, K_M, rho[::97], 0.2, -0.5, rtol=1e-12)
    assert np.max(np.abs(fill - alone) / np.abs(alone).max(axis=-1, keepdims=True)) < 1e-8


@pytest.mark.parametrize(
    "rho_rtol, kwargs",
    [(1.0, dict(rtol=1e-8)), (1e-3, dict(rtol=1e-6)), (1e-6, dict(rtol=1e-10)), (1.0, dict(p=4))],
)
def test_grouping_moves_no_row_beyond_rtol(rho_rtol, kwargs):
    # rho 2 once came out as the row at rho 1 (rho_rtol=1.0): a 100 % error, silently.
    rho = np.array([1.0, 1.0 + 1e-13, 1.5, 2.0, 20.0, 20.0 * (1 + 1e-11)])
    rtol = kwargs.get("rtol", hk.api.DEFAULT_RTOL)
    fill = hk.six_fill(K_P, K_M, rho, 0.2, -0.1, rho_rtol=rho_rtol, **kwargs)
    alone = hk.six_batch(K_P, K_M, rho, 0.2, -0.1, rtol=1e-12)
    deviation = np.max(np.abs(fill - alone), axis=1) / np.max(np.abs(alone), axis=1)
    assert np.all(deviation < rtol)
    # and near-equal rho still share a column where the cap allows it
    assert np.array_equal(fill[0], fill[1])
