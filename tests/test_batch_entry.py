"""The public contract of the batch entry near_interface_six_batch: its checks,
their messages and order, what it refuses and what it still ends on, accuracy
against oracles nobody here wrote, rows independent of neighbours, threads and
builds, and the interpreter lock. Argument conversion is in
test_entry_conversions.py, the plan's internals in test_batch_plan_internal.py."""

import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import (DEPTH_RANGE, DETOUR_RANGE, GW, GX, K_M, K_M_RANGE, K_P, K_P_RANGE, K_P_SIZE, LAM_MULT_RANGE,
                      PHASE_GAP, PROCESSOR_BUILDS, RTOL_RANGE, RULE_NODES, RULE_WEIGHTS, TAIL_FAILURE, TINY_DISTANCE,
                      batch_args as args,
                      batch_call as call, depth_limit, import_build, needs_avx2, turns_while_running)
from reference_check import check_table, six_table

# --- checks, their messages and their order ----------------------------------------

BAD_RULE = np.array([])


@pytest.mark.parametrize(
    "override, message",
    [
        (dict(rho=np.ones((2, 1))), "array has incorrect number of dimensions: 2; expected 1"),
        (dict(rho=np.ones((2, 1)), z=np.ones((2, 2)), zp=5.0), "array has incorrect number of dimensions: 2; expected 1"),
        (dict(rho=0.5), "array has incorrect number of dimensions: 0; expected 1"),
        (dict(zp=np.zeros((1, 2))), "array has incorrect number of dimensions: 2; expected 1"),
        (dict(z=np.array([0.1])), "rho, z and zp must have the same length"),
        (dict(z=np.array([0.1]), gx=BAD_RULE), "rho, z and zp must have the same length"),
        (dict(gx=BAD_RULE, gw=BAD_RULE), "bad Gauss rule"),
        (dict(gw=GW[:-1]), "bad Gauss rule"),
        (dict(gx=GX[:, None]), "bad Gauss rule"),
        (dict(gx=GX[:, None], rho=np.array([-1.0, 1.0])), "bad Gauss rule"),
        (dict(rho=np.empty(0), z=np.empty(0), zp=np.empty(0), gx=BAD_RULE, gw=BAD_RULE), "bad Gauss rule"),
        (dict(z=np.array([0.1, -0.2])), "need z >= 0 >= zp"),
        (dict(zp=np.array([-0.1, 0.3])), "need z >= 0 >= zp"),
        (dict(rho=np.array([0.5, -1.0])), "need R > 0"),
        # index order wins: triple 0 has rho < 0, triple 1 has z < 0
        (dict(rho=np.array([-1.0, 1.0]), z=np.array([0.1, -1.0])), "need R > 0"),
        # test order wins inside one triple
        (dict(rho=np.array([0.5, -1.0]), z=np.array([0.1, -1.0])), "need z >= 0 >= zp"),
        (dict(rho=np.array([0.0, 1.0]), z=np.array([0.0, 0.1]), zp=np.array([0.0, 0.0])), "need R > 0"),
        (dict(z=np.array([np.nan, 0.1])), "need z >= 0 >= zp"),
        (dict(zp=np.array([np.nan, 0.0])), "need R > 0"),
        (dict(rho=np.array([np.nan, 1.0])), "need R > 0"),
    ],
)
def test_checks(build, override, message):
    with pytest.raises(ValueError) as info:
        build.near_interface_six_batch(**args(**override))
    assert str(info.value) == message


@pytest.mark.parametrize(
    "rho, z, zp",
    [([0.0], [0.1], [0.0]), ([0.5], [-0.0], [0.0]), ([0.5], [0.0], [-0.0])],
)
def test_accepted_edge_triples_return_a_row(build, rho, z, zp):
    out = build.near_interface_six_batch(**args(rho=rho, z=z, zp=zp))
    assert out.shape == (1, 6) and out.dtype == np.complex128
    assert np.all(np.isfinite(out))


@pytest.mark.parametrize("z, zp", [([np.inf], [-0.1]), ([0.1], [-np.inf]), ([1e300], [-0.1]), ([0.1], [-1e300])])
def test_heights_beyond_the_phases_are_refused(build, z, zp):
    # z = 1e12 once gave rows of 0 for ones of 1e-12, and z = 1e8 ran 217 s into the work limit.
    with pytest.raises(ValueError) as info:
        build.near_interface_six_batch(**args(rho=[0.5], z=z, zp=zp))
    assert str(info.value) == PHASE_GAP


