"""SixTable: interpolated fills against closed forms and direct integration,
fallbacks, storage, and bit-identical evaluation."""

import json
import pickle

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels._table_grid import DEGREE, rows_numpy
from halfspace_kernels._table_build import reference_rtol

from conftest import turns_while_running
from halfspace_kernels._reference.one_medium import one_medium, one_medium_rows

K_P = 2 * np.pi
TWO_MEDIA = {"moist soil": (K_P, K_P * np.sqrt(10 - 2j)), "dense lossy": (1.0, 3.1 - 0.45j)}
# A smaller box than a production table, so that the tests build in seconds.
BOX = dict(rho=(1e-3, 2.0), z=(0.0, 0.3), zp=(-0.3, 0.0))
R_FLOOR = 0.02


def held_out(n, seed, box=BOX):
    rng = np.random.default_rng(seed)
    rho = np.where(np.arange(n) % 2 == 0, rng.uniform(*box["rho"], n),
                   np.exp(rng.uniform(np.log(box["rho"][0]), np.log(box["rho"][1]), n)))
    z, zp = rng.uniform(*box["z"], n), rng.uniform(*box["zp"], n)
    keep = np.hypot(rho, z - zp) >= R_FLOOR
    return rho[keep], z[keep], zp[keep]


def relative_errors(values, direct):
    """Largest over the six, relative to the largest of direct; 0 where both agree
    exactly (the derivatives at rho = 0)."""
    miss = np.abs(values - direct).max(axis=-1)
    with np.errstate(invalid="ignore"):
        return np.where(miss == 0, 0.0, miss / np.abs(direct).max(axis=-1))


@pytest.fixture(scope="module")
def tables():
    made = {}

    def table(k_p, k_m, rtol):
        key = (k_p, k_m, rtol)
        if key not in made:
            made[key] = hk.SixTable.build(k_p, k_m, **BOX, rtol=rtol, r_floor=R_FLOOR, validation_points=1000)
        return made[key]
    return table


@pytest.fixture(scope="module")
def soil(tables):
    return tables(*TWO_MEDIA["moist soil"], 1e-6)


@pytest.mark.parametrize("rtol", [1e-6, 1e-8])
def test_one_medium_against_the_closed_form(tables, rtol):
    # Sommerfeld's identity: I_0 = e^{-ikR}/R, I_1 = I_0 / k^2, I_2 = I_3 = I_5 = 0.
    table = tables(K_P, complex(K_P), rtol)
    rho, z, zp = held_out(3000, seed=1)
    values = table(rho, z, zp)
    r = np.hypot(rho, z - zp)
    i0 = np.exp(-1j * K_P * r) / r
    largest = np.abs(values).max(axis=1)
    assert np.isfinite(values).all()
    for column, exact in [(0, i0), (1, i0 / K_P**2), (2, 0), (3, 0), (5, 0)]:
        assert (np.abs(values[:, column] - exact) / largest).max() <= rtol
    assert table.max_error <= rtol


@pytest.mark.parametrize("medium", TWO_MEDIA)
def test_two_media_against_direct_integration_on_held_out_triples(tables, medium):
    table = tables(*TWO_MEDIA[medium], 1e-6)
    rho, z, zp = held_out(1500, seed=2)
    errors = relative_errors(table(rho, z, zp), hk.six_batch(table.k_p, table.k_m, rho, z, zp, rtol=1e-12))
    assert errors.max() <= table.rtol
    assert table.validation.max_error <= table.rtol and table.validation.points > 1000


def test_two_media_derivative_table_against_direct_integration():
    # Built through six_fill and six_batch with their derivatives; held out on
    # hard triples (faces, log-spread, just above the floor) against six_batch.
    k_p, k_m = TWO_MEDIA["moist soil"]
    table = hk.SixTable.build(k_p, k_m, **BOX, rtol=1e-6, r_floor=R_FLOOR, validation_points=600,
                              rho_derivative=True)
    rho, z, zp = hard_triples(300, seed=5, box=BOX, r_floor=R_FLOOR)
    rows, drows = table(rho, z, zp, rho_derivative=True)
    direct, ddirect = hk.six_batch(k_p, k_m, rho, z, zp, rtol=1e-12, rho_derivative=True)
    assert relative_errors(rows, direct).max() <= table.rtol
    assert relative_errors(drows, ddirect).max() <= table.rtol
    assert table.drho_max_error <= table.rtol


