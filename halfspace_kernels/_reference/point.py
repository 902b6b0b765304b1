"""Adaptive per-point integration of the NumPy reference.

One triple is integrated along a lifted half-sine detour over [0, Xs] (cut at
breakpoints), along the real axis over [Xs, Xe], and along two rays turned by
+-45 degrees from Xe that carry the two Hankel halves of J0.

With the rho-derivatives every path carries a second set of six beside the
values, -lambda f_c times J1 (or its Hankel halves), at the same nodes: the
components of a panel are the sets one after the other, and every test is
made for each set against its own largest component (see SETS).

The bisection is run breadth first: the panels of one refinement level, over
every segment being refined, go through the kernel in one NumPy call. The sums
are folded bottom-up along the same tree the depth-first recursion builds, so a
split segment's value is left + right at every split, as there.
"""

from __future__ import annotations

import cmath
import math

import numpy as np
from scipy import special

from .._blocks import SOIL_AIR, base_block, effective_heights, z_order
from .._messages import SMALLEST_RTOL
from .kernel import (
    CUT_BOTH,
    CUT_K_M,
    CUT_K_P,
    KernelContext,
    cplx,
    largest_modulus,
    make_kernel_context,
    reflected_factors,
    six_kernel,
    six_kernel_jump,
    vertical_wavenumber,
    with_z_factor,
)

_PI = 3.141592653589793
_HALF_PI = 1.5707963267948966
_QUARTER_PI = 0.7853981633974483
_SQRT2 = 1.4142135623730951
_SEVENTHS = tuple(j * 0.14285714285714285 for j in range(1, 7))
_CANDIDATE_MULTIPLES = (1.0, 0.85, 1.15, 0.6, 1.4)
PANEL_BUDGET = 90
_SMALLEST_NORMAL = float(np.finfo(np.float64).tiny)
# Panel evaluations one triple may spend, as in the compiled entries.
PANEL_LIMIT = 2**27


class WorkLimit(Exception):
    """A triple needed more panels than PANEL_LIMIT."""


class DepthLimit(Exception):
    """The panels of a triple that still failed their test where they could not
    be split again add up to more than rtol of its result."""


class RoundingFloor(Exception):
    """Far from the source, the rounding estimate of a triple passes rtol: its
    sums cancel to a result that double precision does not give to rtol."""


# The rounding term of the error estimate, in units of the panels' sizes grown
# with the phase of the cylinder function (as the compiled entries count it).
ROUNDING_EPS = 5 * float(np.finfo(np.float64).eps)


#: Components of one set: the six integrals, or their six rho-derivatives.
SET = 6


def set_moduli(values: np.ndarray) -> np.ndarray:
    """Largest modulus of each set of six along the last axis: (..., sets)."""
    return largest_modulus(values.reshape(values.shape[:-1] + (-1, SET)))


class ErrorParts:
    """What the kept panels of a triple said about the error of one set
    (absolute values): the error of the accepted panels' halves, the error of
    the panels left short of rtol, the sizes of all of them grown with the
    phase of the cylinder function, and the magnitudes of the tail rays' last
    panels."""

    def __init__(self):
        self.discretization = 0.0
        self.unconverged = 0.0
        self.rounding = 0.0
        self.tail = 0.0

    def relative_error(self, row: np.ndarray, rounding: bool = True) -> float:
        """Against the set's largest component; 0 for a set that is exactly 0
        with nothing to say (the derivatives at rho = 0). Without rounding, the
        part that tighter panels reduce."""
        absolute = self.discretization + self.unconverged + (ROUNDING_EPS * self.rounding if rounding else 0.0) + self.tail
        size = float(largest_modulus(row))
        return 0.0 if absolute == 0.0 and size == 0.0 else absolute / size


class PanelCount:
    """Panels a triple has evaluated so far, against its limit, and the error
    parts of each of its sets (`parts`: the values, then the derivatives)."""

    def __init__(self, limit: int | None = None, sets: int = 1):
        self.left = PANEL_LIMIT if limit is None else limit
        self.parts = [ErrorParts() for _ in range(sets)]

    def relative_errors(self, row: np.ndarray) -> list:
        """Each set's relative error against its own largest component."""
        return [p.relative_error(row[SET * s:SET * (s + 1)]) for s, p in enumerate(self.parts)]

    def relative_error(self, row: np.ndarray) -> float:
        """The values' relative error."""
        return self.relative_errors(row)[0]

    def spend(self, panels: int) -> None:
        self.left -= panels
        if self.left < 0:
            raise WorkLimit
