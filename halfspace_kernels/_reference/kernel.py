"""Spectral kernel of the NumPy reference: the six factors on arrays of lambda.

Every operation follows the compiled kernel step by step (same products, same
grouping, complex numbers assembled from their parts so that signed zeros
survive), so that both agree to rounding.
"""

from __future__ import annotations

from typing import NamedTuple

import numpy as np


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


def make_kernel_context(k_p: float, k_m: complex, z: float, zp: float) -> KernelContext:
    return KernelContext(z, zp, complex(k_p, 0.0), k_m, complex(k_p * k_p, 0.0), square_parts(k_m))


def vertical_wavenumber(lam: np.ndarray, k: complex) -> np.ndarray:
    """sqrt(lambda^2 - k^2) as the product of the principal roots of i(k + lambda)
    and i(k - lambda): continuous across the real axis for |Re lambda| < Re k."""
    u1 = cplx(-(k.imag + lam.imag), k.real + lam.real)
    u2 = cplx(lam.imag - k.imag, k.real - lam.real)
    return np.sqrt(u1) * np.sqrt(u2)


def exp_factor(gp: np.ndarray, gm: np.ndarray, z, zp) -> np.ndarray:
    """exp(gamma_m zp - gamma_p z) with the argument formed part by part."""
    return np.exp(cplx(gm.real * zp - gp.real * z, gm.imag * zp - gp.imag * z))


def six_factors(ctx: KernelContext, lam: np.ndarray, gp: np.ndarray, gm: np.ndarray) -> np.ndarray:
    """The six factors at lambda from the two vertical wavenumbers there."""
    e = exp_factor(gp, gm, ctx.z, ctx.zp)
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

