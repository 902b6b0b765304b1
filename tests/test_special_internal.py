"""Special functions of complex argument: J0, J1, H0 of both kinds, I0, K0 and
ln Gamma, through the test-only probe module.

Accuracy is checked against mpmath references stored in
tests/data/special_reference.json (regenerate with tools/reference/special_reference.py),
each point labelled with the branch of the routine that evaluates it and held
to that branch's bound by the suite's one table checker (reference_check.py).
The error is |computed - reference| / scale, the scale being the modulus of the
function, or near its zeros the local amplitude (tools/reference/special_points.py).
"""

from __future__ import annotations

import functools
import importlib
import json
import math
import shutil
import subprocess

import mpmath as mp
import numpy as np
import pytest
import scipy.special as sps

from halfspace_kernels import _probe

from conftest import PROCESSOR_BUILDS
from reference_check import DATA, check_table, reference_table, special_table

NAN = float("nan")
INF = float("inf")
EPS = 2.220446049250313e-16
UFL = 2.2250738585072014e-305
RL = 21.784271729432426


# Error bounds per branch of each routine (a regime of the reference table).
# Most branches hold a few ulps; the exceptions are inherent to the algorithms:
# the power series of J0 near |z| = 8 and of K0 near |z| = 2 cancel, and the
# exponentially scaled form of K0 rounds Re z - ln|e^z K0| at about 700 (a
# relative 1e-13 at worst). The recurrence of J0 for complex z normalises by
# e^(-+iz), whose sum does not cancel: it holds the real recurrence's bound for
# any |Im z| below 25.
BOUNDS = {
    "j0": {
        "two-term": 1e-15,
        "series real": 1e-13,
        "series complex": 1e-13,
        "Miller real": 1e-14,
        "Miller complex": 1e-14,
        "asymptotic real": 5e-15,
        "asymptotic complex": 5e-15,
    },
    "i0": {"series": 2e-15, "Miller": 3e-14, "asymptotic": 5e-15},
    "k0": {"series": 3e-14, "Miller |z|<r2": 5e-15, "Miller |z|>=r2": 5e-15, "Miller scaled": 1e-13},
    "h": {
        "continuation |w|<=2": 5e-15,
        "continuation |w|<rl": 3e-14,
        "continuation |w|>=rl": 5e-15,
        "right-half series": 3e-14,
        "right-half Miller |z|<r2": 5e-15,
        "right-half Miller |z|>=r2": 5e-15,
        "right-half Miller scaled": 1e-13,
        "expansion": 5e-15,
        "sector patches": 1e-15,
        "sector series": 1e-15,
    },
}
# Only values at the bottom of the double range may come out as exact zeros.
FLUSHED_BELOW = 1e-303
FUNCTIONS = [("j0", 0), ("i0", 0), ("k0", 0), ("h", 1), ("h", 2)]


def _evaluate(fn, kind, args):
    args = np.asarray(args, dtype=complex)
    if fn == "j0":
        return _probe.bessel_j0(args)
    if fn == "i0":
        return _probe.bessel_i0(args)
    if fn == "k0":
        return _probe.bessel_k0(args)
    return _probe.hankel_h(kind, args)


@pytest.mark.parametrize("fn, kind", FUNCTIONS, ids=lambda v: str(v))
def test_accuracy_against_mpmath(fn, kind):
    check_table(lambda z: _evaluate(fn, kind, z), special_table(fn, kind), BOUNDS[fn], zeros_below=FLUSHED_BELOW)


# ------------------------------------------------------------------ J0


def _mp_j0(z):
    with mp.workdps(40):
        return complex(mp.besselj(0, mp.mpc(z)))


def _s(z):
    return z.real * z.real + z.imag * z.imag


def _j0_regime(z):
    s = _s(z)
    if s < 1e-12:
        return "two-term"
    name = "series" if s < 64.0 else ("Miller" if s < 625.0 else "asymptotic")
    return f"{name} {'real' if z.imag == 0.0 else 'complex'}"


def _j0_pairs():
    """The stored pairs of points: the last below a regime boundary of J0, the first at or above it."""
    table = special_table("j0-boundary")
    return [pytest.param(float(table.regimes[i]), table.points[i:i + 2], table.values[i:i + 2, 0],
                         id=f"{table.regimes[i]}-{table.points[i]:.3g}")
            for i in range(0, len(table.points), 2)]


@pytest.mark.parametrize("bound, pair, refs", _j0_pairs())
def test_j0_regime_boundaries(bound, pair, refs):
    below, at = pair
    assert _s(below) < bound <= _s(at)
    assert _j0_regime(below) != _j0_regime(at)
    table = reference_table(pair, refs, regimes=[_j0_regime(z) for z in pair])
    check_table(lambda z: _evaluate("j0", 0, z), table, BOUNDS["j0"])


def test_j0_exact_boundary_values():
    # |z|^2 is exactly 64 or 625: the higher regime takes it
    points = [8.0, 8j, 25.0, -25.0, 25j, complex(15.0, 20.0), complex(-20.0, 15.0)]
    assert all(_s(complex(z)) in (64.0, 625.0) for z in points)
    refs = [_mp_j0(z) for z in points]
    table = reference_table(points, refs, scales=[max(abs(r), 0.2) for r in refs],
                            regimes=[_j0_regime(complex(z)) for z in points])
    check_table(lambda z: _evaluate("j0", 0, z), table, BOUNDS["j0"])