_SLICE = 2048  # segments per kernel call while refining


def fmax2(a, b):
    """a when a > b, else b (so a NaN first argument gives b)."""
    return a if a > b else b


def fmin2(a, b):
    """a when a < b, else b."""
    return a if a < b else b


def weighted_sums(values: np.ndarray, weights: np.ndarray) -> np.ndarray:
    """Per panel, the six sums of values * weight node by node in order.

    values (6, k, n) complex, weights (k, n) real; returns (k, 6) complex.
    A running (sequential) sum is used rather than NumPy's pairwise one.
    """
    re = np.cumsum(values.real * weights, axis=-1)[..., -1]
    im = np.cumsum(values.imag * weights, axis=-1)[..., -1]
    return cplx(re, im).T


def cylinder_factors(lam: np.ndarray, rho: float, sets: int) -> list:
    """J0(lambda rho), and with the derivatives -lambda J1(lambda rho)."""
    arg = cplx(lam.real * rho, lam.imag * rho)
    out = [special.jv(0, arg)]
    if sets == 2:
        out.append(-lam * special.jv(1, arg))
    return out


def hankel_factors(kind: int, lam: np.ndarray, rho: float, sets: int, slopes_by_j1: bool = False) -> list:
    """H0^(kind)(lambda rho), and with the derivatives -lambda H1^(kind)(lambda rho),
    or -lambda J1(lambda rho) where the slopes take J1 on the rays (see slopes_on_j1)."""
    hankel = special.hankel1 if kind == 1 else special.hankel2
    arg = cplx(lam.real * rho, lam.imag * rho)
    out = [hankel(0, arg)]
    if sets == 2:
        out.append(-lam * (special.jv(1, arg) if slopes_by_j1 else hankel(1, arg)))
    return out


def slopes_on_j1(rho: float, gap: float, xe: float) -> bool:
    """Whether the derivatives carry half of J1 itself on both tail rays: where
    Xe rho < 0.1 and rho < gap / 4 the Hankel halves of J1 would cancel, and J1's
    growth along the rays is outrun by the kernel's decay."""
    return 4.0 * rho < gap and xe * rho < 0.1


def each_set(f: np.ndarray, factors: list) -> np.ndarray:
    """The six factors times each set's cylinder factor, the sets one after the other."""
    return f * factors[0] if len(factors) == 1 else np.concatenate([f * q for q in factors])


class DetourPath:
    """lambda(t) = t + i H sin(pi t / L), times J0(lambda rho) and dlambda/dt
    (and -lambda J1(lambda rho) dlambda/dt for the derivatives, sets = 2)."""

    def __init__(self, ctx: KernelContext, rho: float, length: float, height: float, sets: int = 1):
        self.ctx, self.rho, self.length, self.height, self.sets = ctx, rho, length, height, sets

    def phase(self, a, b):
        """|lambda rho| at the far end of panels [a, b]."""
        return np.fmax(np.abs(a), np.abs(b)) * self.rho

    def node_values(self, a, b, t, gx):
        theta = (a + b + gx * (b - a)) * _HALF_PI / self.length
        lam = cplx(t, self.height * np.sin(theta))
        g = (_PI / self.length) * self.height * np.cos(theta)
        p = each_set(six_kernel(self.ctx, lam), cylinder_factors(lam, self.rho, self.sets))
        return cplx(p.real - g * p.imag, p.imag + g * p.real)


class RealAxisPath:
    """lambda(t) = t, times J0(t rho) (and -t J1(t rho), sets = 2)."""

    def __init__(self, ctx: KernelContext, rho: float, sets: int = 1):
        self.ctx, self.rho, self.sets = ctx, rho, sets

    def phase(self, a, b):
        return np.fmax(np.abs(a), np.abs(b)) * self.rho

    def node_values(self, a, b, t, gx):
        lam = cplx(t, np.zeros_like(t))
        return each_set(six_kernel(self.ctx, lam), cylinder_factors(lam, self.rho, self.sets))


