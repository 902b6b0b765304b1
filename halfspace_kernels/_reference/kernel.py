"""Spectral kernel of the NumPy reference: the six factors on arrays of lambda.

Every operation follows the compiled kernel step by step (same products, same
grouping, complex numbers assembled from their parts so that signed zeros
survive), so that both agree to rounding.

Three factor sets, one a block: the transmitted six ("soil-air") and the
reflected six of "soil-soil" and "air-air" (see reflected_factors), each times
the exponent exp(gamma_m zp - gamma_p z) of the context's heights, which for a
reflected block are its effective heights. A z-derivative block's code
("soil-air/dz", "soil-air/dz2", see halfspace_kernels._blocks) gives its base
block's six times z_factor to the power of its order.
"""

from __future__ import annotations

from typing import NamedTuple

import numpy as np

from .._blocks import SOIL_AIR, SOIL_SOIL, base_block, z_order


def cplx(re, im) -> np.ndarray:
    """Complex array from its two parts, keeping signed zeros (a + 1j*b would not)."""
    re = np.asarray(re, dtype=np.float64)
    im = np.asarray(im, dtype=np.float64)
    out = np.empty(np.broadcast_shapes(re.shape, im.shape), dtype=np.complex128)
    out.real = re
    out.imag = im
    return out


def square_parts(k: complex) -> complex:
    """k squared from its parts: re^2 - im^2 + i 2 re im."""
    re, im = k.real, k.imag
    return complex(re * re - im * im, 2.0 * re * im)


def nan_blind_max(values: np.ndarray, axis=None) -> np.ndarray:
    """Largest entry, starting from 0; a NaN never raises it."""
    return np.fmax.reduce(values, axis=axis, initial=0.0)


def largest_modulus(values: np.ndarray, axis=-1) -> np.ndarray:
    """Largest hypot modulus along `axis`, NaN moduli ignored, 0 when none."""
    return nan_blind_max(np.hypot(values.real, values.imag), axis=axis)


class KernelContext(NamedTuple):
    z: float
    zp: float
    k_p: complex
    k_m: complex
    k_p2: complex
    k_m2: complex
    block: str = SOIL_AIR


def make_kernel_context(k_p: float, k_m: complex, z: float, zp: float, block: str = SOIL_AIR) -> KernelContext:
    """The context of one triple; z, zp are the block's effective heights."""
    return KernelContext(z, zp, complex(k_p, 0.0), k_m, complex(k_p * k_p, 0.0), square_parts(k_m), block)


def vertical_wavenumber(lam: np.ndarray, k: complex) -> np.ndarray:
    """sqrt(lambda^2 - k^2) as the product of the principal roots of i(k + lambda)
    and i(k - lambda): continuous across the real axis for |Re lambda| < Re k."""
    u1 = cplx(-(k.imag + lam.imag), k.real + lam.real)
    u2 = cplx(lam.imag - k.imag, k.real - lam.real)
    return np.sqrt(u1) * np.sqrt(u2)


def exp_factor(gp: np.ndarray, gm: np.ndarray, z, zp) -> np.ndarray:
    """exp(gamma_m zp - gamma_p z) with the argument formed part by part."""
    return np.exp(cplx(gm.real * zp - gp.real * z, gm.imag * zp - gp.imag * z))


class ReflectedParts(NamedTuple):
    """A reflected block's six factors without the exponent, as their parts: f_c =
    regular_c + singular_c / D, D = k_m^2 gamma_p + k_p^2 gamma_m (the pole's
    residue takes the singular numerators alone)."""
    d: np.ndarray
    singular: np.ndarray  # (6,) + lam.shape, rows 0 and 3 zero
    factors: np.ndarray   # (6,) + lam.shape


