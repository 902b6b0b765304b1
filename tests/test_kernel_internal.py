"""Spectral kernel: the branch of the vertical wavenumber and the six factors."""

import mpmath as mp
import numpy as np
import pytest

K_M = 3.0 - 0.7j  # lossy soil


def mp_factors(lam, k_p, k_m, z, zp, gamma):
    """The six factors at 40 digits, from a given branch of the two roots."""
    with mp.workdps(40):
        lam, k_p, k_m = mp.mpc(lam), mp.mpf(k_p), mp.mpc(k_m)
        gp, gm = gamma(lam, k_p), gamma(lam, k_m)
        n = 2 * lam * mp.exp(gm * zp - gp * z)
        t = n / (k_m**2 * gp + k_p**2 * gm)
        d = gp - gm
        return [complex(v) for v in (n / (gp + gm), t, d * t, -gp * d * t, -gp * gm * t, gm * d * t)]


def mp_gamma_continued(lam, k, steps=400):
    """sqrt(lam^2 - k^2) continued from far out on the positive real axis,
    where it is +lam, over the cut running down from k: up, across, then down
    to lam, taking at each step the root nearest the previous one."""
    lam, k = mp.mpc(lam), mp.mpc(k)
    top = max(lam.imag, k.imag) + 1
    corners = [mp.mpc(200, 0), mp.mpc(200, top), mp.mpc(lam.real, top), lam]
    g = mp.sqrt(corners[0] ** 2 - k * k)
    for a, b in zip(corners, corners[1:]):
        for j in range(1, steps + 1):
            x = a + (b - a) * j / steps
            root = mp.sqrt(x * x - k * k)
            g = root if abs(root - g) < abs(root + g) else -root
    return g


def test_vertical_wavenumber_on_the_real_axis(probe):
    t = np.array([0.0, 0.3, 0.999, 1.0, 1.001, 2.0, 50.0])
    g = probe.vertical_wavenumber(t.astype(complex), 1.0)
    below = t < 1
    np.testing.assert_allclose(g[below], 1j * np.sqrt((1 - t[below]) * (1 + t[below])), rtol=5e-16, atol=0)
    np.testing.assert_allclose(g[~below], np.sqrt((t[~below] - 1) * (t[~below] + 1)), rtol=5e-16, atol=0)
    assert g[3] == 0


def test_just_below_the_axis_the_product_of_roots_differs_from_one_root(probe):
    lam = np.array([0.5 - 0.01j])
    g = probe.vertical_wavenumber(lam, 1.0)[0]
    single = np.sqrt(lam[0] ** 2 - 1)
    assert abs(g - 1j * np.sqrt(0.75)) < 0.02
    assert abs(single + 1j * np.sqrt(0.75)) < 0.02  # the opposite sign


@pytest.mark.parametrize(
    "path",
    [
        # lifted half-sine detour over [0, 1.1*max|k|], the tail rays, a ray into the lower half-plane
        lambda s: s * 3.4 + 1j * 0.5 * np.sin(np.pi * s),
        lambda s: 12.0 + 40 * s * np.exp(0.25j * np.pi),
        lambda s: 12.0 + 40 * s * np.exp(-0.25j * np.pi),
    ],
    ids=["detour", "tail-up", "tail-down"],
)
@pytest.mark.parametrize("k", [1.0, K_M], ids=["k_p", "k_m"])
def test_branch_is_continuous_along_the_integration_paths(probe, path, k):
    lam = path(np.linspace(0, 1, 20001))
    g = probe.vertical_wavenumber(lam, k)
    np.testing.assert_allclose(g * g, lam * lam - k * k, rtol=1e-12, atol=1e-12)
    jumps = np.abs(np.diff(g))
    assert jumps.max() < 0.05  # a sign flip would jump by 2|g|


@pytest.mark.parametrize(
    "lam, z, zp",
    [
        (0.4 + 0.2j, 0.3, -0.2),
        (1.0 + 0.0j, 0.01, -0.5),
        (2.9 + 0.3j, 1.0, 0.0),
        (5.0 + 0.0j, 0.0, -0.001),
        (8.0 + 8.0j, 0.2, -0.1),
        (8.0 - 8.0j, 0.2, -0.1),
        (0.7 - 1e-9j, 0.0, 0.0),
    ],
)
def test_factors_against_mpmath(probe, lam, z, zp):
    ref = mp_factors(lam, 1.0, K_M, z, zp, mp_gamma_continued)
    scale = max(abs(v) for v in ref)
    for form in (probe.six_kernel, probe.six_kernel_block):
        got = form(np.array([lam]), 1.0, K_M, z, zp)[0]
        assert np.max(np.abs(got - ref)) <= 1e-14 * scale


def test_factors_vanish_at_lambda_zero(probe):
    f = probe.six_kernel(np.array([0j]), 1.0, K_M, 0.3, -0.2)[0]
    assert np.all(f == 0)


