"""six_fill's and six_columns' error estimates (return_error) against the truth of
the stored 30-digit mpmath rows (data/*_reference.json), on both paths: the batch
entry's own estimates, and a column rule's error model at the column's p.

Each reference point is a column of its own, padded with members at its rho
whose gaps are 1 … 2 times its own (the rule is built at a column's smallest gap,
so the point's rule is the one it has alone; the padding makes a rule cheaper
than the batch entry, so that the plan gives rtol calls column rows too).
"""

import numpy as np
import pytest

import halfspace_kernels as hk

from conftest import K_M, K_P
from reference_check import block_table, point_errors, six_table

#: Members a point's column is padded with, their gaps 1 … 2 times the point's.
PADDING = np.linspace(1.0, 2.0, 48)
#: The true errors are floored at FLOOR (below it the mpmath rows and the rounding
#: of the sums disagree); a table's median estimate lies at most MEDIAN_FACTOR
#: above them. Single rows lie much further above (up to 4.5e14 at p = 2 for the
#: deep sources under a nearly lossless soil, whose rule the model takes for
#: unresolved): the bound below is on the median only.
FLOOR, MEDIAN_FACTOR = 1e-15, 1e4
#: The derivative set's model is short of the truth at a few gaps of 0 on coarse
#: fixed rules (measured: rho 200 at p = 2 by 2.5 for k_m = 3 - 0.5i and 1.9 for
#: 1.5 - 0.02i, rho 5 air-air by 2.5, rho 1 by 1.3 at p = 5): it is held to this.
DERIVATIVE_SHORTFALL = 3.0

TABLES = {
    "batch": (six_table("batch"), None),
    "column": (six_table("column"), None),
    "deep": (six_table("deep"), None),
    "drho": (six_table("drho"), six_table("drho", "drows")),
    "block": (block_table(), block_table("drows")),
    "dz": (block_table("values", "dz"), block_table("drows", "dz")),  # the z-derivatives of every block
    "dz2": (block_table("values", "dz2"), block_table("drows", "dz2")),  # and their second z-derivatives
}
#: The order of z-derivative each table holds.
Z_ORDERS = {"dz": 1, "dz2": 2}


def _padded(point):
    """(block, k_p, k_m, rho, z, zp) of a table's point: its column, the point first."""
    block, (k_p, k_m, rho, z, zp) = (point[0], point[1:]) if isinstance(point[0], str) else ("soil-air", point)
    scale = np.concatenate([[1.0], PADDING])
    return block, k_p, k_m, rho, z * scale, zp * scale


def fill_estimates(name, **settings):
    """Rows, estimates and paths of each point of a table through six_fill, one
    call per block and medium: values, and the derivatives where the table has them."""
    values, slopes = TABLES[name]
    sets = 1 if slopes is None else 2
    rows = [np.empty((len(values.points), 6), complex) for _ in range(sets)]
    errors = [np.empty(len(values.points)) for _ in range(sets)]
    paths = np.empty(len(values.points), dtype=int)
    columns = [_padded(point) for point in values.points]
    for media in sorted({c[:3] for c in columns}, key=str):
        index = [i for i, c in enumerate(columns) if c[:3] == media]
        rho = np.concatenate([np.full(len(columns[i][4]), columns[i][3]) for i in index])
        z = np.concatenate([columns[i][4] for i in index])
        zp = np.concatenate([columns[i][5] for i in index])
        out = hk.six_fill(media[1], media[2], rho, z, zp, block=media[0], rho_derivative=sets == 2,
                          z_derivative=Z_ORDERS.get(name, 0), return_error=True, return_info=True, **settings)
        first = np.arange(len(index)) * (len(PADDING) + 1)
        for whole, part in zip(rows + errors, out[:-1]):
            whole[index] = part[first]
        paths[index] = out[-1].p[first]
    tables = [values] if slopes is None else [values, slopes]
    return [(point_errors(r, t), e) for r, t, e in zip(rows, tables, errors)], paths


SETTINGS = [dict(rtol=1e-6), dict(rtol=1e-10), dict(p=2), dict(p=5)]


