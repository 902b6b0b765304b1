"""Inside the column entry: the fixed rule of one column, through the test-only
probe. Its pieces are held to the properties the rule must have, not to a second
copy of the code: the extents, the cuts of the lifted stretch, the split by the
period of J0, the doubling tail, the rule's size against the nodes it builds,
the layout of the nodes, what the weights integrate, and how a stop flag ends
a build."""

import math

import numpy as np
import pytest

from conftest import GW, GX, K_M, K_P, RULE_CASES, gamma

INF, NAN = float("inf"), float("nan")
# The relative rounding a few thousand rounded steps of a list may gather.
LIST_ROUNDING = 1e-12


def stretch_lists(probe, rho, k_p, k_m, g, lam_mult):
    """The probe's edges of the lifted stretch, the real-axis stretch and one tail ray."""
    xs, xe, _ = probe.column_extents(rho, k_p, k_m, g, lam_mult, 0.5)
    lift = probe.split_by_period(probe.lift_breakpoints(xs, k_p, k_m), rho)
    return (lift, probe.split_by_period(probe.real_axis_breakpoints(xs, xe), rho),
            probe.tail_breakpoints(rho, g, xe))


# --- extents and the cuts of the lifted stretch -------------------------------------------

@pytest.mark.parametrize(
    "rho, k_m, g, lam_mult, detour, expected",
    [
        (1.0, 3 + 0j, 0.0, 40.0, 0.5, (3.3, 120.0, 0.5)),  # no cut-off
        (1.0, 3 + 0j, 1.0, 40.0, 0.0, (3.3, 60.0, 3.3e-6)),  # 60/g < Xe, detour <= 0
        (1.0, 1.5 + 0j, 50.0, 40.0, 4.0, (2.2, 3.3, 0.35 * 2.2)),  # Xs floored at 2.2 k_p
        (1.0, 3 + 0j, 50.0, 40.0, 4.0, (3.3, 4.95, 0.35 * 3.3)),  # and at 1.1 |Re k_m|
        (0.0, 3 + 0j, 1.0, 40.0, 0.5, (3.3, 60.0, 0.35 * 3.3)),
        (1.0, 3 + 0j, 0.0, 0.5, 0.5, (3.3, 3.3, 0.5)),  # Xe never before Xs
    ],
)
def test_extents(probe, rho, k_m, g, lam_mult, detour, expected):
    got = probe.column_extents(rho, 1.0, k_m, g, lam_mult, detour)
    np.testing.assert_allclose(got, expected, rtol=1e-15)


@pytest.mark.parametrize("detour", [0.0, 0.5, 1e3])
@pytest.mark.parametrize("rho, k_p, k_m, g, lam_mult, p", RULE_CASES)
def test_extents_follow_the_scale_and_the_decay(probe, rho, k_p, k_m, g, lam_mult, p, detour):
    xs, xe, h = probe.column_extents(rho, k_p, k_m, g, lam_mult, detour)
    scale = max(abs(k_m), k_p)
    cut = 60 / g if g > 0 else INF  # where e^{-g lam} reaches e^-60
    if cut >= lam_mult * scale:
        assert (xs, xe) == pytest.approx((1.1 * scale, max(lam_mult, 1.1) * scale), rel=1e-15)
    else:  # the real axis ends where the decay does, the lift still clears both branch points
        assert xe >= cut * (1 - 1e-15) and xe >= 1.5 * xs
        assert max(2.2 * k_p, 1.1 * abs(k_m.real)) <= xs <= max(1.1 * scale, 2.2 * k_p)
    assert h == pytest.approx(min(max(detour / max(rho, 1e-12), 1e-6 * xs), 0.35 * xs), rel=1e-15)


@pytest.mark.parametrize("rho", [0.0, 0.7, 30.0])
def test_a_nan_detour_gives_a_nan_lift_not_a_plausible_one(probe, rho):
    # The clamp to 1e-6 Xs, taken last, would turn it into a tiny finite lift.
    xs, xe, h = probe.column_extents(rho, K_P, K_M, 0.3, 40.0, NAN)
    assert np.isfinite([xs, xe]).all() and np.isnan(h)


# Multiples of the branch points k_p and |Re k_m| that become cuts when they
# fall strictly inside (0, Xs).
MULTIPLES = (1.0, 0.85, 1.15, 0.6, 1.4)


