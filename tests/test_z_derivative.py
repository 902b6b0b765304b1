"""The z-derivatives of the six (z_derivative=True): ∂I_c/∂z and ∂²I_c/∂ρ∂z of
every block, and the second ones (z_derivative=2): ∂²I_c/∂z² and ∂³I_c/∂ρ∂z²,
computed from the integrands' own z-derivatives on the values' plan. Oracles:
the closed forms of one medium, 30-digit mpmath rows of every block
(data/dz_reference.json, data/dz2_reference.json), the identities that tie
each order to the one below (∂I_2/∂z = I_3 in the transmitted set; slots 3 … 5
of a reflected block are ∂/∂z of 0 … 2), the NumPy twin, both builds and any
thread count."""

from functools import partial

import numpy as np
import pytest

import halfspace_kernels as hk
import halfspace_kernels.dask as hkd
from halfspace_kernels import reference
from halfspace_kernels._blocks import block_code
from halfspace_kernels._reference.one_medium import one_medium_rows
from conftest import GW, GX, PROCESSOR_BUILDS, import_build
from reference_check import block_table, check_table
from test_batch_drho import thread_runs

RTOLS = (1e-6, 1e-8, 1e-10)
K_P = 2 * np.pi
SOIL = K_P * np.sqrt(10 - 2j)
SETTINGS = (4.0, 40, 0.5, GX, GW)  # lam_mult, depth, detour, the rule
GEOMETRY = [("soil-air", 0.1, -0.2), ("soil-soil", -0.1, -0.2), ("air-air", 0.1, 0.2)]
ORDERS = (1, 2)
#: The reference table of each order.
TABLE_NAMES = {1: "dz", 2: "dz2"}


def relative(got, want):
    """Largest error of each row over its own largest component, the worst row."""
    return float(np.max(np.max(np.abs(got - want), axis=-1) / np.max(np.abs(want), axis=-1)))


def dz_batch(module, block, k_p, k_m, rho, z, zp, rtol, order=1, errors=False):
    """A block's z-derivatives of an order (0: the six) and their rho-derivatives
    by the raw batch entry, with errors their estimates after them."""
    arrays = [np.atleast_1d(np.asarray(a, float)) for a in np.broadcast_arrays(rho, z, zp)]
    entry = module.near_interface_block_batch_drho_errors if errors else module.near_interface_block_batch_drho
    return entry(block_code(block, order), k_p, k_m, *arrays, rtol, *SETTINGS)


ONE_MEDIUM = [
    # k, rho, z, zp
    pytest.param(2.0, 0.05, 0.1, -0.2, id="near"),
    pytest.param(2.0, 1e-6, 0.1, -0.2, id="rho far below the gap"),
    pytest.param(2.0, 3.0, 0.02, -0.01, id="moderate"),
    pytest.param(2.0, 1.5, 0.0, -0.1, id="observer on the interface"),
    pytest.param(2.0, 400.0, 0.1, -0.2, id="far: the cut"),
]


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("rtol", RTOLS)
@pytest.mark.parametrize("k, rho, z, zp", ONE_MEDIUM)
def test_one_medium_matches_the_closed_forms(build, k, rho, z, zp, rtol, order):
    got = dz_batch(build, "soil-air", k, complex(k), rho, z, zp, rtol, order)
    want = one_medium_rows(k, [rho], z, zp, z_derivative=order)
    for g, w in zip(got, want):
        assert np.all(np.isfinite(g))
        assert np.max(np.abs(g - w)) <= rtol * np.max(np.abs(w))


