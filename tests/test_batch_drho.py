"""The rho-derivatives of the batch entry (near_interface_six_batch_drho and its
form with estimates, six_batch(rho_derivative=True)): the closed form of one
medium near, moderately far and far from the source, 30-digit mpmath in two
media, the values beside them, rho = 0, both builds, threads, the estimates,
the checks, and the public face."""

import os
import subprocess
import sys

import numpy as np
import pytest

import halfspace_kernels as hk
from conftest import GW, GX, POINT_BASE, POINT_REFUSALS, PROCESSOR_BUILDS, import_build, needs_avx2, outcome
from reference_check import check_table, six_table

RTOLS = (1e-6, 1e-8, 1e-10)


def drho(module, rho, z, zp, k_p, k_m, rtol=1e-8, errors=False, lam_mult=4.0, depth=40, detour=0.5):
    entry = module.near_interface_six_batch_drho_errors if errors else module.near_interface_six_batch_drho
    arrays = (np.atleast_1d(np.asarray(a, float)) for a in (rho, z, zp))
    return entry(k_p, k_m, *arrays, rtol, lam_mult, depth, detour, GX, GW)


def values(module, rho, z, zp, k_p, k_m, rtol=1e-8):
    arrays = (np.atleast_1d(np.asarray(a, float)) for a in (rho, z, zp))
    return module.near_interface_six_batch(k_p, k_m, *arrays, rtol, 4.0, 40, 0.5, GX, GW)


def one_medium_slopes(k, rho, z, zp):
    """d/drho of e^{-ikR}/R and of it over k^2; columns 2, 3 and 5 are 0 (4 has no closed form)."""
    r = np.hypot(rho, z - zp)
    d0 = -rho * np.exp(-1j * k * r) * (1 + 1j * k * r) / r**3
    return np.array([d0, d0 / k**2, 0, 0, 0])


ONE_MEDIUM = [
    # k, rho, z, zp
    pytest.param(2.0, 0.05, 0.1, -0.2, id="near"),
    pytest.param(2.0, 1e-7, 0.1, -0.2, id="rho far below the gap"),   # J1 itself on the tail rays
    pytest.param(2.0, 1e-4, 0.0, -1e-5, id="static, rho above the gap"),
    pytest.param(2.0, 3.0, 0.02, -0.01, id="moderate"),
    pytest.param(2.0, 1.5, 0.0, 0.0, id="on the interface"),
    pytest.param(2.0, 400.0, 0.1, -0.2, id="far: the cut"),
    pytest.param(0.5, 5000.0, 0.0, -0.5, id="far, k rho 2500"),
]


@pytest.mark.parametrize("rtol", RTOLS)
@pytest.mark.parametrize("k, rho, z, zp", ONE_MEDIUM)
def test_one_medium_matches_the_closed_form(build, k, rho, z, zp, rtol):
    rows, drows = drho(build, rho, z, zp, k, complex(k), rtol)
    want = one_medium_slopes(k, rho, z, zp)
    got = drows[0, [0, 1, 2, 3, 5]]
    assert np.all(np.isfinite(drows))
    assert np.max(np.abs(got - want)) <= rtol * np.max(np.abs(want))


@pytest.mark.parametrize("rtol", RTOLS)
def test_two_media_against_mpmath(build, rtol):
    def sets(points):
        out = [drho(build, rho, z, zp, k_p, k_m, rtol) for k_p, k_m, rho, z, zp in points]
        return [np.concatenate([r[0], d[0]]) for r, d in out]

    # data/drho_reference.json: 35 triples in two media and one, near the
    # source and far (down the cuts, the pole included), at 30 digits. Each
    # set against its own largest component.
    both = six_table("drho"), six_table("drho", "drows")
    check_table(lambda points: [s[:6] for s in sets(points)], both[0], rtol)
    check_table(lambda points: [s[6:] for s in sets(points)], both[1], rtol)


