"""The fill layout entry (compiled, and its NumPy twin) against a plain model of
the greedy grouping, and a fill in chunks against one in a single piece."""

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels import _paths, reference

K_P = 2 * np.pi
K_M = K_P * np.sqrt(10 - 2j)
EPS = float(np.finfo(np.float64).eps)


def greedy_model(rho, rho_rtol, share_rtol, scale):
    """Each rho's group rho, one distinct value at a time in plain Python floats:
    a group starts at the smallest value not yet taken and takes every value up
    to its reach."""
    values = sorted({float(r) + 0.0 for r in rho})
    if rho_rtol == 0.0 or not values:
        return [float(r) + 0.0 for r in rho]
    noise = rho_rtol * values[-1]
    group, i = {}, 0
    while i < len(values):
        first = values[i]
        cap = share_rtol / (1.0 + scale * first * (1.0 + rho_rtol))
        reach = first + min(first * rho_rtol + noise, first * cap)
        while i < len(values) and values[i] <= reach:
            group[values[i]] = first
            i += 1
    return [group[float(r) + 0.0] for r in rho]


def chain(start, step, count):
    """count values each `step` (relative) above the one before."""
    return list(start * (1 + step) ** np.arange(count))


CASES = {
    "empty": ([], 1e-9, 1e-9, 0.0),
    "ties": ([2.0, 1.0, 2.0, 1.0, 1.0 + 1e-12, 2.0], 1e-9, 1.0, 0.0),
    # each value within reach of the one before, not of the group's first: greedy cuts the chain
    "long chain": (chain(1.0, 0.6e-9, 40), 1e-9, 1.0, 0.0),
    "chain at the cap": (chain(3.0, 0.9e-10, 60), 1.0, 1e-9, 2 * np.pi),
    "rho_rtol 0": ([3.0, 3.0 * (1 + 1e-15), 3.0, 0.0, -0.0], 0.0, 1e-9, 1.0),
    "signed zeros": ([0.0, -0.0, 1e-300, -0.0, 5e-324, 1.0], 8 * EPS, 1e-9, 10.0),
    "noise of the largest": ([10.0, 1e-3, 1e-3 + 5e-15, 1e-3 + 3e-14], 8 * EPS, 1e-9, 0.0),
    "spread": (list(np.random.default_rng(4).uniform(0, 3, 5000).round(6) * (1 + 1e-13)), 1e-10, 1e-9, 40.0),
}


def group_rho(fill_layout, rho, rho_rtol, share_rtol, scale, n_threads=0):
    rho = np.asarray(rho, dtype=np.float64)
    zeros = np.zeros_like(rho)
    columns, offsets, starts, positions = fill_layout(rho, zeros, zeros, rho_rtol, share_rtol, scale, n_threads)
    member_rho = np.repeat(columns, np.diff(offsets))
    at = np.empty(len(rho))
    at[positions] = np.repeat(member_rho, np.diff(starts))
    return at


@pytest.mark.parametrize("case", CASES)
def test_grouping_is_the_greedy_rule(build, case):
    rho, rho_rtol, share_rtol, scale = CASES[case]
    expected = np.array(greedy_model(rho, rho_rtol, share_rtol, scale))
    for entry in (build.near_interface_fill_layout, reference.fill_layout):
        found = group_rho(entry, rho, rho_rtol, share_rtol, scale)
        assert np.array_equal(found, expected) and not np.signbit(found).any()
    if case == "long chain":
        assert 1 < len(set(expected)) < len(rho)


