"""The NumPy reference entry points: argument checks and their messages, the
one-medium closed form, an mpmath quadrature for two media, agreement of the
adaptive and the column path, and the tail failure."""

import math

import mpmath as mp
import numpy as np
import pytest

from halfspace_kernels import reference
from halfspace_kernels._reference import point as _reference_point
from halfspace_kernels._reference.columns import build_column_nodes, tail_edges
from halfspace_kernels._reference.kernel import vertical_wavenumber
from halfspace_kernels.reference import six_columns, six_point, six_point_drho

from conftest import (COLUMN_BASE, COLUMN_REFUSALS, GW, GX, NAN, POINT_BASE, POINT_REFUSALS, WORK_LIMIT,
                      depth_limit)

REFUSALS = [
    pytest.param(func, base, over, exc, msg, id=f"{func.__name__}: {name}")
    for func, base, cases in ((six_point, POINT_BASE, POINT_REFUSALS), (six_point_drho, POINT_BASE, POINT_REFUSALS),
                              (six_columns, COLUMN_BASE, COLUMN_REFUSALS))
    for name, over, exc, msg in cases
]


@pytest.mark.parametrize(("func", "base", "overrides", "exc", "message"), REFUSALS)
def test_refusals(func, base, overrides, exc, message):
    with pytest.raises(exc) as info:
        func(**{**base, **overrides})
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize(
    ("func", "overrides"),
    [
        pytest.param(six_point, dict(rho=[], z=[], zp=[]), id="point, no triples"),
        pytest.param(six_columns, dict(rho=[NAN], offsets=[0, 0], z=[], zp=[]), id="columns, one empty"),
        pytest.param(six_columns, dict(rho=[], offsets=[0], z=[], zp=[]), id="columns, none"),
    ],
)
def test_empty_calls(func, overrides):
    base = POINT_BASE if func is six_point else COLUMN_BASE
    out = func(**{**base, **overrides})
    assert out.shape == (0, 6) and out.dtype == np.complex128


@pytest.mark.parametrize(
    "overrides",
    [
        pytest.param(dict(depth=True, rtol=0.1), id="bool depth"),
        pytest.param(dict(depth=np.int64(5)), id="numpy int depth"),
        pytest.param(dict(rho=[0.0], z=[0.1], zp=[0.0]), id="on the axis above the interface"),
        pytest.param(dict(z=[-0.0]), id="negative zero z"),
        pytest.param(dict(k_m=2.5), id="real k_m"),
        pytest.param(dict(k_m=complex(-0.0, -0.7)), id="k_m on the imaginary axis"),
        pytest.param(dict(k_m=complex(3.0, -0.0)), id="k_m lossless, negative zero loss"),
        pytest.param(dict(detour=0.0), id="flat detour"),
        pytest.param(dict(detour=4.0, rho=[30.0]), id="highest detour"),
        pytest.param(dict(gx=[0.0], gw=[2.0], rtol=1e-4), id="midpoint rule"),
        pytest.param(dict(rho=[0.0], z=[200.0], zp=[0.0]), id="tail underflows"),
    ],
)
def test_six_point_accepts(overrides):
    out = six_point(**{**POINT_BASE, **overrides})
    assert out.shape == (1, 6) and np.isfinite(out).all()


@pytest.mark.parametrize(
    "rho",
    [
        pytest.param([1], id="int list"),
        pytest.param(np.array([1], dtype=np.int32), id="int32 array"),
        pytest.param(np.array([1.0, 7.0])[::2], id="strided view"),
    ],
)
def test_array_conversion(rho):
    expected = six_point(**POINT_BASE)
    assert np.array_equal(six_point(**{**POINT_BASE, "rho": rho}), expected)


def test_empty_column_skipped_and_threads_ignored():
    plain = six_columns(**COLUMN_BASE)
    padded = six_columns(**{**COLUMN_BASE, "rho": [1.0, NAN, 0.5], "offsets": [0, 2, 2, 3], "n_threads": 3})
    assert np.array_equal(padded, plain)


