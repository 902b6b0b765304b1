"""six_fill's paths: the table it builds for many distinct triples, the columns
it keeps for few or repeated ones, the batch entry, and the choice between them."""

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels._fill_auto import MAX_PLANES, distinct_count, few_values, least_table_work

K_P = 2 * np.pi
K_M = K_P * np.sqrt(10 - 2j)
RTOL = 1e-6


def relative_errors(got, want):
    return np.abs(got - want).max(axis=-1) / np.abs(want).max(axis=-1)


def general_fill(n=20_000, seed=5, rho_max=1.0, floor=False):
    """Distinct triples in general positions; with floor, three more at the end
    below the default R floor (0.02 wavelengths), which a table leaves to the
    batch entry (and whose box reaches R = 0, where its cells are many)."""
    rng = np.random.default_rng(seed)
    rho, z, zp = rng.uniform(0, rho_max, n), rng.uniform(0.1, 0.3, n), -rng.uniform(0.05, 0.3, n)
    if not floor:
        return rho, z, zp
    return np.append(rho, [0.001, 0.0, 0.004]), np.append(z, [0.001, 0.002, 0.0]), \
        np.append(zp, [-0.001, -0.003, -0.002])


@pytest.fixture(scope="module")
def fill():
    rho, z, zp = general_fill(50_000, floor=True)
    rows, errors, info = hk.six_fill(K_P, K_M, rho, z, zp, rtol=RTOL, return_error=True, return_info=True)
    return rho, z, zp, rows, errors, info


def test_many_distinct_triples_take_a_table_that_meets_rtol(fill):
    rho, z, zp, rows, errors, info = fill
    floor = slice(-3, None)
    assert info.table_triples == len(rho) - 3 and info.table_cells > 0 and 0 < info.table_error <= RTOL / 2
    assert (info.p[:-3] == -2).all() and (info.p[floor] == -1).all()
    sample = np.r_[0:len(rho) - 3:17]
    tight = hk.six_batch(K_P, K_M, rho[sample], z[sample], zp[sample], rtol=1e-11)
    assert relative_errors(rows[sample], tight).max() <= RTOL
    # The table's rows carry its claim; those below its floor are the batch entry's own.
    assert (errors[:-3] == info.table_error).all()
    batch, batch_errors = hk.six_batch(K_P, K_M, rho[floor], z[floor], zp[floor], rtol=RTOL, return_error=True)
    assert np.array_equal(rows[floor], batch) and np.array_equal(errors[floor], batch_errors)


@pytest.mark.parametrize("block, rho_derivative", [("soil-air", False), ("soil-air", True), ("air-air", False)])
def test_the_table_path_is_the_table_of_the_triples_box(block, rho_derivative):
    rho, z, zp = general_fill(6000, seed=7)
    if block == "air-air":
        zp = -zp
    got = hk.six_fill(K_P, K_M, rho, z, zp, rtol=RTOL, path="table", block=block, rho_derivative=rho_derivative)
    if block == "air-air":
        # An image block's table covers the effective heights (z + zp, 0) of its triples.
        z, zp = z + zp, np.zeros_like(zp)
    table = hk.SixTable.build(K_P, K_M, (rho.min(), rho.max()), (z.min(), z.max()), (zp.min(), zp.max()), rtol=RTOL,
                              block=block, rho_derivative=rho_derivative)
    want = table(rho, z, zp, rho_derivative=rho_derivative)
    for a, b in zip(got if rho_derivative else (got,), want if rho_derivative else (want,)):
        assert np.array_equal(a, b)


def test_a_fill_on_a_few_planes_takes_a_flat_table_on_each():
    rho, z, zp = general_fill(20_000, seed=3)
    z = np.where(np.arange(len(z)) % 2 == 0, 0.1, 0.3)          # observers at two heights
    rows, info = hk.six_fill(K_P, K_M, rho, z, zp, rtol=RTOL, return_info=True)
    cells = 0
    for h in (0.1, 0.3):
        on = z == h
        table = hk.SixTable.build(K_P, K_M, (rho[on].min(), rho[on].max()), (h, h), (zp[on].min(), zp[on].max()),
                                  rtol=RTOL)
        assert np.array_equal(rows[on], table(rho[on], z[on], zp[on]))
        cells += table.cells
    assert info.table_triples == len(rho) and info.table_cells == cells