def test_infinite_distance_is_refused_up_front(build):
    # J0 of an infinite argument is NaN: such a triple once ran into the tail
    # failure, a message about something else.
    with pytest.raises(ValueError, match="^need finite rho$"):
        build.near_interface_six_batch(**args(rho=[1.0, np.inf], z=[0.1, 0.1], zp=[-0.1, -0.1]))


def test_no_triples_gives_an_empty_result(build):
    e = np.empty(0)
    out = build.near_interface_six_batch(**args(rho=e, z=e, zp=e))
    assert out.shape == (0, 6) and out.dtype == np.complex128


# --- accuracy against oracles nobody here wrote ---------------------------------------

@pytest.mark.parametrize(
    "k, rho, z, zp",
    [(1.0, 0.5, 0.1, -0.2), (1.0, 3.0, 0.02, -0.01), (2.5, 0.0, 0.3, -0.1), (1.0, 10.0, 0.5, 0.0), (0.7, 0.01, 0.0, -0.05),
     # the static limit: Xe of k ~ 1e-30 lies far below the decay's scale 1 / R
     (1e-30, 1.0, 0.2, -0.3), (1e-99, 0.0, 0.2, -0.3)],
)
def test_homogeneous_medium_matches_the_sommerfeld_identity(build, k, rho, z, zp):
    out = call(build, [rho], [z], [zp], k_p=k, k_m=complex(k))[0]
    r = np.hypot(rho, z - zp)
    exact = np.exp(-1j * k * r) / r
    # Zero up to rounding: the two media's terms cancel exactly unless the
    # compiler contracts one side into an FMA and not the other. Then they
    # are rounding of gamma b, whose scale in the static limit (k R << 1) is
    # I_1 / R = I_0 / (k^2 R), and of gamma^2 b for columns 3 and 5.
    static = max(1.0, 1.0 / (k * r) ** 2)
    assert abs(out[2]) <= 1e-13 * abs(exact) * static
    assert np.all(np.abs(out[[3, 5]]) <= 1e-13 * abs(exact) * static * max(1.0, 1.0 / r))
    assert abs(out[0] - exact) <= 1e-8 * abs(exact)
    assert abs(out[1] - exact / k**2) <= 1e-8 * abs(exact) / k**2


def test_two_media_against_mpmath_quadrature(build):
    def rows(points):
        return [call(build, [rho], [z], [zp], k_p=k_p, k_m=k_m)[0] for k_p, k_m, rho, z, zp in points]

    check_table(rows, six_table("batch"), 1e-8)


def test_deep_sources_in_dense_ground_against_mpmath(build):
    # One to ten wavelengths deep, where e^(gamma_m zp) does not decay below
    # Re k_m: the decay cut-off once ended the real axis there and sent the
    # lower tail ray across the cut of gamma_m (results off by 1e12 and more).
    def rows(points):
        return [call(build, [rho], [z], [zp], k_p=k_p, k_m=k_m)[0] for k_p, k_m, rho, z, zp in points]

    check_table(rows, six_table("deep"), 1e-9)


@pytest.mark.parametrize("lam_mult", [0.5, 1.0, 1.05])
@pytest.mark.parametrize("rho", [0.0, 1.0, 20.0])
def test_short_real_stretch_still_ends_past_the_branch_points(build, lam_mult, rho):
    # lam_mult S before the branch point once started the lower tail ray there,
    # across the cut: -0.0075 - 0.0193j for 0.9214 - 0.2616j.
    k = 2 * np.pi
    out = call(build, [rho], [0.2], [-0.1], k_p=k, k_m=complex(k), lam_mult=lam_mult)[0]
    r = np.hypot(rho, 0.3)
    assert abs(out[0] - np.exp(-1j * k * r) / r) <= 1e-9 / r


@pytest.mark.parametrize("rho", [1.0, 100.0, 300.0])
def test_highest_accepted_lift_keeps_the_digits(build, rho):
    # The lift makes |J0| grow to about e^detour, which the sums cancel; at the
    # highest accepted detour that still leaves 1e-11 (detour 50 gave 1e5 for 0.01).
    k = 2 * np.pi
    out = call(build, [rho], [0.2], [-0.1], k_p=k, k_m=complex(k), rtol=1e-11, detour=4.0)[0]
    r = np.hypot(rho, 0.3)
    assert abs(out[0] - np.exp(-1j * k * r) / r) <= 1e-11 / r