# One medium, k_m = k_p = k: column 0 is exp(-i k R) / R, column 1 that over
# k^2, and columns 2, 3, 5 vanish exactly.
ONE_MEDIUM_K = 1.3
ONE_MEDIUM_TRIPLES = [
    (1.0, 0.3, -0.2),
    (0.0, 0.5, -0.1),
    (3.0, 0.0, 0.0),
    (0.05, 0.01, -0.02),
    (10.0, 2.0, -1.0),
]


def _one_medium_check(out, triples):
    k = ONE_MEDIUM_K
    for row, (rho, z, zp) in zip(out, triples):
        r = math.hypot(rho, z - zp)
        expected = np.exp(-1j * k * r) / r
        scale = np.abs(row).max()
        assert abs(row[0] - expected) <= 1e-8 * scale
        assert abs(row[1] - expected / k**2) <= 1e-8 * scale
        assert np.all(row[[2, 3, 5]] == 0)


def test_six_point_one_medium():
    rho, z, zp = np.array(ONE_MEDIUM_TRIPLES).T
    k = ONE_MEDIUM_K
    out = six_point(k, k, rho, z, zp, 1e-10, 20.0, 40, 0.5, GX, GW)
    _one_medium_check(out, ONE_MEDIUM_TRIPLES)


def test_six_columns_one_medium():
    # The first column holds three members sharing one rule.
    triples = ONE_MEDIUM_TRIPLES[:1] + [(1.0, 0.0, -0.5), (1.0, 2.0, 0.0)] + ONE_MEDIUM_TRIPLES[1:]
    rho = [1.0] + [t[0] for t in ONE_MEDIUM_TRIPLES[1:]]
    offsets = [0, 3, 4, 5, 6, 7]
    z = [t[1] for t in triples]
    zp = [t[2] for t in triples]
    k = ONE_MEDIUM_K
    out = six_columns(k, k, rho, offsets, z, zp, 20.0, 4, 0.5, 0, GX, GW)
    _one_medium_check(out, triples)


def _mpmath_six(k_p, k_m, rho, z, zp):
    with mp.workdps(20):
        kp, km = mp.mpf(k_p), mp.mpc(k_m)

        def gamma(lam, k):
            return mp.sqrt(1j * (k + lam)) * mp.sqrt(1j * (k - lam))

        def factor(c):
            def f(lam):
                gp, gm = gamma(lam, kp), gamma(lam, km)
                n = 2 * lam * mp.exp(gm * zp - gp * z) * mp.besselj(0, lam * rho)
                b = n / (km**2 * gp + kp**2 * gm)
                return [n / (gp + gm), b, (gp - gm) * b, -gp * (gp - gm) * b, -gp * gm * b, gm * (gp - gm) * b][c]
            return f

        pts = [0, k_p, 2, 3, 5, 10, 20, 40, 80, 160]
        return np.array([complex(mp.quad(factor(c), pts)) for c in range(6)])


@pytest.mark.parametrize("triple", [(1.0, 0.3, -0.2), (0.0, 0.5, -0.1)])
def test_six_point_against_mpmath(triple):
    """Two media; the decay over z - zp lets a plain real-axis quadrature converge."""
    rho, z, zp = triple
    expected = _mpmath_six(1.0, 3.0 - 0.7j, rho, z, zp)
    out = six_point(1.0, 3.0 - 0.7j, [rho], [z], [zp], 1e-12, 20.0, 40, 0.5, GX, GW)[0]
    assert np.abs(out - expected).max() <= 1e-11 * np.abs(expected).max()


