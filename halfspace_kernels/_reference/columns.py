"""Fixed-rule column integration of the NumPy reference.

A column (members sharing one rho) gets one set of complex nodes and weights,
with the path derivative and the cylinder function folded into the weights;
each member then only needs its own exponential at every node. The
rho-derivatives take a second weight per node, -lambda (path weight) J1 (H1 on
the tail rays, or J1 there too where the Hankel halves would cancel), and the
same exponentials.
"""

from __future__ import annotations

import cmath
import math

import numpy as np
from scipy import special

from .._blocks import SOIL_AIR, base_block, effective_heights
from .kernel import cplx, reflected_factors, square_parts, vertical_wavenumber, with_z_factor
from .point import (
    _PI,
    _QUARTER_PI,
    append_candidates,
    cut_offs,
    fmax2,
    fmin2,
    sorted_unique,
)

_TWO_PI = 6.283185307179586
_ONE_SEVENTH = 0.14285714285714285
_QUARTER_SQRT2 = 0.3535533905932738  # e^{-1/4} decay on a 45-degree ray
_SIXTY_SQRT2 = 84.8528137423857  # e^{-60} decay on a 45-degree ray
_BLOCK = 64
_DEAD_EXPONENT = -746.0
_MEMBER_CELLS = 1 << 20  # members x nodes handled per NumPy pass


def split_by_period(points: list, rho: float) -> list:
    """Insert points so that no interval exceeds one period 2 pi / rho of J0 on
    the real axis, nor (away from 0) its own left end."""
    period = _TWO_PI / rho if rho > 0 else math.inf
    out = [points[0]]
    for t in points[1:]:
        if not math.isfinite(t - out[-1]):  # an infinite end: nothing to split
            out.append(t)
            continue
        while True:
            a = out[-1]
            step = fmin2(t - a, period)
            if a > 0:
                step = fmin2(step, a)
            q = a + step
            # q == a: no progress is possible (an infinite rho); a NaN ends too.
            if not (q < t) or q == a:
                out.append(t)
                break
            out.append(q)
    return out


def gauss_panels(edges: list, p: int, gx: np.ndarray, gw: np.ndarray):
    """2^p equal Gauss panels on each interval: parameters and weights, in order."""
    if len(edges) < 2:
        return np.zeros(0), np.zeros(0)
    count = 1 << p
    r = 1.0 / count
    a = np.asarray(edges[:-1], dtype=np.float64)[:, None]
    b = np.asarray(edges[1:], dtype=np.float64)[:, None]
    h = (b - a) * r
    j = np.arange(count, dtype=np.float64)[None, :]
    lo = j * h + a
    hi = (j + 1.0) * h + a
    hi[:, -1] = b[:, 0]
    mid = ((hi + lo) * 0.5)[..., None]
    half = ((hi - lo) * 0.5)[..., None]
    return (half * gx + mid).reshape(-1), (half * gw).reshape(-1)


def tail_edges(rho: float, g: float, xe: float) -> list:
    """0, h, 3h, 7h, ... up to the first entry at or beyond the e^{-60} bound."""
    step = fmin2(_QUARTER_SQRT2 / (rho + g), xe)
    bound = _SIXTY_SQRT2 / (rho + g)
    out = [0.0]
    if step <= 0:  # the doubling would never reach the bound
        return out
    while bound > out[-1]:
        out.append(out[-1] + step)
        step = 2.0 * step
    return out


def j1_on_tail_rays(rho: float, g: float, xe: float) -> bool:
    """Whether the derivative's tail takes J1 itself, half on each ray: where Xe rho < 1
    the Hankel halves would cancel, and rho <= g / 64 keeps J1's growth below E's decay."""
    return xe * rho < 1.0 and 64.0 * rho <= g


