"""near_interface_six_columns and its fixed rule: checks, conversion, the rule's
layout, accuracy against closed forms and the batch entry, scheduling, memory
and inputs that must not hang."""

import json
import pathlib
import subprocess
import sys
import threading

import numpy as np
import pytest

from conftest import import_build, runnable_build_names

K_P = 1.0
K_M = 3.0 - 0.5j
GX, GW = np.polynomial.legendre.leggauss(16)
DATA = pathlib.Path(__file__).parent / "data" / "batch_reference.json"
ROOT = pathlib.Path(__file__).resolve().parent.parent


def args(**override):
    """Three columns: 2 members at rho 0.5, 1 at rho 1.0, 3 at rho 0."""
    a = dict(k_p=K_P, k_m=K_M, rho=np.array([0.5, 1.0, 0.0]), offsets=np.array([0, 2, 3, 6]),
             z=np.array([0.1, 0.2, 0.0, 0.3, 0.05, 0.0]), zp=np.array([-0.1, 0.0, -0.3, 0.0, -0.2, -0.4]),
             lam_mult=40.0, p=1, detour=0.5, n_threads=0, gx=GX, gw=GW)
    a.update(override)
    return a


def columns(module, **override):
    return module.near_interface_six_columns(**args(**override))


def one_column(module, rho, z, zp, **override):
    z = np.atleast_1d(np.asarray(z, float))
    return columns(module, rho=[rho], offsets=[0, len(z)], z=z, zp=np.atleast_1d(np.asarray(zp, float)), **override)


def gamma(lam, k):
    """Vertical wavenumber: product of the principal roots of i(k + lam) and i(k - lam)."""
    return np.sqrt(1j * (k + lam)) * np.sqrt(1j * (k - lam))


# --- Python model of the rule's layout (extents, breakpoints, splits) -----------------

def ref_extents(rho, k_p, k_m, g, lam_mult, detour):
    s = max(abs(k_m), k_p)
    xs, xe = 1.1 * s, lam_mult * s
    if g > 0 and 60 / g < xe:
        c = 60 / g
        xs = max(min(xs, c), 2.2 * k_p)
        xe = max(1.5 * xs, c)
    h = max(min(0.35 * xs, detour / max(rho, 1e-12)), 1e-6 * xs)
    return xs, xe, h


def ref_lift_breakpoints(xs, k_p, k_m):
    pts = [0.0, xs] + [(j * xs) * 0.14285714285714285 for j in range(1, 7)]
    for k in (k_p, abs(k_m.real)):
        pts += [f * k for f in (1.0, 0.85, 1.15, 0.6, 1.4) if 0 < f * k < xs]
    return sorted(set(pts))


def ref_split(points, rho):
    period = 2 * np.pi / rho if rho > 0 else np.inf
    out = [points[0]]
    for t in points[1:]:
        while True:
            a = out[-1]
            step = min(t - a, period)
            if a > 0:
                step = min(step, a)
            if a + step >= t:
                out.append(t)
                break
            out.append(a + step)
    return out


def ref_tail(rho, g, xe):
    h = min(0.3535533905932738 / (rho + g), xe)
    out = [0.0]
    while 84.8528137423857 / (rho + g) > out[-1]:
        out.append(out[-1] + h)
        h *= 2
    return out


def ref_node_count(rho, k_p, k_m, g, lam_mult, p, n_g):
    xs, xe, _ = ref_extents(rho, k_p, k_m, g, lam_mult, 1.0)
    lift = len(ref_split(ref_lift_breakpoints(xs, k_p, k_m), rho)) - 1
    real = len(ref_split([xs, xe], rho)) - 1
    tail = len(ref_tail(rho, g, xe)) - 1
    return 2**p * n_g * (lift + real + (1 if rho == 0 else 2) * tail)


# --- registration and argument conversion ---------------------------------------------

DOC = ("six_columns over CONCATENATED columns -> (n, 6) complex. Column c owns members offsets[c]..offsets[c+1], "
       "all at rho[c]; the answer keeps the members' order. Parallel over columns, and over the MEMBERS of any "
       "column too big to be a unit, so a whole fill's grouping belongs in ONE call. `n_threads` <= 0 takes "
       "OpenMP's own count and is never raised above it. No rtol: the fixed rule's resolution is `p` and its "
       "extents the e^{-60} dead range.")
NAMES = ["k_p", "k_m", "rho", "offsets", "z", "zp", "lam_mult", "p", "detour", "n_threads", "gx", "gw"]


def test_registration_docstring_and_argument_names(build):
    signature, blank, doc = build.near_interface_six_columns.__doc__.split("\n", 2)
    assert blank == "" and doc.strip("\n") == DOC
    assert signature.startswith("near_interface_six_columns(")
    assert signature.endswith(") -> numpy.typing.NDArray[numpy.complex128]")
    listed = [part.split(": ")[0] for part in signature[len("near_interface_six_columns("):].split(", ")
              if ": " in part and "[" not in part.split(": ")[0]]
    assert listed == NAMES
    assert "typing.Annotated[numpy.typing.ArrayLike, numpy.int64]" in signature.split("offsets: ")[1].split(", z:")[0]


def test_keywords_in_any_order_equal_positional(build):
    a = args()
    positional = build.near_interface_six_columns(*a.values())
    shuffled = dict(reversed(list(a.items())))
    np.testing.assert_array_equal(build.near_interface_six_columns(**shuffled), positional)


@pytest.mark.parametrize("missing", NAMES)
def test_every_argument_is_required(build, missing):
    a = args()
    del a[missing]
    with pytest.raises(TypeError):
        build.near_interface_six_columns(**a)


@pytest.mark.parametrize(
    "name, value",
    [("k_p", 1.0 + 0j), ("k_m", "3"), ("p", 3.0), ("p", np.float64(3)), ("p", 2**31), ("n_threads", 3.0),
     ("n_threads", np.float64(3)), ("n_threads", 2**31), ("offsets", [[0, 2], [3]]), ("rho", "abc")],
)
def test_refused_conversions(build, name, value):
    with pytest.raises(TypeError):
        columns(build, **{name: value})