@pytest.mark.parametrize("path", ["batch", "columns"])
@pytest.mark.parametrize("rtol", RTOLS)
def test_second_derivatives_of_a_fill_match_the_closed_forms(path, rtol):
    # Both paths of six_fill over a scene of one medium (columns of 12 heights),
    # rows k (z - zp) >= 0.2.
    rng = np.random.default_rng(5)
    rho = np.repeat([0.0, 1e-6, 0.05, 0.4, 1.0, 2.5, 4.0, 40.0], 12)
    z, zp = rng.uniform(0.05, 1.0, rho.size), -rng.uniform(0.05, 1.0, rho.size)
    rows, drows, info = hk.six_fill(2.0, 2.0 + 0j, rho, z, zp, rtol=rtol, z_derivative=2, rho_derivative=True,
                                    path=path, return_info=True)
    want, dwant = one_medium_rows(2.0, rho, z, zp, z_derivative=2)
    assert path == "batch" or info.column_triples > 0
    assert relative(rows, want) <= rtol and relative(drows[rho > 0], dwant[rho > 0]) <= rtol
    assert np.all(drows[rho == 0] == 0)


def test_estimates_bound_the_errors_where_the_derivatives_nearly_vanish(build):
    # In one medium dI/dz is (z - zp) times a smooth function, while the
    # integrand's large-lambda part does not shrink with the gap: the rows then
    # carry less than rtol, and their estimates say so.
    k, rho = 2.0, np.array([0.2, 1.5, 10.0, 30.0])
    for gap in (1e-4, 1e-3, 1e-2):
        arrays = (rho, np.full(4, 0.5 * gap), np.full(4, -0.5 * gap))
        got = build.near_interface_block_batch_drho_errors("soil-air/dz", 2.0, 2.0 + 0j, *arrays, 1e-10, *SETTINGS)
        want = one_medium_rows(k, *arrays, z_derivative=True)
        for rows, exact, estimates in ((got[0], want[0], got[2]), (got[1], want[1], got[3])):
            errors = np.abs(rows - exact).max(axis=1) / np.abs(exact).max(axis=1)
            assert np.all(np.isfinite(rows)) and np.all(estimates >= errors)


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("rtol", RTOLS)
def test_every_block_meets_the_mpmath_reference_within_rtol(build, rtol, order):
    # data/dz_reference.json (first derivatives), data/dz2_reference.json (second):
    # 20 rows of the three blocks near the source and far (down the cuts, the
    # pole included), on the interface and at rho = 0. A row the entry refuses
    # (both points on the interface at rtol 1e-10: the first derivatives cancel)
    # is held to the estimate it returns instead, which must pass rtol. The second
    # derivatives' rho-derivatives grow like lambda^3 where only the rays' decay
    # closes the integral (on the interface, k_m (z - zp) ~ 1 at k_m rho ~ 160):
    # there the sums' rounding passes rtol 1e-10 (by 2.6 at most), and such a
    # row's estimate must say so and bound its error.
    name = TABLE_NAMES[order]
    values, drows = block_table("values", name), block_table("drows", name).select(lambda point: point[3] > 0)
    found = {point: dz_batch(build, *point, rtol, order, errors=True) for point in values.points}
    refused = set()
    for point, (_, _, estimate, d_estimate) in found.items():
        try:
            dz_batch(build, *point, rtol, order)
        except RuntimeError as err:
            assert "z-derivatives are far smaller than the terms" in str(err)
            assert max(estimate[0], d_estimate[0]) > rtol
            refused.add(point)

    def bound(estimate):
        return lambda point: max(rtol, float(found[point][estimate][0])) if order == 2 or point in refused else rtol

    check_table(lambda points: [found[p][0][0] for p in points], values, bound(2))
    check_table(lambda points: [found[p][1][0] for p in points], drows, bound(3))
    assert len(refused) <= (0 if rtol > 1e-10 else 2)


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("block, z, zp", GEOMETRY)
def test_each_order_already_holds_some_of_the_next(build, block, z, zp, order):
    # Transmitted: f_3 = -gamma_p f_2, so d^n I_2/dz^n = d^(n-1) I_3/dz^(n-1).
    # Reflected: slots 3 .. 5 are d/dz of 0 .. 2.
    rho = np.concatenate([np.geomspace(1e-3, 30.0, 12), [700.0 / abs(SOIL)]])
    rows, drows = dz_batch(build, block, K_P, SOIL, rho, z, zp, 1e-10, order - 1)
    dz, ddz = dz_batch(build, block, K_P, SOIL, rho, z, zp, 1e-10, order)
    pairs = ([2], [3]) if block == "soil-air" else ([0, 1, 2], [3, 4, 5])
    for got, want, scale in ((dz, rows, dz), (ddz, drows, ddz)):
        err = np.abs(got[:, pairs[0]] - want[:, pairs[1]]).max(axis=1)
        assert np.all(err <= 1e-9 * np.abs(scale).max(axis=1))


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("block, z, zp", GEOMETRY)
def test_the_twin_agrees_with_the_compiled_builds(block, z, zp, order):
    rho = np.array([0.0, 0.02, 0.7, 6.0, 700.0 / abs(SOIL)])
    zz, zzp = np.full(5, z), np.full(5, zp)
    code = block_code(block, order)
    twin = reference.block_batch_drho(code, K_P, SOIL, rho, zz, zzp, 1e-10, *SETTINGS)
    # and a column rule: one column of the first four rows' heights at each of two rho
    columns = (np.array([0.02, 0.7]), np.array([0, 4, 8]), np.tile(zz[:4] * [1, 2, 3, 4], 2),
               np.tile(zzp[:4] * [1, 2, 3, 4], 2), 4.0, 3, 0.5, 1, GX, GW)
    twin_columns = reference.block_columns_drho(code, K_P, SOIL, *columns)
    for name in PROCESSOR_BUILDS:
        got = dz_batch(import_build(name), block, K_P, SOIL, rho, zz, zzp, 1e-10, order)
        assert relative(got[0], twin[0]) <= 1e-12 and relative(got[1][1:], twin[1][1:]) <= 1e-12
        assert np.all(got[1][0] == 0)
        got = import_build(name).near_interface_block_columns_drho(code, K_P, SOIL, *columns)
        assert all(relative(g, t) <= 1e-12 for g, t in zip(got, twin_columns))


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("block, z, zp", GEOMETRY)
def test_columns_and_the_batch_entry_agree(block, z, zp, order):
    rho = np.geomspace(1e-3, 20.0, 10)
    # The reference's rows whatever its estimates (the second derivatives' far rows
    # are refused at 1e-11 on their rounding estimate, a sum of worst cases).
    ref, dref = hk.six_batch(K_P, SOIL, rho, z, zp, rtol=1e-11, block=block, z_derivative=order,
                             rho_derivative=True, return_error=True)[:2]
    for rtol in RTOLS:
        rows, drows, info = hk.six_fill(K_P, SOIL, rho, z, zp, rtol=rtol, block=block, z_derivative=order,
                                        rho_derivative=True, return_info=True, path="columns")
        assert info.column_triples > 0
        assert relative(rows, ref) <= rtol and relative(drows, dref) <= rtol


