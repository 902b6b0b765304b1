"""SixTable over boxes with a side of one value, and tables of the image blocks:
against direct integration (soil-air), against closed-form stand-ins (the
images' perfect-conductor limit), storage, and the compiled evaluation against
the NumPy one."""

import json

import numpy as np
import pytest

import halfspace_kernels as hk
import halfspace_kernels.table as table_module
from halfspace_kernels._table_grid import axis_degrees, rows_numpy

from test_table import K_P, R_FLOOR, _rewrite, relative_errors

K_M = K_P * np.sqrt(10 - 2j)


def image_rows(k, rho, z, zp, rho_derivative=False):
    """The images' perfect-conductor limit, G = e^{-ikR'}/R': slot 0 = -G, slot 1 = +G,
    slots 3 and 4 their z-derivatives, slots 2 and 5 zero (with rho_derivative the
    rho-derivatives too). For air-air at k = k_p it is the block itself as |k_m| grows;
    at k = k_m it is a stand-in of the same shape for soil-soil."""
    rho, z, zp = np.broadcast_arrays(*(np.asarray(a, float) for a in (rho, z, zp)))
    s = z + zp
    r = np.hypot(rho, s)
    e = np.exp(-1j * k * r)
    g, dz = e / r, -(1 + 1j * k * r) * e * s / r**3         # G and dG/dz (= dG/dzp)
    rows = np.zeros(rho.shape + (6,), complex)
    rows[..., 0], rows[..., 1], rows[..., 3], rows[..., 4] = -g, g, -dz, dz
    if not rho_derivative:
        return rows
    drho = -(1 + 1j * k * r) * e * rho / r**3               # dG/drho
    drho_dz = (3 + 3j * k * r - (k * r) ** 2) * e * s * rho / r**5
    drows = np.zeros_like(rows)
    drows[..., 0], drows[..., 1], drows[..., 3], drows[..., 4] = -drho, drho, -drho_dz, drho_dz
    return rows, drows


def stand_in(k, block):
    """A node_values / reference hook that serves the block's closed form."""
    def rows(k_p, k_m, rho, z, zp, *, rtol, n_threads=None, rho_derivative=False, **more):
        assert more == {"block": block}
        return image_rows(k, rho, z, zp, rho_derivative)
    return rows


STAND_INS = {"air-air": (K_P, dict(rho=(1e-3, 2.0), z=(0.0, 0.3), zp=(0.0, 0.2))),
             "soil-soil": (K_M, dict(rho=(1e-3, 1.0), z=(-0.3, 0.0), zp=(-0.2, 0.0)))}


def block_table(block, rho_derivative=False, rtol=1e-6, box=None):
    k, default_box = STAND_INS[block]
    hook = stand_in(k, block)
    return hk.SixTable.build(K_P, K_M, **(box or default_box), rtol=rtol, r_floor=R_FLOOR, validation_points=500,
                             node_values=hook, reference=hook, block=block, rho_derivative=rho_derivative)


def triples_in(box, n, seed, r_floor=R_FLOOR, image=False):
    """Random triples of a box (rho half log-spread), above the floor of R (R' for an image block)."""
    rng = np.random.default_rng(seed)
    lo = np.array([box[name][0] for name in ("rho", "z", "zp")])
    hi = np.array([box[name][1] for name in ("rho", "z", "zp")])
    at = rng.uniform(lo, hi, (n, 3))
    if lo[0] < hi[0]:
        at[::2, 0] = np.exp(rng.uniform(np.log(max(lo[0], 1e-4)), np.log(hi[0]), len(at[::2])))
    gap = at[:, 1] + at[:, 2] if image else at[:, 1] - at[:, 2]
    return at[np.hypot(at[:, 0], gap) >= r_floor].T


@pytest.fixture(scope="module")
def air():
    return block_table("air-air")


@pytest.mark.parametrize("box", [
    dict(rho=(1e-3, 2.0), z=(0.05, 0.05), zp=(-0.3, 0.0)),   # one antenna height
    dict(rho=(1e-3, 2.0), z=(0.05, 0.05), zp=(0.0, 0.0)),    # both heights fixed
    dict(rho=(0.7, 0.7), z=(0.0, 0.3), zp=(-0.3, 0.0)),      # one distance
], ids=["z", "z-zp", "rho"])
def test_a_side_of_one_value_against_direct_integration(box):
    table = hk.SixTable.build(K_P, K_M, **box, rtol=1e-6, r_floor=R_FLOOR, validation_points=400)
    flat = [d for d, name in enumerate(("rho", "z", "zp")) if box[name][0] == box[name][1]]
    assert [d for d in range(3) if axis_degrees(table._box)[d] == 0] == flat
    rho, z, zp = triples_in(box, 600, seed=11)
    errors = relative_errors(table(rho, z, zp), hk.six_batch(K_P, K_M, rho, z, zp, rtol=1e-12))
    assert table.fallbacks == 0 and errors.max() <= table.max_error <= table.rtol
    # Off the side of one value: outside the box, to six_batch.
    off = [rho[:3].copy(), z[:3].copy(), zp[:3].copy()]
    off[flat[0]][:] += 0.01 if flat[0] != 2 else -0.01
    assert np.array_equal(table(*off), hk.six_batch(K_P, K_M, *off, rtol=table.rtol)) and table.fallbacks == 3