class TailRay:
    """lambda(s) = origin + s direction, times half a Hankel function (kind 1 or 2)
    of lambda rho and the direction (and -lambda H1 for the derivatives, sets =
    2); kind 0 carries the direction alone (the values at rho = 0)."""

    def __init__(self, ctx: KernelContext, origin: complex, direction: complex, rho: float, kind: int,
                 sets: int = 1, slopes_by_j1: bool = False):
        self.ctx, self.origin, self.direction, self.rho, self.kind = ctx, origin, direction, rho, kind
        self.sets, self.slopes_by_j1 = sets, slopes_by_j1

    def phase(self, a, b):
        return np.abs(self.origin + np.fmax(np.abs(a), np.abs(b)) * self.direction) * self.rho

    def node_values(self, a, b, s, gx):
        o, d = self.origin, self.direction
        lam = cplx(o.real + s * d.real, o.imag + s * d.imag)
        f = six_kernel(self.ctx, lam)
        if self.kind not in (1, 2):
            return f * d
        halves = [cplx(0.5 * d.real * h.real - 0.5 * d.imag * h.imag, 0.5 * (d.imag * h.real + d.real * h.imag))
                  for h in hankel_factors(self.kind, lam, self.rho, self.sets, self.slopes_by_j1)]
        return each_set(f, halves)


class CutPath:
    """lambda(u) = branch - i u^2 down the branch cut from `branch`, times
    -i u H0^(2)(lambda rho) (and -lambda times it with H1^(2), sets = 2) and
    the jump of the six factors across the cut."""

    def __init__(self, ctx: KernelContext, branch: complex, cut: str, rho: float, sets: int = 1):
        self.ctx, self.branch, self.cut, self.rho, self.sets = ctx, branch, cut, rho, sets

    def lam(self, u):
        return cplx(np.full_like(u, self.branch.real), self.branch.imag - u * u)

    def phase(self, a, b):
        return np.abs(self.lam(np.fmax(np.abs(a), np.abs(b)))) * self.rho

    def node_values(self, a, b, u, gx):
        k = self.branch
        lam = self.lam(u)
        root = np.sqrt(cplx(u * u - 2.0 * k.imag, np.full_like(u, 2.0 * k.real)))
        jump = six_kernel_jump(self.ctx, lam, cplx(u * root.imag, -u * root.real), self.cut)
        return each_set(jump, [cplx(u * h.imag, -u * h.real) for h in hankel_factors(2, lam, self.rho, self.sets)])


def panel_sums(path, a: np.ndarray, b: np.ndarray, gx: np.ndarray, gw: np.ndarray,
               count: PanelCount | None = None) -> np.ndarray:
    """Gauss panels [a_j, b_j] of `path`: (k, 6) complex."""
    if count is not None:
        count.spend(a.size)
    a = a[:, None]
    b = b[:, None]
    half = (b - a) * 0.5
    mid = (a + b) * 0.5
    t = half * gx + mid
    return weighted_sums(path.node_values(a, b, t, gx), half * gw)


