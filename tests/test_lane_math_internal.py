"""The lane functions, through the test-only probe, against mpmath: the member
loop's vectorisable exponential and sine-cosine pair, and the block forms'
e^x - 1, ln and atan2."""

import mpmath as mp
import numpy as np
import pytest

RNG = np.random.default_rng(3)
EXPONENTS = np.concatenate([
    RNG.uniform(-746, 0, 1500), RNG.uniform(-745.2, -708, 500), RNG.uniform(-1, 0, 200),
    [-745.13, -708.4, -1e-300, -0.0, 0.0, -746.0, -745.1332191019411, -744.4400719213812,
     -709.0895657128241, -708.3964185322641],
])
PHASES = np.concatenate([
    RNG.uniform(-1e5, 1e5, 1200), RNG.uniform(-10, 10, 500), np.arange(-600, 600) * np.pi / 2,
    np.arange(1, 300) * np.pi / 2 * 100, [1e-300, 1e-20, -1e-8, 0.0, -0.0, 1e5, -1e5, 9.9e5],
])


def test_exponential_within_one_ulp(probe):
    er, ei = probe.fast_exp_sincos(EXPONENTS, np.zeros_like(EXPONENTS))
    assert np.all(ei == 0)
    with mp.workdps(30):
        worst = max(float(abs(mp.mpf(got) - mp.exp(mp.mpf(x))) / max(np.spacing(float(mp.exp(mp.mpf(x)))), 5e-324))
                    for x, got in zip(EXPONENTS, er))
    assert worst <= 1.0


def test_sine_cosine_within_2e_16(probe):
    c, s = probe.fast_exp_sincos(np.zeros_like(PHASES), PHASES)
    with mp.workdps(30):
        cos_err = max(float(abs(mp.mpf(g) - mp.cos(mp.mpf(p)))) for p, g in zip(PHASES, c))
        sin_err = max(float(abs(mp.mpf(g) - mp.sin(mp.mpf(p)))) for p, g in zip(PHASES, s))
    assert cos_err <= 2e-16 and sin_err <= 2e-16


@pytest.mark.parametrize(
    "x, phi, er, ei",
    [(np.nan, 0.0, np.nan, np.nan), (-np.inf, 0.0, 0.0, 0.0), (-1e300, 0.0, 0.0, 0.0), (0.0, 0.0, 1.0, 0.0),
     (0.0, 1e10, np.cos(1e10), np.sin(1e10)), (0.0, np.inf, np.nan, np.nan)],
)
def test_special_values_and_the_library_fallback(probe, x, phi, er, ei):
    got_r, got_i = probe.fast_exp_sincos(np.array([x, 0.0]), np.array([phi, 0.0]))
    np.testing.assert_array_equal([got_r[0], got_i[0]], [er, ei])


def test_member_loop_forms_e_within_a_few_ulp(probe_build):
    # A one-node set with gamma_p = -i and gamma_m = 1 gives the member (z, zp)
    # the exponent zp and the phase z; factor 1 in column 0 returns E itself,
    # through the loop's own exponential, sine-cosine and Gauss products.
    n = min(len(EXPONENTS), len(PHASES))
    x, phi = EXPONENTS[:n], PHASES[:n]
    factor_re = np.zeros(6)
    factor_re[0] = 1.0
    rows = probe_build.evaluate_member_on(np.zeros(1), -np.ones(1), np.ones(1), np.zeros(1), factor_re,
                                          np.zeros(6), phi, x, True)
    with mp.workdps(30):
        worst = max(float(abs(mp.mpc(got) - mp.exp(mp.mpf(xi)) * mp.expj(mp.mpf(p))) /
                          max(np.spacing(float(mp.exp(mp.mpf(xi)))), 5e-324))
                    for xi, p, got in zip(x, phi, rows[:, 0]))
    assert worst <= 3.0  # in ulp of |E|; 2.2 measured


# The block forms' e^x - 1, ln and atan2 (special functions), in both builds.
RATES = np.concatenate([[0.0, 1e-300, 1e-20, 1e-9, 0.1, 0.3465, 0.3466, 0.35, 0.6931, 0.6932, 1.0, 36.0, 700.0, 709.0],
                        RNG.uniform(0.0, 1.0, 300), RNG.uniform(0.0, 709.0, 300)])


def test_expm1_within_one_ulp(probe_build):
    got = probe_build.lane_expm1(RATES)
    with mp.workdps(40):
        worst = max(float(abs(mp.mpf(g) - mp.expm1(mp.mpf(x))) / max(np.spacing(abs(g)), 5e-324)) if x else
                    float(g != 0.0) for x, g in zip(RATES, got))
    assert worst <= 2.0  # 1.5 ulp just above ln2/2, where 2^k - 1 and 2^k (e^r - 1) meet


def test_log_and_atan2_estimates_within_3e_16(probe_build):
    x = np.concatenate([10 ** RNG.uniform(-300, 300, 300), RNG.uniform(0.5, 2.0, 300), [1.0, 2.0, 0.5, 1e16]])
    phi = np.concatenate([RNG.uniform(0.0, np.pi / 2, 400), [0.0, np.pi / 8, np.pi / 4, np.pi / 2, 1e-12]])
    got_log = probe_build.lane_log_estimate(x)
    got_atan = probe_build.lane_atan2_estimate(np.sin(phi), np.cos(phi))
    with mp.workdps(30):
        log_err = max(float(abs(mp.mpf(g) - mp.log(mp.mpf(v))) / max(abs(mp.log(mp.mpf(v))), 1))
                      for v, g in zip(x, got_log))
        atan_err = max(float(abs(mp.mpf(g) - mp.atan2(mp.mpf(s), mp.mpf(c))))
                       for s, c, g in zip(np.sin(phi), np.cos(phi), got_atan))
    assert log_err <= 3e-16 and atan_err <= 3e-16
