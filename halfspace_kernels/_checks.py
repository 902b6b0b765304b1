"""The value checks of the entries, in their order, with the messages of
``_messages``.

The compiled entries make these checks in C++ (src/module/value_checks.hpp);
here they are written once for the NumPy twins, which must refuse what the
builds refuse, and for the public functions, which judge a whole call before
it is cut into chunks or tasks and name the offending triple. A failed check
raises ValueError.
"""

from __future__ import annotations

import math

import numpy as np

from ._blocks import SOIL_AIR, base_block, check_block_code, effective_heights, heights_refused
from ._messages import (BATCH_LENGTHS, COLUMN_DIMS, DEPTH_RANGE, DETOUR_RANGE, DISTANCE, FINITE_RHO,
                        IMAGE_DISTANCE, K_M_RANGE, K_M_SIZE, K_P_RANGE, K_P_SIZE, LAM_MULT_RANGE, MEMBER_LENGTHS, OFFSET_COUNT,
                        OFFSET_ORDER, OFFSET_SPAN, P_LIMITS, P_RANGE, PHASE_GAP, PHASE_RHO, RTOL_RANGE, RULE_NODES,
                        RULE_SHAPE, RULE_WEIGHTS, SMALLEST_RTOL, TINY_DISTANCE, dimensions, rule_degree)

# A rule on [-1, 1]: moments of x^d, d <= min(n - 1, 3), exact to this much.
RULE_MOMENT_TOLERANCE = 1e-11
RULE_CHECKED_DEGREE = 3
LARGEST_DETOUR = 4.0
# The wavenumbers' range, where k^3 (the size of the kernel's denominators on the
# plan's stretch) keeps eight decades from overflow and underflow; |k_m| may be 0.
SMALLEST_K_P = 1e-100
LARGEST_WAVENUMBER = 1e100
# Phases up to 1e12 radians keep about four digits; beyond 1/eps none.
LARGEST_PHASE = 1e12
#: The smallest (z - zp) + rho: below it the rows (I_4 ~ 1/R^3) overflow.
SMALLEST_DISTANCE = 1e-100
_SMALLEST_NORMAL = float(np.finfo(np.float64).tiny)


def check_gauss_rule(gx: np.ndarray, gw: np.ndarray) -> None:
    if gx.ndim != 1 or gw.ndim != 1 or gw.shape[0] != gx.shape[0] or gx.shape[0] < 1:
        raise ValueError(RULE_SHAPE)
    if not np.all((gx >= -1.0) & (gx <= 1.0)):
        raise ValueError(RULE_NODES)
    with np.errstate(all="ignore"):
        for d in range(min(gx.shape[0] - 1, RULE_CHECKED_DEGREE) + 1):
            moment = float(np.sum(gw * gx**d))
            exact = 2.0 / (d + 1) if d % 2 == 0 else 0.0
            if not abs(moment - exact) <= RULE_MOMENT_TOLERANCE:
                raise ValueError(RULE_WEIGHTS if d == 0 else rule_degree(d))


def _finite(value) -> bool:
    return bool(np.isfinite(value))


def _modulus(k: complex) -> float:
    """|k| as std::hypot gives it (inf where it overflows, where abs raises)."""
    return math.hypot(k.real, k.imag)


def check_wavenumbers(k_p: float, k_m: complex) -> None:
    if not (_finite(k_p) and k_p > 0):
        raise ValueError(K_P_RANGE)
    if not SMALLEST_K_P <= k_p <= LARGEST_WAVENUMBER:
        raise ValueError(K_P_SIZE)
    if not (_finite(k_m) and k_m.real >= 0 and k_m.imag <= 0):
        raise ValueError(K_M_RANGE)
    if not _modulus(k_m) <= LARGEST_WAVENUMBER:
        raise ValueError(K_M_SIZE)


def wavenumber_scale(k_p: float, k_m: complex) -> float:
    """max(k_p, |k_m|), the scale of the plan that the phases of a triple grow with."""
    return max(float(k_p), _modulus(complex(k_m)))


def as_distance(rho: np.ndarray) -> np.ndarray:
    """rho with its subnormal values made 0, as the compiled entries integrate them:
    J0 and H0 of lambda rho are their values at 0 there, while the plan's divisions
    by rho overflow. Negative values stay, to be refused."""
    subnormal = (rho > 0) & (rho < _SMALLEST_NORMAL)
    return np.where(subnormal, 0.0, rho) if subnormal.any() else rho


def _check_finite_positive(value: float, message: str) -> None:
    if not (_finite(value) and value > 0):
        raise ValueError(message)


def check_detour(detour: float) -> None:
    if not (0 <= detour <= LARGEST_DETOUR):
        raise ValueError(DETOUR_RANGE)


def check_rtol(rtol: float) -> None:
    if not (_finite(rtol) and rtol >= SMALLEST_RTOL):
        raise ValueError(RTOL_RANGE)


def check_batch_settings(k_p, k_m, rtol, lam_mult, depth, detour) -> None:
    """The scalar arguments of the batch entry, in argument order."""
    check_wavenumbers(k_p, k_m)
    check_rtol(rtol)
    _check_finite_positive(lam_mult, LAM_MULT_RANGE)
    if depth < 0:
        raise ValueError(DEPTH_RANGE)
    check_detour(detour)