class _Level:
    """One refinement level of a batch of segments: the two-half sums, which of
    them are split, and the children (all left halves, then all right halves).

    A panel passes when every set passes against its own size; each set keeps
    its own error parts, its parent errors and its halves' estimate."""

    def __init__(self, path, la, lb, whole, parent_err, rtol, depth, floor, gx, gw, count):
        k = la.size
        m = (lb + la) * 0.5
        halves = panel_sums(path, np.concatenate([la, m]), np.concatenate([m, lb]), gx, gw, count)
        left, right = halves[:k], halves[k:]
        self.sums = right + left
        self.depth = depth
        mag = set_moduli(self.sums)
        err = set_moduli(self.sums - whole)
        r = np.where(mag > floor, mag, floor)
        r = np.where(r > 1e-300, r, 1e-300)
        failing = (err > rtol * r).any(axis=1)
        # Out of depth, or a midpoint that coincides with an end: no further split.
        splittable = (depth > 0) & (((la < m) & (m < lb)) | ((lb < m) & (m < la)))
        if count is not None:
            kept = ~(failing & splittable)
            with np.errstate(divide="ignore", invalid="ignore"):
                halves = np.where(parent_err > 0, np.fmin(err, 2.0 * err * err / parent_err), err)
            accepted = ~failing
            grown = 1.0 + path.phase(la, lb)
            for j, parts in enumerate(count.parts[:path.sets]):
                parts.discretization += float(np.sum((halves[:, j] + 1e-3 * err[:, j])[accepted]))
                parts.unconverged += float(np.sum(err[:, j][failing & ~splittable]))
                parts.rounding += float(np.sum((mag[:, j] * grown)[kept]))
        self.split = np.nonzero(failing & splittable)[0]
        sp = self.split
        self.child_a = np.concatenate([la[sp], m[sp]])
        self.child_b = np.concatenate([m[sp], lb[sp]])
        self.child_whole = np.concatenate([left[sp], right[sp]])
        self.child_parent_err = np.concatenate([err[sp], err[sp]])
        self.done = 0
        self.results = []

    def value(self) -> np.ndarray:
        if self.split.size == 0:
            return self.sums
        children = np.concatenate(self.results)
        n = self.split.size
        out = self.sums.copy()
        out[self.split] = children[:n] + children[n:]
        return out


def adaptive_segments(path, a, b, rtol: float, depth: int, gx, gw, floor: float = 0.0,
                      count: PanelCount | None = None) -> np.ndarray:
    """Each segment [a_j, b_j] refined by bisection on its own; returns (k, 6).

    A split is taken when, for any set, the largest error of the two-half sum
    against the parent panel exceeds rtol times the set's largest modulus
    (floored at 1e-300);
    at depth <= 0 the two-half sum is accepted untested. Levels are expanded
    breadth first in slices of at most _SLICE segments, on an explicit stack,
    so neither memory nor Python's recursion limit bounds the depth. `count`,
    when given, charges every panel and raises WorkLimit past its limit.
    """
    la = np.asarray(a, dtype=np.float64).reshape(-1)
    lb = np.asarray(b, dtype=np.float64).reshape(-1)
    whole = panel_sums(path, la, lb, gx, gw, count)
    stack = [_Level(path, la, lb, whole, np.zeros((la.size, path.sets)), rtol, depth, floor, gx, gw, count)]
    while True:
        level = stack[-1]
        if level.done < level.child_a.size:
            lo, hi = level.done, min(level.done + _SLICE, level.child_a.size)
            level.done = hi
            stack.append(
                _Level(path, level.child_a[lo:hi], level.child_b[lo:hi], level.child_whole[lo:hi],
                       level.child_parent_err[lo:hi], rtol, level.depth - 1, floor, gx, gw, count)
            )
            continue
        stack.pop()
        if not stack:
            return level.value()
        stack[-1].results.append(level.value())


def tail_panel_is_quiet(pmax: float, tmax: float, rtol: float) -> bool:
    """Below rtol of the ray's total; where rtol times a total that has decayed
    into the subnormal range underflows, a panel of zeros or one below rtol of
    the total by the ratio is quiet too."""
    if tmax == 0.0 or pmax < rtol * tmax:
        return True
    return rtol > 0.0 and rtol * tmax < _SMALLEST_NORMAL and (pmax == 0.0 or pmax / tmax < rtol)


def rotated_tail(ray: TailRay, xe: float, h0: float, rtol: float, depth: int, gx, gw,
                 count: PanelCount | None = None):
    """The ray from Xe, its first panel no longer than Xe or a quarter of h0;
    where Xe is the shorter by far, with the doublings from Xe to h0 on top of
    its PANEL_BUDGET (e^(-lambda R) decays only out there)."""
    quarter = 0.25 * h0
    first = fmin2(xe, quarter)
    catch_up = math.frexp(quarter / first)[1] if 0.0 < first < quarter else 0
    return doubling_panels(ray, first, rtol, depth, gx, gw, count, PANEL_BUDGET + catch_up)