def test_the_table_path_gives_the_same_bits_for_threads_and_chunks(fill):
    rho, z, zp, rows, *_ = fill
    for kw in ({"n_threads": 1}, {"n_threads": 3, "progress": True}):
        assert np.array_equal(hk.six_fill(K_P, K_M, rho, z, zp, rtol=RTOL, **kw), rows)


def test_dask_fill_takes_the_same_table():
    dask = pytest.importorskip("dask")
    import halfspace_kernels.dask as hkd
    rho, z, zp = general_fill(12_000, seed=9)
    local, info = hk.six_fill(K_P, K_M, rho, z, zp, rtol=RTOL, return_info=True)
    assert info.table_triples > 0
    with dask.config.set(scheduler="threads"):
        got = hkd.six_fill(K_P, K_M, rho, z, zp, rtol=RTOL, chunk_triples=5000).compute()
    assert np.array_equal(got, local)


@pytest.mark.parametrize("case", ["few", "repeated", "tight rtol", "over budget"])
def test_the_columns_keep_fills_no_table_pays_for(case):
    rtol = RTOL
    if case == "few":
        rho, z, zp = general_fill(2000)
    elif case == "repeated":
        rho, z, zp = (np.tile(a, 200) for a in general_fill(200))
    elif case == "tight rtol":
        rho, z, zp, rtol = *general_fill(2000), 1e-11
    else:
        # Distinct enough to try a table, over a box (60 wavelengths) whose table
        # would cost more than the columns do: the build gives up part way.
        rho, z, zp = general_fill(12_000, rho_max=60.0)
        rtol = 1e-8
    rows, info = hk.six_fill(K_P, K_M, rho, z, zp, rtol=rtol, return_info=True)
    assert info.table_triples == 0 and info.table_error is None
    assert np.array_equal(rows, hk.six_fill(K_P, K_M, rho, z, zp, rtol=rtol, path="columns"))


def test_the_batch_path_is_the_batch_entry_on_unique_triples():
    rho, z, zp = (np.tile(a, 3) for a in general_fill(300))
    rows, info = hk.six_fill(K_P, K_M, rho, z, zp, rtol=RTOL, path="batch", return_info=True)
    assert info.batch_triples == info.unique == 300 and (info.p == -1).all()
    assert np.array_equal(rows, hk.six_batch(K_P, K_M, rho, z, zp, rtol=RTOL))


def test_distinct_count_is_close_and_sees_signed_zeros_as_one():
    rng = np.random.default_rng(0)
    x = rng.uniform(size=50_000)
    assert abs(distinct_count(np.tile(x, 3)) / 50_000 - 1) < 0.02
    assert distinct_count(np.array([0.0, -0.0, 0.0])) == pytest.approx(1.0)
    assert few_values(np.array([0.3, -0.0, 0.3, 0.0, 0.1]), MAX_PLANES) == [0.3, 0.0, 0.1]
    assert few_values(np.arange(MAX_PLANES + 1.0), MAX_PLANES) is None
    many = (1 << 20) + 3                                    # past the sample a long array starts with
    assert few_values(np.resize([0.2, 0.1], many), MAX_PLANES) == [0.2, 0.1]
    assert few_values(np.arange(float(many)), MAX_PLANES) is None
    assert least_table_work(0) > 0


@pytest.mark.parametrize("kw, error, words", [
    ({"path": "fast"}, ValueError, "path must be one of 'auto', 'table', 'columns', 'batch', got 'fast'"),
    ({"path": 3}, TypeError, "path must be a str, got int"),
    ({"path": "table", "p": 4}, TypeError, "p fixes every column's rule"),
    ({"path": "table", "rtol": 1e-12}, ValueError, "for a table"),
])
def test_path_arguments_are_checked(kw, error, words):
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
        hk.six_fill(K_P, K_M, [0.5], [0.1], [-0.1], **kw)