@pytest.mark.parametrize("block, rho_derivative", [("air-air", False), ("soil-soil", False), ("air-air", True)])
def test_block_tables_meet_rtol_on_held_out_triples(air, block, rho_derivative):
    table = air if (block, rho_derivative) == ("air-air", False) else block_table(block, rho_derivative)
    k, box = STAND_INS[block]
    assert table.block == block and table.phase == table_module.BLOCK_PHASES[block]
    rho, z, zp = triples_in(box, 3000, seed=12, image=True)
    got = table(rho, z, zp, rho_derivative=rho_derivative)
    exact = image_rows(k, rho, z, zp, rho_derivative)
    for values, direct in zip(*((got, exact) if rho_derivative else ((got,), (exact,)))):
        assert np.isfinite(values).all() and relative_errors(values, direct).max() <= table.rtol
    assert table.fallbacks == 0 and table.max_error <= table.rtol


def test_a_block_table_falls_back_to_that_block(air, monkeypatch):
    # Below the R' floor, and a triple whose sum z + zp the cells hold but whose
    # heights lie outside the box: both to six_batch(..., block='air-air').
    calls = []

    def batch(k_p, k_m, rho, z, zp, *, rtol, **more):
        calls.append(more)
        return image_rows(K_P, rho, z, zp)
    monkeypatch.setattr(table_module, "six_batch", batch)
    rho, z, zp = np.array([0.005, 0.5, 0.5]), np.array([0.004, 0.35, 0.1]), np.array([0.0, 0.0, 0.1])
    rows = air(rho, z, zp)
    assert air.fallbacks == 2 and calls == [{"block": "air-air"}]
    assert np.array_equal(rows[:2], image_rows(K_P, rho[:2], z[:2], zp[:2]))
    with pytest.raises(ValueError, match=r"^need z >= 0 and zp >= 0 for block 'air-air'"):
        air(0.5, 0.1, -0.1)
    with pytest.raises(ValueError, match=r"^need R' > 0: the image point rho = 0, z \+ zp = 0 is singular"):
        air(0.0, 0.0, 0.0)


def test_one_medium_block_table_is_zero():
    # Every reflected slot vanishes in one medium: cells of zeros, one row each.
    zero = lambda k_p, k_m, rho, z, zp, *, rtol, n_threads=None, block: np.zeros(np.shape(rho) + (6,), complex)
    table = hk.SixTable.build(K_P, K_P, rho=(0.0, 1.0), z=(-0.2, 0.0), zp=(-0.2, 0.0), rtol=1e-6, r_floor=R_FLOOR,
                              node_values=zero, reference=zero, block="soil-soil", validation_points=100)
    assert table.max_error == 0 and len(table._arrays.coef) == table.cells
    assert np.array_equal(table([0.5, 0.9], [-0.1, 0.0], [-0.05, -0.2]), np.zeros((2, 6), complex))


@pytest.mark.parametrize("make", [lambda: block_table("air-air", rho_derivative=True),
                                  lambda: hk.SixTable.build(K_P, K_M, rho=(1e-3, 1.0), z=(0.05, 0.05),
                                                            zp=(-0.2, 0.0), rtol=1e-6, r_floor=R_FLOOR,
                                                            validation_points=200)], ids=["air-air", "one-z"])
def test_saved_and_loaded_table_is_the_table(make, tmp_path):
    table = make()
    path = tmp_path / "t.npz"
    table.save(path)
    loaded = hk.SixTable.load(path)
    assert loaded == table and loaded.block == table.block and loaded.phase == table.phase
    rho, z, zp = [0.3, 0.8], [0.05, 0.05], [0.1, 0.0] if table.block == "air-air" else [-0.1, 0.0]
    assert np.array_equal(np.stack(loaded(rho, z, zp, rho_derivative=table.rho_derivative)),
                          np.stack(table(rho, z, zp, rho_derivative=table.rho_derivative)))
    assert json.loads(str(np.load(path)["meta"]))["format"] == table_module.AXES_TABLE_FORMAT


def _meta(change):
    def edit(text):
        meta = json.loads(str(text))
        change(meta)
        return np.array(json.dumps(meta))
    return edit


