"""The soil-soil and air-air blocks (the reflected six) through the public
functions: one medium, the perfect conductor's limit, the interface conditions
that tie them to the transmitted six, and the 30-digit mpmath rows of
data/block_reference.json for both sets.

The interface conditions (tools/reference/block_identities.py derives them and
checks them at 30 digits): with the source in the soil at zp = d < 0, the
observer at z = 0 and the six at (rho, 0, d), P = e^{-i k_m R}/R,
    P + S_1 = k_p^2 I_1,  P + S_0 = I_0,  S_2 = I_2,  P + S_0 + S_5 = (k_m^2/k_p^2)(I_0 + I_3)
(k^2 Pi_z, k^2 Pi_x, k^2 Pi_z of the HED and div Pi continuous); with the source in
the air at zp = h > 0, z = 0, the six at the swapped points (rho, h, 0) (the field
sent into the soil is the six's by reciprocity), P = e^{-i k_p R}/R,
    P + A_1 = k_m^2 I_1,  P + A_0 = I_0,  A_2 = I_2,  P + A_0 + A_5 = (k_p^2/k_m^2)(I_0 + I_5);
and with both points on the interface the normal derivatives' conditions add up to
S_4 (1/k_m^2 + 1/k_p^2) = -I_2, beside S_4 = A_4 and S_3 = A_3 (equal integrands
there). Each holds for the rho-derivatives too.
"""

import re

import numpy as np
import pytest

import halfspace_kernels as hk

from reference_check import block_table, check_table

SOIL_SOIL, AIR_AIR = "soil-soil", "air-air"
DENSE, LOSSY = 3 - 0.5j, 10 - 4j
K_P = 2 * np.pi
SOIL = K_P * np.sqrt(10 - 2j)
GROUNDS = [(1.0, DENSE), (1.0, LOSSY), (K_P, SOIL)]
RTOL = 1e-10
BOUND = 100 * RTOL  # the terms of an identity each within RTOL of their own set

def blocks(block, k_p, k_m, rho, z, zp, rtol=RTOL, rho_derivative=True, fill=False):
    """The block's rows through six_batch or six_fill, and their rho-derivatives."""
    call = hk.six_fill if fill else hk.six_batch
    return call(k_p, k_m, rho, z, zp, rtol=rtol, block=block, rho_derivative=rho_derivative)


def six(k_p, k_m, rho, z, zp):
    return hk.six_batch(k_p, k_m, rho, z, zp, rtol=RTOL, rho_derivative=True)


def primary(k, rho, gap):
    """e^{-ikR}/R and its rho-derivative, R = sqrt(rho^2 + gap^2)."""
    r = np.hypot(rho, gap)
    value = np.exp(-1j * k * r) / r
    return value, -rho * value * (1 + 1j * k * r) / r**2


def residual(lhs_terms, rhs, scale):
    return np.abs(sum(lhs_terms) - rhs) / scale


# --- one medium and the perfect conductor ------------------------------------------------------

ONE_MEDIUM = [(rho, s) for rho, s in ((1e-3, 0.01), (0.3, 0.0), (1.0, 0.5), (20.0, 0.1), (700.0, 0.0),
                                      (700.0, 3.0), (0.0, 0.4))]


@pytest.mark.parametrize("block", [SOIL_SOIL, AIR_AIR])
@pytest.mark.parametrize("k", [1.0, K_P])
def test_one_medium_every_slot_is_zero(block, k):
    """k_m = k_p: no interface, nothing reflected, near and far (k rho >= 500)."""
    rho, s = (np.array(v) for v in zip(*ONE_MEDIUM))
    z, zp = (-s / 2, -s / 2) if block == SOIL_SOIL else (s / 2, s / 2)
    rows, drows = blocks(block, k, complex(k), rho, z, zp)
    image = primary(k, rho, s)
    assert np.all(np.abs(rows) <= 1e-12 * np.abs(image[0])[:, None])
    assert np.all(np.abs(drows) <= 1e-12 * (np.abs(image[0]) + np.abs(image[1]))[:, None])
    # Rows that are exactly 0 are exactly right: their estimates are 0, not 0/0.
    exact = np.all(rows == 0, axis=1)
    assert exact.any()
    for path in ("batch", "columns"):
        got = hk.six_fill(k, complex(k), rho[exact], z[exact], zp[exact], block=block, rho_derivative=True,
                          return_error=True, path=path)
        assert np.all(got[2] == 0) and np.all(got[3] == 0), path