@pytest.mark.parametrize(
    "name, value, same_as",
    [("k_m", 2.5, 2.5 + 0j), ("p", True, 1), ("p", np.int64(2), 2), ("n_threads", True, 1),
     ("n_threads", np.int64(2), 2), ("rho", [0.5, 1.0, 0.0], None),
     ("rho", np.array([1, 2, 0], dtype=np.int32), np.array([1.0, 2.0, 0.0])),
     ("rho", np.array([0.5, 9, 1.0, 9, 0.0, 9])[::2], None), ("offsets", [0.0, 2.7, 3.2, 6.0], [0, 2, 3, 6]),
     ("z", np.repeat([0.1, 0.2, 0.0, 0.3, 0.05, 0.0], 2)[::2], None)],
)
def test_accepted_conversions(build, name, value, same_as):
    expected = columns(build, **{name: value if same_as is None else same_as})
    np.testing.assert_array_equal(columns(build, **{name: value}), expected)


# --- checks, their order and their messages -----------------------------------------

EMPTY = np.array([])


@pytest.mark.parametrize(
    "override, message",
    [
        (dict(rho=np.ones((3, 1))), "rho, offsets, z and zp must be 1-D"),
        (dict(offsets=np.array([[0, 2, 3, 6]])), "rho, offsets, z and zp must be 1-D"),
        (dict(z=0.1), "rho, offsets, z and zp must be 1-D"),
        (dict(zp=np.zeros((6, 1)), offsets=[0, 6]), "rho, offsets, z and zp must be 1-D"),
        (dict(offsets=[0, 2, 6]), "offsets must have len(rho) + 1 entries"),
        (dict(offsets=[0, 2, 6], zp=[0.0], gx=EMPTY), "offsets must have len(rho) + 1 entries"),
        (dict(zp=[-0.1, 0.0]), "z and zp must have the same length"),
        (dict(zp=[-0.1], offsets=[1, 2, 3, 6]), "z and zp must have the same length"),
        (dict(offsets=[1, 2, 3, 6]), "offsets must span 0 .. len(z)"),
        (dict(offsets=[0, 2, 3, 5]), "offsets must span 0 .. len(z)"),
        (dict(rho=[0.5, 1.0], offsets=[0, 5, 3], z=[0.1] * 3, zp=[0.0] * 3), "offsets must be non-decreasing"),
        (dict(offsets=[0, 3, 2, 6], gx=EMPTY), "offsets must be non-decreasing"),
        (dict(gx=EMPTY, gw=EMPTY), "bad Gauss rule"),
        (dict(gw=GW[:-1]), "bad Gauss rule"),
        (dict(gx=GX[:, None]), "bad Gauss rule"),
        (dict(gw=GW[None, :]), "bad Gauss rule"),
        (dict(gx=EMPTY, p=-1, z=[-1.0] * 6), "bad Gauss rule"),
        (dict(p=-1), "column p out of range"),
        (dict(p=21), "column p out of range"),
        (dict(p=-(2**31)), "column p out of range"),
        (dict(p=21, z=[-1.0] * 6), "column p out of range"),
        (dict(z=[0.1, 0.2, 0.0, 0.3, -0.05, 0.0]), "need z >= 0 >= zp"),
        (dict(zp=[-0.1, 0.0, -0.3, 0.1, -0.2, -0.4]), "need z >= 0 >= zp"),
        (dict(z=[0.1, np.nan, 0.0, 0.3, 0.05, 0.0]), "need z >= 0 >= zp"),
        (dict(zp=[-0.1, np.nan, -0.3, 0.0, -0.2, -0.4]), "need R > 0"),
        (dict(rho=[0.5, -1.0, 0.0]), "need R > 0"),
        (dict(rho=[np.nan, 1.0, 0.0]), "need R > 0"),
        (dict(z=[0.1, 0.2, 0.0, 0.0, 0.05, 0.0]), "need R > 0"),  # rho = 0, z = zp = 0
        # columns in order: column 1 (rho < 0) comes before the z < 0 of column 2
        (dict(rho=[0.5, -1.0, 0.0], z=[0.1, 0.2, 0.0, 0.3, -0.05, 0.0]), "need R > 0"),
        # test order inside one member: z < 0 is reported before rho < 0
        (dict(rho=[0.5, -1.0, 0.0], z=[0.1, 0.2, -1.0, 0.3, 0.05, 0.0]), "need z >= 0 >= zp"),
    ],
)
def test_checks(build, override, message):
    with pytest.raises(ValueError) as info:
        columns(build, **override)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "override",
    [
        dict(rho=EMPTY, offsets=[0], z=EMPTY, zp=EMPTY),  # m = 0
        dict(rho=[-1.0, np.nan], offsets=[0, 0, 0], z=EMPTY, zp=EMPTY),  # n = 0: no rho is tested
        dict(rho=[-1.0], offsets=[0, 0], z=EMPTY, zp=EMPTY, p=20),
        dict(rho=[np.nan], offsets=[0, 0], z=EMPTY, zp=EMPTY, p=0, gx=[0.0], gw=[2.0]),
    ],
)
def test_no_members_gives_an_empty_result(build, override):
    out = columns(build, **override)
    assert out.shape == (0, 6) and out.dtype == np.complex128


@pytest.mark.parametrize("bad_rho", [-1.0, np.nan])
def test_empty_column_in_the_middle_is_skipped(build, bad_rho):
    with_empty = columns(build, rho=[0.5, bad_rho, 1.0, 0.0], offsets=[0, 2, 2, 3, 6])
    np.testing.assert_array_equal(with_empty, columns(build))


@pytest.mark.parametrize("value", [-0.0, 0.0])
def test_signed_zero_heights_pass(build, value):
    out = one_column(build, 0.5, [value], [value])
    assert out.shape == (1, 6)


# --- the rule: layout, counts, guards ----------------------------------------------------