def hard_triples(n, seed, box, r_floor):
    """Fresh triples where a table errs most: uniform, log-uniform in every
    coordinate, on the box's faces (z = 0 among them), and just above the R floor."""
    rng = np.random.default_rng(seed)
    lo = np.array([box["rho"][0], box["z"][0], box["zp"][0]])
    hi = np.array([box["rho"][1], box["z"][1], box["zp"][1]])
    uniform = rng.uniform(lo, hi, (n, 3))
    near, far = np.minimum(np.abs(lo), np.abs(hi)), np.maximum(np.abs(lo), np.abs(hi))
    logs = np.exp(rng.uniform(np.log(np.maximum(near, 1e-5)), np.log(far), (n, 3))) * [1, 1, -1]
    faces = rng.uniform(lo, hi, (n, 3))
    side = rng.integers(0, 6, n)
    faces[np.arange(n), side % 3] = np.where(side < 3, lo[side % 3], hi[side % 3])
    r, angle, share = r_floor * rng.uniform(1, 1.5, n), rng.uniform(0, np.pi / 2, n), rng.uniform(0, 1, n)
    floor = np.stack([r * np.sin(angle), r * np.cos(angle) * share, -r * np.cos(angle) * (1 - share)], axis=1)
    at = np.concatenate([uniform, logs, faces, floor])
    at = at[((at >= lo) & (at <= hi)).all(axis=1) & (np.hypot(at[:, 0], at[:, 1] - at[:, 2]) >= r_floor)]
    return at.T


@pytest.mark.parametrize("seed", [3, 5, 8])
def test_the_claimed_error_holds_on_fresh_triples(seed):
    # Wet soil, small random boxes at the corner: before the validation looked
    # between the nodes of every cell, fresh triples missed the claim by up to 10x.
    k_p, k_m = K_P, K_P * np.sqrt(60 * (1 - 3j))
    rng = np.random.default_rng(seed)
    box = dict(rho=(0.0, rng.uniform(0.3, 1.0)), z=(0.0, rng.uniform(0.05, 0.2)), zp=(-rng.uniform(0.05, 0.2), 0.0))
    table = hk.SixTable.build(k_p, k_m, **box, rtol=1e-6, validation_points=500)
    rho, z, zp = hard_triples(1500, seed, box, table.r_floor)
    errors = relative_errors(table(rho, z, zp), hk.six_batch(k_p, k_m, rho, z, zp, rtol=1e-10))
    assert table.fallbacks == 0 and len(errors) > 4000
    assert errors.max() <= table.max_error <= table.rtol / 2


def test_the_reference_is_deliverable_far_out_over_lossy_soil():
    # At rtol 1e-12 six_batch took 8 s for one of these triples and ran into its
    # work limit for another; the reference follows the table's rtol instead.
    k_p, k_m = K_P, K_P * np.sqrt(15 * (1 - 0.5j))
    table = hk.SixTable.build(k_p, k_m, rho=(88.0, 92.0), z=(0.0, 0.1), zp=(-0.1, 0.0), rtol=1e-6, validation_points=50)
    assert table.validation.reference_rtol == reference_rtol(1e-6) == 1e-9
    assert reference_rtol(1e-10) == 1e-12
    rho, z, zp = held_out(100, seed=9, box=dict(rho=(88.0, 92.0), z=(0.0, 0.1), zp=(-0.1, 0.0)))
    errors = relative_errors(table(rho, z, zp), hk.six_batch(k_p, k_m, rho, z, zp, rtol=1e-10))
    assert errors.max() <= table.max_error