def test_layout_is_the_twins_for_any_thread_count(build):
    rng = np.random.default_rng(11)
    n = 200_000
    rho = rng.choice(np.r_[0.0, -0.0, rng.uniform(0, 4, 3000)], n) * (1 + 1e-13 * rng.integers(0, 3, n))
    z, zp = rng.choice([0.0, -0.0, 0.1, 0.3], n), rng.choice([-0.0, -0.2, -0.5], n)
    args = (rho, z, zp, 8 * EPS, 1e-9, 20.0)
    twin = reference.fill_layout(*args, 0)
    twin_inverse = np.repeat(np.arange(len(twin[2]) - 1), np.diff(twin[2]))[np.argsort(twin[3])]
    for threads in (1, 3, 16):
        found = build.near_interface_fill_layout(*args, threads)
        for mine, theirs in zip(found[:3], twin[:3]):
            assert mine.dtype == theirs.dtype and np.array_equal(mine, theirs)
        # positions may list a member's repeats in another order: the members they map to agree
        inverse = np.empty(n, dtype=np.int64)
        inverse[found[3]] = np.repeat(np.arange(len(found[2]) - 1), np.diff(found[2]))
        assert np.array_equal(inverse, twin_inverse)


def test_scatter_matches_the_twin_and_refuses_bad_indices(build):
    rng = np.random.default_rng(2)
    counts = rng.integers(1, 4, 500)
    starts = np.concatenate([[0], np.cumsum(counts)])
    positions = rng.permutation(int(starts[-1]))
    members = rng.permutation(500)[:300]
    for rows in (rng.normal(size=(300, 6)) + 1j, rng.normal(size=300), rng.integers(-1, 9, 300).astype(np.int8)):
        mine, theirs = np.zeros((len(positions),) + rows.shape[1:], rows.dtype), np.zeros(
            (len(positions),) + rows.shape[1:], rows.dtype)
        build.near_interface_scatter_rows(rows, members, starts, positions, mine, 3)
        reference.scatter_rows(rows, members, starts, positions, theirs, 0)
        assert np.array_equal(mine, theirs) and np.count_nonzero(theirs) > 0
    with pytest.raises(ValueError, match="out of range"):
        build.near_interface_scatter_rows(rows, members + 500, starts, positions, mine, 1)
    with pytest.raises(ValueError, match="same dtype"):
        build.near_interface_scatter_rows(rows, members, starts, positions, mine.astype(np.int16), 1)


def mesh(side=8, levels=2):
    g = np.arange(side) * 0.35
    x, y = (a.ravel() for a in np.meshgrid(g, g))
    rho = np.hypot(x[:, None] + 0.1 - x, y[:, None] - y)
    z = np.repeat(np.linspace(0.05, 0.3, levels), side * side // levels)[:, None]
    zp = -np.tile(np.linspace(0.1, 0.4, levels), side * side // levels)[None, :]
    return rho, z, zp


@pytest.mark.parametrize("kwargs", [dict(), dict(rho_derivative=True, return_error=True), dict(p=2),
                                    dict(block="soil-soil", rtol=1e-6)])
def test_fill_in_chunks_is_the_fill_in_one_piece(monkeypatch, kwargs):
    rho, z, zp = mesh()
    if kwargs.get("block") == "soil-soil":
        z = -z
    whole = hk.six_fill(K_P, K_M, rho, z, zp, return_info=True, **kwargs)
    for members, threads in ((1, 1), (7, 3), (40, 0)):
        monkeypatch.setattr(_paths, "FILL_CHUNK_MEMBERS", members)
        parts = hk.six_fill(K_P, K_M, rho, z, zp, return_info=True, n_threads=threads, **kwargs)
        for a, b in zip(whole[:-1], parts[:-1]):
            assert a.shape == b.shape and np.array_equal(a.view(np.uint8), b.view(np.uint8))
        assert np.all(np.isfinite(whole[0]))
        info, chunked = whole[-1], parts[-1]
        assert np.array_equal(info.p, chunked.p) and info.resolutions == chunked.resolutions
        assert (info.unique, info.columns, info.column_triples, info.batch_triples) == (
            chunked.unique, chunked.columns, chunked.column_triples, chunked.batch_triples)
    assert info.triples == rho.size and info.p.shape == rho.shape