RULE_CASES = [
    # rho, k_p, k_m, g, lam_mult, p
    (0.0, 1.0, 3 - 0.5j, 0.5, 40.0, 0),
    (0.0, 1.0, 1 + 0j, 0.2, 40.0, 2),
    (0.7, 1.0, 3 - 0.5j, 0.3, 40.0, 1),
    (5.0, 1.0, 3 - 0.5j, 0.0, 6.0, 0),  # g = 0: no decay cut-off
    (30.0, 2.0, 1.5 - 0.02j, 1e-3, 40.0, 2),
    (0.01, 1.0, 10 - 4j, 2.0, 40.0, 0),
    (2.0, 1.0, 3 - 0.5j, 0.1, 0.5, 1),  # Xe < Xs
]


@pytest.mark.parametrize("rho, k_p, k_m, g, lam_mult, p", RULE_CASES)
def test_node_count_is_known_before_building(probe, rho, k_p, k_m, g, lam_mult, p):
    expected = ref_node_count(rho, k_p, k_m, g, lam_mult, p, 16)
    size = probe.column_rule_size(rho, k_p, k_m, g, lam_mult, p, 16, 1e12)
    nodes, weights = probe.column_rule(rho, k_p, k_m, g, lam_mult, p, 0.5, GX, GW)
    assert size["fits"] and size["nodes"] == expected == len(nodes) == len(weights)
    assert size["tail_rays"] == (1 if rho == 0 else 2)
    assert size["bytes"] >= 160 * expected


@pytest.mark.parametrize("rho, k_p, k_m, g, lam_mult, p", RULE_CASES)
def test_storage_is_reserved_exactly_once(probe, rho, k_p, k_m, g, lam_mult, p):
    reserved, built = probe.column_rule_storage(rho, k_p, k_m, g, lam_mult, p, GX, GW)
    assert [cap for _, cap in built] == [cap for _, cap in reserved]  # nothing grew while building
    assert all(size == cap for size, cap in built[4:])  # the rule's arrays are exactly full


@pytest.mark.parametrize("rho, k_p, k_m, g, lam_mult, p", RULE_CASES)
def test_stretch_layout(probe, rho, k_p, k_m, g, lam_mult, p):
    xs, xe, h = ref_extents(rho, k_p, k_m, g, lam_mult, 0.5)
    assert probe.column_extents(rho, k_p, k_m, g, lam_mult, 0.5) == (xs, xe, h)
    lift = ref_split(ref_lift_breakpoints(xs, k_p, k_m), rho)
    real = ref_split([xs, xe], rho)
    np.testing.assert_array_equal(probe.split_by_period(ref_lift_breakpoints(xs, k_p, k_m), rho), lift)
    nodes, _ = probe.column_rule(rho, k_p, k_m, g, lam_mult, p, 0.5, GX, GW)
    per = 2**p * 16
    n_lift, n_real = per * (len(lift) - 1), per * (len(real) - 1)
    lifted, axis, tail = nodes[:n_lift], nodes[n_lift:n_lift + n_real], nodes[n_lift + n_real:]
    assert np.all(lifted.imag > 0) and np.all(lifted.imag <= h * (1 + 1e-15))
    assert np.all(axis.imag == 0)
    steps = np.diff(axis.real)
    assert np.all(steps > 0) if xe > xs else np.all(steps < 0)
    rays = 1 if rho == 0 else 2
    for r, ray in enumerate(np.split(tail, rays)):
        s = ray - xe
        assert np.allclose(s.imag, (1 - 2 * r) * s.real, rtol=1e-14, atol=1e-14 * xe)  # +45 then -45 degrees
        assert np.all(s.real > 0)


def test_zero_distance_rule_has_no_cylinder_factor(probe):
    # rho = 0: J0 = 1 everywhere, one tail ray with weights w e^{i pi/4}, and a
    # backwards real stretch (lam_mult 0.5 < 1.1) with negative real weights.
    k_m, g, lam_mult, p = 3 - 0.5j, 0.1, 0.5, 1
    xs, xe, h = ref_extents(0.0, K_P, k_m, g, lam_mult, 0.5)
    lift = ref_split(ref_lift_breakpoints(xs, K_P, k_m), 0.0)
    nodes, weights = probe.column_rule(0.0, K_P, k_m, g, lam_mult, p, 0.5, GX, GW)
    t, w = probe.gauss_panels(lift, p, GX, GW)
    phi = (t * np.pi) * (1 / xs)
    np.testing.assert_allclose(weights[:len(t)], w + 1j * (np.cos(phi) * np.pi) * ((1 / xs) * (h * w)), rtol=1e-15)
    t_real, w_real = probe.gauss_panels(ref_split([xs, xe], 0.0), p, GX, GW)
    real = weights[len(t):len(t) + len(t_real)]
    np.testing.assert_array_equal(real, w_real + 0j)
    assert np.all(real.real < 0)
    s, w_tail = probe.gauss_panels(ref_tail(0.0, g, xe), p, GX, GW)
    d = np.exp(1j * 0.7853981633974483)
    np.testing.assert_allclose(weights[len(t) + len(t_real):], d * w_tail, rtol=1e-15, atol=0)
    np.testing.assert_allclose(nodes[len(t) + len(t_real):], xe + d * s, rtol=1e-15, atol=0)


@pytest.mark.parametrize("rho, p, size_walk_stops", [(1e5, 0, True), (2.0, 3, False)])
def test_a_stop_flag_set_from_the_start_ends_every_stage(probe, rho, p, size_walk_stops):
    # The size walk looks at the flag every 4096 entries: only a long walk (1e5
    # splits the real axis into ~4e5 periods) sees it.
    out = probe.stopped_rule(rho, K_P, K_M, 0.1, 10.0, p, GX, GW, 0.0)
    assert out["size_stopped"] == size_walk_stops
    assert not out["built"] and out["nodes_built"] == 0 and not out["factored"]