def test_fallback_rows_are_the_batch_rows(soil):
    # Below the floor, outside the box (rho and zp), and one ordinary triple.
    rho = np.array([0.005, 3.0, 0.5, 0.5])
    z = np.array([0.004, 0.1, 0.1, 0.1])
    zp = np.array([-0.004, -0.1, -0.4, -0.1])
    values = soil(rho, z, zp)
    assert soil.fallbacks == 3
    direct = hk.six_batch(soil.k_p, soil.k_m, rho[:3], z[:3], zp[:3], rtol=soil.rtol)
    assert np.array_equal(values[:3], direct)
    soil(rho[3:], z[3:], zp[3:])
    assert soil.fallbacks == 0


@pytest.mark.parametrize("rho, z, zp, message", [
    ([[0.5, 0.5], [0.5, 0.005]], 0.004, -0.004, r"triple \(1, 1\) .* below the table's R floor"),
    ([0.5, 7.0], 0.1, -0.1, r"triple 1 \(rho = 7.0, z = 0.1, zp = -0.1\): it is outside the table's box"),
])
def test_fallback_raise_names_the_first_triple(soil, rho, z, zp, message):
    with pytest.raises(ValueError, match=message):
        soil(rho, z, zp, fallback="raise")


def test_domain_errors_name_the_triple_like_the_entries(soil):
    with pytest.raises(ValueError, match=r"^need z >= 0 >= zp: triple 1 has z = -0.1, zp = -0.2$"):
        soil([0.5, 0.5], [0.1, -0.1], -0.2)


def test_save_load_and_pickle_round_trip_bit_for_bit(soil, tmp_path):
    path = tmp_path / "soil.npz"
    soil.save(path)
    rho, z, zp = held_out(500, seed=3)
    for copy in (hk.SixTable.load(path), pickle.loads(pickle.dumps(soil))):
        assert copy == soil
        assert np.array_equal(copy(rho, z, zp), soil(rho, z, zp))
        assert copy.validation == soil.validation


def _rewrite(path, **changes):
    with np.load(path) as f:
        arrays = dict(f)
    arrays.update({name: change(arrays[name]) if callable(change) else change for name, change in changes.items()})
    np.savez(path, **arrays)


def _edit_meta(**changes):
    def edit(meta):
        fields = json.loads(str(meta))
        fields.update({name: change(fields[name]) if callable(change) else change for name, change in changes.items()})
        return np.array(json.dumps(fields))
    return edit