def doubling_panels(ray, delta: float, rtol: float, depth: int, gx, gw, count: PanelCount | None = None,
                    budget: int = PANEL_BUDGET):
    """Panels of doubling length from s = 0, the first `delta` long, until two
    in a row are quiet (in every set) against the running total; None when the
    budget runs out or the total is NaN (it stays so: such a path never goes quiet)."""
    total = np.zeros(SET * ray.sets, dtype=np.complex128)
    s = 0.0
    quiet = 0
    quiet_before = [0.0] * ray.sets
    for _ in range(budget):
        p = adaptive_segments(ray, [s], [s + delta], rtol, depth, gx, gw, count=count)[0]
        total = total + p
        if np.isnan(total).any():
            return None
        tmax = [float(v) for v in set_moduli(total)]
        pmax = [float(v) for v in set_moduli(p)]
        if all(tail_panel_is_quiet(pm, tm, rtol) for pm, tm in zip(pmax, tmax)):
            quiet += 1
            if quiet == 2:
                if count is not None:  # what lies beyond is of the size of these two panels at most
                    for parts, before, pm in zip(count.parts, quiet_before, pmax):
                        parts.tail += before + pm
                return total
            quiet_before = pmax
        else:
            quiet = 0
        s = s + delta
        delta = 2.0 * delta
    return None


def cut_offs(k_p: float, k_m: complex, gap: float, lam_mult: float):
    """Split point Xs and end point Xe, shortened by the decay e^{-60} over `gap`
    (which holds only past the branch points: Xs stays at or beyond 2.2 k_p and
    1.1 |Re k_m|), and Xe never before Xs, so the tail starts past the branch points."""
    scale = fmax2(math.hypot(k_m.real, k_m.imag), k_p)
    xs = 1.1 * scale
    xe = lam_mult * scale
    if gap > 0:
        c = 60.0 / gap
        if c < xe:
            xs = fmax2(fmax2(fmin2(xs, c), 2.2 * k_p), 1.1 * abs(k_m.real))
            xe = fmax2(1.5 * xs, c)
    return xs, fmax2(xe, xs)


def append_candidates(points: list, k_p: float, k_m: complex, xs: float) -> None:
    """Multiples of k_p and |Re k_m| strictly inside (0, Xs)."""
    for k in (k_p, abs(k_m.real)):
        for mult in _CANDIDATE_MULTIPLES:
            c = mult * k
            if 0.0 < c < xs:
                points.append(c)


def sorted_unique(points: list) -> list:
    out = []
    for v in sorted(points):
        if not out or v != out[-1]:
            out.append(v)
    return out


#: k rho (k the larger wavenumber) from which a triple is far from its source,
#: and the largest growth exponent k h^2 / (2 rho) on the far side of a cut
#: with which it is taken around the cuts.
FAR_PHASE = 500.0
FAR_GROWTH = 8.0


def in_far_field(k_p: float, k_m: complex, rho: float) -> bool:
    return fmax2(math.hypot(k_m.real, k_m.imag), k_p) * rho >= FAR_PHASE


def far_field_applies(k_p: float, k_m: complex, rho: float, z: float, zp: float) -> bool:
    """Whether the triple is integrated around the branch cuts: far from its
    source against its heights, and not with two cuts on one line."""
    if not (0.0 < rho < math.inf) or (k_m.real == k_p and k_m.imag != 0.0):
        return False
    if not in_far_field(k_p, k_m, rho):
        return False
    growth_p = k_p * z * z / (2.0 * rho)
    growth_m = math.hypot(k_m.real, k_m.imag) * zp * zp / (2.0 * rho)
    return growth_p <= FAR_GROWTH and growth_m <= FAR_GROWTH