def test_a_stop_flag_set_during_a_long_build_ends_it(probe):
    # p = 14 at rho = 20: about 2e7 nodes, seconds of work; the flag comes after 50 ms.
    out = probe.stopped_rule(20.0, K_P, K_M, 0.01, 10.0, 14, GX, GW, 0.05)
    assert not out["built"]
    assert out["nodes_built"] < out["nodes"] // 4


def test_period_split_keeps_points_and_bounds_intervals(probe):
    rho = 3.0
    pts = ref_lift_breakpoints(12.0, 1.0, 3 - 0.5j) + [50.0]
    out = probe.split_by_period(pts, rho)
    assert set(pts) <= set(out)
    d = np.diff(out)
    assert np.all(d > 0) and np.all(d <= 2 * np.pi / rho * (1 + 1e-15))
    assert np.all(d[1:] <= np.asarray(out[1:-1]) * (1 + 1e-15))  # never longer than the left end


def test_backward_real_stretch_has_negative_weights(probe):
    t, w = probe.gauss_panels([4.0, 3.0], 2, GX, GW)
    assert np.all(w < 0) and np.isclose(w.sum(), -1.0, rtol=1e-14)
    assert np.all(np.diff(t) < 0)
    t, w = probe.gauss_panels([4.0, 4.0], 0, GX, GW)
    assert np.all(w == 0)


@pytest.mark.parametrize("rho, g, xe", [(1.0, 0.0, 100.0), (0.0, 2.0, 1.0), (0.3, 0.7, 0.3535533905932738)])
def test_tail_list_doubles_from_its_first_step(probe, rho, g, xe):
    h = 0.3535533905932738 / (rho + g)
    tail = probe.tail_breakpoints(rho, g, xe)
    np.testing.assert_allclose(tail, h * np.array([0, 1, 3, 7, 15, 31, 63, 127, 255]), rtol=1e-15)


def test_tail_step_is_capped_by_the_end_point(probe):
    tail = probe.tail_breakpoints(0.01, 0.0, 1.0)
    np.testing.assert_array_equal(tail, ref_tail(0.01, 0.0, 1.0))
    assert tail[1] == 1.0 and tail[-1] >= 84.8528137423857 / 0.01 > tail[-2]


@pytest.mark.parametrize(
    "xs, k_p, k_m, expected",
    [
        (1.1, 1.0, 1 + 0j, [0, 0.6, 0.85, 1.0]),  # 1.15 and 1.4 beyond Xs; k_p = |Re k_m| once
        (3.3, 1.0, -3 + 0.5j, [0.6, 0.85, 1.0, 1.15, 1.4, 1.8, 2.55, 3.0]),  # |Re k_m|, not the modulus
        (1.0, 0.0, 0j, []),
    ],
)
def test_lift_breakpoints_candidates(probe, xs, k_p, k_m, expected):
    sevenths = [(j * xs) * 0.14285714285714285 for j in range(1, 7)]
    want = sorted(set([0.0, xs] + sevenths + [float(e) * 1.0 for e in expected]))
    got = probe.lift_breakpoints(xs, k_p, k_m)
    np.testing.assert_allclose(got, want, rtol=1e-15)
    assert len(set(got)) == len(got)


@pytest.mark.parametrize(
    "rho, g, lam_mult, detour, expected",
    [
        (1.0, 0.0, 40.0, 0.5, (3.3, 120.0, 0.5)),  # no cut-off
        (1.0, 1.0, 40.0, 0.0, (3.3, 60.0, 3.3e-6)),  # 60/g < Xe, detour <= 0
        (1.0, 50.0, 40.0, 10.0, (2.2, 3.3, 0.35 * 2.2)),  # Xs floored at 2.2 k_p
        (0.0, 1.0, 40.0, 0.5, (3.3, 60.0, 0.35 * 3.3)),
    ],
)
def test_extents(probe, rho, g, lam_mult, detour, expected):
    got = probe.column_extents(rho, 1.0, 3 + 0j, g, lam_mult, detour)
    np.testing.assert_allclose(got, expected, rtol=1e-15)


INF, NAN = float("inf"), float("nan")


@pytest.mark.parametrize(
    "rho, g, xe, expected",
    [(1.0, 0.1, 0.0, [0.0]), (1.0, 0.1, -3.0, [0.0]), (INF, 0.1, 5.0, [0.0]), (1.0, 0.1, NAN, [0.0, NAN])],
)
def test_tail_guard_for_a_step_that_cannot_grow(probe, rho, g, xe, expected):
    np.testing.assert_array_equal(probe.tail_breakpoints(rho, g, xe), expected)


@pytest.mark.parametrize(
    "points, rho, expected",
    [
        ([0.0, 1.0, 2.5], INF, [0.0, 1.0, 2.5]),  # period 0: nothing to split by
        ([0.0, NAN, NAN], 1.0, [0.0, NAN, NAN]),
        ([0.0, 0.5, INF], 1.0, [0.0, 0.5, INF]),
        ([0.0, 3.0], NAN, [0.0, 3.0]),  # no period; the geometric rule alone applies from 0
        ([2.0, 1.0], 0.5, [2.0, 1.0]),  # backwards: one interval of negative length
    ],
)
def test_split_guard_for_walks_that_cannot_arrive(probe, points, rho, expected):
    np.testing.assert_array_equal(probe.split_by_period(points, rho), expected)


def test_rule_size_respects_its_byte_limit(probe):
    full = probe.column_rule_size(1.0, 1.0, 3 - 0.5j, 0.1, 40.0, 3, 16, 1e12)
    assert not probe.column_rule_size(1.0, 1.0, 3 - 0.5j, 0.1, 40.0, 3, 16, full["bytes"] - 1)["fits"]
    assert probe.column_rule_size(1.0, 1.0, 3 - 0.5j, 0.1, 40.0, 3, 16, full["bytes"])["nodes"] == full["nodes"]
    huge = probe.column_rule_size(1e300, 1.0, 3 - 0.5j, 0.1, 40.0, 0, 16, 1e9)  # 1e300 periods
    assert not huge["fits"]


# --- the rule integrates what it should ------------------------------------------------

