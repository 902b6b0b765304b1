"""Inside the batch entry's plan, through the test-only probe: the vector lanes
against the one-node-at-a-time oracle, and the tail loop that never goes quiet
on both paths."""

import numpy as np
import pytest

from conftest import GW, GX, K_M, K_P, batch_call as call


@pytest.mark.parametrize("one_by_one", [False, True])
@pytest.mark.parametrize("rho, rtol", [(0.0, -1.0), (0.5, 0.0)])
def test_tail_that_never_goes_quiet_raises_on_both_paths(probe, one_by_one, rho, rtol):
    # With rtol <= 0 a panel is quiet only when the total is zero. The bare ray
    # of rho = 0 decays to exact zeros and so never gets there; rays with a
    # Hankel factor instead run into its NaN range (|w| > 2**51), and a NaN
    # total has not gone quiet either.
    with pytest.raises(RuntimeError, match="rotated tail did not go quiet"):
        probe.integrate_point(K_P, K_M, rho, 0.1, -0.1, rtol, 40.0, 1, 0.5, GX, GW, one_by_one)


# --- nodes in vector lanes against the one-node-at-a-time oracle ---------------------------

LANE_CASES = [
    # (k_m, rho, z, zp)
    (1.0 + 0j, 1.3, 0.2, -0.1),      # one medium
    (3.1 - 0.45j, 0.7, 0.05, -0.3),  # two media
    (3.1 - 0.45j, 0.0, 0.2, -0.2),   # rho = 0: one bare ray
    (3.1 - 0.45j, 2.5, 0.0, 0.0),    # on the interface: no decay
    (3.1 - 0.45j, 180.0, 0.3, -0.4), # large rho
    (1.001 - 0.0005j, 3.0, 0.1, -0.1),  # k_m near k_p
    (10.0 - 4.0j, 0.02, 0.01, -0.005),  # small rho and gap
]


@pytest.mark.parametrize("k_m, rho, z, zp", LANE_CASES)
def test_lanes_agree_with_the_one_node_oracle(build, probe, k_m, rho, z, zp):
    oracle = probe.integrate_point(K_P, k_m, rho, z, zp, 1e-10, 10.0, 40, 0.5, GX, GW, True)
    lanes = call(build, [rho], [z], [zp], k_m=k_m, rtol=1e-10, lam_mult=10.0)[0]
    probe_lanes = probe.integrate_point(K_P, k_m, rho, z, zp, 1e-10, 10.0, 40, 0.5, GX, GW)
    assert np.all(np.isfinite(lanes)) and np.all(np.isfinite(oracle))
    scale = np.max(np.abs(oracle))
    assert np.max(np.abs(lanes - oracle)) <= 1e-13 * scale
    assert np.max(np.abs(probe_lanes - oracle)) <= 1e-13 * scale


def test_lanes_handle_rules_longer_than_a_block(build, probe):
    # 45 nodes: one full block of 32 and a padded one of 13.
    gx, gw = np.polynomial.legendre.leggauss(45)
    oracle = probe.integrate_point(K_P, K_M, 0.8, 0.1, -0.2, 1e-10, 10.0, 40, 0.5, gx, gw, True)
    lanes = call(build, [0.8], [0.1], [-0.2], rtol=1e-10, lam_mult=10.0, gx=gx, gw=gw)[0]
    assert np.max(np.abs(lanes - oracle)) <= 1e-13 * np.max(np.abs(oracle))


SLOPE_CASES = LANE_CASES + [
    (3.1 - 0.45j, 300.0, 0.1, -0.1),  # far: the cuts and the pole
    (1.0 + 0j, 600.0, 0.1, -0.1),     # far in one medium: one cut
    (3.1 - 0.45j, 1e-6, 0.2, -0.2),   # rho far below the gap: J1 itself on the tail rays
]


@pytest.mark.parametrize("k_m, rho, z, zp", SLOPE_CASES)
def test_lane_slopes_agree_with_the_one_node_oracle(probe_build, k_m, rho, z, zp):
    # Each set against its own largest component; at rho = 0 the slopes are
    # exactly 0 and the values those of the values alone. On the interface
    # nothing but the cylinder function decays along the tail rays, whose
    # slopes weigh the far ray by lambda: there the two forms of the slopes
    # differ by up to 9e-14 (1.3e-13 under the sanitizers), the values by 7e-15.
    args = (K_P, k_m, rho, z, zp, 1e-10, 10.0, 40, 0.5, GX, GW)
    oracle = probe_build.integrate_point(*args, True, slopes=True)
    lanes = probe_build.integrate_point(*args, slopes=True)
    for want, got, bound in zip(oracle, lanes, (1e-13, 1e-12)):
        assert np.all(np.isfinite(want)) and np.all(np.isfinite(got))
        assert np.max(np.abs(got - want)) <= bound * np.max(np.abs(want))
    if rho == 0.0:
        assert np.all(lanes[1] == 0) and np.all(oracle[1] == 0)
        np.testing.assert_array_equal(lanes[0], probe_build.integrate_point(*args))