def pole_term(ctx: KernelContext, rho: float, sets: int = 1):
    """-i pi Res(f_c H0^(2)(lambda rho)) at the pole of 1 / (k_m^2 g_p + k_p^2 g_m)
    where it lies below the real axis on this sheet (and -i pi Res(-lambda f_c
    H1^(2)) beside it, sets = 2), with |lambda_s rho|; None elsewhere."""
    pole = ctx.k_p * ctx.k_m / cmath.sqrt(ctx.k_p2 + ctx.k_m2)
    for lam in (pole, -pole):
        if not lam.imag < 0.0:
            continue
        lam_a = np.array([lam])
        gp = complex(vertical_wavenumber(lam_a, ctx.k_p)[0])
        gm = complex(vertical_wavenumber(lam_a, ctx.k_m)[0])
        d = ctx.k_m2 * gp + ctx.k_p2 * gm
        if not abs(d) <= 1e-3 * (abs(ctx.k_m2 * gp) + abs(ctx.k_p2 * gm)):
            continue
        slope = lam * (ctx.k_m2 / gp + ctx.k_p2 / gm)
        e = cmath.exp(gm * ctx.zp - gp * ctx.z)
        terms = []
        block = base_block(ctx.block)
        if block != SOIL_AIR:  # the residues of the reflected factors: their singular parts / D'
            residues = reflected_factors(block, lam_a, np.array([gp]), np.array([gm]), ctx.k_p2,
                                         ctx.k_m2).singular[:, 0] * e / slope
        for h in hankel_factors(2, np.array([lam]), rho, sets):
            if block != SOIL_AIR:
                six = list(complex(0.0, -_PI) * complex(h[0]) * residues)
            else:
                r = complex(0.0, -_PI) * complex(h[0]) * (2.0 * lam * e / slope)
                dr = (gp - gm) * r
                six = [0.0, r, dr, -gp * dr, -(gp * gm) * r, gm * dr]
            terms += list(with_z_factor(ctx.block, np.array(six, dtype=np.complex128), gp, gm))
        return np.array(terms), abs(lam) * rho
    return None


def integrate_far(k_p, k_m, rho, z, zp, rtol, depth, gx, gw, count: PanelCount, sets: int = 1,
                  block: str = SOIL_AIR, goal: float | None = None):
    """The six integrals of a far triple (and their derivatives, sets = 2)
    around the branch cuts from k_p and k_m, plus the pole's term; None when a
    cut did not go quiet. z, zp are the block's effective heights."""
    ctx = make_kernel_context(k_p, k_m, z, zp, block)
    one_medium = k_m == complex(k_p, 0.0)
    cuts = [CutPath(ctx, ctx.k_p, CUT_BOTH if one_medium else CUT_K_P, rho, sets)]
    if not one_medium:
        cuts.append(CutPath(ctx, k_m, CUT_K_M, rho, sets))
    row = np.zeros(SET * sets, dtype=np.complex128)
    for cut in cuts:
        part = doubling_panels(cut, 0.25 / math.sqrt(rho), rtol, depth, gx, gw, count)
        if part is None:
            return None
        row = row + part
    pole = None if one_medium else pole_term(ctx, rho, sets)
    if pole is not None:
        row = row + pole[0]
        for parts, size in zip(count.parts, set_moduli(pole[0])):
            parts.rounding += float(size) * (1.0 + pole[1])
    return finished_point(row, rtol if goal is None else goal, True, count)


#: A z-derivative row whose panels leave more than rtol is integrated once more,
#: its panels at most this many times tighter; its rounding estimate may pass
#: rtol by CANCELLATION_ROUNDING_SLACK (measured: see the compiled batch path).
REFINEMENT = 1e3
CANCELLATION_ROUNDING_SLACK = 3.0


def finished_point(row: np.ndarray, goal: float, rounding_test: bool, count: PanelCount,
                   allowed: float = 1.0) -> np.ndarray:
    """The row, or DepthLimit / RoundingFloor when the panels of any set say it
    is short of goal (the rows' rtol) against that set's size: panels that could
    not be split, or, far from the source or for z-derivatives, a rounding
    estimate beyond allowed times it."""
    sizes = [float(v) for v in set_moduli(row)]
    if any(parts.unconverged > goal * size for parts, size in zip(count.parts, sizes)):
        raise DepthLimit(row)
    if rounding_test and any(ROUNDING_EPS * parts.rounding > allowed * goal * size
                             for parts, size in zip(count.parts, sizes)):
        raise RoundingFloor(row)
    return row