@pytest.mark.parametrize("code", ["soil-air/dz", "air-air/dz2"])
def test_threads_and_builds_change_no_bit_of_a_column_call(code):
    rho = np.repeat(np.geomspace(1e-2, 10.0, 6), 4)
    z, zp = np.tile([0.0, 0.05, 0.3, 1.0], 6), np.tile([-0.1, 0.0, -0.4, -0.02], 6)
    if code.startswith("air-air"):
        zp = -zp
    offsets = np.arange(0, 25, 4)
    for name in PROCESSOR_BUILDS:
        entry = import_build(name).near_interface_block_columns_drho
        runs = {b"".join(a.tobytes() for a in entry(code, K_P, SOIL, rho[::4], offsets, z, zp, 4.0, 4, 0.5,
                                                   threads, GX, GW)) for threads in (1, 2, 3, 0)}
        assert len(runs) == 1


def test_public_face():
    rho, z, zp = np.geomspace(0.01, 5.0, 6)[:, None], np.array([0.1, 0.3]), -0.2
    dz = hk.six_batch(K_P, SOIL, rho, z, zp, z_derivative=True)
    assert dz.shape == (6, 2, 6)
    pair = hk.six_batch(K_P, SOIL, rho, z, zp, z_derivative=True, rho_derivative=True, return_error=True)
    assert len(pair) == 4 and relative(pair[0], dz) <= 1e-8 and np.all(pair[2] <= 1e-8)
    fill = hk.six_fill(K_P, SOIL, rho, z, zp, z_derivative=True)
    assert fill.shape == dz.shape and relative(fill, dz) <= 1e-8
    offsets = [0, 1, 2]
    cols = hk.six_columns(K_P, SOIL, [0.5, 1.0], offsets, [0.1, 0.1], [-0.2, -0.2], p=5, z_derivative=True)
    assert relative(cols, hk.six_batch(K_P, SOIL, [0.5, 1.0], 0.1, -0.2, z_derivative=True, rtol=1e-12)) <= 1e-8
    assert np.array_equal(hk.six_batch(K_P, SOIL, rho, z, zp, z_derivative=1), dz)
    assert np.array_equal(hk.six_batch(K_P, SOIL, rho, z, zp, z_derivative=0), hk.six_batch(K_P, SOIL, rho, z, zp))
    with pytest.raises(ValueError, match="need z >= 0 >= zp"):
        hk.six_batch(K_P, SOIL, 1.0, -0.1, -0.2, z_derivative=True)


