"""The NumPy twin's rho-derivatives (six_point_drho, six_point_drho_errors): the
30-digit mpmath rows of data/drho_reference.json for both sets and their
estimates, the one-medium closed form, exact zeros at rho = 0 beside values
bit-identical to six_point's, and values within rtol of six_point's elsewhere."""

import numpy as np
import pytest

from halfspace_kernels.reference import six_point, six_point_drho, six_point_drho_errors, six_point_errors

from conftest import GW, GX
from reference_check import check_table, point_errors, reference_table, six_table

VALUES, DERIVATIVES = six_table("drho"), six_table("drho", "drows")
PLAN = dict(lam_mult=4.0, depth=40, detour=0.5, gx=GX, gw=GW)


def triples(points):
    k_p, k_m = points[0][:2]
    assert all(p[:2] == (k_p, k_m) for p in points)
    rho, z, zp = (np.array([p[j] for p in points]) for j in (2, 3, 4))
    return dict(k_p=k_p, k_m=k_m, rho=rho, z=z, zp=zp)


def by_media(table):
    """The table's points grouped by (k_p, k_m), one call per ground."""
    return sorted({p[:2] for p in table.points}, key=str)


def drho_rows(rtol):
    """Both sets and both estimates of every reference point, in its order."""
    out = [np.empty((len(VALUES.points), 6), complex) for _ in range(2)] + [np.empty(len(VALUES.points))
                                                                           for _ in range(2)]
    for media in by_media(VALUES):
        index = [i for i, p in enumerate(VALUES.points) if p[:2] == media]
        got = six_point_drho_errors(**triples([VALUES.points[i] for i in index]), rtol=rtol, **PLAN)
        for whole, part in zip(out, got):
            whole[index] = part
    return out


@pytest.mark.parametrize("rtol", [1e-6, 1e-8, 1e-10])
def test_both_sets_meet_the_reference_within_rtol_and_their_estimates_bound_them(rtol):
    rows, drows, errors, derrors = drho_rows(rtol)
    for table, got, estimates in ((VALUES, rows, errors), (DERIVATIVES, drows, derrors)):
        true = check_table(lambda _: got, table, rtol)
        assert (estimates >= true).all()


ONE_MEDIUM = [(k, rho, z, zp) for k in (1.0, 6.283185307179586)
              for rho, z, zp in ((1e-8, 0.2, -0.1), (1e-4, 0.0, -0.3), (0.01, 0.1, -0.2), (0.3, 0.0, -0.05),
                                 (10.0, 0.0, 0.0), (50.0, 0.5, -0.3), (600.0, 0.1, -0.2), (2000.0, 0.0, -1.0))]


@pytest.mark.parametrize("k", [1.0, 6.283185307179586])
def test_one_medium_closed_form(k):
    """dI_0 = -rho e^{-ikR}(1 + ikR) / R^3, dI_1 = dI_0 / k^2, dI_2 = dI_3 = dI_5 = 0,
    near the source and (k rho >= 500) around the cut."""
    points = [p for p in ONE_MEDIUM if p[0] == k]
    want = []
    for _, rho, z, zp in points:
        r = np.hypot(rho, z - zp)
        d0 = -rho * np.exp(-1j * k * r) * (1 + 1j * k * r) / r**3
        want.append([d0, d0 / k**2, 0, 0, 0])
    rho, z, zp = (np.array([p[j] for p in points]) for j in (1, 2, 3))
    _, drows = six_point_drho(k, complex(k, 0.0), rho, z, zp, rtol=1e-10, **PLAN)
    check_table(lambda _: drows[:, [0, 1, 2, 3, 5]], reference_table(points, want), 1e-11)


ON_AXIS = [
    pytest.param(1.0, 3 - 0.5j, 0.2, -0.3, id="dense"),
    pytest.param(1.0, 10 - 4j, 0.0, -0.2, id="lossy, on the interface"),
    pytest.param(6.283185307179586, 34.5 - 14.3j, 0.0, -15.0, id="deep source"),
]


@pytest.mark.parametrize(("k_p", "k_m", "z", "zp"), ON_AXIS)
def test_on_the_axis_the_derivatives_are_zero_beside_the_values_alone(k_p, k_m, z, zp):
    rho = np.array([0.0, 0.7, 0.0])
    zs, zps = np.full(3, z), np.full(3, zp)
    rows, drows, errors, derrors = six_point_drho_errors(k_p, k_m, rho, zs, zps, rtol=1e-10, **PLAN)
    alone, alone_errors = six_point_errors(k_p, k_m, rho, zs, zps, rtol=1e-10, **PLAN)
    axis = rho == 0
    assert np.array_equal(rows[axis], alone[axis]) and np.array_equal(errors[axis], alone_errors[axis])
    assert np.array_equal(drows[axis], np.zeros((2, 6))) and np.array_equal(derrors[axis], [0.0, 0.0])
    assert np.all(drows[~axis] != 0) and derrors[~axis][0] > 0


@pytest.mark.parametrize("rtol", [1e-6, 1e-10])
def test_values_beside_the_derivatives_are_the_values_alone_within_rtol(rtol):
    for media in by_media(VALUES):
        args = triples([p for p in VALUES.points if p[:2] == media])
        rows, _ = six_point_drho(**args, rtol=rtol, **PLAN)
        alone = six_point(**args, rtol=rtol, **PLAN)
        table = reference_table(list(range(len(alone))), alone)
        assert (point_errors(rows, table) <= rtol).all(), media