def test_estimates_bound_the_true_errors_of_both_sets(build):
    # The stored table and the closed forms, each at three tolerances: every
    # estimate at least the true error of its set, and in the median below
    # 1000 times it (far from the source the rounding term, eps k rho, is a
    # bound on what the phases may lose, not what they lose). At rho = 0 both
    # the derivatives and their estimates are exactly 0.
    cases = [(k_p, k_m, rho, z, zp, table_values, table_slopes)
             for (k_p, k_m, rho, z, zp), table_values, table_slopes
             in zip(six_table("drho").points, six_table("drho").values, six_table("drho", "drows").values)]
    ratios = {"values": [], "derivatives": []}
    for rtol in RTOLS:
        for k_p, k_m, rho, z, zp, want, dwant in cases:
            rows, drows, err, derr = drho(build, rho, z, zp, k_p, k_m, rtol, errors=True)
            ratios["values"].append(err[0] / (np.max(np.abs(rows[0] - want)) / np.max(np.abs(want))))
            if rho == 0:
                assert np.all(drows[0] == 0) and np.all(dwant == 0) and derr[0] == 0
                continue
            ratios["derivatives"].append(derr[0] / (np.max(np.abs(drows[0] - dwant)) / np.max(np.abs(dwant))))
        for p in ONE_MEDIUM:
            k, rho, z, zp = p.values
            rows, drows, err, derr = drho(build, rho, z, zp, k, complex(k), rtol, errors=True)
            want = one_medium_slopes(k, rho, z, zp)
            ratios["derivatives"].append(
                derr[0] / (np.max(np.abs(drows[0, [0, 1, 2, 3, 5]] - want)) / np.max(np.abs(want))))
    for name, r in ratios.items():
        r = np.array(r)
        print(f"{name}: bounded {np.mean(r >= 1):.0%}, median estimate / error {np.median(r):.1f}")
        assert np.all(r >= 1) and np.median(r) <= 1000, name


FUZZ = np.random.default_rng(17)
FUZZ_RHO = np.concatenate([[0.0, 0.0, 5e-324], 10 ** FUZZ.uniform(-5, 3, 45)])
FUZZ_Z = np.concatenate([[0.3, 0.0, 0.1], 10 ** FUZZ.uniform(-4, 0, 45)])
FUZZ_ZP = np.concatenate([[-0.2, -0.4, 0.0], -(10 ** FUZZ.uniform(-4, 0, 45))])


@pytest.mark.parametrize("k_m", [3.1 - 0.45j, 1.0 + 0j, 10.0 - 4.0j])
def test_values_beside_derivatives_are_those_alone(build, k_m):
    # Within rtol of the call without derivatives (the joint test may split
    # more), and to the bit where rho is 0, with derivatives and estimates exactly 0.
    rtol = 1e-8
    alone, alone_err = build.near_interface_six_batch_errors(1.0, k_m, FUZZ_RHO, FUZZ_Z, FUZZ_ZP, rtol, 4.0, 40,
                                                             0.5, GX, GW)
    rows, drows, err, derr = drho(build, FUZZ_RHO, FUZZ_Z, FUZZ_ZP, 1.0, k_m, rtol, errors=True)
    scale = np.max(np.abs(alone), axis=1)
    assert np.all(np.max(np.abs(rows - alone), axis=1) <= rtol * scale)
    at_zero = FUZZ_RHO < 1e-300  # the entries read a subnormal rho as 0
    assert at_zero.sum() == 3
    assert np.array_equal(rows[at_zero].view(np.uint64), alone[at_zero].view(np.uint64))
    assert np.array_equal(err[at_zero], alone_err[at_zero])
    assert np.all(drows[at_zero] == 0) and np.all(derr[at_zero] == 0)
    assert np.all(np.isfinite(drows)) and np.all(np.isfinite(derr)) and np.all(np.any(drows[~at_zero] != 0, axis=1))
    plain_rows, plain_drows = drho(build, FUZZ_RHO, FUZZ_Z, FUZZ_ZP, 1.0, k_m, rtol)
    assert np.array_equal(plain_rows, rows) and np.array_equal(plain_drows, drows)


@needs_avx2
def test_sse2_and_avx2_agree_to_rtol():
    rtol = 1e-8
    a = drho(import_build("sse2"), FUZZ_RHO, FUZZ_Z, FUZZ_ZP, 1.0, 3.1 - 0.45j, rtol)
    b = drho(import_build("avx2"), FUZZ_RHO, FUZZ_Z, FUZZ_ZP, 1.0, 3.1 - 0.45j, rtol)
    for x, y in zip(a, b):
        assert np.all(np.max(np.abs(x - y), axis=1) <= rtol * np.max(np.abs(x), axis=1))


THREAD_SCRIPT = """
import sys, functools, numpy as np, importlib
m = importlib.import_module("halfspace_kernels._halfspace_kernels_" + sys.argv[1])
gx, gw = np.polynomial.legendre.leggauss(16)
rng = np.random.default_rng(5)
n = 64
rho = rng.uniform(0, 8, n)
rho[:3] = 0.0
rho[3] = 600.0
# a block code after the build's name (test_z_derivative.py: "soil-air/dz") takes the block entry
entry = (m.near_interface_six_batch_drho_errors if len(sys.argv) < 3 else
         functools.partial(m.near_interface_block_batch_drho_errors, sys.argv[2]))
out = entry(1.0, 3 - 0.5j, rho, rng.uniform(0, 1, n), -rng.uniform(0, 1, n), 1e-8, 40.0, 30, 0.5, gx, gw)
sys.stdout.write("".join(a.tobytes().hex() for a in out))
"""