REFUSED = [
    # value, error, message
    (3, ValueError, r"z_derivative must be 0, 1 or 2 \(False, True or 2\), got 3$"),
    (-1, ValueError, r"z_derivative must be 0, 1 or 2 \(False, True or 2\), got -1$"),
    (1.5, TypeError, "z_derivative must be False, True or an int 0, 1 or 2, got float"),
    ("2", TypeError, "z_derivative must be False, True or an int 0, 1 or 2, got str"),
]


@pytest.mark.parametrize("value, error, message", REFUSED)
def test_other_orders_are_refused_by_every_function(value, error, message):
    triple = (K_P, SOIL, 1.0, 0.1, -0.2)
    calls = [lambda: hk.six_batch(*triple, z_derivative=value),
             lambda: hk.six_fill(*triple, z_derivative=value),
             lambda: hk.six_columns(K_P, SOIL, [1.0], [0, 1], [0.1], [-0.2], p=3, z_derivative=value),
             lambda: hk.SixTable.build(K_P, SOIL, **TABLE_BOX, z_derivative=value),
             lambda: hkd.six_batch(*triple, z_derivative=value),
             lambda: hkd.six_fill(*triple, z_derivative=value)]
    for call in calls:
        with pytest.raises(error, match=message):
            call()


# --- tables -------------------------------------------------------------------------------------

TABLE_BOX = dict(rho=(0.01, 1.5), z=(0.0, 0.2), zp=(-0.2, 0.0))


@pytest.fixture(scope="module")
def dz_table():
    return hk.SixTable.build(1.0, 3.0 - 0.5j, **TABLE_BOX, rtol=1e-6, r_floor=0.05, validation_points=300,
                             z_derivative=True, rho_derivative=True)


def test_a_z_derivative_table_meets_rtol_against_six_batch(dz_table):
    rng = np.random.default_rng(3)
    rho, z, zp = rng.uniform(0.01, 1.5, 200), rng.uniform(0.0, 0.2, 200), -rng.uniform(0.0, 0.2, 200)
    rho[:2], z[:2], zp[:2] = 0.01, 0.0, -0.01  # below the R floor
    rows, drows = dz_table(rho, z, zp, rho_derivative=True)
    want = hk.six_batch(1.0, 3.0 - 0.5j, rho, z, zp, rtol=1e-10, z_derivative=True, rho_derivative=True)
    assert dz_table.fallbacks > 0  # below the R floor: six_batch's z-derivatives
    assert relative(rows, want[0]) <= 1e-6 and relative(drows[rho > 0.05], want[1][rho > 0.05]) <= 1e-6
    assert dz_table.max_error <= 1e-6 and "z_derivative=True" in repr(dz_table)