def build_column_nodes(rho, k_p, k_m, g, lam_mult, p, detour, gx, gw, derivatives=False):
    """Complex nodes and weights of one column's rule, and with derivatives the
    derivative's weights third."""
    xs, xe = cut_offs(k_p, k_m, g, lam_mult)
    height = fmax2(fmin2(0.35 * xs, detour / fmax2(rho, 1e-12)), 1e-6 * xs)

    points = [0.0, xs] + [(j * xs) * _ONE_SEVENTH for j in range(1, 7)]
    append_candidates(points, k_p, k_m, xs)
    t, w = gauss_panels(split_by_period(sorted_unique(points), rho), p, gx, gw)
    inv = 1.0 / xs
    phi = (t * _PI) * inv
    lift = np.sin(phi) * height
    arg = cplx(t * rho, lift * rho)
    j0 = special.jv(0, arg)
    slope = (np.cos(phi) * _PI) * (inv * (height * w))
    nodes = [cplx(t, lift)]
    weights = [cplx(w, slope) * j0]
    d_weights = [-(nodes[0] * (cplx(w, slope) * special.jv(1, arg)))] if derivatives else []

    t, w = gauss_panels(split_by_period([xs, xe] if xe > xs else [xs], rho), p, gx, gw)
    arg = cplx(t * rho, np.zeros_like(t))
    j0 = special.jv(0, arg)
    nodes.append(cplx(t, np.zeros_like(t)))
    weights.append(cplx(w * j0.real, w * j0.imag))
    if derivatives:
        j1 = special.jv(1, arg)
        d_weights.append(cplx(-(t * (w * j1.real)), -(t * (w * j1.imag))))

    s, w = gauss_panels(tail_edges(rho, g, xe), p, gx, gw)
    d = cmath.exp(complex(0.0, _QUARTER_PI))
    dr, di = d.real, d.imag
    if rho == 0:
        nodes.append(cplx(xe + dr * s, di * s))
        weights.append(cplx(dr * w, di * w))
        d_weights.append(np.zeros_like(nodes[-1]))  # J1(0) = 0
    else:
        j1_rays = j1_on_tail_rays(rho, g, xe)
        for sign, hankel in ((1.0, special.hankel1), (-1.0, special.hankel2)):
            lam = cplx(xe + dr * s, di * s) if sign > 0 else cplx(xe + dr * s, -(di * s))
            arg = cplx(lam.real * rho, lam.imag * rho)
            half_im = (di * w) * 0.5
            path = cplx((dr * w) * 0.5, half_im if sign > 0 else -half_im)
            nodes.append(lam)
            weights.append(path * hankel(0, arg))
            if derivatives:
                d_weights.append(-(lam * (path * (special.jv(1, arg) if j1_rays else hankel(1, arg)))))
    if derivatives:
        return np.concatenate(nodes), np.concatenate(weights), np.concatenate(d_weights)
    return np.concatenate(nodes), np.concatenate(weights)


def column_factors(k_p: float, k_m: complex, nodes: np.ndarray, weights: np.ndarray, d_weights=None,
                   block: str = SOIL_AIR):
    """gamma_p, gamma_m and the block's six weighted member-independent factors (6, N),
    and with d_weights the derivative's six (6, N) fourth."""
    kp = complex(k_p, 0.0)
    kp2 = square_parts(kp)
    km2 = square_parts(k_m)
    gp = vertical_wavenumber(nodes, kp)
    gm = vertical_wavenumber(nodes, k_m)
    if base_block(block) != SOIL_AIR:
        factors = reflected_factors(base_block(block), nodes, gp, gm, kp2, km2).factors
    else:
        two_lam = cplx(2.0 * nodes.real, 2.0 * nodes.imag)
        a = two_lam / (gp + gm)
        b = two_lam / (km2 * gp + kp2 * gm)
        bd = b * (gp - gm)
        factors = np.stack([a, b, bd, -(bd * gp), b * (-(gm * gp)), bd * gm])
    factors = with_z_factor(block, factors, gp, gm)
    if d_weights is not None:
        return gp, gm, weights * factors, d_weights * factors
    return gp, gm, weights * factors


def _padded(values: np.ndarray, size: int, fill: float) -> np.ndarray:
    out = np.full(values.shape[:-1] + (size,), fill, dtype=values.dtype)
    out[..., : values.shape[-1]] = values
    return out


