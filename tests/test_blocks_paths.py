"""The reflected blocks soil-soil and air-air: closed forms of one medium and of a
perfect conductor, both builds, both integrators, the far-field plan against the
near one, the ρ-derivatives, the checks and their messages, and the soil-air block
as exactly today's call."""

import re

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels import _builds

from conftest import import_build, PROCESSOR_BUILDS

K_P = 2 * np.pi
K_M = K_P * np.sqrt(10 - 2j)
GX, GW = np.polynomial.legendre.leggauss(16)
SETTINGS = (4.0, 40, 0.5, GX, GW)  # lam_mult, depth, detour, gx, gw
RHO = np.array([0.0, 1e-3, 0.05, 0.4, 2.0, 9.0])
# (block, z, zp) with both points in the block's medium, one of them on the interface.
GEOMETRY = [("soil-soil", -0.15, -0.3), ("soil-soil", 0.0, -0.2), ("air-air", 0.15, 0.3), ("air-air", 0.2, 0.0)]


def image_wave(rho, z, zp, k=K_P):
    r = np.hypot(rho, z + zp)
    return np.exp(-1j * k * r) / r


def triples(z, zp):
    return RHO, np.full_like(RHO, z), np.full_like(RHO, zp)


def relative(a, b):
    return float(np.max(np.abs(a - b)) / np.max(np.abs(b)))


@pytest.mark.parametrize("block, z, zp", GEOMETRY)
@pytest.mark.parametrize("path", ["batch", "columns"])
@pytest.mark.parametrize("rho_derivative", [False, True])
def test_one_medium_reflects_nothing(block, z, zp, path, rho_derivative):
    rho, zz, zzp = triples(z, zp)
    if path == "batch":
        out = hk.six_batch(K_P, K_P, rho, zz, zzp, rtol=1e-10, block=block, rho_derivative=rho_derivative)
    else:
        out = hk.six_columns(K_P, K_P, rho, np.arange(len(rho) + 1), zz, zzp, p=3, block=block,
                             rho_derivative=rho_derivative)
    for rows in (out if rho_derivative else (out,)):
        # Against the primary's scale 1/R' (the derivatives' rho/R'^3 is below it).
        assert np.all(np.isfinite(rows))
        assert np.max(np.abs(rows) * np.hypot(rho, z + zp)[:, None]) <= 1e-14


@pytest.mark.parametrize("rho", [0.01, 0.3])
def test_air_air_over_a_perfect_conductor_is_the_image(rho):
    # R'_H -> -1 and R'_V -> +1 up to O(k_p / |k_m|) = 1e-6 in the reflection
    # coefficients, which the integrals carry times k_p R' (about 3) at most.
    k_m = 1e6 * K_P * np.exp(-0.25j * np.pi)
    z, zp = 0.1, 0.3
    rows, err = hk.six_batch(K_P, k_m, rho, z, zp, rtol=1e-6, block="air-air", return_error=True)
    g = image_wave(rho, z, zp)
    assert abs(rows[0] + g) <= 1e-4 * abs(g)
    assert abs(rows[1] - g) <= 1e-4 * abs(g)
    assert err <= 1e-6


@pytest.mark.parametrize("block, z, zp", GEOMETRY)
def test_both_builds_and_both_integrators_agree(block, z, zp):
    rho, zz, zzp = triples(z, zp)
    offsets = np.arange(len(rho) + 1, dtype=np.int64)
    results = []
    for name in PROCESSOR_BUILDS:
        module = import_build(name)
        rows, drows = module.near_interface_block_batch_drho(block, K_P, K_M, rho, zz, zzp, 1e-10, *SETTINGS)
        crows, cdrows = module.near_interface_block_columns_drho(block, K_P, K_M, rho, offsets, zz, zzp, 4.0, 6,
                                                                 0.5, 1, GX, GW)
        assert relative(crows, rows) <= 1e-9 and relative(cdrows[1:], drows[1:]) <= 1e-9
        assert np.all(drows[0] == 0) and np.all(cdrows[0] == 0)
        results.append((rows, drows))
    for rows, drows in results[1:]:
        assert relative(rows, results[0][0]) <= 1e-13 and relative(drows, results[0][1]) <= 1e-13