def test_a_z_derivative_table_is_saved_as_one(dz_table, tmp_path):
    dz_table.save(tmp_path / "dz.npz")
    loaded = hk.SixTable.load(tmp_path / "dz.npz")
    assert loaded == dz_table and loaded.z_derivative
    rho, z, zp = np.array([0.3, 0.02]), np.array([0.1, 0.0]), np.array([-0.1, -0.01])
    assert np.array_equal(loaded(rho, z, zp), dz_table(rho, z, zp))


@pytest.mark.parametrize("order", ORDERS)
def test_the_table_hooks_are_called_for_the_z_derivatives(order, tmp_path):
    # A closed form of one medium stands in for both hooks: they get the order.
    # (Its dI/dz is (z - zp) times a smooth function: the box keeps clear of z = zp.)
    def hook(k_p, k_m, rho, z, zp, *, rtol, n_threads=None, rho_derivative=False, z_derivative=0):
        assert z_derivative == order
        rows, drows = one_medium_rows(k_p, rho, z, zp, z_derivative=order)
        return (rows, drows) if rho_derivative else rows

    table = hk.SixTable.build(2.0, 2.0 + 0j, rho=(0.01, 1.5), z=(0.1, 0.3), zp=(-0.2, -0.05), rtol=1e-6,
                              validation_points=200, node_values=hook, reference=hook, z_derivative=order)
    rho, z, zp = np.geomspace(0.1, 1.5, 9), 0.15, -0.1
    assert relative(table(rho, z, zp), one_medium_rows(2.0, rho, z, zp, z_derivative=order)[0]) <= 1e-6
    assert table.z_derivative == order and f"z_derivative={(True, 2)[order - 1]}" in repr(table)
    table.save(tmp_path / "dz.npz")
    loaded = hk.SixTable.load(tmp_path / "dz.npz")
    assert loaded == table and loaded.z_derivative == order


@pytest.mark.parametrize("name", PROCESSOR_BUILDS)
def test_the_batch_entry_is_bit_identical_for_any_thread_count(name):
    assert len(thread_runs(name, "soil-air/dz", threads=("1", "3"))) == 1


@pytest.mark.parametrize("path", ["batch", "columns", "auto"])
@pytest.mark.parametrize("rtol", [1e-6, 1e-8, 1e-10])
def test_derivatives_that_cancel_meet_rtol_or_say_they_cannot(path, rtol):
    # One medium, source and observer at nearly one height: dI/dz is (z - zp) times
    # a smooth function, far below its terms. Every row meets rtol, or its estimate
    # says it does not, and without return_error the call refuses it.
    k = 2.0
    rho, gap = (a.ravel() for a in np.meshgrid(np.geomspace(0.05, 40.0, 9), np.geomspace(1e-4, 0.3, 6)))
    z, zp = 0.5 * gap, -0.5 * gap
    kw = dict(rtol=rtol, z_derivative=True, rho_derivative=True)
    call = hk.six_batch if path == "batch" else partial(hk.six_fill, path=path)
    rows, drows, est, dest = call(k, k, rho, z, zp, return_error=True, **kw)
    want, dwant = one_medium_rows(k, rho, z, zp, z_derivative=True)
    for got, exact, estimate in ((rows, want, est), (drows, dwant, dest)):
        error = np.abs(got - exact).max(axis=1) / np.abs(exact).max(axis=1)
        assert np.all((error <= rtol) | (estimate > rtol))
    refused = (est > rtol) | (dest > rtol)
    assert refused.any() and not refused.all()
    with pytest.raises(RuntimeError, match="z-derivatives are far smaller than the terms"):
        call(k, k, rho, z, zp, **kw)
    if path == "batch":  # a row is refused for itself alone
        kept = ~refused
        assert np.array_equal(call(k, k, rho[kept], z[kept], zp[kept], **kw)[0], rows[kept])