def _one(value):
    def put(a):
        a = a.copy()
        a.flat[len(a.flat) // 2] = value
        return a
    return put


def _swap_cells(a):
    a = a.copy()
    a[[0, 1]] = a[[1, 0]]
    return a


_CHANGED = "the file was changed after it was saved; rebuild it"


@pytest.mark.parametrize("damage, message", [
    (lambda p: p.write_bytes(p.read_bytes()[:1000]), "not a SixTable file"),
    (lambda p: _rewrite(p, meta=_edit_meta(format=99)), "format 99 and degree 12; this package reads formats 2, 3, 4"),
    (lambda p: _rewrite(p, meta=_edit_meta(format=1), digest=np.array("")), "format 1 .* rebuild it"),
    (lambda p: _rewrite(p, coef=lambda a: a[:-1]), "the coefficients do not match the offsets"),
    (lambda p: _rewrite(p, child=lambda a: a + 10**6), "children are out of range"),
    (lambda p: _rewrite(p, cut=lambda a: a.astype(np.int64)), "cut has dtype int64"),
    (lambda p: _rewrite(p, coef=_one(np.nan)), "bad table: coefficients are not finite"),
    (lambda p: _rewrite(p, coef=_one(np.inf)), "bad table: coefficients are not finite"),
    (lambda p: _rewrite(p, cell_lo=_swap_cells, cell_hi=_swap_cells), "a cell's box is not the box of its tree leaf"),
    (lambda p: _rewrite(p, split=lambda a: np.where(a > 0, -a, a)), "a split lies outside its node's box"),
    (lambda p: _rewrite(p, leaf=lambda a: np.where(a == 1, -1, a)), "a tree leaf without a cell reaches above"),
    (lambda p: _rewrite(p, meta=_edit_meta(validation=lambda v: [v[0], float("nan")] + v[2:])),
     "the validation figures are not those of a validation"),
    (lambda p: _rewrite(p, meta=_edit_meta(k_p=-1.0)), "bad table: need finite k_p > 0"),
    (lambda p: _rewrite(p, meta=_edit_meta(k_p=2.4)), _CHANGED),
    (lambda p: _rewrite(p, meta=_edit_meta(k_m=[20.0, -2.0])), _CHANGED),
    (lambda p: _rewrite(p, meta=_edit_meta(rtol=1e-8)), _CHANGED),
    (lambda p: _rewrite(p, meta=_edit_meta(r_floor=0.03)), _CHANGED),
    (lambda p: _rewrite(p, meta=_edit_meta(validation=lambda v: [v[0], v[1] / 10] + v[2:])), _CHANGED),
    (lambda p: _rewrite(p, box=lambda b: b * [[1, 1, 1], [0.9, 1, 1]]), "a cell's box is not the box of its tree leaf"),
    (lambda p: _rewrite(p, coef=lambda a: a * 1e300), _CHANGED),
    (lambda p: _rewrite(p, coef=lambda a: a * (1 + 1e-15)), _CHANGED),
])
def test_load_refuses_damaged_files(soil, tmp_path, damage, message):
    path = tmp_path / "soil.npz"
    soil.save(path)
    damage(path)
    with pytest.raises(ValueError, match=message):
        hk.SixTable.load(path)


def _raw(build, table, rho, z, zp, n_threads):
    a = table._arrays
    return build.near_interface_table_rows(table.k_p, table.r_floor, table._box.ravel(), DEGREE, a.axis, a.split,
                                           a.child, a.leaf, a.cell_lo, a.cell_hi, a.cut, a.offset, a.coef,
                                           rho, z, zp, n_threads)


def test_rows_are_bit_identical_for_any_thread_count_order_and_grouping(build, soil):
    rho, z, zp = held_out(5000, seed=4)
    rows, status = _raw(build, soil, rho, z, zp, 1)
    order = np.random.default_rng(5).permutation(len(rho))
    for n_threads in (2, 3, 8):
        again, again_status = _raw(build, soil, rho[order], z[order], zp[order], n_threads)
        assert np.array_equal(again, rows[order]) and np.array_equal(again_status, status[order])
    # In parts: the sort on the workers meets other triples of each cell.
    parts = [_raw(build, soil, rho[i:i + 777], z[i:i + 777], zp[i:i + 777], 3)[0] for i in range(0, len(rho), 777)]
    assert np.array_equal(np.concatenate(parts), rows)


def test_builds_agree_with_the_numpy_evaluation(build, soil):
    rho, z, zp = held_out(2000, seed=6)
    rho = np.append(rho, [0.005, 5.0])
    z, zp = np.append(z, [0.004, 0.1]), np.append(zp, [-0.004, -0.1])
    rows, status = _raw(build, soil, rho, z, zp, 0)
    twin_rows, twin_status = rows_numpy(soil.k_p, soil.r_floor, soil._box, soil._arrays, rho, z, zp)
    assert np.array_equal(status, twin_status) and status[-2:].tolist() == [1, 2]
    inside = status == 0
    assert relative_errors(rows[inside], twin_rows[inside]).max() <= 1e-13
    assert np.isnan(rows[~inside]).all()


def test_entry_refuses_arrays_that_do_not_make_a_table(build, soil):
    a = soil._arrays
    child = a.child.copy()
    child[0] = 0  # a node that is its own child: a descent that never ends
    args = (soil.k_p, soil.r_floor, soil._box.ravel(), DEGREE, a.axis, a.split, child, a.leaf, a.cell_lo, a.cell_hi,
            a.cut, a.offset, a.coef, [0.5], [0.1], [-0.1], 1)
    with pytest.raises(ValueError, match="^bad table: a tree node's axis or children are out of range$"):
        build.near_interface_table_rows(*args)


@pytest.mark.parametrize("change, error, message", [
    (dict(client=1), TypeError, "^client must be a dask.distributed Client or None, got int$"),
    # the wavenumbers first, before anything derived from them (the default r_floor)
    (dict(k_p=5e-324), ValueError, r"^need 1e-100 <= k_p <= 1e100"),
    (dict(k_p=float("nan")), ValueError, "^need finite k_p > 0$"),
    (dict(rho=(0.0, 1e6), rtol=1e-8), ValueError, r"^the box reaches R = 1e\+06 \(3.19e\+06 wavelengths in the denser medium\): "),
    (dict(zp=(-1e300, 0.0)), ValueError, r"^the box reaches R = 1e\+300"),
    (dict(zp=(-400.0, 0.0)), ValueError, r"^the box reaches zp = -400, where e\^\(gamma zp\) .* underflows"),
    (dict(rho=(1.0, 0.5)), ValueError, r"need lo <= hi for every side of the box: rho = \(1.0, 0.5\)"),
    (dict(z=(0.3, 0.0)), ValueError, "need lo <= hi"),
    (dict(z=(-0.1, 0.0), zp=(-0.3, -0.1), block="air-air"), ValueError, "need z >= 0 and zp >= 0 in the box for block 'air-air'"),
    (dict(z=(0.0, 0.1), block="soil-soil"), ValueError, "need z <= 0 and zp <= 0 in the box for block 'soil-soil'"),
    (dict(block="soil"), ValueError, "block must be one of 'soil-air', 'soil-soil', 'air-air'"),
    (dict(rho=(0.0, 0.0), z=(0.0, 0.0), zp=(0.0, 0.0)), ValueError, "whole box lies below the R floor"),
    (dict(zp=(-0.3, 0.1)), ValueError, "need z >= 0 >= zp in the box"),
    (dict(rho=(-1.0, 1.0)), ValueError, "need rho >= 0 in the box"),
    (dict(rho=(0.0, np.inf)), ValueError, "need a finite box"),
    (dict(rho=1.0), TypeError, "rho must be a pair"),
    (dict(rtol=0.0), ValueError, r"need finite rtol in \[1e-10, 0.01\] for a table, got 0.0"),
    (dict(rtol=1e-12), ValueError, "need finite rtol in"),
    (dict(r_floor=0.0), ValueError, "need finite r_floor > 0"),
    (dict(memory_cap=10**6), ValueError, "the table needs more than memory_cap = 1000000 bytes"),
    (dict(rho=(0, 0.001), z=(0, 0.001), zp=(-0.001, 0)), ValueError, "the whole box lies below the R floor"),
])
def test_build_refuses_bad_arguments(change, error, message):
    args = dict(BOX, k_p=K_P, k_m=K_P * np.sqrt(10 - 2j), rtol=1e-6, r_floor=R_FLOOR) | change
    if "k_p" in change:
        del args["r_floor"]
    with pytest.raises(error, match=message):
        hk.SixTable.build(**args)


def test_evaluation_releases_the_interpreter_lock(soil):
    rho, z, zp = held_out(20_000, seed=8)
    rho, z, zp = np.tile(rho, 20), np.tile(z, 20), np.tile(zp, 20)
    assert turns_while_running(lambda: soil(rho, z, zp, n_threads=1)) > 100


def test_build_calls_the_node_values_and_reference_it_is_given(soil):
    # The callables a build is handed compute its nodes and its validation;
    # passing the local six_fill and six_batch gives the default table exactly.
    calls = {"node_values": 0, "reference": 0}

    def counted(name, function):
        def call(*args, **kwargs):
            calls[name] += 1
            return function(*args, **kwargs)
        return call

    table = hk.SixTable.build(*TWO_MEDIA["moist soil"], **BOX, rtol=1e-6, r_floor=R_FLOOR, validation_points=1000,
                              node_values=counted("node_values", hk.six_fill),
                              reference=counted("reference", hk.six_batch))
    assert calls["node_values"] > 0 and calls["reference"] > 0
    assert table == soil
    with pytest.raises(TypeError, match="^node_values must be callable or None, got int$"):
        hk.SixTable.build(*TWO_MEDIA["moist soil"], **BOX, rtol=1e-6, node_values=1)


# --- rho-derivatives ----------------------------------------------------------
# One medium's closed forms as node values and reference: exact oracles for both
# sets, on a box that reaches rho = 0, where the derivatives vanish.
DRHO_BOX = dict(BOX, rho=(0.0, 2.0))


def closed_form_table(rtol, rho_derivative=True, box=DRHO_BOX):
    return hk.SixTable.build(K_P, complex(K_P), **box, rtol=rtol, r_floor=R_FLOOR, validation_points=1000,
                             node_values=one_medium, reference=one_medium, rho_derivative=rho_derivative)


@pytest.fixture(scope="module")
def drho_table():
    return closed_form_table(1e-6)


@pytest.mark.parametrize("rtol", [1e-6, 1e-8])
def test_both_sets_meet_rtol_against_the_closed_forms_on_fresh_triples(rtol):
    table = closed_form_table(rtol)
    rho, z, zp = hard_triples(1500, 21, DRHO_BOX, R_FLOOR)  # a sixth of the faces at rho = 0
    rows, drows = table(rho, z, zp, rho_derivative=True)
    exact = one_medium_rows(K_P, rho, z, zp)
    axis = rho == 0
    assert table.fallbacks == 0 and np.isfinite(drows).all() and axis.sum() > 100
    assert np.array_equal(drows[axis], np.zeros((axis.sum(), 6)))
    assert relative_errors(rows, exact[0]).max() <= rtol
    assert relative_errors(drows[~axis], exact[1][~axis]).max() <= rtol
    assert max(table.max_error, table.drho_max_error) <= rtol / 2
    assert table.drho_validation.points == table.validation.points > 2000


def test_a_derivative_table_gives_the_values_of_a_table_without(drho_table):
    # Same node values; where the derivatives did not split a cell further, the
    # values-only call gives the same bits, and the derivatives' call the same to an ulp.
    plain = closed_form_table(1e-6, rho_derivative=False)
    rho, z, zp = held_out(4000, seed=22)
    values, (rows, drows) = drho_table(rho, z, zp), drho_table(rho, z, zp, rho_derivative=True)
    cell, plain_cell = drho_table._cells_of(rho, z, zp), plain._cells_of(rho, z, zp)
    same = np.all(drho_table._arrays.cell_lo[cell] == plain._arrays.cell_lo[plain_cell], axis=1) & \
        np.all(drho_table._arrays.cell_hi[cell] == plain._arrays.cell_hi[plain_cell], axis=1)
    assert same.mean() > 0.5
    assert np.array_equal(values[same], plain(rho[same], z[same], zp[same]))
    assert relative_errors(values, plain(rho, z, zp)).max() <= plain.rtol
    assert relative_errors(rows, values).max() <= 4e-16


def test_a_derivative_table_round_trips_and_calls_as_the_flag_says(drho_table, soil, tmp_path):
    path = tmp_path / "drho.npz"
    drho_table.save(path)
    copy = hk.SixTable.load(path)
    rho, z, zp = held_out(500, seed=23)
    assert copy == drho_table and copy != soil and copy.rho_derivative and not soil.rho_derivative
    for a, b in zip(copy(rho, z, zp, rho_derivative=True), drho_table(rho, z, zp, rho_derivative=True)):
        assert np.array_equal(a, b)
    assert copy(rho, z, zp).shape == (len(rho), 6)
    assert json.loads(str(np.load(path)["meta"]))["format"] == 3
    soil.save(path)
    assert json.loads(str(np.load(path)["meta"]))["format"] == 2 and soil.drho_max_error is None
    with pytest.raises(ValueError, match=r"^this table holds no rho-derivatives: build it with "
                                         r"SixTable.build\(\.\.\., rho_derivative=True\) to evaluate them$"):
        soil(0.5, 0.1, -0.1, rho_derivative=True)


@pytest.mark.parametrize("damage, message", [
    (lambda p: _rewrite(p, dcoef=_one(np.nan)), "bad table: coefficients are not finite"),
    (lambda p: _rewrite(p, dcoef=lambda a: a[:-1]), "the coefficients do not match the offsets"),
    (lambda p: _rewrite(p, dcoef=lambda a: a.astype(np.complex64)), "dcoef has dtype complex64"),
    (lambda p: _rewrite(p, dcoef=lambda a: a * (1 + 1e-15)), _CHANGED),
    (lambda p: _rewrite(p, meta=_edit_meta(drho_validation=lambda v: [v[0], -1.0] + v[2:])),
     "the validation figures are not those of a validation"),
    (lambda p: _rewrite(p, meta=_edit_meta(drho_validation=lambda v: [v[0], v[1] / 10] + v[2:])), _CHANGED),
    (lambda p: _rewrite(p, meta=_edit_meta(format=2)), _CHANGED),  # the derivatives dropped
])
def test_load_refuses_damaged_derivatives(drho_table, tmp_path, damage, message):
    path = tmp_path / "drho.npz"
    drho_table.save(path)
    damage(path)
    with pytest.raises(ValueError, match=message):
        hk.SixTable.load(path)


def _raw_drho(build, table, rho, z, zp, n_threads):
    a = table._arrays
    return build.near_interface_table_rows_drho(table.k_p, table.r_floor, table._box.ravel(), DEGREE, a.axis,
                                                a.split, a.child, a.leaf, a.cell_lo, a.cell_hi, a.cut, a.offset,
                                                a.coef, a.dcoef, rho, z, zp, n_threads)


def test_derivative_rows_are_bit_identical_for_any_thread_count_and_match_numpy(build, drho_table):
    rho, z, zp = held_out(3000, seed=24)
    rho = np.append(rho, [0.0, 0.005, 5.0])
    z, zp = np.append(z, [0.1, 0.004, 0.1]), np.append(zp, [-0.1, -0.004, -0.1])
    rows, drows, status = _raw_drho(build, drho_table, rho, z, zp, 1)
    order = np.random.default_rng(25).permutation(len(rho))
    for n_threads in (2, 7):
        again = _raw_drho(build, drho_table, rho[order], z[order], zp[order], n_threads)
        assert all(np.array_equal(x, y[order], equal_nan=True) for x, y in zip(again, (rows, drows, status)))
    twin = rows_numpy(drho_table.k_p, drho_table.r_floor, drho_table._box, drho_table._arrays, rho, z, zp, True)
    assert np.array_equal(status, twin[2]) and status[-3:].tolist() == [0, 1, 2]
    inside = status == 0
    for got, want in zip((rows, drows), twin):
        assert relative_errors(got[inside], want[inside]).max() <= 1e-13
        assert np.isnan(got[~inside]).all()


def test_the_default_build_asks_six_fill_and_six_batch_for_derivatives(monkeypatch):
    # Without hooks the build's node values, its reference and the call's
    # fallback are six_fill (on its columns: the nodes are the table's) and
    # six_batch with rho_derivative=True.
    asked = set()

    def integrator(name):
        def call(k_p, k_m, rho, z, zp, *, rtol, n_threads=0, rho_derivative=False, path="columns"):
            asked.add((name, rho_derivative, path))
            return one_medium(k_p, k_m, rho, z, zp, rtol=rtol, rho_derivative=rho_derivative)
        return call

    monkeypatch.setattr(hk.table, "six_fill", integrator("six_fill"))
    monkeypatch.setattr(hk.table, "six_batch", integrator("six_batch"))
    table = hk.SixTable.build(K_P, complex(K_P), **DRHO_BOX, rtol=1e-4, r_floor=R_FLOOR, validation_points=100,
                              rho_derivative=True)
    rows, drows = table([0.5, 0.005], [0.1, 0.004], [-0.1, -0.004], rho_derivative=True)
    assert asked == {("six_fill", True, "columns"), ("six_batch", True, "columns")} and table.fallbacks == 1
    assert np.array_equal(drows[1], one_medium_rows(K_P, [0.005], [0.004], [-0.004])[1][0])