# |k_m| / k_p from 1e3 to 1e5, Re k_m^2 > 0.
CONDUCTORS = [1e3 * np.exp(-1j * np.pi / 6), 1e4 * np.exp(-1j * np.pi / 6), 1e5 * np.exp(-1j * (np.pi / 4 - 1e-3))]


@pytest.mark.parametrize("k_m", CONDUCTORS)
def test_air_air_nears_the_perfect_conductor(k_m):
    """R'_H -> -1 and R'_V -> +1: slot 0 -> -P', slot 1 -> +P' (P' = e^{-i k_p R'}/R'),
    both sets, as k_p / |k_m|; slot 0 to second order, with R'_H + 1 ~ 2 gamma_p / (i k_m):
    slot 0 + P' ~ (2 / (i k_m)) (-d_s P') = (2 / (i k_m)) s (1 + i k_p R') e^{-i k_p R'} / R'^3."""
    rho, z, zp = np.array([1.0, 0.3, 5.0, 20.0, 0.0]), np.array([0.2, 0.0, 1.0, 0.0, 0.05]), np.array(
        [0.3, 0.1, 1.0, 0.01, 0.2])
    rows, drows = blocks(AIR_AIR, 1.0, k_m, rho, z, zp)
    s = z + zp
    r = np.hypot(rho, s)
    image, d_image = primary(1.0, rho, s)
    first_order = 2 / (1j * k_m) * s * (1 + 1j * r) * np.exp(-1j * r) / r**3
    bound = 20 * (1 + 1 / r) / abs(k_m)
    assert np.all(np.abs(rows[:, 0] + image - first_order) <= 200 / abs(k_m)**2 * np.abs(image))
    assert np.all(np.abs(rows[:, 1] - image) <= bound * np.abs(image))
    assert np.all(np.abs(drows[:-1, :2] + [1, -1] * d_image[:-1, None]) <= (bound * np.abs(d_image))[:-1, None])
    assert np.all(drows[-1] == 0)  # rho = 0


# --- the interface conditions ------------------------------------------------------------------

DISTANCES = [(0.05, 0.1), (1.0, 0.3), (30.0, 0.02), (250.0, 0.2)]  # (rho, |height| of the source)


def identity_sets(block, k_p, k_m, rho, height):
    """Per set (values, rho-derivatives): the primary at the interface, the block's
    row there and the six's row, with the source at `height` in the block's medium."""
    z, zp = (0.0, -height) if block == SOIL_SOIL else (0.0, height)
    rows, drows = blocks(block, k_p, k_m, [rho], [z], [zp])
    six_at = (rho, 0.0, -height) if block == SOIL_SOIL else (rho, height, 0.0)
    i_rows, i_drows = six(k_p, k_m, *([v] for v in six_at))
    p, dp = primary(k_m if block == SOIL_SOIL else k_p, rho, height)
    return [(p, rows[0], i_rows[0]), (dp, drows[0], i_drows[0])]


def soil_conditions(k_p, k_m):
    q = k_m**2 / k_p**2
    return {"k^2 Pi_z (VED)": lambda p, s, i: ([p, s[1]], k_p**2 * i[1], k_p**2),
            "k^2 Pi_x": lambda p, s, i: ([p, s[0]], i[0], 1.0),
            "k^2 Pi_z (HED)": lambda p, s, i: ([s[2]], i[2], 1.0),
            "div Pi": lambda p, s, i: ([p, s[0], s[5]], q * (i[0] + i[3]), abs(q))}


def air_conditions(k_p, k_m):
    q = k_p**2 / k_m**2
    return {"k^2 Pi_z (VED)": lambda p, a, i: ([p, a[1]], k_m**2 * i[1], abs(k_m)**2),
            "k^2 Pi_x": lambda p, a, i: ([p, a[0]], i[0], 1.0),
            "k^2 Pi_z (HED)": lambda p, a, i: ([a[2]], i[2], 1.0),
            "div Pi": lambda p, a, i: ([p, a[0], a[5]], q * (i[0] + i[5]), abs(q))}