SOMMERFELD_CASES = [
    # k, rho, d
    (1.0, 0.0, 0.5),
    (1.0, 0.5, 0.3),
    (1.0, 3.0, 0.02),
    (2.5, 10.0, 0.5),
    (3 - 0.5j, 1.0, 0.2),
    (3 - 0.5j, 0.05, 1.0),
]


@pytest.mark.parametrize("k, rho, d", SOMMERFELD_CASES)
def test_weights_integrate_the_sommerfeld_integrand(probe, k, rho, d):
    # int_0^inf lam/gamma e^{-gamma d} J0(lam rho) dlam = e^{-ikR}/R
    nodes, weights = probe.column_rule(rho, abs(k), complex(k), d, 40.0, 4, 0.5, GX, GW)
    g = gamma(nodes, k)
    got = np.sum(weights * nodes / g * np.exp(-g * d))
    r = np.hypot(rho, d)
    exact = np.exp(-1j * k * r) / r
    assert abs(got - exact) <= 1e-11 * abs(exact)


# --- members ------------------------------------------------------------------------------

HOMOGENEOUS = [
    # k, rho, z, zp
    (1.0, 0.5, [0.1, 0.4, 1.0], [-0.2, 0.0, -2.0]),
    (1.0, 3.0, [0.02, 0.0], [-0.01, -0.5]),
    (2.5, 0.0, [0.3, 0.0], [-0.1, -0.05]),
    (0.7, 10.0, [0.5, 0.0, 3.0], [0.0, -1e-3, -3.0]),
    (1.0, 0.01, [0.0], [-0.05]),
]


@pytest.mark.parametrize("k, rho, z, zp", HOMOGENEOUS)
def test_homogeneous_medium_closed_form(build, k, rho, z, zp):
    out = one_column(build, rho, z, zp, k_p=k, k_m=complex(k), p=4)
    r = np.hypot(rho, np.subtract(z, zp))
    exact = np.exp(-1j * k * r) / r
    # Zero up to rounding: the two media's terms cancel exactly unless the
    # compiler contracts one side into an FMA and not the other.
    assert np.all(np.abs(out[:, [2, 3, 5]]) <= 1e-13 * np.abs(exact)[:, None])
    assert np.all(np.abs(out[:, 0] - exact) <= 1e-11 * np.abs(exact))
    assert np.all(np.abs(out[:, 1] - exact / k**2) <= 1e-11 * np.abs(exact) / k**2)


def reference_rows():
    try:
        rows = json.loads(DATA.read_text())["rows"]
    except (OSError, ValueError, KeyError):
        return [pytest.param(None, marks=pytest.mark.skip(reason="no mpmath reference table yet"))]
    return [pytest.param(r, id=f"km{r['k_m']}-rho{r['rho']}-z{r['z']}-zp{r['zp']}") for r in rows]


@pytest.mark.parametrize("row", reference_rows())
def test_two_media_against_mpmath_quadrature(build, row):
    expected = np.array([complex(float(re), float(im)) for re, im in row["values"]])
    got = one_column(build, row["rho"], row["z"], row["zp"], k_p=row["k_p"], k_m=complex(row["k_m"]), p=4)[0]
    assert np.max(np.abs(got - expected)) <= 1e-11 * np.max(np.abs(expected))


def test_factors_in_lanes_agree_with_the_kernel_formulas(probe):
    # Nodes of a real rule plus nodes the lanes cannot take (zero, the branch
    # points themselves, extreme magnitudes, non-finite): the lanes' values to
    # rounding, and the scalar path's special values where they are redone.
    nodes, weights = probe.column_rule(2.0, K_P, K_M, 0.05, 10.0, 1, 0.5, GX, GW)
    odd = np.array([0.0, K_P, K_M, 1e200, 1e-200 + 1e-200j, 1e160 - 1e160j, complex(np.nan, 0.0),
                    complex(np.inf, 0.0), complex(3.0, np.inf)])
    nodes = np.concatenate([nodes[:50], odd, nodes[50:130]])
    weights = np.concatenate([weights[:50], np.full(len(odd), 0.3 - 0.1j), weights[50:130]])
    gp, gm, f = probe.column_factors_on(nodes, weights, K_P, K_M)
    with np.errstate(all="ignore"):
        want_gp, want_gm = gamma(nodes, K_P), gamma(nodes, K_M)
        a = 2 * nodes / (want_gp + want_gm)
        b = 2 * nodes / (K_M**2 * want_gp + K_P**2 * want_gm)
        d = want_gp - want_gm
        want = weights * np.array([a, b, b * d, -(b * d) * want_gp, b * (-(want_gm * want_gp)), b * d * want_gm])
    finite = np.all(np.isfinite(want), axis=0)
    assert finite.sum() >= 130
    scale = np.max(np.abs(want[:, finite]), axis=0)
    assert np.all(np.abs(f[:, finite] - want[:, finite]) <= 1e-13 * scale)
    np.testing.assert_allclose(gp[finite], want_gp[finite], rtol=1e-14, atol=0)
    np.testing.assert_allclose(gm[finite], want_gm[finite], rtol=1e-14, atol=0)
    assert np.all(np.isnan(f[:, np.isnan(nodes)]))


def model_member_sums(nodes, weights, k_p, k_m, z, zp):
    """The member sums written out in NumPy, without blocks or grouping."""
    gp, gm = gamma(nodes, k_p), gamma(nodes, k_m)
    a = 2 * nodes / (gp + gm)
    b = 2 * nodes / (k_m**2 * gp + k_p**2 * gm)
    d = gp - gm
    k = np.array([a, b, b * d, -(b * d) * gp, -b * gm * gp, b * d * gm])
    e = np.exp(gm * zp - gp * z)
    return (k * weights * e).sum(axis=1)