@pytest.mark.parametrize("x", [0.3, 3.0, 7.9, 8.0, 12.0, 24.99, 25.0, 70.0, 3e4])
def test_j0_real_path(x):
    got = _probe.bessel_j0(np.array([x, -x, complex(x, -0.0), complex(-x, -0.0)]))
    assert np.all(got.imag == 0.0)
    assert np.all(got.real == got[0].real)  # even, bit for bit
    assert abs(got[0].real - sps.j0(x)) <= 1e-13


@pytest.mark.parametrize("z", [complex(0.5, 0.2), complex(6.0, -3.0), complex(12.0, 0.5), complex(3.0, 20.0), complex(40.0, -2.0)])
def test_j0_even_on_complex_path(z):
    got = _probe.bessel_j0(np.array([z, -z]))
    assert got[0] == got[1]


@pytest.mark.parametrize("z", [0.0, complex(0.0, -0.0), 1e-300, complex(-1e-7, 1e-7), complex(3e-7, 9e-7),
                               complex(9.9e-7, 0.0), complex(-5e-7, -6e-7), complex(0.0, 9.9e-7)])
def test_j0_near_the_origin_against_mpmath(z):
    # Each part on its own, so that a small imaginary part is held to its own
    # size: the real part correctly rounded, the imaginary part -z.real z.imag / 2
    # to rounding and the relative size |z|^2 / 8 of the next term of the series.
    got = _probe.bessel_j0(np.array([z]))[0]
    with mp.workdps(40):
        ref = mp.besselj(0, mp.mpc(z))
        assert abs(got.real - ref.real) <= EPS / 2 * abs(ref.real)
        assert abs(got.imag - ref.imag) <= (2 * EPS + abs(z) ** 2 / 8) * abs(ref.imag)


@pytest.mark.parametrize("z", [complex(NAN, 0.0), complex(0.0, NAN), complex(NAN, NAN), complex(3.0, NAN)])
def test_j0_nan(z):
    got = _probe.bessel_j0(np.array([z]))[0]
    assert math.isnan(got.real) or math.isnan(got.imag)


@pytest.mark.parametrize("z", [12j, -20j, complex(0.01, 24.9), complex(2.2385729018053353, -24.888598018912834),
                               complex(-15.0, 19.99), complex(24.99, 0.5)])
def test_j0_recurrence_keeps_accuracy_for_large_imaginary_parts(z):
    # the normalisation by J0 + 2(J2 + J4 + ...) = 1 lost up to 9e-7 here
    assert _j0_regime(z) == "Miller complex"
    got = _probe.bessel_j0(np.array([z]))[0]
    ref = _mp_j0(z)
    assert abs(got - ref) <= 1e-14 * abs(ref)


def test_j0_large_imaginary_part_reaches_overflow():
    got = _probe.bessel_j0(np.array([700j, 705j, 720j]))
    assert abs(got[0] - _mp_j0(700j)) <= 1e-14 * abs(got[0])
    assert np.isfinite(got[1].real)
    assert not np.isfinite(got[2].real)


# ------------------------------------------------------------------ H0: conventions


@pytest.mark.parametrize("kind", [1, 2])
@pytest.mark.parametrize("w", [0.0, complex(0.0, -0.0), complex(-0.0, 0.0), complex(NAN, 0.0), complex(0.0, NAN), complex(NAN, NAN), complex(2.0, NAN), complex(NAN, -3.0)])
def test_hankel_zero_and_nan_give_nan(kind, w):
    got = _probe.hankel_h(kind, np.array([w]))[0]
    assert math.isnan(got.real) and math.isnan(got.imag)


@pytest.mark.parametrize("kind, w, code, value", [
    (1, 800j, 2, "zero"),
    (2, -800j, 2, "zero"),
    (1, complex(3.0, 720.0), 2, "zero"),
    (1, 0.0, 7, "nan"),
    (2, 0.0, 7, "nan"),
    (1, 5e7, 5, "finite"),
    (2, complex(-5e7, 0.0), 5, "finite"),
    (1, complex(3e7, 4e7), 2, "zero"),  # underflow outranks the accuracy flag
    (1, 3e15, 6, "nan"),
    (2, complex(0.0, -3e15), 6, "nan"),
    (1, 1e-306, 3, "nan"),
    (2, complex(-1e-306, 1e-307), 3, "nan"),
    (1, -800j, 3, "nan"),  # continuation: I0 past the overflow limit
    (2, 800j, 3, "nan"),
    (1, complex(2.0, 1.0), 0, "finite"),
    (2, -3.5, 0, "finite"),
])
def test_hankel_status_and_value(kind, w, code, value):
    assert _probe.hankel_status(kind, np.array([w]))[0] == code
    got = _probe.hankel_h(kind, np.array([w]))[0]
    if value == "zero":
        assert got.real == 0.0 and got.imag == 0.0
    elif value == "nan":
        assert math.isnan(got.real) and math.isnan(got.imag)
    else:
        assert np.isfinite(got.real) and np.isfinite(got.imag)


def _mp_h(kind, w):
    """H0 with arg w in (-pi, pi], +pi on the negative real axis, through K0."""
    def direct(k, v):
        if k == 1:
            return 2 / (mp.pi * 1j) * mp.besselk(0, -1j * v)
        return -2 / (mp.pi * 1j) * mp.besselk(0, 1j * v)

    with mp.workdps(40):
        v = mp.mpc(w)
        if kind == 1:
            continued = w.real <= 0.0 and w.imag < 0.0
        else:
            continued = w.real <= 0.0 and w.imag >= 0.0
        if continued:
            return complex(2 * mp.besselj(0, v) - direct(3 - kind, v))
        return complex(direct(kind, v))