def test_interface_heights_give_unit_exponential(probe):
    lam = np.array([0.3 + 0.1j, 4.0 + 0j, 20.0 - 3j])
    f = probe.six_kernel(lam, 1.0, K_M, 0.0, 0.0)
    g = probe.six_kernel(lam, 1.0, K_M, 0.0, -0.0)
    gp = probe.vertical_wavenumber(lam, 1.0)
    gm = probe.vertical_wavenumber(lam, K_M)
    np.testing.assert_allclose(f[:, 0], 2 * lam / (gp + gm), rtol=1e-15)
    np.testing.assert_array_equal(f, g)


def test_one_medium_has_three_exact_zeros(probe):
    lam = np.array([0.5 + 0.2j, 1.7 + 0j, 30 + 30j])
    k = 1.3
    f = probe.six_kernel(lam, k, complex(k), 0.4, -0.3)
    assert np.all(f[:, [2, 3, 5]] == 0)
    gp = probe.vertical_wavenumber(lam, k)
    np.testing.assert_allclose(f[:, 0], lam * np.exp(-gp * 0.7) / gp, rtol=1e-14)
    np.testing.assert_allclose(f[:, 1], f[:, 0] / k**2, rtol=1e-14)


def test_branch_point_of_the_upper_medium(probe):
    f = probe.six_kernel(np.array([1.0 + 0j]), 1.0, K_M, 0.2, -0.1)[0]
    assert f[3] == 0 and f[4] == 0
    assert np.all(np.isfinite(f)) and np.all(f[[0, 1, 2, 5]] != 0)


def test_principal_sqrt_keeps_the_library_branch_and_signed_zeros(probe):
    parts = [0.0, -0.0, 1e-320, -1e-200, 1e-151, 3e-150, -0.5, 2.0, -7.3e3, 1e149, -2e150, 1e300,
             np.inf, -np.inf, np.nan]
    z = np.array([complex(a, b) for a in parts for b in parts])
    got, want = probe.principal_sqrt(z), np.sqrt(z)
    for part in (np.real, np.imag):
        g, w = part(got), part(want)
        assert np.array_equal(np.isnan(g), np.isnan(w))
        finite = ~np.isnan(w)
        assert np.array_equal(np.signbit(g[finite]), np.signbit(w[finite]))
        np.testing.assert_allclose(g[finite], w[finite], rtol=4e-16, atol=0)


def _kernel_table():
    rng = np.random.default_rng(11)
    moderate = rng.uniform(0, 40, 300) + 1j * rng.uniform(-3, 3, 300)
    special = [0j, -0.0 + 0j, 1.0 + 0j, 3.0 - 0.5j, -3.0 + 0.5j, 1e-200 + 0j, 1e-160 + 1e-160j, 1e155 + 0j,
               1e200 + 1e200j, complex(np.inf, 0), complex(0, np.inf), complex(np.nan, 0), complex(1, np.nan),
               7e5 + 2e5j, 1e12 + 1j]
    # Where lambda^2 - k^2 crosses its negative real axis the block form's one
    # principal root changes sign and the product of two roots does not: on
    # and either side of that curve for both wavenumbers (for k_m = 3 - 0.7j:
    # Im lambda = -2.1 / Re lambda; for k_p = 1: the segment (0, 1)).
    a = np.array([0.5, 1.0, 2.0, 2.8, 2.9])
    side = np.array([-1e-8, -1e-15, 0.0, 1e-15, 1e-8])
    crossing_m = (a[:, None] - 2.1j / a[:, None] * (1 + side)).ravel()
    crossing_p = (np.array([0.1, 0.5, 0.99])[:, None] + 1j * np.array([-1e-9, -1e-300, 0.0, 1e-300, 1e-9])).ravel()
    # 362 nodes: eleven blocks and a short one
    return np.concatenate([moderate, special, crossing_m, crossing_p, moderate[:7]])


@pytest.mark.parametrize("k_m, z, zp", [(K_M, 0.3, -0.2), (K_M, 0.0, 0.0), (1.0 + 0j, 0.5, -0.5),
                                        (3.0 - 0.5j, 1e-3, -2e3), (-3.0 + 0.7j, 0.3, -0.2)])
def test_block_kernel_equals_the_one_node_kernel(probe, k_m, z, zp):
    # The two forms take their roots differently, so their exponents
    # gamma_m zp - gamma_p z differ by rounding of the size of its two terms,
    # and E = e^x carries that difference as a relative one.
    lam = _kernel_table()
    one = probe.six_kernel(lam, 1.0, k_m, z, zp)
    block = probe.six_kernel_block(lam, 1.0, k_m, z, zp)
    for part in (np.real, np.imag):
        a, b = part(block), part(one)
        assert np.array_equal(np.isnan(a), np.isnan(b)) and np.array_equal(np.isinf(a), np.isinf(b))
    finite = np.isfinite(one)
    scale = np.max(np.where(finite, np.abs(one), 0), axis=1, keepdims=True)
    with np.errstate(invalid="ignore"):
        terms = np.abs(probe.vertical_wavenumber(lam, k_m) * zp) + np.abs(probe.vertical_wavenumber(lam, 1.0) * z)
        bound = (4e-15 + 4 * np.finfo(float).eps * np.where(np.isfinite(terms), terms, 0))[:, None] * scale
        err = np.where(finite, np.abs(block - one), 0)
    assert np.all(err <= bound)
