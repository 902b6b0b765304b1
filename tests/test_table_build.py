"""A table's build: the compiled Chebyshev fit against its NumPy twin and a
direct fit, split cells that share their parent's nodes, tables bit-identical
for any thread count, and the claimed error on fresh random triples."""

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels import _table_build
from halfspace_kernels._table_grid import (CUT_FACTOR, fit_cells_numpy, lobatto, node_coordinates,
                                           values_to_coefficients)

K_P = 2 * np.pi
K_M = K_P * np.sqrt(10 - 2j)
EPS = np.finfo(np.float64).eps


def smooth_cells(degrees, cells=3, seed=0):
    """Node values of a smooth function of three variables on [-1, 1]^3, six per node."""
    rng = np.random.default_rng(seed)
    axes = np.meshgrid(*[lobatto(d) for d in degrees], indexing="ij")
    a = rng.uniform(0.2, 1.5, (cells, 6, 3))
    g = np.exp(1j * np.einsum("nqd,d...->n...q", a, np.array(axes)))
    return g * rng.uniform(0.5, 2, (cells, 1, 1, 1, 6))


def fit(build, g, degrees, n_threads):
    return build.near_interface_table_fit(g, *(values_to_coefficients(d) for d in degrees), CUT_FACTOR * 1e-8,
                                          n_threads)


@pytest.mark.parametrize("degrees", [(12, 12, 12), (12, 0, 12), (0, 0, 12)])
def test_compiled_fit_against_the_numpy_twin_and_a_direct_fit(build, degrees):
    g = smooth_cells(degrees)
    coef, tails, scale, cut = fit(build, g, degrees, 1)
    twin = fit_cells_numpy(g, degrees, CUT_FACTOR * 1e-8)
    largest = np.abs(twin.coef).max()
    assert np.abs(coef - twin.coef).max() <= 8 * EPS * largest
    assert np.allclose(tails, twin.tails, rtol=0, atol=8 * EPS * largest)
    assert np.allclose(scale, twin.scale, rtol=4 * EPS, atol=0)
    assert np.array_equal(cut, twin.cut)
    # The coefficients that reproduce the values at the nodes, one axis at a time.
    inverse = [np.linalg.inv(np.polynomial.chebyshev.chebvander(lobatto(d), d)) for d in degrees]
    direct = np.einsum("ai,bj,ck,nijkq->nabcq", *inverse, g)
    assert np.abs(coef - direct).max() <= 1e-13 * np.abs(direct).max()
    for n_threads in (2, 7):
        again = fit(build, g, degrees, n_threads)
        assert all(np.array_equal(x, y) for x, y in zip(again, (coef, tails, scale, cut)))


@pytest.mark.parametrize("axis", [0, 1, 2])
def test_a_split_cells_halves_have_their_parents_nodes_on_its_faces_and_middle(axis):
    lo, hi = np.array([[0.1, 0.0, 0.05]]), np.array([[1.7, 0.3, 0.55]])
    middle = 0.5 * (lo[0, axis] + hi[0, axis])
    parent = np.stack(node_coordinates(lo, hi), axis=-1)[0]
    low_hi, high_lo = hi.copy(), lo.copy()
    low_hi[0, axis] = high_lo[0, axis] = middle
    low = np.stack(node_coordinates(lo, low_hi), axis=-1)[0]
    high = np.stack(node_coordinates(high_lo, hi), axis=-1)[0]
    take = lambda a, i: np.take(a, i, axis=axis)
    assert np.array_equal(take(low, 0), take(parent, 0)) and np.array_equal(take(low, -1), take(parent, 6))
    assert np.array_equal(take(high, 0), take(parent, 6)) and np.array_equal(take(high, -1), take(parent, -1))


def _build(n_threads):
    return hk.SixTable.build(K_P, K_M, rho=(0.0, 1.0), z=(0.0, 0.2), zp=(-0.3, 0.0), rtol=1e-6, r_floor=0.02,
                             n_threads=n_threads)


def test_tables_are_bit_identical_for_any_thread_count(monkeypatch):
    # Small parts: on 8 threads two calls of node values run at once.
    monkeypatch.setattr(_table_build, "NODES_PER_CALL", 5000)
    one, many = _build(1), _build(8)
    assert one.cells == many.cells > 10
    for a, b in zip(one._arrays, many._arrays):
        assert np.array_equal(a, b)
    assert one.validation == many.validation


BOXES = {"readme": dict(rho=(1e-3, 14.0), z=(0.0, 0.5), zp=(-0.5, 0.0)),
         "scene": dict(rho=(0.0, 2.8), z=(0.1, 0.3), zp=(-0.55, -0.05)),
         "near": dict(rho=(0.0, 1.0), z=(0.0, 0.2), zp=(-0.3, 0.0))}
#: Fresh random triples may exceed the claim (twice the validation's worst) at
#: most this often; none may exceed rtol.
CLAIM_MISSES = 1e-3


@pytest.mark.parametrize("box, rtol", [("readme", 1e-6), ("scene", 1e-8), ("near", 1e-7)])
def test_the_claimed_error_holds_on_fresh_random_triples(box, rtol):
    table = hk.SixTable.build(K_P, K_M, **BOXES[box], rtol=rtol)
    b = BOXES[box]
    rng = np.random.default_rng(77)
    n = 3000
    rho = np.where(np.arange(n) % 2 == 0, rng.uniform(*b["rho"], n),
                   np.exp(rng.uniform(np.log(max(b["rho"][0], 1e-6)), np.log(b["rho"][1]), n)))
    z, zp = rng.uniform(*b["z"], n), rng.uniform(*b["zp"], n)
    keep = np.hypot(rho, z - zp) >= table.r_floor
    rho, z, zp = rho[keep], z[keep], zp[keep]
    direct = hk.six_batch(K_P, K_M, rho, z, zp, rtol=min(rtol / 1e4, 1e-11))
    errors = np.abs(table(rho, z, zp) - direct).max(axis=-1) / np.abs(direct).max(axis=-1)
    assert np.isfinite(errors).all() and errors.max() <= rtol
    assert np.mean(errors > table.max_error) <= CLAIM_MISSES
    assert table.max_error <= rtol