@pytest.mark.parametrize("kind", [1, 2])
@pytest.mark.parametrize("direction", [1.0, -1.0, 1j, -1j, complex(0.6, 0.8), complex(-0.8, -0.6)])
def test_hankel_underflow_limit(kind, direction):
    above = UFL * (1.0 + 1e-12) * direction
    below = UFL * (1.0 - 1e-12) * direction
    assert abs(above) >= UFL > abs(below)
    got = _probe.hankel_h(kind, np.array([above, below]))
    assert math.isnan(got[1].real) and math.isnan(got[1].imag)
    assert _probe.hankel_status(kind, np.array([below]))[0] == 3
    assert _probe.hankel_status(kind, np.array([above]))[0] == 0
    assert abs(got[0] - _mp_h(kind, above)) <= 1e-15 * abs(got[0])


@pytest.mark.parametrize("x", [1e-3, 0.7, 2.404825557695773, 3.0, 12.0, 40.0, 1e3, 5e7])
def test_hankel_positive_real_axis(x):
    h1, h2 = _probe.hankel_h(1, np.array([x]))[0], _probe.hankel_h(2, np.array([x]))[0]
    assert h2 == h1.conjugate()
    with mp.workdps(40):
        j, y = float(mp.besselj(0, x)), float(mp.bessely(0, x))
    env = math.hypot(j, y)
    assert abs(h1 - complex(j, y)) <= 1e-14 * env


@pytest.mark.parametrize("x", [1e-3, 0.7, 3.0, 12.0, 40.0, 1e3])
@pytest.mark.parametrize("zero_sign", [0.0, -0.0])
def test_hankel_negative_real_axis_takes_arg_pi(x, zero_sign):
    w = complex(-x, zero_sign)
    h1m, h2m = _probe.hankel_h(1, np.array([w]))[0], _probe.hankel_h(2, np.array([w]))[0]
    h2 = _probe.hankel_h(2, np.array([x]))[0]
    j0 = _probe.bessel_j0(np.array([x]))[0]
    env = abs(h2)
    assert abs(h1m - (-h2)) <= 1e-14 * env
    assert abs(h2m - (h2 + 2 * j0)) <= 1e-14 * env


@pytest.mark.parametrize("kind", [1, 2])
@pytest.mark.parametrize("x", [0.3, 1.9, 2.5, 10.0, 21.0, 30.0, 1e3])
def test_hankel_continuous_across_positive_real_axis(kind, x):
    # one side goes through the continuation, the other straight to K0
    eps = 1e-9
    above, below = _probe.hankel_h(kind, np.array([complex(x, eps), complex(x, -eps)]))
    with mp.workdps(40):
        h0 = mp.hankel1(0, x) if kind == 1 else mp.hankel2(0, x)
        d = -(mp.hankel1(1, x) if kind == 1 else mp.hankel2(1, x))  # H0' = -H1
        jump = complex(d * 2j * eps)
    assert abs((above - below) - jump) <= 2e-14 * abs(complex(h0))


# ------------------------------------------------------------------ I0, K0


@pytest.mark.parametrize("z", [0.0, 1e-310, complex(1e-306, 1e-306), np.nextafter(UFL, 0.0), complex(0.0, 2e-305)])
def test_i0_is_one_at_the_origin(z):
    assert _probe.bessel_i0(np.array([z]))[0] == 1.0


@pytest.mark.parametrize("x", [1.5, 2.0, 2.404825557695773, 10.0, 14.930917708487787, RL, 30.0, 300.0])
def test_i0_on_imaginary_axis_is_j0(x):
    # series (|z| <= 2), recurrence, large-argument form
    i0 = _probe.bessel_i0(np.array([complex(0.0, x)]))[0]
    j0 = _probe.bessel_j0(np.array([x]))[0].real
    scale = max(abs(j0), math.sqrt(2.0 / (math.pi * x)) if x > 2 else abs(j0))
    assert abs(i0.real - j0) <= 1e-14 * scale
    assert abs(i0.imag) <= 1e-14 * scale


@pytest.mark.parametrize("z, finite", [
    (700.0, True), (complex(700.0, 30.0), True), (complex(700.0, -5e3), True),
    (701.0, False), (complex(701.0, 1.0), False), (complex(750.0, -3.0), False),
])
def test_i0_large_argument_overflow_limit(z, finite):
    got = _probe.bessel_i0(np.array([z]))[0]
    if finite:
        with mp.workdps(40):
            ref = complex(mp.besseli(0, mp.mpc(z)))
        assert abs(got - ref) <= 1e-13 * abs(ref)
    else:
        assert math.isnan(got.real) and math.isnan(got.imag)


@pytest.mark.parametrize("z", [800.0, complex(720.0, 30.0), 5e7, complex(3e7, 4e7)])
def test_k0_underflow_gives_zero(z):
    got = _probe.bessel_k0(np.array([z]))[0]
    assert got == 0


# ------------------------------------------------------------------ log-gamma


@pytest.mark.parametrize("x, want", [
    (1.0, 0.0), (2.0, 0.0), (3.0, math.log(2.0)), (100.0, 359.1342053695754),
])
def test_log_gamma_table_values(x, want):
    assert _probe.log_gamma(np.array([x]))[0] == want


@pytest.mark.parametrize("x", [0.5, 1e-8, 0.1, 1.5, 2.5, 3.3, 6.99, 7.0 + 2**-40, 50.5, 100.5, 101.0, 150.5, 1e5, 1e10, 1e300])
def test_log_gamma_against_mpmath(x):
    got = _probe.log_gamma(np.array([x]))[0]
    with mp.workdps(40):
        ref = float(mp.loggamma(x))
    # shifting small x up to 7 costs a few units in the absolute error
    assert abs(got - ref) <= 2e-15 + 4e-16 * abs(ref)