@pytest.mark.parametrize("name", sorted(TABLES))
@pytest.mark.parametrize("settings", SETTINGS, ids=lambda s: "-".join(f"{k}{v}" for k, v in s.items()))
def test_estimates_bound_the_true_errors(name, settings):
    found, paths = fill_estimates(name, **settings)
    if "rtol" in settings:
        assert (paths >= 0).any() and (paths < 0).any() or name == "batch"
    for which, (true, estimate) in enumerate(found):
        assert np.isfinite(estimate).all() and (estimate >= 0).all()
        shortfall = DERIVATIVE_SHORTFALL if which else 1.0
        under = np.flatnonzero(shortfall * estimate < true)
        assert not under.size, [(TABLES[name][0].points[i], true[i], estimate[i]) for i in under]
        measured = true > 0  # 0 only for derivatives at rho = 0, whose estimate is 0 too
        assert (estimate[~measured] == 0).all()
        assert np.median(estimate[measured] / np.maximum(true[measured], FLOOR)) <= MEDIAN_FACTOR
        if "rtol" in settings:  # the plan's p meets rtol / 2 by the model (the batch entry's may exceed rtol)
            assert (estimate[paths >= 0] <= settings["rtol"] / 2).all()


@pytest.mark.parametrize("rho_derivative", [False, True])
@pytest.mark.parametrize("settings", [dict(rtol=1e-8), dict(p=3)], ids=["rtol", "p"])
def test_estimates_leave_the_rows_alone_and_come_in_the_input_order(rho_derivative, settings):
    rho = np.array([[0.0], [0.5], [3.0]]) * np.ones((1, 40))
    z, zp = np.linspace(0.0, 0.4, 40), -np.linspace(0.05, 0.3, 40)[::-1]
    kw = dict(rho_derivative=rho_derivative, **settings)
    plain = hk.six_fill(K_P, K_M, rho, z, zp, **kw)
    out = hk.six_fill(K_P, K_M, rho, z, zp, return_error=True, return_info=True, **kw)
    chunked = hk.six_fill(K_P, K_M, rho, z, zp, return_error=True, progress=True, **kw)
    sets = 2 if rho_derivative else 1
    assert len(out) == 2 * sets + 1 and isinstance(out[-1], hk.FillInfo)
    for got, want in zip(out[:sets], plain if rho_derivative else (plain,)):
        np.testing.assert_array_equal(got, want)
    for got, want in zip(chunked, out):
        np.testing.assert_array_equal(got, want)
    for which, errors in enumerate(out[sets:-1]):
        assert errors.shape == rho.shape and errors.dtype == np.float64
        assert (errors[1:] > 0).all()
        assert (errors[0] == 0).all() if which else (errors[0] > 0).all()  # derivatives at rho = 0 are exactly 0
    # A fill's rows are its columns' rows: the layout's estimates come through by triple.
    layout_rho, offsets = np.array([0.5, 3.0]), np.array([0, 40, 80])
    columns = hk.six_columns(K_P, K_M, layout_rho, offsets, np.tile(z, 2), np.tile(zp, 2), return_error=True, **kw)
    for got, want in zip(columns[sets:], out[sets:-1]):
        np.testing.assert_array_equal(got, want[1:].ravel())


def test_a_fill_returns_a_triple_rounding_keeps_from_rtol_with_its_estimate():
    # Far from the source no plan reaches rtol 1e-10 at k rho 1.2e6: six_fill refuses
    # that triple without return_error, and with it gives six_batch's row and estimate.
    rho = np.array([1.0, 4e5, 2.0])
    rows, errors = hk.six_fill(K_P, K_M, rho, 0.0, -0.1, rtol=1e-10, return_error=True)
    want, want_errors = hk.six_batch(K_P, K_M, rho, 0.0, -0.1, rtol=1e-10, return_error=True)
    np.testing.assert_array_equal(rows[1], want[1])
    assert errors[1] == want_errors[1] > 1e-10 and (errors[[0, 2]] <= 1e-10).all()


def test_the_twins_estimate_is_the_change_to_the_next_resolution():
    from halfspace_kernels import reference

    gx, gw = hk.gauss_legendre()
    rho, offsets, z, zp = np.array([0.5, 2.0, 1.0]), np.array([0, 3, 5, 5]), np.array([0.1, 0.2, 0.0, 0.0, 0.3]), \
        -np.array([0.1, 0.3, 0.2, 0.05, 0.1])
    args = (K_P, K_M, rho, offsets, z, zp, 4.0)
    p = np.array([0, 2, 1], dtype=np.int32)
    rows = [reference.six_columns_each(*args, q, 0.5, 1, gx, gw) for q in (p, p + 1)]
    change = np.abs(rows[0] - rows[1]).max(axis=1) / np.abs(rows[1]).max(axis=1)
    want = [change[:3].max(), change[3:].max(), 0.0]
    np.testing.assert_array_equal(reference.column_errors(*args, p, 0.5, gx, gw), want)
    errors, derrors = reference.block_column_errors_drho("soil-air", *args, p, 0.5, gx, gw)
    np.testing.assert_array_equal(errors, want)
    assert (derrors[:2] > 0).all() and derrors[2] == 0.0
