"""Inside the column entry: the member sums over a built rule, through the
test-only probe. The factors in vector lanes against the kernel's formulas, the
sums against a direct sum, the skip of blocks whose exponentials underflow, NaN
that must flow into the sums, members sharing passes over the nodes, and the
exact order of the partial sums."""

import numpy as np
import pytest

from conftest import GW, GX, K_M, K_P, gamma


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


@pytest.mark.parametrize("n", [1, 37, 63])
def test_phases_within_a_quarter_turn_skip_the_reduction_to_the_same_bits(probe_build, n):
    # z = 0, zp = -1: the exponents are -gm_re and the phases -gm_im. A block
    # whose phases all lie within a quarter turn takes the sine-cosine without
    # its reduction; one wider phase (its factor 0, so it adds nothing) sends
    # the whole block through the reduction. The rows must not tell them apart.
    rng = np.random.default_rng(n)
    gm = rng.uniform(0.0, 30.0, n)
    gm_im = np.concatenate([[0.78, -0.78, 0.0, -0.0, 1e-300], rng.uniform(-0.78, 0.78, n)])[:n]
    fr, fi = rng.normal(size=(6, n)), rng.normal(size=(6, n))
    narrow = member_on(probe_build, gm, fr.ravel(), fi.ravel(), gm_im=gm_im)
    wide_f = [np.concatenate([f, np.zeros((6, 1))], axis=1).ravel() for f in (fr, fi)]
    wide = member_on(probe_build, np.append(gm, 1.0), *wide_f, gm_im=np.append(gm_im, 2.0))
    np.testing.assert_array_equal(narrow, wide)


@pytest.mark.parametrize("reach", [0.5, 30.0, 200.0])
def test_blocks_settled_by_their_bounds_give_the_node_by_node_bits(probe_build, reach):
    # Most blocks take their path from the bounds of the block's gammas;
    # a member with z < 0 (which only the probe can pass) is never settled so
    # and goes node by node. Flipping the signs of z and Im gamma_p together
    # leaves every exponent and phase as it was, so the rows must agree.
    rng = np.random.default_rng(int(reach))
    n = 150
    gm, gm_im, gp_im = rng.uniform(0.0, reach, n), rng.uniform(-3.0, 3.0, n), rng.uniform(-0.3, 0.3, n)
    fr, fi = rng.normal(size=6 * n), rng.normal(size=6 * n)
    z, zp = np.array([0.5, 2.0, 0.01, 3.0]), np.array([-0.3, -5.0, -0.01, -1.0])
    settled = member_on(probe_build, gm, fr, fi, z, zp, gm_im=gm_im, gp_im=gp_im)
    by_node = member_on(probe_build, gm, fr, fi, -z, zp, gm_im=gm_im, gp_im=-gp_im)
    np.testing.assert_array_equal(settled, by_node)
    assert np.all(np.isfinite(settled))


@pytest.mark.parametrize("part", ["real", "imaginary"])
@pytest.mark.parametrize("n", [0, 1, 3, 64, 67, 200])
def test_partial_sums_in_their_exact_order(probe, n, part):
    # z = zp = 0 makes every E exactly 1, so the sums are the factors, added
    # into P_(j mod 4) per block of 64 and grouped (P2 + P3) + (P0 + P1). With
    # factors of one part only, the Gauss products E F are exact: the real and
    # the imaginary sums each show the order unblurred.
    rng = np.random.default_rng(n)
    f = rng.choice([1e16, -1e16, 1.0, 3.0, -2.0, 0.5, 1e17, -1e17, 7.0], size=6 * n)
    zeros = np.zeros(6 * n)
    fr, fi = (f, zeros) if part == "real" else (zeros, f)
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