@pytest.mark.parametrize(
    "rho, g, z, zp",
    [
        (0.8, 0.0, [0.0], [0.0]),  # every E is 1: no block is skipped
        (0.8, 0.05, [0.05, 0.3, 2.0], [0.0, -0.4, -3.0]),  # larger gaps skip whole tail blocks
        (0.0, 0.1, [0.1, 0.0], [0.0, -7.0]),
    ],
)
def test_member_sums_match_a_direct_sum(probe, rho, g, z, zp):
    k_m = 3 - 0.5j
    nodes, weights = probe.column_rule(rho, K_P, k_m, g, 40.0, 2, 0.5, GX, GW)
    got = probe.evaluate_member(rho, K_P, k_m, g, 40.0, 2, 0.5, GX, GW, z, zp)
    for row, zz, zzp in zip(got, z, zp):
        want = model_member_sums(nodes, weights, K_P, k_m, zz, zzp)
        assert np.max(np.abs(row - want)) <= 1e-12 * np.max(np.abs(want))


def member_on(probe, gm_re, factor_re, factor_im=None, z=0.0, zp=-1.0, gm_im=None, gp_im=None, shared=False):
    """Rows of members (z, zp) on a hand-made set: gamma_p = i gp_im, gamma_m = gm_re + i gm_im."""
    n = len(gm_re)
    zeros = np.zeros(n)
    factor_im = np.zeros(6 * n) if factor_im is None else factor_im
    rows = probe.evaluate_member_on(zeros, zeros if gp_im is None else np.asarray(gp_im, float),
                                    np.asarray(gm_re, float), zeros if gm_im is None else np.asarray(gm_im, float),
                                    np.asarray(factor_re, float), np.asarray(factor_im, float),
                                    np.atleast_1d(np.asarray(z, float)), np.atleast_1d(np.asarray(zp, float)), shared)
    return rows[0] if np.ndim(z) == 0 else rows


@pytest.mark.parametrize(
    "top, skipped",
    [(-746.0, False), (np.nextafter(-746.0, -np.inf), True), (-700.0, False), (-1e300, True)],
)
def test_block_skip_threshold(probe, top, skipped):
    # zp = -1, z = 0: x_i = -gm_re[i]. NaN factors show whether a block was evaluated.
    n = 70  # a full block of 64 and a short block of 6
    gm = np.full(n, 800.0)
    gm[64 + 3] = -top  # the short block's largest exponent
    out = member_on(probe, gm, np.full(6 * n, np.nan))
    assert np.all(np.isnan(out)) != skipped


@pytest.mark.parametrize("exponent, skipped", [(-746.0, False), (np.nextafter(-746.0, -np.inf), True)])
def test_block_of_equal_exponents_at_the_bound(probe, exponent, skipped):
    out = member_on(probe, np.full(64, -exponent), np.full(6 * 64, np.nan))
    assert np.all(np.isnan(out)) != skipped


@pytest.mark.parametrize("nan_at", [0, 29, 63])
@pytest.mark.parametrize("others", [-10.0, -800.0])  # the rest of the block live, or below the bound
def test_nan_exponent_flows_into_the_sums(probe, nan_at, others):
    # Finite factors: the block must be added, and a NaN term makes every sum NaN.
    gm = np.full(64, -others)
    gm[nan_at] = np.nan
    out = member_on(probe, gm, np.ones(6 * 64))
    assert np.all(np.isnan(out.real)) and np.all(np.isnan(out.imag))


@pytest.mark.parametrize("k_p, k_m", [(1.0, complex(np.nan, 0.0)), (1.0, complex(np.inf, -1.0)), (np.nan, 3 - 0.5j)])
def test_non_finite_wavenumbers_give_nan_rows(probe, k_p, k_m):
    with np.errstate(invalid="ignore"):
        rows = probe.evaluate_member(0.8, k_p, k_m, 0.05, 40.0, 1, 0.5, GX, GW, np.array([0.05, 1.0]),
                                     np.array([0.0, -2.0]))
    assert np.all(np.isnan(rows))


def test_members_sharing_passes_give_their_rows_alone(probe):
    # Gaps from 0 to 8: far members skip tail blocks the near ones add, so
    # groups mix members that add a block with members that skip it.
    z = np.array([0.0, 0.3, 2.0, 0.01, 5.0, 0.7, 0.0, 1.5, 3.0])
    zp = np.array([-0.05, 0.0, -3.0, -0.04, -3.0, -0.2, -8.0, -0.1, 0.0])
    for rho in (0.0, 0.8, 12.0):
        together = probe.evaluate_member(rho, K_P, K_M, 0.05, 40.0, 2, 0.5, GX, GW, z, zp, shared=True)
        alone = probe.evaluate_member(rho, K_P, K_M, 0.05, 40.0, 2, 0.5, GX, GW, z, zp)
        np.testing.assert_array_equal(together, alone)
        assert np.all(np.isfinite(together))


def test_members_sharing_passes_keep_their_own_paths(probe):
    # One hand-made set of 3 blocks; member by member: dead everywhere, a NaN
    # exponent, phases beyond the fast range (libm), plain.
    n = 150
    rng = np.random.default_rng(4)
    gm = rng.uniform(1.0, 5.0, n)
    gm_im = rng.uniform(-3.0, 3.0, n)
    gp_im = rng.uniform(-2.0, 2.0, n)
    gp_im[70] = 1e9
    fr, fi = rng.normal(size=6 * n), rng.normal(size=6 * n)
    z = np.array([0.0, 0.0, 1e-2, 0.3, 0.0, 0.1])
    zp = np.array([-1e3, np.nan, -0.5, -0.2, -200.0, 0.0])
    with np.errstate(invalid="ignore"):
        together = member_on(probe, gm, fr, fi, z, zp, gm_im=gm_im, gp_im=gp_im, shared=True)
        alone = member_on(probe, gm, fr, fi, z, zp, gm_im=gm_im, gp_im=gp_im, shared=False)
    np.testing.assert_array_equal(together, alone)
    assert np.all(together[0] == 0) and np.all(np.isnan(together[1]))
    assert np.all(np.isfinite(together[2:]))