@pytest.mark.parametrize(
    "xs, k_p, k_m, multiples",
    [
        (1.1, 1.0, 1 + 0j, [0.6, 0.85, 1.0]),  # 1.15 and 1.4 beyond Xs; k_p = |Re k_m| once
        (3.3, 1.0, -3 + 0.5j, [0.6, 0.85, 1.0, 1.15, 1.4, 1.8, 2.55, 3.0]),  # |Re k_m|, not the modulus
        (3.3, 1.0, 3 - 0.5j, [0.6, 0.85, 1.0, 1.15, 1.4, 1.8, 2.55, 3.0]),
        (2.2, 2.0, 0.3 - 2j, [0.18, 0.255, 0.3, 0.345, 0.42, 1.2, 1.7, 2.0]),  # 2.3 and 2.8 beyond Xs
        (1.0, 0.0, 0j, []),
    ],
)
def test_lift_cuts_lie_inside_and_include_the_branch_points(probe, xs, k_p, k_m, multiples):
    cuts = probe.lift_breakpoints(xs, k_p, k_m)
    assert cuts[0] == 0.0 and cuts[-1] == xs and np.all(np.diff(cuts) > 0)
    inside = cuts[1:-1]
    assert np.all((0 < inside) & (inside < xs))
    for k in (k_p, abs(k_m.real)):
        assert {f * k for f in MULTIPLES if 0 < f * k < xs} <= set(cuts)
    # beyond the branch points' multiples, exactly the sevenths of Xs
    sevenths = np.arange(1, 7) * xs / 7
    near_seventh = np.min(np.abs(inside[:, None] - sevenths), axis=1) <= 1e-15 * xs
    np.testing.assert_allclose(np.sort(inside[near_seventh]), sevenths, rtol=1e-15)
    np.testing.assert_allclose(inside[~near_seventh], multiples, rtol=1e-15)


# --- the split by the period of J0 --------------------------------------------------------

@pytest.mark.parametrize(
    "points, rho",
    [
        ([0.0, 1.0, 3.3], 0.0),  # no period: only the geometric rule away from 0
        ([0.0, 0.6, 0.85, 1.0, 1.32, 2.64, 3.3], 0.7),
        ([0.0, 1.7142857142857142, 2.55, 3.0, 12.0, 50.0], 3.0),
        ([0.0, 3.3], 30.0),
        ([3.3, 132.0], 0.7),  # a real-axis stretch
        ([3.3, 132.0], 150.0),
        ([3.3, 1.65], 2.0),  # backwards: one interval
    ],
)
def test_period_split_keeps_points_and_bounds_intervals(probe, points, rho):
    out = probe.split_by_period(points, rho)
    assert set(points) <= set(out) and out[0] == points[0] and out[-1] == points[-1]
    step = np.diff(out)
    if points[-1] < points[0]:
        np.testing.assert_array_equal(out, points)
        return
    assert np.all(step > 0)
    period = 2 * np.pi / rho if rho > 0 else INF
    longest = np.minimum(period, np.where(out[:-1] > 0, out[:-1], INF))  # away from 0, at most the left end
    rounding = np.spacing(out[1:])  # each cut is one rounded sum: a + step
    assert np.all(step <= longest + rounding)
    # and no cut more than needed: an interval that ends short of an input point is as long as allowed
    cut = ~np.isin(out[1:], points)
    assert np.all(np.abs(step[cut] - longest[cut]) <= rounding[cut])


def test_backward_real_stretch_has_negative_weights(probe):
    t, w = probe.gauss_panels([4.0, 3.0], 2, GX, GW)
    assert np.all(w < 0) and np.isclose(w.sum(), -1.0, rtol=1e-14)
    assert np.all(np.diff(t) < 0)
    t, w = probe.gauss_panels([4.0, 4.0], 0, GX, GW)
    assert np.all(w == 0)


# --- the tail ------------------------------------------------------------------------------

# Along a ray turned by 45 degrees, e^{-(rho + g) lam} falls by e^{-1/4} over the
# first step and to e^{-60} at the end of the list.
FIRST_STEP = math.sqrt(2) / 4
E60_BOUND = 60 * math.sqrt(2)


@pytest.mark.parametrize(
    "rho, g, xe",
    [(1.0, 0.0, 100.0), (0.0, 2.0, 1.0), (0.3, 0.7, 0.3535533905932738), (1.5, 0.5, 100.0),
     (0.01, 0.0, 1.0),  # the first step capped by the end point
     (2000.0, 1e-3, 60.0), (0.0, 1e-3, 0.1)],
)
def test_tail_list_doubles_from_its_first_step_to_the_e60_bound(probe, rho, g, xe):
    tail = probe.tail_breakpoints(rho, g, xe)
    step = np.diff(tail)
    assert tail[0] == 0.0
    assert step[0] == pytest.approx(min(FIRST_STEP / (rho + g), xe), rel=1e-15)
    np.testing.assert_allclose(step[1:], 2 * step[:-1], rtol=LIST_ROUNDING)
    bound = E60_BOUND / (rho + g)
    assert tail[-1] >= bound * (1 - 1e-15) and tail[-2] < bound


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