def check_column_settings(k_p, k_m, lam_mult, detour, rtol=None) -> None:
    """The scalar arguments of the column entry (and of the column plan, with rtol), in argument order."""
    check_wavenumbers(k_p, k_m)
    _check_finite_positive(lam_mult, LAM_MULT_RANGE)
    if rtol is not None:
        check_rtol(rtol)
    check_detour(detour)


def _all_pass(rho: np.ndarray, z: np.ndarray, zp: np.ndarray, scale: float, block: str) -> bool:
    """Whether every triple passes first_bad_triple's tests, judged from the
    arrays' bounds alone: rounding is monotone, so the bounds of the gap and of
    gap + rho formed from the coordinates' bounds bound every triple's own. A
    NaN, a subnormal rho or any bound that fails says no, and the tests then
    look at each triple."""
    if not rho.size:
        return True
    r0, r1 = float(rho.min()), float(rho.max())
    if not (r0 == 0 or r0 >= _SMALLEST_NORMAL) or heights_refused(block, np.array([z.min(), z.max()]),
                                                                   np.array([zp.min(), zp.max()]))[0].any():
        return False
    z_e, zp_e = effective_heights(block, z, zp)
    low, high = float(z_e.min()) - float(zp_e.max()), float(z_e.max()) - float(zp_e.min())
    if not (r1 < math.inf and low + r0 > 0 and low + r0 >= SMALLEST_DISTANCE):
        return False
    return scale <= 0 or (scale * r1 <= LARGEST_PHASE and scale * high <= LARGEST_PHASE)


def first_bad_triple(rho: np.ndarray, z: np.ndarray, zp: np.ndarray,
                     scale: float = 0.0, block: str = SOIL_AIR) -> tuple[int, str] | None:
    """(index, message) of the first offending triple in index order, the first
    failing test within it deciding the message; None when every triple passes.
    rho is judged as as_distance gives it; `scale` is wavenumber_scale(k_p, k_m),
    0 for a caller without wavenumbers (the phase tests are then left out). The
    heights are the block's; the distance tests take its gap, z - zp at the
    block's effective heights (|z + zp| for the reflected blocks)."""
    block = base_block(block)
    if _all_pass(rho, z, zp, scale, block):
        return None
    rho = as_distance(rho)
    z_e, zp_e = effective_heights(block, z, zp)
    distance = DISTANCE if block == SOIL_AIR else IMAGE_DISTANCE
    with np.errstate(invalid="ignore", over="ignore"):
        gap = z_e - zp_e
        tests = [heights_refused(block, z, zp), (~(rho >= 0), distance), (rho == np.inf, FINITE_RHO),
                 (~(gap + rho > 0), distance), (~(gap + rho >= SMALLEST_DISTANCE), TINY_DISTANCE)]
        if scale > 0:
            tests += [(~(scale * rho <= LARGEST_PHASE), PHASE_RHO), (~(scale * gap <= LARGEST_PHASE), PHASE_GAP)]
    bad = np.zeros(np.shape(rho), dtype=bool)
    for failed, _ in tests:
        bad |= failed
    if not bad.any():
        return None
    i = int(np.argmax(bad))
    return i, next(message for failed, message in tests if failed[i])


def check_triples(rho: np.ndarray, z: np.ndarray, zp: np.ndarray, scale: float = 0.0,
                  block: str = SOIL_AIR) -> None:
    """First offending triple in index order, first failing test within it (see first_bad_triple)."""
    found = first_bad_triple(rho, z, zp, scale, block)
    if found is not None:
        raise ValueError(found[1])


def check_batch(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw, block: str = SOIL_AIR) -> None:
    block = base_block(check_block_code(block))
    for arr in (rho, z, zp):
        if arr.ndim != 1:
            raise ValueError(dimensions(arr.ndim))
    if z.shape[0] != rho.shape[0] or zp.shape[0] != rho.shape[0]:
        raise ValueError(BATCH_LENGTHS)
    check_gauss_rule(gx, gw)
    check_batch_settings(k_p, k_m, rtol, lam_mult, depth, detour)
    check_triples(rho, z, zp, wavenumber_scale(k_p, k_m), block)


def check_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw, rtol=None,
                  block: str = SOIL_AIR) -> None:
    block = base_block(check_block_code(block))
    if any(arr.ndim != 1 for arr in (rho, offsets, z, zp)):
        raise ValueError(COLUMN_DIMS)
    m = rho.shape[0]
    if offsets.shape[0] != m + 1:
        raise ValueError(OFFSET_COUNT)
    n = z.shape[0]
    if zp.shape[0] != n:
        raise ValueError(MEMBER_LENGTHS)
    if offsets[0] != 0 or offsets[m] != n:
        raise ValueError(OFFSET_SPAN)
    if np.any(offsets[1:] < offsets[:-1]):
        raise ValueError(OFFSET_ORDER)
    check_gauss_rule(gx, gw)
    if not np.all((P_LIMITS[0] <= np.asarray(p)) & (np.asarray(p) <= P_LIMITS[1])):  # one p, or one a column
        raise ValueError(P_RANGE)
    check_column_settings(k_p, k_m, lam_mult, detour, rtol)
    check_triples(np.repeat(rho, np.diff(offsets)), z, zp, wavenumber_scale(k_p, k_m), block)