@pytest.mark.parametrize("n", [0, 1, 3, 64, 67, 200])
def test_partial_sums_in_their_exact_order(probe, n):
    # z = zp = 0 makes every E exactly 1, so the sums are the factors, added
    # into P_(j mod 4) per block of 64 and grouped (P2 + P3) + (P0 + P1).
    rng = np.random.default_rng(n)
    fr = rng.choice([1e16, -1e16, 1.0, 3.0, -2.0, 0.5], size=6 * n)
    fi = rng.choice([1e17, 1.0, -1e17, 7.0], size=6 * n)
    out = member_on(probe, np.ones(n), fr, fi, z=0.0, zp=0.0)

    def expected(f):
        total = 0.0
        for base in range(0, n, 64):
            p = [0.0] * 4
            for j, v in enumerate(f[base:min(base + 64, n)]):
                p[j % 4] += float(v)
            total += (p[2] + p[3]) + (p[0] + p[1])
        return total

    want = [complex(expected(fr[c * n:(c + 1) * n]), expected(fi[c * n:(c + 1) * n])) for c in range(6)]
    np.testing.assert_array_equal(out, want)


def os_total_memory():
    for line in pathlib.Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal:"):
            return int(line.split()[1]) * 1024
    return float("inf")


def test_available_memory_is_a_plausible_figure(probe):
    assert 0 < probe.available_memory_bytes() <= os_total_memory()


def test_member_depends_on_its_column_only_through_the_smallest_gap(build):
    z, zp = [0.3, 0.05, 1.0], [-0.1, 0.0, -0.2]
    together = one_column(build, 2.0, z, zp)
    alone = np.vstack([one_column(build, 2.0, [z[i], 0.05], [zp[i], 0.0])[0] for i in (0, 2)])
    np.testing.assert_array_equal(together[[0, 2]], alone)


# --- scheduling: partition, threads, both phases ------------------------------------------

@pytest.mark.parametrize(
    "sizes, threads, units, bigs",
    [
        ([25, 26, 49], 4, [0], [1, 2]),  # n = 100, U = 25
        ([25, 0, 26, 24, 25], 4, [0, 3, 4], [2]),
        ([10, 0, 90], 1, [0, 2], []),  # one thread: every non-empty column is a unit
        ([3, 3, 3], 2, [0, 1, 2], []),  # U = 5
        ([], 4, [], []),
        ([0, 0], 3, [], []),
        ([1, 7], 2, [0], [1]),  # U = 4
    ],
)
def test_partition(probe, sizes, threads, units, bigs):
    assert probe.column_partition(sizes, threads) == (units, bigs)


@pytest.mark.parametrize("request_, expected", [(1, 1), (0, "max"), (-3, "max"), (1000, "max"), (2**31 - 1, "max")])
def test_thread_count_is_bounded_by_the_runtime(probe, request_, expected):
    top = probe.column_threads(0)
    assert top >= 1
    assert probe.column_threads(request_) == (top if expected == "max" else expected)


def mixed_fill(n_big=51):
    """A big column (more than ceil(n/2) members), units, an empty column and rho = 0."""
    rng = np.random.default_rng(7)
    sizes = [n_big, 20, 0, 17, 12]
    rho = [0.7, 0.0, -1.0, 3.0, 12.0]
    n = sum(sizes)
    z, zp = rng.uniform(0, 0.5, n), -rng.uniform(0, 0.5, n)
    return dict(rho=rho, offsets=np.concatenate([[0], np.cumsum(sizes)]), z=z, zp=zp)


def test_rows_are_identical_for_every_thread_count_and_run(build):
    fill = mixed_fill()
    runs = [columns(build, n_threads=t, **fill) for t in (1, 2, 3, 0, -1, 1000, 2, 1)]
    for out in runs[1:]:
        np.testing.assert_array_equal(out, runs[0])
    assert np.all(np.isfinite(runs[0]))


def test_big_and_unit_columns_give_the_same_rows_as_single_columns(build):
    fill = mixed_fill()
    together = columns(build, n_threads=2, **fill)
    off = fill["offsets"]
    for c, rho in enumerate(fill["rho"]):
        if off[c + 1] > off[c]:
            alone = one_column(build, rho, fill["z"][off[c]:off[c + 1]], fill["zp"][off[c]:off[c + 1]], n_threads=1)
            np.testing.assert_array_equal(together[off[c]:off[c + 1]], alone)


def test_interpreter_lock_is_released_during_both_phases(build):
    rng = np.random.default_rng(2)
    sizes = [120, 20, 20]  # one big column (phase 2) and two units (phase 1)
    n = sum(sizes)
    kw = dict(rho=[20.0, 5.0, 9.0], offsets=np.concatenate([[0], np.cumsum(sizes)]), z=rng.uniform(0, 1e-3, n),
              zp=-rng.uniform(0, 1e-3, n), p=3, n_threads=2)
    worker = threading.Thread(target=columns, args=(build,), kwargs=kw)
    ticks = 0
    worker.start()
    while worker.is_alive():
        ticks += 1
    worker.join()
    assert ticks > 10000


# --- memory and inputs that must neither hang nor kill the interpreter ------------------

def resident_bytes():
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    return 0


@pytest.mark.parametrize("n_threads", [1, 2])
def test_rule_too_large_for_memory_raises_memory_error(build, n_threads):
    # p = 20 and a long column: ~5e8 nodes, ~80 GB. n_threads = 1 builds it in a
    # worker (phase 1), 2 on the calling thread (a big column, phase 2).
    before = resident_bytes()
    z, zp = np.full(40, 0.01), np.full(40, -0.01)
    with pytest.raises(MemoryError):
        one_column(build, 1.0, z, zp, p=20, n_threads=n_threads)
    with pytest.raises(MemoryError):
        columns(build, p=20, n_threads=n_threads)
    assert resident_bytes() - before < 64 * 2**20
    assert np.all(np.isfinite(one_column(build, 1.0, z, zp, p=1)))


