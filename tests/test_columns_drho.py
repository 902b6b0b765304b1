"""The column entries' rho-derivatives (near_interface_six_columns_drho, _each_drho,
near_interface_column_plan_drho) and six_columns / six_fill with rho_derivative:
the closed form of one medium at a fixed p and by rtol, the values beside the
derivatives bit for bit the values-only call's, rho = 0, threads, both builds, the
twin, and both sets within rtol on a two-media table."""

import json

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels import api, reference

from conftest import FEWER_BUILDS, GW, GX, PROCESSOR_BUILDS, import_build
from reference_check import DATA

LAM, DETOUR = api.DEFAULT_LAM_MULT, api.DEFAULT_DETOUR
# One medium k = 1.3: dI_0/drho = -rho e^{-ikR} (1 + ikR) / R^3, dI_1 = dI_0 / k^2.
K = 1.3
ONE_MEDIUM = [(rho, z, zp) for rho in (1e-5, 1e-3, 0.05, 0.7, 3.0, 20.0) for z, zp in ((0.0, -0.02), (0.3, -0.2))]


def one_medium_drows(rho, z, zp):
    r = np.hypot(rho, z - zp)
    d0 = -rho * np.exp(-1j * K * r) * (1 + 1j * K * r) / r**3
    return np.stack([d0, d0 / K**2, 0 * d0, 0 * d0, 0 * d0], axis=-1)  # columns 0, 1, 2, 3, 5


def one_medium_layout():
    rho, z, zp = (np.array(v) for v in zip(*ONE_MEDIUM))
    return rho, np.arange(rho.size + 1), z, zp


def set_error(got, want):
    """Largest component error over the set's largest component, per row."""
    return np.max(np.abs(got - want), axis=-1) / np.max(np.abs(want), axis=-1)


def test_one_medium_closed_form_at_a_fixed_p(build):
    rho, offsets, z, zp = one_medium_layout()
    rows, drows = build.near_interface_six_columns_drho(K, K + 0j, rho, offsets, z, zp, LAM, 4, DETOUR, 0, GX, GW)
    assert np.max(set_error(drows[:, [0, 1, 2, 3, 5]], one_medium_drows(rho, z, zp))) <= 1e-12


@pytest.mark.parametrize("rtol", [1e-6, 1e-8, 1e-10])
def test_one_medium_closed_form_by_rtol(build, probe, rtol):
    # Each column at the p the model picks for both sets (cost aside: single
    # members would go to the batch entry).
    rho, offsets, z, zp = one_medium_layout()
    p = np.array([probe.rule_resolution(r, K, K + 0j, a - b, a - b, LAM, DETOUR, len(GX), rtol, True)[0]
                  for r, a, b in ONE_MEDIUM], dtype=np.int32)
    assert np.all(p >= 0), p
    rows, drows = build.near_interface_six_columns_each_drho(K, K + 0j, rho, offsets, z, zp, LAM, p, DETOUR, 0, GX,
                                                             GW)
    assert np.max(set_error(drows[:, [0, 1, 2, 3, 5]], one_medium_drows(rho, z, zp))) <= rtol


def test_one_medium_closed_form_through_six_fill_by_rtol():
    rho, _, z, zp = one_medium_layout()
    rows, drows, info = hk.six_fill(K, K + 0j, rho, z, zp, rtol=1e-8, rho_derivative=True, return_info=True)
    assert np.max(set_error(drows[:, [0, 1, 2, 3, 5]], one_medium_drows(rho, z, zp))) <= 1e-8


def mixed_layout():
    """Columns at rho 0, tiny, small and large, one of them big enough to be shared out."""
    rng = np.random.default_rng(7)
    rho = np.array([0.0, 1e-4, 0.3, 2.0, 9.0])
    sizes = np.array([3, 4, 2, 90, 5])
    z, zp = rng.uniform(0, 0.4, sizes.sum()), -rng.uniform(0.01, 0.5, sizes.sum())
    return rho, np.concatenate([[0], np.cumsum(sizes)]), z, zp


K_P, K_M = 1.0, 3.1 - 0.45j


@pytest.mark.parametrize("each", [False, True])
def test_values_beside_the_derivatives_are_the_values_alone(build, each):
    rho, offsets, z, zp = mixed_layout()
    p = np.array([0, 2, 4, 3, 5], dtype=np.int32) if each else 3
    values = (build.near_interface_six_columns_each if each else build.near_interface_six_columns)
    both = (build.near_interface_six_columns_each_drho if each else build.near_interface_six_columns_drho)
    alone = values(K_P, K_M, rho, offsets, z, zp, LAM, p, DETOUR, 0, GX, GW)
    rows, drows = both(K_P, K_M, rho, offsets, z, zp, LAM, p, DETOUR, 0, GX, GW)
    assert rows.tobytes() == alone.tobytes() and np.isfinite(drows).all()
    # rho = 0: J1(0) = 0, exact (positive) zeros.
    at_zero = drows[offsets[0]:offsets[1]]
    assert np.all(at_zero == 0) and not np.signbit(at_zero.view(float)).any()
    assert np.all(np.abs(drows[offsets[1]:]) .max(axis=1) > 0)