def thread_runs(*args, threads=("1", "2", "3")) -> set:
    """THREAD_SCRIPT's output with each OMP_NUM_THREADS, for its arguments (a build, and a block code)."""
    return {subprocess.run([sys.executable, "-c", THREAD_SCRIPT, *args], env=dict(os.environ, OMP_NUM_THREADS=t),
                           capture_output=True, text=True, check=True).stdout for t in threads}


@pytest.mark.parametrize("name", PROCESSOR_BUILDS)
def test_bit_identical_for_any_thread_count(name):
    assert len(thread_runs(name)) == 1


# --- the same checks and messages as the values alone --------------------------------------

# depth 0 accepts every first split untested: the depth-limit failure.
NO_REFINEMENT = dict(k_p=2 * np.pi, k_m=2 * np.pi * np.sqrt(10 - 2j), rtol=1e-8, depth=0)


@pytest.mark.parametrize("overrides, exc", [pytest.param(over, exc, id=name) for name, over, exc, _ in POINT_REFUSALS]
                         + [pytest.param(NO_REFINEMENT, RuntimeError, id="no refinement")])
def test_refusals_are_those_of_the_values_alone(build, overrides, exc):
    kwargs = {**POINT_BASE, **overrides}
    want = outcome(build.near_interface_six_batch, kwargs)
    assert want[0] is exc
    got = outcome(build.near_interface_six_batch_drho, kwargs)
    assert got[0] is exc and (exc is TypeError or got[1] == want[1])
    if exc is not RuntimeError:  # with estimates a row short of rtol is a result
        got = outcome(build.near_interface_six_batch_drho_errors, kwargs)
        assert got[0] is exc and (exc is TypeError or got[1] == want[1])


def test_rounding_floor_names_the_triple_as_alone(build):
    # k rho = 1.2e6: phases good to about 1e-9; the message's estimate is the
    # larger of the two sets'.
    kwargs = {**POINT_BASE, "rtol": 1e-10, "rho": [1.0, 4e5], "z": [0.0, 0.0], "zp": [-0.1, -0.1]}
    want = outcome(build.near_interface_six_batch, kwargs)
    got = outcome(build.near_interface_six_batch_drho, kwargs)
    assert want[0] is got[0] is RuntimeError
    assert got[1].split("good to about")[0] == want[1].split("good to about")[0]
    _, _, err, derr = build.near_interface_six_batch_drho_errors(**kwargs)
    assert max(err[1], derr[1]) > 1e-10 and f"{max(err[1], derr[1]):.1e}" in got[1]


# --- six_batch(rho_derivative=True) -------------------------------------------------------

def test_six_batch_returns_both_sets_in_the_triples_shape():
    rho, z, zp = np.array([[0.0], [0.7], [2.0]]), np.array([0.1, 0.3]), -0.2
    rows, drows = hk.six_batch(1.0, 3.1 - 0.45j, rho, z, zp, rho_derivative=True)
    assert rows.shape == drows.shape == (3, 2, 6)
    np.testing.assert_array_equal(rows[0], hk.six_batch(1.0, 3.1 - 0.45j, 0.0, z, zp))
    assert np.all(drows[0] == 0)
    out = hk.six_batch(1.0, 3.1 - 0.45j, rho, z, zp, rho_derivative=True, return_error=True)
    assert [a.shape for a in out] == [(3, 2, 6), (3, 2, 6), (3, 2), (3, 2)]
    np.testing.assert_array_equal(out[0], rows)
    np.testing.assert_array_equal(out[1], drows)
    chunked = hk.six_batch(1.0, 3.1 - 0.45j, rho, z, zp, rho_derivative=True, return_error=True, progress=True)
    for a, b in zip(out, chunked):
        np.testing.assert_array_equal(a, b)
    flat = drho(hk.load(), np.broadcast_to(rho, (3, 2)).ravel(), np.broadcast_to(z, (3, 2)).ravel(),
                np.full(6, zp), 1.0, 3.1 - 0.45j)
    np.testing.assert_array_equal(flat[1].reshape(3, 2, 6), drows)


@pytest.mark.parametrize("flag", [1, None, "yes"])
def test_six_batch_takes_a_bool_rho_derivative(flag):
    with pytest.raises(TypeError, match="rho_derivative must be True or False"):
        hk.six_batch(1.0, 3.1 - 0.45j, 0.5, 0.1, -0.1, rho_derivative=flag)