HANG_SCRIPT = """
import sys, numpy as np, importlib
m = importlib.import_module("halfspace_kernels._halfspace_kernels_" + sys.argv[1])
gx, gw = np.polynomial.legendre.leggauss(16)
kw = dict(k_p=1.0, k_m=3 - 0.5j, rho=[1.0, 0.0], offsets=[0, 2, 3], z=[0.1, 0.0, 0.2], zp=[-0.1, 0.0, -0.1],
          lam_mult=40.0, p=2, detour=0.5, n_threads=0, gx=gx, gw=gw)
kw.update(eval(sys.argv[2]))
try:
    out = m.near_interface_six_columns(**kw)
    print("returned" if np.isfinite(out).all() else "non-finite", out.shape)
except (MemoryError, RuntimeError, ValueError) as err:
    print(type(err).__name__, err)
"""


@pytest.mark.parametrize(
    "override, outcome",
    [
        ("dict(lam_mult=1e-300)", "returned"),  # first tail step 1e-300
        ("dict(rho=[float('inf'), 0.0])", "RuntimeError"),  # period 0; J0 of infinity is NaN
        ("dict(rho=[1e300, 0.0])", "MemoryError"),  # 1e300 periods on the real axis
        ("dict(k_p=1e300)", "MemoryError"),
        ("dict(k_p=1e-300, k_m=1e-300)", "RuntimeError"),  # the squares underflow: 0 / 0
        ("dict(lam_mult=1e300)", "MemoryError"),
        # refused before anything is built: NaN or infinite extents
        ("dict(lam_mult=0.0)", "ValueError"),
        ("dict(lam_mult=float('nan'))", "ValueError"),
        ("dict(k_p=float('inf'))", "ValueError"),
        ("dict(k_m=complex(float('nan'), 0))", "ValueError"),
    ],
)
@pytest.mark.parametrize("name", runnable_build_names()[:1])
def test_absurd_inputs_neither_hang_nor_crash(name, override, outcome):
    done = subprocess.run([sys.executable, "-c", HANG_SCRIPT, name, override], capture_output=True, text=True,
                          timeout=120, cwd=ROOT, check=True)
    assert done.stdout.split()[0] == outcome


# --- agreement between entry points and builds ---------------------------------------------

def triples(n=24, seed=5):
    rng = np.random.default_rng(seed)
    rho = np.repeat([0.0, 0.3, 2.0, 9.0], n // 4)
    return rho, rng.uniform(0, 0.6, n), -rng.uniform(0, 0.6, n)


def grouped(module, rho, z, zp, **override):
    values, starts = np.unique(rho, return_index=True)
    offsets = np.concatenate([starts, [len(rho)]])
    return columns(module, rho=values, offsets=offsets, z=z, zp=zp, **override)


def test_columns_agree_with_the_batch_entry(build):
    if not hasattr(build, "near_interface_six_batch"):
        pytest.skip("batch entry not in this build")
    rho, z, zp = triples()
    col = grouped(build, rho, z, zp, p=4)
    batch = build.near_interface_six_batch(K_P, K_M, rho, z, zp, 1e-10, 40.0, 40, 0.5, GX, GW)
    err = np.max(np.abs(col - batch), axis=1) / np.max(np.abs(batch), axis=1)
    assert np.all(err <= 1e-9)


@pytest.mark.skipif("avx2" not in runnable_build_names(), reason="processor cannot run the AVX2 build")
def test_sse2_and_avx2_agree_to_rounding():
    rho, z, zp = triples()
    a = grouped(import_build("sse2"), rho, z, zp, p=3)
    b = grouped(import_build("avx2"), rho, z, zp, p=3)
    assert np.all(np.max(np.abs(a - b), axis=1) <= 1e-12 * np.max(np.abs(a), axis=1))


# --- the API's default resolution ------------------------------------------------------------

DEFAULT_POINTS = [
    # k, rho, z, zp: across rho 1e-3 .. 2000, small gaps, and the large-rho band where
    # the lifted detour's closeness to the branch point at k limits the rule
    (1.0, 1e-3, 1e-3, -1e-3),
    (1.0, 0.4, 0.0, -0.02),
    (1.0, 7.0, 0.05, -0.1),
    (1.0, 63.0, 1e-3, -1e-3),
    (2 * np.pi, 22.2, 0.05, -0.1),
    (2 * np.pi, 2000.0, 0.0, -1e-3),
]
COLUMN_DATA = pathlib.Path(__file__).parent / "data" / "column_reference.json"


def default_columns(module, k_p, k_m, rho, z, zp):
    from halfspace_kernels import api

    gx, gw = api.gauss_legendre()
    return module.near_interface_six_columns(k_p, k_m, np.array([rho], float), np.array([0, 1]), np.array([z], float),
                                             np.array([zp], float), api.DEFAULT_LAM_MULT, api.DEFAULT_P,
                                             api.DEFAULT_DETOUR, 1, gx, gw)[0]


@pytest.mark.parametrize("k, rho, z, zp", DEFAULT_POINTS)
def test_default_resolution_one_medium_within_1e_9(build, k, rho, z, zp):
    got = default_columns(build, k, complex(k), rho, z, zp)[[0, 1, 2, 3, 5]]
    r = np.hypot(rho, z - zp)
    i0 = np.exp(-1j * k * r) / r
    want = np.array([i0, i0 / k**2, 0, 0, 0])
    assert np.max(np.abs(got - want)) <= 1e-9 * np.max(np.abs(want))


def default_reference_rows():
    rows = json.loads(COLUMN_DATA.read_text())["rows"]
    return [pytest.param(r, id=f"km{r['k_m']}-rho{r['rho']}-z{r['z']}-zp{r['zp']}") for r in rows]


@pytest.mark.parametrize("row", default_reference_rows())
def test_default_resolution_two_media_within_1e_9(build, row):
    want = np.array([complex(float(re), float(im)) for re, im in row["values"]])
    got = default_columns(build, row["k_p"], complex(row["k_m"]), row["rho"], row["z"], row["zp"])
    assert np.max(np.abs(got - want)) <= 1e-9 * np.max(np.abs(want))