# --- the rule as built ---------------------------------------------------------------------

@pytest.mark.parametrize("rho, k_p, k_m, g, lam_mult, p", RULE_CASES)
def test_rule_size_is_the_built_node_count(probe, rho, k_p, k_m, g, lam_mult, p):
    size = probe.column_rule_size(rho, k_p, k_m, g, lam_mult, p, 16, 1e12)
    nodes, weights = probe.column_rule(rho, k_p, k_m, g, lam_mult, p, 0.5, GX, GW)
    lift, real, tail = stretch_lists(probe, rho, k_p, k_m, g, lam_mult)
    rays = 1 if rho == 0 else 2
    assert size["fits"] and size["tail_rays"] == rays
    assert (size["lift_intervals"], size["real_intervals"], size["tail_intervals"]) == (
        len(lift) - 1, len(real) - 1, len(tail) - 1)
    assert size["nodes"] == 2**p * 16 * (len(lift) - 1 + len(real) - 1 + rays * (len(tail) - 1))
    assert size["nodes"] == len(nodes) == len(weights)
    assert size["bytes"] >= 160 * size["nodes"]


@pytest.mark.parametrize("rho, k_p, k_m, g, lam_mult, p", RULE_CASES)
def test_stretch_layout(probe, rho, k_p, k_m, g, lam_mult, p):
    xs, xe, h = probe.column_extents(rho, k_p, k_m, g, lam_mult, 0.5)
    lift, real, _ = stretch_lists(probe, rho, k_p, k_m, g, lam_mult)
    nodes, _ = probe.column_rule(rho, k_p, k_m, g, lam_mult, p, 0.5, GX, GW)
    per = 2**p * 16
    n_lift, n_real = per * (len(lift) - 1), per * (len(real) - 1)
    lifted, axis, tail = nodes[:n_lift], nodes[n_lift:n_lift + n_real], nodes[n_lift + n_real:]
    assert np.all((lifted.real > 0) & (lifted.real < xs))
    assert np.all(lifted.imag > 0) and np.all(lifted.imag <= h * (1 + 1e-15))
    assert np.all(axis.imag == 0)
    assert np.all((axis.real - xs) * (axis.real - xe) < 0)  # strictly between the stretch's ends
    assert np.all(np.diff(axis.real) > 0) and (axis.size > 0) == (xe > xs)
    rays = 1 if rho == 0 else 2
    for r, ray in enumerate(np.split(tail, rays)):
        s = ray - xe
        assert np.allclose(s.imag, (1 - 2 * r) * s.real, rtol=1e-14, atol=1e-14 * xe)  # +45 then -45 degrees
        assert np.all(s.real > 0)


# --- the rule integrates what it should ------------------------------------------------

@pytest.mark.parametrize("lam_mult", [0.5, 40.0])  # no real-axis stretch, and a long one
@pytest.mark.parametrize("g", [0.1, 2.0])
def test_zero_distance_rule_integrates_without_a_cylinder_factor(probe, lam_mult, g):
    # At rho = 0 the cylinder factor J0 is 1: the weights alone must integrate
    # any factor that is entire and decays along the tail ray, here
    # int_0^inf lam^n e^{-d lam} dlam = n! / d^(n+1), for the smallest gap g and larger.
    nodes, weights = probe.column_rule(0.0, K_P, K_M, g, lam_mult, 1, 0.5, GX, GW)
    for d in (g, 5 * g):
        for n in range(4):
            got = np.sum(weights * nodes**n * np.exp(-d * nodes))
            exact = math.factorial(n) / d ** (n + 1)
            assert abs(got - exact) <= 2e-15 * exact, (d, n)
    # The real-axis stretch carries the plain Gauss weights of its direction.
    xs, xe, _ = probe.column_extents(0.0, K_P, K_M, g, lam_mult, 0.5)
    real = weights[nodes.imag == 0]
    assert np.all(real.imag == 0) and np.all(np.sign(real.real) == np.sign(xe - xs))
    assert real.real.sum() == pytest.approx(xe - xs, rel=1e-14)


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


# --- a stop flag ends a build ---------------------------------------------------------------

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