@pytest.mark.parametrize("block", [SOIL_SOIL, AIR_AIR])
@pytest.mark.parametrize("k_p, k_m", GROUNDS)
@pytest.mark.parametrize("rho, height", DISTANCES)
def test_interface_conditions_against_the_transmitted_six(block, k_p, k_m, rho, height):
    conditions = (soil_conditions if block == SOIL_SOIL else air_conditions)(k_p, k_m)
    for p, row, i_row in identity_sets(block, k_p, k_m, rho, height):
        for name, condition in conditions.items():
            lhs, rhs, weight = condition(p, row, i_row)
            scale = max(abs(p), np.abs(row).max(), weight * np.abs(i_row).max())
            assert residual(lhs, rhs, scale) <= BOUND, name


@pytest.mark.parametrize("k_p, k_m", GROUNDS)
@pytest.mark.parametrize("rho", [0.05, 2.0, 250.0])
def test_both_points_on_the_interface(k_p, k_m, rho):
    """d_z Pi_z continuous on both sides, summed: S_4 (1/k_m^2 + 1/k_p^2) = -I_2."""
    soil = blocks(SOIL_SOIL, k_p, k_m, [rho], [0.0], [0.0])
    air = blocks(AIR_AIR, k_p, k_m, [rho], [0.0], [0.0])
    transmitted = six(k_p, k_m, [rho], [0.0], [0.0])
    for s, a, i in zip(soil, air, transmitted):
        s, a, i = s[0], a[0], i[0]
        scale = max(np.abs(s).max(), np.abs(a).max())
        assert residual([s[4]], a[4], scale) <= BOUND
        assert residual([s[3]], a[3], scale) <= BOUND
        factor = 1 / k_m**2 + 1 / k_p**2
        assert residual([s[4] * factor], -i[2], max(scale * abs(factor), np.abs(i).max())) <= BOUND


def test_rows_depend_on_z_plus_zp_only():
    rho = np.full(3, 2.0)
    for block, z, zp in ((SOIL_SOIL, [-0.3, 0.0, -0.1], [0.0, -0.3, -0.2]), (AIR_AIR, [0.3, 0.0, 0.1], [0.0, 0.3, 0.2])):
        for rows in blocks(block, 1.0, DENSE, rho, z, zp):
            assert np.all(np.abs(rows - rows[0]) <= 2 * RTOL * np.abs(rows[0]).max())


# --- the mpmath reference ----------------------------------------------------------------------

VALUES, DERIVATIVES = block_table(), block_table("drows")


def reference_rows(rtol, fill):
    """Both sets of every reference point, one call per block and ground."""
    out = [np.empty((len(VALUES.points), 6), complex) for _ in range(2)]
    for media in sorted({p[:3] for p in VALUES.points}, key=str):
        index = [i for i, p in enumerate(VALUES.points) if p[:3] == media]
        rho, z, zp = (np.array([VALUES.points[i][j] for i in index]) for j in (3, 4, 5))
        for whole, part in zip(out, blocks(*media, rho, z, zp, rtol=rtol, fill=fill)):
            whole[index] = part
    return out


@pytest.mark.parametrize("fill", [False, True])
@pytest.mark.parametrize("rtol", [1e-6, 1e-8, 1e-10])
def test_both_sets_meet_the_mpmath_reference_within_rtol(rtol, fill):
    rows, drows = reference_rows(rtol, fill)
    check_table(lambda _: rows, VALUES, rtol)
    check_table(lambda _: drows, DERIVATIVES, rtol)


# --- the block argument --------------------------------------------------------------------------

@pytest.mark.parametrize("block, rho, z, zp, message", [
    ("soil", 1.0, 0.0, 0.0, "'soil-air', 'soil-soil', 'air-air'"),
    (SOIL_SOIL, 1.0, 0.1, -0.1, "need z <= 0 and zp <= 0 for block 'soil-soil'"),
    (AIR_AIR, 1.0, 0.1, -0.1, "need z >= 0 and zp >= 0 for block 'air-air'"),
    (SOIL_SOIL, 0.0, 0.0, 0.0, "need R' > 0: the image point rho = 0, z + zp = 0 is singular"),
    (AIR_AIR, 0.0, 0.0, 0.0, "need R' > 0: the image point rho = 0, z + zp = 0 is singular"),
])
def test_refused_blocks_and_heights(block, rho, z, zp, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        blocks(block, 1.0, DENSE, [rho], [z], [zp])