def test_unconverged_panels_are_a_failure_not_a_result(build):
    # depth 0 accepts every first split untested: 9.4e-4 off, once returned.
    k = 2 * np.pi
    with pytest.raises(RuntimeError, match=f"^{depth_limit(0)}$"):
        call(build, [1.0], [0.2], [-0.1], k_p=k, k_m=k * np.sqrt(10 - 2j), rtol=1e-8, depth=0)
    # A few panels at the rounding floor of a steep integrand (a flat detour
    # over k_p, an observer 40 high) stop short of rtol at the depth limit
    # while the row is right to 2e-14: what they miss is far below rtol.
    flat = call(build, [0.5], [40.0], [0.0], k_p=2.0, k_m=0.6 - 0.05j, rtol=1e-12, detour=0.0)[0]
    lifted = call(build, [0.5], [40.0], [0.0], k_p=2.0, k_m=0.6 - 0.05j, rtol=1e-12)[0]
    assert np.max(np.abs(flat - lifted)) <= 1e-12 * np.max(np.abs(lifted))


# --- the error estimate of each row -------------------------------------------------------

ESTIMATE_RTOLS = (1e-6, 1e-8, 1e-10)


def test_error_estimates_bound_the_true_errors(build):
    # Over the three stored 30-digit tables, each at three tolerances: the
    # estimate is at least the true error in 99 % of the rows, and not a
    # hundred times larger in the median.
    ratios = []
    for name in ("batch", "column", "deep"):
        table = six_table(name)
        for rtol in ESTIMATE_RTOLS:
            for (k_p, k_m, rho, z, zp), want, scale in zip(table.points, table.values, table.scales):
                rows, estimate = build.near_interface_six_batch_errors(
                    k_p, k_m, np.array([rho]), np.array([z]), np.array([zp]), rtol, 10.0, 40, 0.5, GX, GW)
                ratios.append(estimate[0] / (np.max(np.abs(rows[0] - want)) / scale))
    ratios = np.array(ratios)
    print(f"bounded {np.mean(ratios >= 1):.1%}, median estimate / error {np.median(ratios):.1f}")
    assert np.mean(ratios >= 1) >= 0.99 and np.median(ratios) <= 100


def test_rows_short_of_rtol_come_with_an_estimate_that_says_so(build):
    # The raw entry with estimates returns what the plain one refuses: depth 0
    # accepts every first split untested, and its estimate shows it.
    k = 2 * np.pi
    base = call(build, [1.0], [0.2], [-0.1], k_p=k, k_m=k * np.sqrt(10 - 2j), rtol=1e-13)[0]
    rows, estimate = build.near_interface_six_batch_errors(k, k * np.sqrt(10 - 2j), np.array([1.0]), np.array([0.2]),
                                                           np.array([-0.1]), 1e-8, 10.0, 0, 0.5, GX, GW)
    error = np.max(np.abs(rows[0] - base)) / np.max(np.abs(base))
    assert error > 1e-8 and estimate[0] >= error


# --- plan details visible from outside ---------------------------------------------------

def test_zero_distance_takes_one_ray_and_matches_the_closed_form(build):
    # rho = 0 on the axis: the homogeneous identity still holds, with J0 = 1.
    out = call(build, [0.0], [0.3], [-0.2], k_m=1.0 + 0j)[0]
    assert abs(out[0] - np.exp(-0.5j) / 0.5) <= 1e-8 * 2


def test_a_triple_that_fails_raises_after_the_loop(build):
    # k rho = 1.2e6: the middle triple's phases are good to about 1e-9 only, so
    # rtol 1e-10 fails there; its neighbours are computed, and the error,
    # naming it, comes after.
    with pytest.raises(RuntimeError, match=r"^triple 1 \(rho = 400000, z = 0, zp = -0.1000"):
        call(build, [0.5, 4e5, 1.0], [0.1, 0.0, 0.1], [-0.1, -0.1, -0.1], rtol=1e-10)