def test_threads_change_no_bit(build):
    rho, offsets, z, zp = mixed_layout()
    runs = {build.near_interface_six_columns_drho(K_P, K_M, rho, offsets, z, zp, LAM, 3, DETOUR, t, GX, GW)[1]
            .tobytes() for t in (1, 2, 3, 0)}
    assert len(runs) == 1


def test_fills_by_rtol_keep_the_values_where_the_rule_is_the_same():
    rho, offsets, z, zp = mixed_layout()
    member_rho = np.repeat(rho, np.diff(offsets))
    alone, info = hk.six_fill(K_P, K_M, member_rho, z, zp, rtol=1e-8, return_info=True)
    rows, drows, info_d = hk.six_fill(K_P, K_M, member_rho, z, zp, rtol=1e-8, rho_derivative=True, return_info=True)
    same = (info.p == info_d.p) & (info.p >= 0)
    assert same.sum() > 0.8 * z.size and np.isfinite(drows).all()
    assert rows[same].tobytes() == alone[same].tobytes()


@pytest.mark.skipif(len(PROCESSOR_BUILDS) < 2, reason=FEWER_BUILDS)
def test_both_builds_agree():
    rho, offsets, z, zp = mixed_layout()
    out = [import_build(name).near_interface_six_columns_drho(K_P, K_M, rho, offsets, z, zp, LAM, 4, DETOUR, 0, GX,
                                                              GW) for name in PROCESSOR_BUILDS]
    for a, b in zip(out[0], out[1]):
        assert np.all(np.abs(a - b) <= 1e-13 * np.max(np.abs(b), axis=-1, keepdims=True))


def test_the_twin_agrees_with_the_compiled_rule(build):
    rho, offsets, z, zp = mixed_layout()
    keep = slice(0, int(offsets[3]))  # the twin is slow: the columns at rho 0, 1e-4 and 0.3
    args = (K_P, K_M, rho[:3], offsets[:4], z[keep], zp[keep], LAM, 4, DETOUR, 0, GX, GW)
    for got, want in zip(reference.six_columns_drho(*args), build.near_interface_six_columns_drho(*args)):
        assert np.max(np.abs(got - want)) <= 1e-13 * np.max(np.abs(want))
    plan = reference.column_plan_drho(K_P, K_M, rho, offsets, z, zp, LAM, 1e-8, DETOUR, GX, GW)
    assert plan.dtype == np.int32 and np.all(plan == -1)


def two_media_reference():
    """The mpmath rows of the rho-derivatives (tests/data/drho_reference.json)."""
    rows = json.loads((DATA / "drho_reference.json").read_text())["rows"]
    points = [(r["k_p"], complex(r["k_m"]), r["rho"], r["z"], r["zp"]) for r in rows]

    def parse(r, key):
        return [complex(float(a), float(b)) for a, b in r[key]]
    return points, np.array([parse(r, "values") for r in rows]), np.array([parse(r, "drows") for r in rows])


@pytest.mark.parametrize("rtol", [1e-6, 1e-8, 1e-10])
def test_both_sets_meet_rtol_on_two_media(build, probe, rtol):
    points, values, drows = two_media_reference()
    ruled = 0
    for (k_p, k_m, rho, z, zp), want, d_want in zip(points, values, drows):
        p = probe.rule_resolution(rho, k_p, k_m, z - zp, z - zp, LAM, DETOUR, len(GX), rtol, True)[0]
        if p < 0:  # no rule meets rtol: the batch entry's
            continue
        ruled += 1
        plan = np.array([p], dtype=np.int32)
        rows, d_rows = build.near_interface_six_columns_each_drho(k_p, k_m, np.array([rho]), np.array([0, 1]),
                                                                  np.array([z]), np.array([zp]), LAM, plan, DETOUR,
                                                                  0, GX, GW)
        assert set_error(rows[0], want) <= rtol, (k_p, k_m, rho, z, zp, plan)
        if rho > 0:
            assert set_error(d_rows[0], d_want) <= rtol, (k_p, k_m, rho, z, zp, plan)
        else:
            assert np.all(d_rows == 0)
    assert ruled >= 0.6 * len(points)


def test_api_faces():
    rho = np.array([[0.0, 0.5], [2.0, 0.5]])
    rows = hk.six_fill(K_P, K_M, rho, 0.2, -0.3, p=3)
    both = hk.six_fill(K_P, K_M, rho, 0.2, -0.3, p=3, rho_derivative=True)
    with_info = hk.six_fill(K_P, K_M, rho, 0.2, -0.3, p=3, rho_derivative=True, return_info=True)
    assert len(both) == 2 and len(with_info) == 3 and with_info[2].p.shape == rho.shape
    assert both[0].tobytes() == rows.tobytes() and both[1].shape == rows.shape
    assert np.array_equal(with_info[1], both[1]) and np.all(both[1][0, 0] == 0)
    with pytest.raises(TypeError, match="rho_derivative must be True or False"):
        hk.six_columns(K_P, K_M, [0.5], [0, 1], [0.1], [-0.1], p=3, rho_derivative=1)