def _block_sums(values: np.ndarray) -> np.ndarray:
    """(members, blocks*64) -> (members, blocks): four interleaved partial sums
    per block, combined as (P2 + P3) + (P0 + P1)."""
    v = values.reshape(values.shape[0], -1, _BLOCK // 4, 4)
    part = v[:, :, 0, :]
    for k in range(1, _BLOCK // 4):
        part = part + v[:, :, k, :]
    return (part[..., 2] + part[..., 3]) + (part[..., 0] + part[..., 1])


def evaluate_members(gp, gm, factor_sets, z: np.ndarray, zp: np.ndarray) -> list:
    """For each (6, N) array of factors F, the six sums of E(lambda_i) F_c,i of
    every member, block by block: one (members, 6) array a set, from the same E."""
    count = gp.size
    outs = [np.zeros((z.size, 6), dtype=np.complex128) for _ in factor_sets]
    blocks = -(-count // _BLOCK)
    if blocks == 0 or z.size == 0:
        return outs
    size = blocks * _BLOCK
    gpr, gpi = _padded(gp.real, size, 0.0), _padded(gp.imag, size, 0.0)
    gmr, gmi = _padded(gm.real, size, 0.0), _padded(gm.imag, size, 0.0)
    parts = [(_padded(f.real, size, 0.0), _padded(f.imag, size, 0.0)) for f in factor_sets]
    valid = np.arange(size) < count
    chunk = max(1, _MEMBER_CELLS // size)
    for lo in range(0, z.size, chunk):
        zc = z[lo : lo + chunk, None]
        zpc = zp[lo : lo + chunk, None]
        x = np.where(valid, zpc * gmr - zc * gpr, -np.inf)
        xb = x.reshape(x.shape[0], blocks, _BLOCK)
        top = np.full(xb.shape[:2], -np.inf)
        for k in range(_BLOCK):  # running max, in node order (NaN handling included)
            top = np.where(top > xb[:, :, k], top, xb[:, :, k])
        live = top >= _DEAD_EXPONENT
        e = np.exp(x)
        phi = zpc * gmi - zc * gpi
        er = e * np.cos(phi)
        ei = e * np.sin(phi)
        for out, (fr, fi) in zip(outs, parts):
            for c in range(6):
                re = _block_sums(er * fr[c] - ei * fi[c])
                im = _block_sums(er * fi[c] + ei * fr[c])
                re = np.where(live, re, 0.0)
                im = np.where(live, im, 0.0)
                out[lo : lo + chunk, c] = cplx(np.cumsum(re, axis=1)[:, -1], np.cumsum(im, axis=1)[:, -1])
    return outs


def integrate_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw, derivatives=False,
                      block: str = SOIL_AIR):
    """The (n, 6) result of checked column arguments of the block, in member order;
    p is one resolution for every column or one each. With derivatives, the rows
    and their rho-derivatives (exact zeros for a column at rho = 0). The members
    of a reflected block are taken at their effective heights."""
    z, zp = effective_heights(block, z, zp)
    out = np.empty((z.size, 6), dtype=np.complex128)
    d_out = np.zeros((z.size, 6), dtype=np.complex128)
    p = np.broadcast_to(np.asarray(p), (rho.size,))
    for c in range(rho.size):
        lo, hi = int(offsets[c]), int(offsets[c + 1])
        if hi == lo:
            continue
        g = float(np.min(z[lo:hi] - zp[lo:hi]))
        with_d = derivatives and float(rho[c]) != 0.0
        rule = build_column_nodes(float(rho[c]), k_p, k_m, g, lam_mult, int(p[c]), detour, gx, gw, with_d)
        gp, gm, *factor_sets = column_factors(k_p, k_m, *rule, block=block)
        rows = evaluate_members(gp, gm, factor_sets, z[lo:hi], zp[lo:hi])
        out[lo:hi] = rows[0]
        if with_d:
            d_out[lo:hi] = rows[1]
    return (out, d_out) if derivatives else out