def test_rows_do_not_depend_on_their_neighbours(build):
    # A call of one triple runs on the calling thread within a panel budget
    # (2048): the last triple (33 634 panels) runs past it and is left to
    # a worker, which starts it again.
    rng = np.random.default_rng(3)
    rho, z, zp = rng.uniform(0, 5, 12), rng.uniform(0, 0.5, 12), -rng.uniform(0, 0.5, 12)
    rho[11], z[11], zp[11] = 1000.0, 0.0, 0.0
    together = call(build, rho, z, zp, rtol=1e-8)
    alone = np.vstack([call(build, rho[i:i + 1], z[i:i + 1], zp[i:i + 1], rtol=1e-8) for i in (7, 0, 11, 3)])
    np.testing.assert_array_equal(together[[7, 0, 11, 3]], alone)


THREAD_SCRIPT = """
import sys, numpy as np, importlib
m = importlib.import_module("halfspace_kernels._halfspace_kernels_" + sys.argv[1])
gx, gw = np.polynomial.legendre.leggauss(16)
rng = np.random.default_rng(5)
n = 64
out = m.near_interface_six_batch(1.0, 3 - 0.5j, rng.uniform(0, 8, n), rng.uniform(0, 1, n),
                                 -rng.uniform(0, 1, n), 1e-8, 40.0, 30, 0.5, gx, gw)
sys.stdout.write(out.tobytes().hex())
"""


@pytest.mark.parametrize("name", PROCESSOR_BUILDS)
def test_result_is_bit_identical_for_any_thread_count(name):
    runs = []
    for threads in ("1", "2", "2"):
        env = dict(os.environ, OMP_NUM_THREADS=threads)
        runs.append(subprocess.run([sys.executable, "-c", THREAD_SCRIPT, name], env=env,
                                   capture_output=True, text=True, check=True).stdout)
    assert runs[0] == runs[1] == runs[2]


@needs_avx2
def test_sse2_and_avx2_agree_to_rounding():
    rng = np.random.default_rng(11)
    n = 60
    rho, z, zp = rng.uniform(0, 10, n), rng.uniform(0, 1, n), -rng.uniform(0, 1, n)
    a = call(import_build("sse2"), rho, z, zp, rtol=1e-8)
    b = call(import_build("avx2"), rho, z, zp, rtol=1e-8)
    scale = np.max(np.abs(a), axis=1)
    # An adaptive split may flip on a last bit, so rows agree to rtol, not to the bit.
    assert np.all(np.max(np.abs(a - b), axis=1) <= 1e-8 * scale)
    identical = np.mean(np.all(a == b, axis=1))
    print(f"bit-identical rows: {identical:.0%}")


def test_interpreter_lock_is_released_during_the_loop(build):
    n = 400
    rho, z, zp = np.linspace(0.1, 20, n), np.full(n, 1e-3), np.full(n, -1e-3)
    assert turns_while_running(lambda: call(build, rho, z, zp, rtol=1e-12)) > 10000


# --- settings outside their range are refused; odd ones inside it still end --------------

@pytest.mark.parametrize(
    "override, refusal",
    [(dict(k_m=complex(np.nan, 0)), K_M_RANGE), (dict(k_m=complex(np.inf, -1)), K_M_RANGE),
     (dict(k_m=3 + 0.5j), K_M_RANGE), (dict(k_m=-3 - 0.5j), K_M_RANGE),
     (dict(k_p=np.nan), K_P_RANGE), (dict(k_p=-1.0), K_P_RANGE), (dict(k_p=0.0), K_P_RANGE),
     (dict(rtol=np.nan), RTOL_RANGE), (dict(rtol=np.inf), RTOL_RANGE), (dict(rtol=1e-16), RTOL_RANGE),
     (dict(rtol=np.nextafter(1.1102230246251565e-14, 0)), RTOL_RANGE),
     (dict(lam_mult=np.nan), LAM_MULT_RANGE), (dict(lam_mult=np.inf), LAM_MULT_RANGE),
     (dict(lam_mult=-3.0), LAM_MULT_RANGE), (dict(lam_mult=0.0), LAM_MULT_RANGE),
     (dict(detour=np.nan), DETOUR_RANGE), (dict(detour=-np.inf), DETOUR_RANGE),
     (dict(detour=np.inf), DETOUR_RANGE), (dict(detour=np.nextafter(4.0, 5.0)), DETOUR_RANGE),
     (dict(detour=1e300), DETOUR_RANGE), (dict(depth=-5), DEPTH_RANGE),
     (dict(rho=np.array([np.inf, 1.0])), "need finite rho"),
     (dict(gx=np.full(16, np.nan)), RULE_NODES), (dict(gw=np.zeros(16)), RULE_WEIGHTS),
     (dict(k_p=5e-324), K_P_SIZE), (dict(k_p=1e-300, k_m=1e-300), K_P_SIZE), (dict(k_p=1e300), K_P_SIZE),
     (dict(k_m=0j), None), (dict(k_m=5e-324 + 0j), None), (dict(rtol=1.0), None), (dict(rtol=1.1102230246251565e-14), None),
     (dict(depth=0), None), (dict(depth=2**31 - 1), None), (dict(detour=0.0), None), (dict(detour=4.0), None)],
)
def test_absurd_values_are_refused_or_end(build, override, refusal):
    if refusal is not None:
        with pytest.raises(ValueError) as info:
            build.near_interface_six_batch(**args(**override))
        assert str(info.value) == refusal
        return
    try:
        out = build.near_interface_six_batch(**args(**override))
    except RuntimeError as err:
        assert str(err) in (TAIL_FAILURE, depth_limit(args(**override)["depth"]))
    else:
        assert out.shape == (2, 6) and np.all(np.isfinite(out))