def test_log_gamma_half_is_log_sqrt_pi():
    assert _probe.log_gamma(np.array([0.5]))[0] == pytest.approx(0.5 * math.log(math.pi), rel=2e-16)


# ------------------------------------------------------------------ SciPy as a second oracle


def test_agrees_with_scipy():
    rng = np.random.default_rng(3)
    # J0 where the integrators call it: the real axis and low lifts
    z = rng.uniform(0.0, 60.0, 300) + 1j * np.where(rng.random(300) < 0.3, 0.0, rng.uniform(0.0, 3.0, 300))
    # H0 over the whole upper half-plane (kind 1) and its mirror (kind 2)
    r = np.exp(rng.uniform(np.log(1e-3), np.log(300.0), 400))
    w = r * np.exp(1j * rng.uniform(0.0, np.pi, 400))
    for ours, theirs in ((_probe.bessel_j0(z), sps.jv(0, z)),
                         (_probe.hankel_h(1, w), sps.hankel1(0, w)),
                         (_probe.hankel_h(2, w.conj()), sps.hankel2(0, w.conj()))):
        assert np.all(np.abs(ours - theirs) <= 1e-12 * np.maximum(np.abs(theirs), 1e-300))


# ------------------------------------------------------------------ block forms

def _j0_block_table():
    rng = np.random.default_rng(17)
    z = special_table("j0").points + special_table("j0-boundary").points
    # panels as the integrators lay them: 16 neighbouring nodes on the real
    # axis, on a lifted detour and far out
    for lo, hi in ((0.01, 3.0), (3.0, 9.0), (6.0, 30.0), (20.0, 400.0), (1e5, 2e6)):
        t = np.linspace(lo, hi, 16)
        z += list(t) + list(-t) + list(t + 0.3j * np.sin(np.pi * t / hi)) + list(t - 0.5j)
    r = 10 ** rng.uniform(-7, 6.5, 400)
    z += list(r * np.exp(1j * rng.uniform(-np.pi, np.pi, 400)))
    z += [NAN, complex(NAN, 1.0), complex(1.0, NAN), INF, -INF, complex(1.0, INF), complex(INF, 1.0),
          0.0, complex(-0.0, -0.0), 1e-7, complex(3.0, -0.0), complex(-30.0, -0.0), complex(3.0, 699.9),
          complex(3.0, 700.0), complex(2.0, 712.0), complex(3.0, -720.0), 1e6, np.nextafter(1e6, 2e6),
          complex(1e6, 1.0), complex(2e6, 1.0), 1e300, complex(1e200, 1e200)]
    return np.array(z, dtype=complex)


def _same_special_values(a, b):
    for part in ("real", "imag"):
        x, y = getattr(a, part), getattr(b, part)
        assert np.array_equal(np.isnan(x), np.isnan(y))
        assert np.array_equal(np.isinf(x) * np.sign(np.where(np.isinf(x), x, 0)),
                              np.isinf(y) * np.sign(np.where(np.isinf(y), y, 0)))
        assert np.array_equal(x == 0, y == 0)