def reflected_factors(block: str, lam: np.ndarray, gp: np.ndarray, gm: np.ndarray, k_p2: complex,
                      k_m2: complex) -> ReflectedParts:
    """The reflected six of "soil-soil" or "air-air" without the exponent.

    With g the source medium's gamma and g' the other's, k^2 and k'^2 theirs,
    R_H = (g - g') / (g + g'), R_V = (k'^2 g - k^2 g') / D:
        0: (lam / g) R_H        1: (lam / g) R_V        2: 2 lam (gamma_p - gamma_m) / D
        3, 4, 5: sigma times 0, 1, 2, sigma = gamma_m below and -gamma_p above
    (the image's d/dz); slot 2 is the same in both blocks, the horizontal dipole's
    Pi_z being its d/dx on either side. g - g' is taken as (k'^2 - k^2) / (g + g'): the difference
    of the gammas cancels for lambda >> k, their squares' does not; in one medium
    it is exactly 0, so is every factor.
    """
    below = block == SOIL_SOIL
    g, other = (gm, gp) if below else (gp, gm)
    k2, other_k2 = (k_m2, k_p2) if below else (k_p2, k_m2)
    total = g + other
    spread = (other_k2 - k2) / total  # g - g'
    h = lam / g
    d = k_m2 * gp + k_p2 * gm
    sigma = gm if below else -gp
    singular = np.empty((6,) + lam.shape, dtype=np.complex128)
    singular[0] = 0.0
    singular[1] = h * (other_k2 * g - k2 * other)
    # gamma_p - gamma_m: -(g - g') below, g - g' above
    two_lam = cplx(-2.0 * lam.real, -2.0 * lam.imag) if below else cplx(2.0 * lam.real, 2.0 * lam.imag)
    singular[2] = two_lam * spread
    singular[3] = 0.0
    singular[4] = sigma * singular[1]
    singular[5] = sigma * singular[2]
    factors = singular / d
    factors[0] = h * (spread / total)
    factors[3] = sigma * factors[0]
    return ReflectedParts(d, singular, factors)


def z_factor(code: str, gp, gm):
    """d/dz of the observer's height on a block's six: +gamma_m for soil-soil,
    -gamma_p for the others (the exponent's z term)."""
    return gm if base_block(code) == SOIL_SOIL else -gp


def with_z_factor(code: str, factors: np.ndarray, gp, gm) -> np.ndarray:
    """The six factors of a block's code from its base block's: times z_factor
    (its square for the second z-derivatives), as they are otherwise."""
    order = z_order(code)
    if not order:
        return factors
    f = z_factor(code, gp, gm)
    return (f * f if order == 2 else f) * factors


def six_factors(ctx: KernelContext, lam: np.ndarray, gp: np.ndarray, gm: np.ndarray) -> np.ndarray:
    """The six factors of the context's block at lambda from the two vertical wavenumbers there."""
    return with_z_factor(ctx.block, _base_factors(ctx, lam, gp, gm), gp, gm)


def _base_factors(ctx: KernelContext, lam: np.ndarray, gp: np.ndarray, gm: np.ndarray) -> np.ndarray:
    e = exp_factor(gp, gm, ctx.z, ctx.zp)
    block = base_block(ctx.block)
    if block != SOIL_AIR:
        return reflected_factors(block, lam, gp, gm, ctx.k_p2, ctx.k_m2).factors * e
    n = cplx(2.0 * e.real, 2.0 * e.imag) * lam
    t = n / (ctx.k_m2 * gp + ctx.k_p2 * gm)
    dt = (gp - gm) * t
    out = np.empty((6,) + lam.shape, dtype=np.complex128)
    out[0] = n / (gp + gm)
    out[1] = t
    out[2] = dt
    out[3] = -gp * dt
    out[4] = -(gp * gm) * t
    out[5] = gm * dt
    return out


def six_kernel(ctx: KernelContext, lam: np.ndarray) -> np.ndarray:
    """The six factors at every lambda: shape (6,) + lam.shape."""
    lam = np.asarray(lam, dtype=np.complex128)
    return six_factors(ctx, lam, vertical_wavenumber(lam, ctx.k_p), vertical_wavenumber(lam, ctx.k_m))


#: Which gamma changes sign across a branch cut: the one of k_p, of k_m, or
#: both where the media are one.
CUT_K_P, CUT_K_M, CUT_BOTH = "k_p", "k_m", "both"


def six_kernel_jump(ctx: KernelContext, lam: np.ndarray, right_gamma: np.ndarray, cut: str) -> np.ndarray:
    """The six factors on the right of a branch cut minus those on its left, at
    lambda on the cut: the cut's gamma is right_gamma on the right and its
    negative on the left, the other gamma is continuous."""
    gp_r = vertical_wavenumber(lam, ctx.k_p) if cut == CUT_K_M else right_gamma
    gm_r = vertical_wavenumber(lam, ctx.k_m) if cut == CUT_K_P else right_gamma
    gp_l = gp_r if cut == CUT_K_M else -gp_r
    gm_l = gm_r if cut == CUT_K_P else -gm_r
    return six_factors(ctx, lam, gp_r, gm_r) - six_factors(ctx, lam, gp_l, gm_l)