# --- the triple checks as a property: first offending triple, first failing test ------

from hypothesis import given, settings, strategies as st  # noqa: E402

EDGE_VALUES = st.sampled_from([0.0, -0.0, 0.5, -0.5, 3.0, np.inf, -np.inf, np.nan, 1e-300, -1e-300, 5e-324,
                                -5e-324, 1e300, -1e300])


def expected_message(rho, z, zp, scale=abs(K_M)):
    for r, a, b in zip(rho, z, zp):
        r = 0.0 if 0 < r < 2.2250738585072014e-308 else r  # a subnormal rho is 0
        if not a >= 0 or b > 0:
            return "need z >= 0 >= zp"
        if not r >= 0:
            return "need R > 0"
        if r == np.inf:
            return "need finite rho"
        if not (a - b) + r > 0:
            return "need R > 0"
        if not (a - b) + r >= 1e-100:
            return TINY_DISTANCE
        if not scale * r <= 1e12:
            return "need max(k_p, |k_m|) rho <= 1e12, beyond which the phases of J0 lose their digits in double precision"
        if not scale * (a - b) <= 1e12:
            return PHASE_GAP
    return None


@settings(max_examples=150, deadline=None)
@given(st.lists(st.tuples(EDGE_VALUES, EDGE_VALUES, EDGE_VALUES), min_size=0, max_size=4))
def test_triple_checks_follow_index_then_test_order(triples):
    module = import_build(PROCESSOR_BUILDS[0])
    rho, z, zp = (np.array(col, dtype=float) for col in zip(*triples)) if triples else (np.empty(0),) * 3
    message = expected_message(rho, z, zp)
    if message is None:
        out = module.near_interface_six_batch(K_P, K_M, rho, z, zp, 1.0, 2.0, 40, 0.5, GX, GW)
        assert out.shape == (len(triples), 6)
    else:
        with pytest.raises(ValueError) as info:
            module.near_interface_six_batch(K_P, K_M, rho, z, zp, 1.0, 2.0, 40, 0.5, GX, GW)
        assert str(info.value) == message


# --- a subnormal rho is rho = 0 ----------------------------------------------------------

@pytest.mark.parametrize("tiny", [5e-324, 1e-310, np.nextafter(2.2250738585072014e-308, 0)])
def test_subnormal_distance_is_the_row_at_zero(build, tiny):
    # It once ended in "rotated tail did not go quiet": the plan divides by rho.
    from halfspace_kernels import reference

    kw = args(rho=np.array([tiny, 0.0, 0.5]), z=np.array([0.2, 0.2, 0.1]), zp=np.array([-0.1, -0.1, 0.0]))
    for entry in (build.near_interface_six_batch, reference.six_point):
        rows = entry(**kw)
        assert np.all(np.isfinite(rows)) and np.array_equal(rows[0], rows[1])
    rows, errors = build.near_interface_six_batch_errors(**kw)
    assert np.array_equal(rows[0], rows[1]) and errors[0] == errors[1]