@pytest.mark.parametrize("chunking", ["whole", "odd pieces"])
def test_j0_block_equals_one_value_routine(probe_build, chunking):
    z = _j0_block_table()
    one = probe_build.bessel_j0(z)
    if chunking == "whole":
        block = probe_build.bessel_j0_block(z)
    else:  # pieces of 1, 5 and 37 values: partial chunks and padding lanes
        cuts = np.cumsum([0] + [1, 5, 37] * (z.size // 43 + 1))
        block = np.concatenate([probe_build.bessel_j0_block(z[a:b]) for a, b in zip(cuts[:-1], cuts[1:]) if a < z.size])
    _same_special_values(one, block)
    # the real path stays real, with +0 imaginary parts as bessel_j0 gives them
    real = z.imag == 0
    assert np.array_equal(np.signbit(block.imag[real]), np.signbit(one.imag[real]))
    # Scale of the arithmetic: the series sums terms of total size I0(|z|);
    # elsewhere the size of the exponentials, or J0 itself near the origin.
    a = np.abs(z)
    with np.errstate(all="ignore"):
        size = np.where(a < 8, np.cosh(np.minimum(a, 8.0)),
                        np.sqrt(2 / (np.pi * np.maximum(a, 2.0))) * np.exp(np.minimum(np.abs(z.imag), 700)))
        finite = np.isfinite(one)
        err = np.abs(block - one)[finite] / np.maximum(size, np.abs(one))[finite]
    # Miller's recurrence runs some 60 steps, in lanes and alone with their
    # own contractions: its rounding differs by up to about 40 ulp of the
    # scale, both within the one-value bound against mpmath.
    miller = ((a >= 8) & (a < 25))[finite]
    assert err[~miller].max() <= 8 * EPS, z[finite][~miller][np.argmax(err[~miller])]
    assert err[miller].max() <= 64 * EPS, z[finite][miller][np.argmax(err[miller])]


def _h_block_table():
    rng = np.random.default_rng(23)
    w = special_table("h", 1).points + special_table("h", 2).points
    for x_end in (0.3, 2.0, 15.0, 60.0):
        for rho in (0.05, 1.0, 30.0):
            s = np.geomspace(1e-3, 1e4, 16)
            w += list((x_end + s * np.exp(0.25j * np.pi)) * rho)
    r = 10 ** rng.uniform(-4, 6.5, 400)
    w += list(r * np.exp(1j * rng.uniform(-np.pi, np.pi, 400)))
    for x in (19.99, 20.0, 20.01, 25.0, 1e3):
        w += [x * np.exp(1j * a) for a in (0.0, 0.3, np.pi / 2, 2.9, np.pi, -0.2, -np.pi / 2, -2.0)]
        w += [complex(-x, 0.0), complex(-x, -0.0), complex(x, -0.0)]
    w += [NAN, complex(NAN, 1.0), complex(1.0, NAN), INF, complex(1.0, INF), complex(INF, -1.0), 0.0,
          complex(-0.0, -0.0), 800j, -800j, complex(3.0, 720.0), complex(3.0, -720.0), complex(50.0, 700.9),
          complex(50.0, -700.9), complex(50.0, 701.0), complex(50.0, -701.0), 5e7, complex(3e7, 4e7),
          complex(-5e7, 0.0), 3e15, complex(0.0, -3e15), 1e-306, 1e6, np.nextafter(1e6, 2e6), complex(2e6, 3.0),
          complex(1.0, 2e6), complex(-1e6, 1.0)]
    return np.array(w, dtype=complex)


@pytest.mark.parametrize("kind", [1, 2])
def test_hankel_block_equals_one_value_routine(probe_build, kind):
    w = _h_block_table()
    w = w if kind == 1 else np.concatenate([w, w.conj()])
    one = probe_build.hankel_h(kind, w)
    block = probe_build.hankel_h_block(kind, w)
    _same_special_values(one, block)
    assert np.array_equal(np.signbit(block.imag), np.signbit(one.imag))
    # A few ulp of the arithmetic's scale. The lanes form some factors in other,
    # equally accurate ways (K0's prefactor and norm, ln and arg in its series);
    # the series sums terms of total size about I0(|w|) (|ln(|w|/2)| + 2).
    a = np.abs(w)
    with np.errstate(all="ignore"):
        series = (2 / np.pi) * np.cosh(np.minimum(a, 2.0)) * (np.abs(np.log(a / 2)) + 2)
        size = np.where(a <= 2, np.maximum(series, np.abs(one)), np.abs(one))
        finite = np.isfinite(one) & (one != 0)
        err = np.abs(block - one)[finite] / size[finite]
    assert err.max() <= 8 * EPS, w[finite][np.argmax(err)]


@pytest.mark.parametrize("fn, kind", [f for f in FUNCTIONS if f[0] in ("j0", "h")], ids=lambda v: str(v))
def test_blocks_against_mpmath(probe_build, fn, kind):
    def block(z):
        z = np.asarray(z, dtype=complex)
        return probe_build.bessel_j0_block(z) if fn == "j0" else probe_build.hankel_h_block(kind, z)

    check_table(block, special_table(fn, kind), BOUNDS[fn], zeros_below=FLUSHED_BELOW)


def _alternating(lo, hi, count):
    """count values from lo to hi, smallest and largest taking turns."""
    r = np.geomspace(lo, hi, count)
    return np.ravel(np.column_stack([r[: count // 2], r[::-1][: count // 2]]))


@functools.lru_cache(maxsize=None)
def _mixed_lanes_table(fn):
    """Neighbours far apart within each regime, so that every vector of lanes
    holds arguments with different stopping points (the series, Hankel's sums)
    or start indices (Miller's recurrence, run from the vector's largest)."""
    pts = []
    if fn == "j0":
        for lo, hi, phases in ((1e-5, 7.99, (0.0, 0.5, -1.3)), (8.0, 24.99, (0.0, 0.05, -1.2)),
                               (25.0, 2000.0, (0.0, 0.3, -0.3)), (25.0, 1e6, (0.0,))):
            for phase in phases:
                pts += list(_alternating(lo, hi, 24) * np.exp(1j * phase))
        pts = np.array(pts)
        with mp.workdps(30):
            ref = [complex(mp.besselj(0, mp.mpc(z))) for z in pts]
            # the oscillation amplitude near the zeros
            scale = [max(abs(v), float(min(abs(mp.hankel1(0, mp.mpc(z))), abs(mp.hankel2(0, mp.mpc(z))))))
                     if abs(z) >= 2 else abs(v) for z, v in zip(pts, ref)]
        return reference_table(list(pts), ref, scale, regimes=[_j0_regime(z) for z in pts])
    for lo, hi in ((1e-60, 0.49), (0.5, 19.99), (20.0, 1e6)):
        for phase in (0.0, 0.3, np.pi / 4):
            pts += list(_alternating(lo, hi, 24) * np.exp(1j * phase))
    ref = [complex(_mp_h_at(1, w, dps=30)) for w in pts]
    return reference_table(pts, ref)


@pytest.mark.parametrize("fn", ["j0", "h"])
def test_block_lanes_of_unlike_arguments_against_mpmath(probe_build, fn):
    table = _mixed_lanes_table(fn)
    if fn == "j0":
        check_table(lambda z: probe_build.bessel_j0_block(np.array(z)), table, BOUNDS["j0"])
    else:
        for kind, conj in ((1, lambda v: v), (2, np.conj)):
            mirrored = reference_table([conj(w) for w in table.points], conj(table.values), table.scales)
            check_table(lambda w: probe_build.hankel_h_block(kind, np.array(w)), mirrored, 4 * EPS)


def test_blocks_of_nothing_and_unknown_kinds(probe_build):
    empty = np.zeros(0, dtype=complex)
    assert probe_build.bessel_j0_block(empty).size == 0
    assert probe_build.hankel_h_block(1, empty).size == 0
    w = np.array([30.0 + 1j, 3.0 + 1j])
    for kind in (0, 3):
        np.testing.assert_array_equal(probe_build.hankel_h_block(kind, w), probe_build.hankel_h(kind, w))


# ------------------------------------------------------------------ H0: the large-argument expansion


def _expansion_table():
    pts = []
    # both sides of |w| = 20, where the expansion takes over from K0
    for r in (19.999999, 20.0, 20.000001, 21.0, 25.0):
        for a in np.linspace(-np.pi / 2 + 1e-6, np.pi, 9):
            pts.append((1, r * complex(math.cos(a), math.sin(a))))
    # the tail rays, with the kind-2 ray the mirror of the kind-1 ray
    for x_end in (2.0, 10.0, 60.0):
        for rho in (1.0, 20.0, 1e3):
            for s in (1e-3, 1.0, 30.0, 1e3):
                w = (x_end + s * complex(math.sqrt(0.5), math.sqrt(0.5))) * rho
                if abs(w) >= 20.0 and w.imag < 690.0:
                    pts += [(1, w), (2, w.conjugate())]
    # near and on the real axis, and the negative real axis for kind 1
    for x in (20.0, 33.3, 1e3, 1e6, 3e7):
        pts += [(1, complex(x, 1e-9)), (1, complex(x, -1e-9)), (2, complex(x, 1e-9)), (1, complex(-x, 0.0)),
                (1, complex(-x, -0.0)), (2, complex(x, -0.0)), (1, complex(-x, 1e-3))]
    # large |w|, beyond the precision limit up to the range limit
    for r in (1e4, 4.7e7, 5e7, 1e10, 1e14, 2.2e15):
        pts += [(1, complex(r, 0.0)), (1, r * complex(0.6, -1e-14)), (2, complex(r, -3.0)), (1, complex(-r, 300.0))]
    # deep into the upper half-plane (decaying) and the lower right quadrant (growing)
    pts += [(1, complex(30.0, 600.0)), (1, complex(5.0, 690.0)), (1, complex(100.0, -650.0)), (2, complex(100.0, 650.0))]
    return pts


def _mp_h_at(kind, w, dps=40):
    with mp.workdps(dps):
        v = mp.mpc(w)
        if kind == 1:
            return 2 / (mp.pi * 1j) * mp.besselk(0, -1j * v)
        return -2 / (mp.pi * 1j) * mp.besselk(0, 1j * v)


@pytest.mark.parametrize("kind, w", _expansion_table(), ids=lambda v: f"{v}")
def test_hankel_expansion_against_mpmath(kind, w):
    got = _probe.hankel_h(kind, np.array([w]))[0]
    with mp.workdps(40):
        ref = _mp_h_at(kind, w)
        err = float(abs(mp.mpc(got) - ref) / abs(ref))
    assert err <= 4 * EPS, (got, complex(ref))
    assert np.isfinite(got.real) and np.isfinite(got.imag)


# ------------------------------------------------------------------ H0: the tail sector


def _sector_table(route):
    """Kind-1 arguments of the tail sector 0 <= arg w <= pi/4: for the patches
    (1/2 <= |w| < 20) both sides of every ring edge (|w|^2 with one more
    leading mantissa bit) and sector edge (arg w a multiple of pi/16), the
    sector's own edges and random points; for the series (|w| < 1/2) its
    range down to 1e-100."""
    rng = np.random.default_rng(41)
    sector_edges = [np.pi / 16 * j for j in range(5)]
    pts = []
    if route == "patches":
        edges = [0.25 * 1.5 ** (j % 2) * 2.0 ** (j // 2) for j in range(23)]
        for e in edges[1:]:
            for r in (math.sqrt(e) * (1 - 1e-15), math.sqrt(e)):
                pts += [r * np.exp(1j * a) for a in (0.0, 0.1, 0.4, 0.7, np.pi / 4)]
        for r in np.geomspace(0.5, 19.99, 45):
            for a in sector_edges[1:4]:
                pts += [r * np.exp(1j * (a - 1e-15)), r * np.exp(1j * (a + 1e-15))]
        pts += [0.5, 0.5 * np.exp(0.25j * np.pi), math.nextafter(20.0, 0.0), complex(14.142135623730949, 14.142135623730949)]
        r = np.exp(rng.uniform(np.log(0.5), np.log(20.0), 300))
    else:
        pts += [1e-100, complex(7e-101, 7e-101), math.nextafter(0.5, 0.0), 0.3535533905932737 * (1 + 1j)]
        r = 10 ** rng.uniform(-100, np.log10(0.5), 300)
        r[:100] = 10 ** rng.uniform(-3, np.log10(0.5), 100)
    pts += list(r * np.exp(1j * rng.uniform(0, np.pi / 4, r.size)))
    w = np.array(pts, dtype=complex)
    return w[(w.imag >= 0) & (w.imag <= w.real) & (np.abs(w) < 20)]


@functools.lru_cache(maxsize=None)
def _sector_reference(route):
    w = _sector_table(route)
    with mp.workdps(30):
        ref = np.array([complex(mp.hankel1(0, mp.mpc(v))) for v in w])
    return w, ref


@pytest.mark.parametrize("route", ["patches", "series"])
@pytest.mark.parametrize("form", ["one value", "block"])
def test_hankel_tail_sector_against_mpmath(probe_build, route, form):
    # The sector the tail rays live in (kind 2 on the mirror ray): each value
    # within a few ulp of its modulus, one at a time and in blocks.
    w, ref = _sector_reference(route)
    for kind, arg, want in ((1, w, ref), (2, w.conj(), ref.conj())):
        if form == "one value":
            got = probe_build.hankel_h(kind, arg)
        else:
            got = probe_build.hankel_h_block(kind, arg)
        table = reference_table(list(arg), want)
        check_table(lambda z, got=got: got, table, 4 * EPS)


# The lane routines of each build and the sign that they run on vectors:
# 4-double registers on AVX2, packed 2-double arithmetic on SSE2.
LANE_ROUTINES = ("series_lanes<true>(", "series_lanes<false>(", "miller_real_lanes(", "miller_complex_lanes(",
                 "expansion_real_lanes(", "expansion_complex_lanes(", "hankel1_expansion_lanes(",
                 "hankel1_patch_lanes(", "hankel1_sector_series_lanes(")
VECTOR_SIGNS = {"sse2": ("_probe", LANE_ROUTINES, "mulpd"),
                "avx2": ("_probe_avx2", LANE_ROUTINES + ("k0_series_group(", "k0_miller_group("), "ymm")}
# The portable lanes promise the same values, not vector code.
VECTOR_BUILDS = [b if b in VECTOR_SIGNS else
                 pytest.param(b, marks=pytest.mark.skip(reason="the portable lanes promise values, not vector code"))
                 for b in PROCESSOR_BUILDS]


@pytest.mark.skipif(shutil.which("objdump") is None, reason="binutils not installed")
@pytest.mark.parametrize("build", VECTOR_BUILDS)
def test_block_lane_routines_run_on_vectors(build):
    # the lane routines of each probe (built like its module)
    module, names, sign = VECTOR_SIGNS[build]
    _assert_on_vectors(module, names, sign)


def _assert_on_vectors(module, names, sign):
    binary = importlib.import_module(f"halfspace_kernels.{module}").__file__
    listing = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", binary],
                             capture_output=True, text=True, check=True).stdout
    bodies = {}
    for block in listing.split("\n\n"):
        head = block.strip().splitlines()[0] if block.strip() else ""
        for name in names:
            if name in head and "<" in head:
                bodies[name] = block
    assert sorted(bodies) == sorted(names)
    for name, body in bodies.items():
        assert sign in body, name


def test_hankel_kinds_are_mirror_images_off_the_cut(probe_build):
    # H0^(2)(conj w) = conj H0^(1)(w) bit for bit, one value at a time and in
    # blocks, through every route (series, recurrence, expansion, continuation)
    rng = np.random.default_rng(2)
    w = 10 ** rng.uniform(-3, 3, 3000) * np.exp(1j * rng.uniform(-np.pi, np.pi, 3000))
    w = w[w.imag != 0]
    for h in (probe_build.hankel_h, probe_build.hankel_h_block):
        h1, h2 = h(1, w), h(2, w.conj())
        np.testing.assert_array_equal(h2, h1.conj())


# ------------------------------------------------------------------ J1
# J1 takes J0's regimes and bounds; its table (tests/data/j1_reference.json,
# regenerate with tools/reference/j1_reference.py) labels each point by regime,
# the boundary pairs by the bound they straddle.

J1_FORMS = {
    "one value": lambda m, z: m.bessel_j1(z),
    "block": lambda m, z: m.bessel_j1_block(z),
    "pair": lambda m, z: m.bessel_j0_j1(z)[1],
    "pair block": lambda m, z: m.bessel_j0_j1_block(z)[1],
}


@functools.lru_cache(maxsize=None)
def _j1_table():
    rows = json.loads((DATA / "j1_reference.json").read_text())
    points = [complex(r[3], r[4]) for r in rows]
    return reference_table(points, [complex(r[5], r[6]) for r in rows], [r[7] for r in rows],
                           [_j0_regime(z) for z in points])


def test_j1_table_straddles_every_regime_boundary():
    rows = [r for r in json.loads((DATA / "j1_reference.json").read_text()) if r[0] == "j1-boundary"]
    pairs = {(r[2], i // 2): [] for i, r in enumerate(rows)}
    for i, r in enumerate(rows):
        pairs[(r[2], i // 2)].append(complex(r[3], r[4]))
    assert {b for b, _ in pairs} == {"1e-12", "64.0", "625.0"}
    for (bound, _), (below, at) in pairs.items():
        assert _s(below) < float(bound) <= _s(at)
        assert _j0_regime(below) != _j0_regime(at)


@pytest.mark.parametrize("form", list(J1_FORMS))
def test_j1_accuracy_against_mpmath(probe_build, form):
    check_table(lambda z: J1_FORMS[form](probe_build, np.array(z)), _j1_table(), BOUNDS["j0"])


def test_j1_forms_agree(probe_build):
    # The pair's values are the lone routines' bit for bit, except the one
    # value J0 where contractions differ (AVX2); that and the block J1 within
    # J0's block bound of the one-value routine, special values alike.
    z = _j0_block_table()
    one = probe_build.bessel_j1(z)
    pair0, pair1 = probe_build.bessel_j0_j1(z)
    block0, block1 = probe_build.bessel_j0_j1_block(z)
    np.testing.assert_array_equal(pair1, one)
    np.testing.assert_array_equal(block1, probe_build.bessel_j1_block(z))
    np.testing.assert_array_equal(block0, probe_build.bessel_j0_block(z))
    a = np.abs(z)
    with np.errstate(all="ignore"):
        size = np.where(a < 8, np.cosh(np.minimum(a, 8.0)),
                        np.sqrt(2 / (np.pi * np.maximum(a, 2.0))) * np.exp(np.minimum(np.abs(z.imag), 700)))
    for got, want in ((block1, one), (pair0, probe_build.bessel_j0(z))):
        _same_special_values(got, want)
        finite = np.isfinite(want)
        with np.errstate(all="ignore"):
            err = np.abs(got - want)[finite] / np.maximum(size, np.abs(want))[finite]
        assert err.max() <= 64 * EPS, z[finite][np.argmax(err)]


@pytest.mark.parametrize("form", ["one value", "block"])
def test_j1_is_odd(probe_build, form):
    # Re z < 0 runs through -z: bit for bit (on Re z = +-0 both sides compute)
    z = _j0_block_table()
    z = z[z.real != 0]
    f = lambda v: J1_FORMS[form](probe_build, v)
    np.testing.assert_array_equal(f(-z), -f(z))


@pytest.mark.parametrize("z, want", [(0.0, 0.0), (complex(NAN, 0.0), NAN), (complex(1.0, NAN), NAN),
                                     (1e-300, 5e-301), (complex(0.0, 1e-200), complex(0.0, 5e-201))])
def test_j1_origin_and_nan(probe_build, z, want):
    for form in J1_FORMS:
        got = J1_FORMS[form](probe_build, np.array([z]))[0]
        if math.isnan(abs(want)):
            assert math.isnan(abs(got)), form
        else:
            assert got == want, form


J1_LANE_ROUTINES = ("j1_series_lanes<true>(", "j1_series_lanes<false>(", "miller_pair_real_lanes(",
                    "miller_pair_complex_lanes(", "j1_expansion_real_lanes(", "j1_expansion_complex_lanes(")


@pytest.mark.skipif(shutil.which("objdump") is None, reason="binutils not installed")
@pytest.mark.parametrize("build", VECTOR_BUILDS)
def test_j1_lane_routines_run_on_vectors(build):
    module, _, sign = VECTOR_SIGNS[build]
    _assert_on_vectors(module, J1_LANE_ROUTINES, sign)


# ------------------------------------------------------------------ H1 (order 1)

# Bounds per route of hankel_h1 on tests/data/h1_reference.json
# (tools/reference/h1_reference.py): the tail sector's patches and series and
# the expansion hold 1e-15; K1's series cancels towards |z| = 2 as K0's does,
# and the continuation meets the other kind's size (the scale there).
H1_BOUNDS = {
    "sector patches": 1e-15,
    "sector series": 1e-15,
    "expansion": 1e-15,
    "right-half series": 3e-14,
    "right-half Miller |z|<r2": 5e-15,
    "right-half Miller |z|>=r2": 5e-15,
    "right-half Miller scaled": 1e-13,
    "continuation |w|<=2": 5e-15,
    "continuation |w|<rl": 3e-14,
    "continuation |w|>=rl": 5e-15,
}


@functools.lru_cache(maxsize=None)
def _h1_table(kind):
    rows = [r for r in json.loads((DATA / "h1_reference.json").read_text()) if r[1] == kind]
    return reference_table([complex(r[3], r[4]) for r in rows], [complex(r[5], r[6]) for r in rows],
                           [r[7] for r in rows], [r[2] for r in rows])


@pytest.mark.parametrize("form", ["hankel_h1", "hankel_h1_block"])
@pytest.mark.parametrize("kind", [1, 2])
def test_h1_against_mpmath(probe_build, form, kind):
    table = _h1_table(kind)
    assert {"sector patches", "sector series", "expansion"} <= set(table.regimes)
    check_table(lambda w: getattr(probe_build, form)(kind, np.array(w)), table, H1_BOUNDS,
                zeros_below=FLUSHED_BELOW)


@pytest.mark.parametrize("kind", [1, 2])
def test_h1_block_equals_one_value_routine(probe_build, kind):
    w = np.array(_h1_table(kind).points + [0j, complex(NAN, 1.0), complex(1e16, 1.0), complex(3.0, -800.0)])
    one = probe_build.hankel_h1(kind, w)
    block = probe_build.hankel_h1_block(kind, w)
    np.testing.assert_array_equal(np.isnan(one), np.isnan(block))
    ok = ~np.isnan(one)
    np.testing.assert_allclose(block[ok], one[ok], rtol=4 * EPS, atol=0.0)


@pytest.mark.parametrize("kind, w, code", [
    (1, 0j, 7), (2, 0j, 7), (1, complex(NAN, 0.0), 7), (1, complex(3e15, 0.0), 6),
    (1, complex(1e8, 0.0), 5), (1, complex(5.0, 800.0), 2), (2, complex(5.0, -800.0), 2),
    (1, complex(5.0, -800.0), 3), (1, complex(1e-306, 0.0), 3), (3, 1 + 0j, 7), (1, 1 + 1j, 0),
])
def test_h1_status_and_value(kind, w, code):
    assert _probe.hankel_h1_status(kind, np.array([w]))[0] == code
    got = _probe.hankel_h1(kind, np.array([w]))[0]
    if code in (3, 6, 7):
        assert np.isnan(got.real) and np.isnan(got.imag)
    elif code == 2:
        assert got == 0.0
    else:
        assert np.isfinite(got)


def test_h1_is_minus_derivative_of_h0():
    # H0' = -H1: a central difference of the one-value H0 on the tail ray
    for kind, w in ((1, 3.0 + 1.0j), (2, 3.0 - 1.0j), (1, 0.7 + 0.2j), (1, 40.0 + 25.0j)):
        h = 1e-5 * abs(w)
        d = (_probe.hankel_h(kind, np.array([w + h]))[0] - _probe.hankel_h(kind, np.array([w - h]))[0]) / (2 * h)
        got = _probe.hankel_h1(kind, np.array([w]))[0]
        assert abs(got + d) <= 1e-6 * abs(got)  # the difference errs by about h^2 / 6