def integrate_point(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw, count: PanelCount | None = None,
                    sets: int = 1, block: str = SOIL_AIR):
    """The six integrals of one triple of the block (12 with their
    rho-derivatives after them, sets = 2), or None when a tail ray did not go
    quiet. A reflected block's triple is planned at its effective heights.

    Raises WorkLimit when the triple needs more panels than its limit (by
    default PANEL_LIMIT), DepthLimit when some panel still failed its test
    where it could not be split again, and RoundingFloor when rounding keeps the
    row from rtol: far from the source, or where z-derivatives cancel. A
    z-derivative row whose estimate passes rtol is integrated once more, its
    panels at the tolerance the estimate asks (the work limit counts both
    passes). At rho = 0 the derivatives are exactly 0 (J1(0) = 0) and the values
    are those of sets = 1, bit for bit."""
    count = PanelCount(sets=sets) if count is None else count
    args = (k_p, k_m, rho, z, zp)
    rest = (lam_mult, depth, detour, gx, gw)
    row = _integrate_once(*args, rtol, rtol, *rest, count, sets, block)
    if row is None or not z_order(block) or rtol <= SMALLEST_RTOL:
        return row
    worst = max(p.relative_error(row[SET * s:SET * (s + 1)], rounding=False) for s, p in enumerate(count.parts))
    if not worst > rtol:
        return row
    again = PanelCount(limit=count.left, sets=sets)
    tighter = fmax2(SMALLEST_RTOL, rtol * fmax2(1.0 / REFINEMENT, 0.5 * rtol / worst))
    row = _integrate_once(*args, tighter, rtol, *rest, again, sets, block)
    count.left, count.parts = again.left, again.parts
    return row


def _integrate_once(k_p, k_m, rho, z, zp, rtol, goal, lam_mult, depth, detour, gx, gw, count: PanelCount, sets, block):
    """integrate_point's one pass: panels at rtol, rows held to goal."""
    if sets == 2 and rho == 0:
        row = _integrate_once(k_p, k_m, rho, z, zp, rtol, goal, lam_mult, depth, detour, gx, gw, count, 1, block)
        return None if row is None else np.concatenate([row, np.zeros(SET, dtype=np.complex128)])
    z, zp = effective_heights(block, z, zp)
    if far_field_applies(k_p, k_m, rho, z, zp):
        return integrate_far(k_p, k_m, rho, z, zp, rtol, depth, gx, gw, count, sets, block, goal)
    gap = z - zp
    xs, xe = cut_offs(k_p, k_m, gap, lam_mult)
    ctx = make_kernel_context(k_p, k_m, z, zp, block)
    height = fmax2(1e-6 * xs, fmin2(0.35 * xs, detour / fmax2(rho, 1e-12)))

    points = [0.0, xs] + [xs * q for q in _SEVENTHS]
    append_candidates(points, k_p, k_m, xs)
    edges = sorted_unique(points)
    lifted = np.zeros(SET * sets, dtype=np.complex128)
    if len(edges) >= 2:
        parts = adaptive_segments(DetourPath(ctx, rho, xs, height, sets), edges[:-1], edges[1:], rtol, depth, gx, gw,
                                  count=count)
        lifted = parts[0]
        for part in parts[1:]:
            lifted = lifted + part

    real = adaptive_segments(RealAxisPath(ctx, rho, sets), [xs], [xe], rtol, depth, gx, gw, count=count)[0]

    h0 = _SQRT2 / (gap + rho)
    u = cmath.exp(complex(0.0, _QUARTER_PI))
    origin = complex(xe, 0.0)
    if rho != 0:
        by_j1 = slopes_on_j1(rho, gap, xe)
        ray1 = rotated_tail(TailRay(ctx, origin, u, rho, 1, sets, by_j1), xe, h0, rtol, depth, gx, gw, count)
        if ray1 is None:
            return None
        ray2 = rotated_tail(TailRay(ctx, origin, u.conjugate(), rho, 2, sets, by_j1), xe, h0, rtol, depth, gx, gw,
                            count)
        if ray2 is None:
            return None
        tail = ray1 + ray2
    else:
        tail = rotated_tail(TailRay(ctx, origin, u, 0.0, 0), xe, h0, rtol, depth, gx, gw, count)
        if tail is None:
            return None
    far = in_far_field(k_p, k_m, rho)
    return finished_point(tail + (real + lifted), goal, far or z_order(block) > 0, count,
                          1.0 if far else CANCELLATION_ROUNDING_SLACK)