@pytest.mark.parametrize("k_m", [3.0 - 0.7j, 0.6 - 0.05j, 1.0 + 0j], ids=["dense", "thin", "same"])
def test_point_and_columns_agree(k_m):
    columns = [(1.0, [(0.3, -0.2), (0.0, -0.01), (1.5, -0.5)]), (0.0, [(0.5, -0.1)]), (3.0, [(0.0, 0.0)]),
               (0.02, [(0.0, -0.03)])]
    rho = [c[0] for c in columns]
    members = [m for _, ms in columns for m in ms]
    offsets = np.cumsum([0] + [len(ms) for _, ms in columns])
    z = [m[0] for m in members]
    zp = [m[1] for m in members]
    member_rho = [r for r, ms in columns for _ in ms]
    cols = six_columns(1.0, k_m, rho, offsets, z, zp, 20.0, 4, 0.5, 0, GX, GW)
    points = six_point(1.0, k_m, member_rho, z, zp, 1e-10, 20.0, 40, 0.5, GX, GW)
    for c_row, p_row in zip(cols, points):
        assert np.abs(c_row - p_row).max() <= 1e-8 * np.abs(p_row).max()


def test_numerical_failure_after_every_triple(monkeypatch):
    """k rho = 1.2e6: the first triple's phases are good to about 1e-9 only,
    short of rtol 1e-10. The batch raises, naming it, and only after every
    triple has run."""
    calls = []
    inner = reference.integrate_point

    def counted(*args):
        calls.append(args[2])
        return inner(*args)

    monkeypatch.setattr(reference, "integrate_point", counted)
    with pytest.raises(RuntimeError, match=r"^triple 0 \(rho = 400000, "):
        six_point(**{**POINT_BASE, "rho": [4e5, 1.0], "z": [0.0, 0.3], "zp": [-0.1, -0.2]})
    assert calls == [4e5, 1.0]


def test_work_and_depth_limits_fail_as_in_the_compiled_entry(monkeypatch):
    # Panels that still fail their test where they cannot be split again.
    with pytest.raises(RuntimeError, match=f"^{depth_limit(0)}$"):
        six_point(**{**POINT_BASE, "depth": 0})
    # A triple that needs more panels than the limit (here made small).
    monkeypatch.setattr(_reference_point, "PANEL_LIMIT", 20)
    with pytest.raises(RuntimeError, match=f"^{WORK_LIMIT}$"):
        six_point(**{**POINT_BASE, "rtol": 1e-13, "rho": [0.5], "z": [0.1], "zp": [-0.1]})


def test_degenerate_column_rules_end():
    """Extents that would make the tail doubling run forever end with a short
    rule instead: a vanishing real stretch with a first tail step of 1e-300
    in a long but finite doubling. (An infinite rho, period 0, is refused.)"""
    out = six_columns(**{**COLUMN_BASE, "lam_mult": 1e-300})
    assert out.shape == (3, 6) and np.isfinite(out).all()


@pytest.mark.parametrize(
    ("lam", "expected"),
    [
        (2.0 + 0j, math.sqrt(3.0)),
        (0.5 + 0j, 1j * math.sqrt(0.75)),
        (1.0 + 0j, 0.0),
        (0.5 - 0.01j, 1j * math.sqrt(0.75)),  # continuous with the axis from below
        (0.5 + 0.01j, 1j * math.sqrt(0.75)),
    ],
)
def test_vertical_wavenumber_branch(lam, expected):
    g = vertical_wavenumber(np.array([lam]), 1.0 + 0j)[0]
    assert abs(g - expected) <= 0.02


def test_tail_edges_double():
    h = 0.3535533905932738 / 2.0
    edges = tail_edges(1.5, 0.5, 100.0)
    assert edges[0] == 0.0
    np.testing.assert_allclose(edges[1:], [h * (2**j - 1) for j in range(1, 9)], rtol=1e-15)


@pytest.mark.parametrize("rho", [0.0, 1.0])
def test_column_tail_rays(rho):
    """At rho = 0 the whole tail is one ray into the upper half-plane; otherwise
    the H2 half runs into the lower one."""
    nodes, weights = build_column_nodes(rho, 1.0, 3.0 - 0.7j, 0.5, 20.0, 2, 0.5, GX, GW)
    tail = nodes[nodes.real > 20.0 * math.hypot(3.0, 0.7) - 1e-9]
    assert nodes.size == weights.size
    assert (tail.imag < 0).any() == (rho != 0)