@pytest.mark.parametrize("change, message", [
    (lambda m: m.update(block="soil-soil"), "need z <= 0 and zp <= 0 in the box for block 'soil-soil'"),
    (lambda m: m.update(phase="k_m"), "its digest does not match"),
    (lambda m: m.update(phase="k_q"), "phase 'k_q' .* is none this package knows"),
    (lambda m: m.update(block="soil"), "block 'soil', .* is none this package knows"),
    (lambda m: m.update(block="soil-air"), "need z >= 0 >= zp in the box for block 'soil-air'"),
    (lambda m: m.update(format=2), "need z >= 0 >= zp in the box for block 'soil-air'"),
    (lambda m: m.pop("phase"), "not a SixTable file of this package"),
])
def test_load_refuses_a_changed_block_or_phase(air, tmp_path, change, message):
    path = tmp_path / "air.npz"
    air.save(path)
    _rewrite(path, meta=_meta(change))
    with pytest.raises(ValueError, match=message):
        hk.SixTable.load(path)


def _entry(build, table, rho, z, zp):
    a = table._arrays
    return build.near_interface_table_axes_rows(
        table_module.phase_wavenumber(table.phase, table.k_p, table.k_m), table.r_floor, table._grid.ravel(),
        np.array(axis_degrees(table._grid), np.int32), a.axis, a.split, a.child, a.leaf, a.cell_lo, a.cell_hi,
        a.cut, a.offset, a.coef, None, rho, z, zp, 0)


@pytest.mark.parametrize("phase", ["k_p", "k_m", "none"])
def test_builds_agree_with_the_numpy_evaluation_on_a_side_of_one_value(build, air, phase):
    # The air-air grid: depth is the side 0; any phase wavenumber, complex k_m included.
    table = table_module.SixTable(air.k_p, air.k_m, air._box, air.rtol, air.r_floor, air._arrays, air.validation,
                                  block="air-air", phase=phase)
    rho, z, zp = triples_in(dict(rho=(0.0, 2.0), z=(0.0, 0.5), zp=(0.0, 0.0)), 2000, seed=13)
    rho, z, zp = np.append(rho, [0.005, 0.5]), np.append(z, [0.004, 0.6]), np.append(zp, [0.0, 0.0])
    rows, status = _entry(build, table, rho, z, zp)
    twin, twin_status = rows_numpy(table_module.phase_wavenumber(phase, K_P, K_M), table.r_floor, table._grid,
                                   table._arrays, rho, z, zp)
    assert np.array_equal(status, twin_status) and status[-2:].tolist() == [1, 2]
    inside = status == 0
    assert relative_errors(rows[inside], twin[inside]).max() <= 1e-13 and np.isnan(rows[~inside]).all()


def test_the_axes_entry_is_the_first_entry_bit_for_bit(build):
    from test_table import BOX
    table = hk.SixTable.build(K_P, K_M, **BOX, rtol=1e-6, r_floor=R_FLOOR, validation_points=200)
    a = table._arrays
    rho, z, zp = triples_in(BOX, 2000, seed=14)
    first = build.near_interface_table_rows(K_P, R_FLOOR, table._grid.ravel(), 12, a.axis, a.split, a.child, a.leaf,
                                            a.cell_lo, a.cell_hi, a.cut, a.offset, a.coef, rho, z, zp, 0)
    axes = _entry(build, table, rho, z, zp)
    assert all(np.array_equal(x, y) for x, y in zip(first, axes))


@pytest.mark.parametrize("block, box", [
    ("soil-soil", dict(rho=(1e-3, 2.0), z=(-0.3, 0.0), zp=(-0.3, 0.0))),
    ("air-air", dict(rho=(1e-3, 2.0), z=(0.0, 0.3), zp=(0.0, 0.3))),
])
def test_block_tables_of_the_integrators_against_six_batch(block, box):
    # Built through six_fill and six_batch of the block, values and derivatives,
    # and held out on fresh triples of the user's coordinates.
    table = hk.SixTable.build(K_P, K_M, **box, rtol=1e-6, r_floor=R_FLOOR, validation_points=400, block=block,
                              rho_derivative=True)
    rng = np.random.default_rng(21)
    rho, z, zp = (rng.uniform(*box[name], 400) for name in ("rho", "z", "zp"))
    keep = np.hypot(rho, z + zp) >= R_FLOOR
    rows, drows = table(rho[keep], z[keep], zp[keep], rho_derivative=True)
    direct, ddirect = hk.six_batch(K_P, K_M, rho[keep], z[keep], zp[keep], rtol=1e-12, block=block,
                                   rho_derivative=True)
    assert relative_errors(rows, direct).max() <= table.rtol
    assert relative_errors(drows, ddirect).max() <= table.rtol