@pytest.mark.parametrize("block, z, zp", GEOMETRY[::2])
@pytest.mark.parametrize("rtol", [1e-6, 1e-8, 1e-10])
def test_fill_by_plan_meets_rtol_against_the_batch_entry(block, z, zp, rtol):
    rho = np.geomspace(1e-3, 20.0, 12)
    ref, dref = hk.six_batch(K_P, K_M, rho, z, zp, rtol=1e-12, block=block, rho_derivative=True)
    rows, drows, info = hk.six_fill(K_P, K_M, rho, z, zp, rtol=rtol, block=block, rho_derivative=True,
                                    return_info=True)
    assert info.column_triples > 0
    assert relative(rows, ref) <= rtol and relative(drows, dref) <= rtol


@pytest.mark.parametrize("block, z, zp", [("soil-soil", -0.05, -0.1), ("air-air", 0.05, 0.1)])
def test_far_field_rows_agree_with_the_near_plan(block, z, zp):
    # k rho = 600 with k = |k_m|: the batch entry goes around the branch cuts; the
    # column rule integrates the real-axis plan.
    rho = np.array([600.0 / abs(K_M), 700.0 / abs(K_M)])
    zz, zzp = np.full(2, z), np.full(2, zp)
    rows, drows = hk.six_batch(K_P, K_M, rho, zz, zzp, rtol=1e-10, block=block, rho_derivative=True)
    crows, cdrows = hk.six_columns(K_P, K_M, rho, [0, 1, 2], zz, zzp, p=5, block=block, rho_derivative=True)
    assert relative(rows, crows) <= 1e-8 and relative(drows, cdrows) <= 1e-8


def test_rho_derivatives_are_the_slopes_of_the_rows():
    # Consistency only: a central difference of the rows, good to about 1e-8.
    rho, h = 0.7, 1e-5
    for block, z, zp in GEOMETRY:
        rows, drows = hk.six_batch(K_P, K_M, rho, z, zp, rtol=1e-12, block=block, rho_derivative=True)
        up, down = hk.six_batch(K_P, K_M, [rho + h, rho - h], z, zp, rtol=1e-12, block=block)
        assert relative(drows, (up - down) / (2 * h)) <= 1e-7


def test_soil_air_block_is_todays_call_bit_for_bit():
    rho = np.geomspace(1e-3, 300.0, 20)
    for func, kwargs in ((hk.six_batch, {"rtol": 1e-8}), (hk.six_fill, {"rtol": 1e-8}), (hk.six_fill, {"p": 3})):
        for drho in (False, True):
            a = func(K_P, K_M, rho, 0.1, -0.2, rho_derivative=drho, **kwargs)
            b = func(K_P, K_M, rho, 0.1, -0.2, rho_derivative=drho, block="soil-air", **kwargs)
            for x, y in zip(a if drho else (a,), b if drho else (b,)):
                assert x.tobytes() == y.tobytes()


def test_fill_computes_one_image_point_once():
    # (z, zp) pairs of one z + zp are one integral.
    z = np.array([-0.1, -0.2, -0.05, 0.0])
    rows, info = hk.six_fill(K_P, K_M, 0.5, z, -0.3 - z, rtol=1e-8, block="soil-soil", return_info=True)
    assert info.unique == 1 and np.all(rows == rows[0])


MESSAGES = [
    ("soil-soil", 0.5, 0.1, -0.2, "need z <= 0 and zp <= 0 for block 'soil-soil': triple 1 has z = 0.1, zp = -0.2"),
    ("soil-soil", 0.5, -0.1, 0.2, "need z <= 0 and zp <= 0 for block 'soil-soil': triple 1 has z = -0.1, zp = 0.2"),
    ("air-air", 0.5, -0.1, 0.2, "need z >= 0 and zp >= 0 for block 'air-air': triple 1 has z = -0.1, zp = 0.2"),
    ("air-air", 0.0, 0.0, 0.0,
     "need R' > 0: the image point rho = 0, z + zp = 0 is singular: triple 1 has rho = 0.0, z = 0.0, zp = 0.0"),
    ("soil-soil", -1.0, -0.1, -0.1,
     "need R' > 0: the image point rho = 0, z + zp = 0 is singular: triple 1 has rho = -1.0, z = -0.1, zp = -0.1"),
    ("air-air", 0.0, 1e-101, 1e-101, "need R >= 1e-100, below which the integrals (I_4 grows as 1/R^3) overflow "
     "double precision: triple 1 has rho = 0.0, z = 1e-101, zp = 1e-101"),
    ("soil-soil", 0.5, -1e11, -1e11, "need max(k_p, |k_m|) (z - zp) <= 1e12, beyond which the phases of "
     "exp(gamma_m zp - gamma_p z) lose their digits in double precision: triple 1 has z = -100000000000.0, "
     "zp = -100000000000.0"),
]


@pytest.mark.parametrize("block, rho, z, zp, message", MESSAGES)
@pytest.mark.parametrize("func", ["six_batch", "six_fill", "six_columns"])
def test_checks_and_messages_follow_the_block(block, rho, z, zp, message, func):
    good = (0.3, -0.1, -0.1) if block == "soil-soil" else (0.3, 0.1, 0.1)
    rho_, z_, zp_ = (np.array([g, v]) for g, v in zip(good, (rho, z, zp)))
    with pytest.raises(ValueError) as raised:
        if func == "six_columns":
            hk.six_columns(K_P, K_M, rho_, [0, 1, 2], z_, zp_, p=2, block=block)
        else:
            getattr(hk, func)(K_P, K_M, rho_, z_, zp_, block=block)
    expected = message.replace("triple 1", "member 1 (column 1)") if func == "six_columns" else message
    assert str(raised.value) == expected
    # The entries refuse with the bare message, in every build.
    for name in PROCESSOR_BUILDS:
        with pytest.raises(ValueError, match="^" + re.escape(message.split(": triple")[0]) + "$"):
            import_build(name).near_interface_block_batch(block, K_P, K_M, rho_, z_, zp_, 1e-8, *SETTINGS)


@pytest.mark.parametrize("block", ["soil", "Soil-Soil", ""])
def test_a_block_outside_the_three_is_refused(block):
    with pytest.raises(ValueError, match="'soil-air', 'soil-soil', 'air-air'"):
        hk.six_batch(K_P, K_M, 0.3, 0.1, -0.1, block=block)
    with pytest.raises(ValueError, match="^block must be one of 'soil-air', 'soil-soil', 'air-air'$"):
        import_build(PROCESSOR_BUILDS[0]).near_interface_block_batch(block, K_P, K_M, np.array([0.3]), np.array([0.1]),
                                                                     np.array([-0.1]), 1e-8, *SETTINGS)


def test_block_entries_name_every_field():
    found = _builds.block_entries()
    assert all(callable(entry) for entry in found)
    assert found._fields == ("batch", "batch_errors", "batch_drho", "batch_drho_errors", "columns", "columns_each",
                             "column_plan", "columns_drho", "columns_each_drho", "column_plan_drho", "column_errors",
                             "column_errors_drho")


@pytest.mark.parametrize("block", ["soil-air", "soil-soil", "air-air"])
def test_the_checks_accept_from_bounds_only_what_each_triple_passes(block, monkeypatch):
    # The checks first judge a whole array from its bounds: what they accept so
    # must pass the tests triple by triple (the bounds disabled), edge values and all.
    from halfspace_kernels import _checks
    edges = np.array([0.0, -0.0, 5e-324, 2.2250738585072014e-308, 1e-100, 0.5, 3.0, 1e11, 1e13, np.inf, np.nan])
    weights = np.array([3, 3, 1, 1, 2, 6, 6, 2, 1, 1, 1]) / 27
    rng = np.random.default_rng(11)
    cases = []
    for _ in range(3000):
        rho, z, zp = (rng.choice(edges, 3, p=weights) * rng.choice([1.0, 1.0, 1.0, -1.0], 3) for _ in range(3))
        if rng.uniform() < 0.7:
            z, zp = {"soil-air": (z, -zp), "soil-soil": (-z, -zp), "air-air": (z, zp)}[block]
        cases.append((rho, np.abs(z) * np.sign(z), zp, float(rng.choice([0.0, 1.0, 10.0]))))
    accepted = [case for case in cases if _checks._all_pass(*case, block)]
    assert len(accepted) > 50
    monkeypatch.setattr(_checks, "_all_pass", lambda *a: False)
    assert all(_checks.first_bad_triple(*case, block) is None for case in accepted)
