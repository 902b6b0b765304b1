"""Argument tables, regime labels, mpmath references and error scales for the
special functions (J0, I0, K0, H0 of kinds 1 and 2).

Shared by tools/accuracy/special_accuracy.py (dense tables, printed figures)
and tools/reference/special_reference.py (the small table the tests read),
which import it as tools.reference.special_points. Regime labels
mirror the selection rules of the C++ routines, with the same float64
arithmetic, so that every point is attributed to the branch that computes it.
"""

from __future__ import annotations

import math

import mpmath as mp
import numpy as np

RL = 21.784271729432426
R2 = 28.666666666666664
ALIM = 664.8716455337101
ELIM = 700.9217936944458
J0_ZEROS = [2.404825557695773, 5.520078110286311, 8.653727912911013, 11.791534439014281,
            14.930917708487787, 18.071063967910924, 21.21163662987926, 24.352471530749302,
            27.493479132040253, 30.634606468431976]
BASE_DPS = 40
mp.mp.dps = BASE_DPS


# ---------------------------------------------------------------- helpers

def s_of(z: complex) -> float:
    a, b = float(z.real), float(z.imag)
    return a * a + b * b


def boundary_pair(direction: complex, bound: float) -> list[complex]:
    """On the ray t*direction, stepping t by ulps: the last point with
    s = re^2 + im^2 below bound and the first with s at or above it."""
    c, d = float(direction.real), float(direction.imag)

    def s(tt):
        return (tt * c) * (tt * c) + (tt * d) * (tt * d)

    t = math.sqrt(bound) / abs(direction)
    while s(t) >= bound:
        t = math.nextafter(t, 0.0)
    while s(t) < bound:
        t = math.nextafter(t, math.inf)
    lo = math.nextafter(t, 0.0)
    return [complex(lo * c, lo * d), complex(t * c, t * d)]


def exact_on_circle(radius2: float, near: float) -> complex | None:
    """A complex a + ib, both parts non-zero, with a*a + b*b == radius2 exactly."""
    a = near
    for _ in range(4000):
        b = math.sqrt(radius2 - a * a)
        for bb in (b, math.nextafter(b, 0.0), math.nextafter(b, math.inf)):
            if a * a + bb * bb == radius2:
                return complex(a, bb)
        a = math.nextafter(a, math.inf)
    return None


def polar(r, phi):
    return np.asarray(r)[:, None] * np.exp(1j * np.asarray(phi))[None, :]


def _uniq(points) -> np.ndarray:
    out, seen = [], set()
    for p in np.asarray(points, dtype=complex).ravel():
        key = (p.real, p.imag, math.copysign(1.0, p.imag))
        if key not in seen:
            seen.add(key)
            out.append(p)
    return np.array(out, dtype=complex)


# ---------------------------------------------------------------- J0

def j0_regime(z: complex) -> str:
    s = s_of(z)
    if not s >= 1e-12:
        return "two-term"
    real = z.imag == 0.0
    if s < 64.0:
        return "series real" if real else "series complex"
    if s < 625.0:
        return "Miller real" if real else "Miller complex"
    return "asymptotic real" if real else "asymptotic complex"


def j0_boundary_pairs() -> list[tuple[float, list[complex]]]:
    """For each regime boundary and a few directions: the last point below it
    and the first at or above it."""
    out = []
    for bound in (1e-12, 64.0, 625.0):
        for d in (1.0, -1.0, 1j, np.exp(0.4j), np.exp(2.2j), np.exp(-0.9j), np.exp(1e-9j)):
            out.append((bound, boundary_pair(complex(d), bound)))
    return out


def j0_points(dense: bool) -> np.ndarray:
    rng = np.random.default_rng(20261215 + dense)
    n = 6 if dense else 1
    pts: list[complex] = [0.0, -0.0j, complex(-3.0, -0.0)]
    angles = [0.0, 0.3, math.pi / 2, 2.5, -1.2, math.pi, -2.9]
    pts += list(polar([1e-300, 1e-200, 1e-100, 1e-20, 1e-8, 9.9e-7], angles).ravel())
    for _, pair in j0_boundary_pairs():
        pts += pair
    pts += [8.0, -8.0, 8j, 25.0, 25j, complex(15, 20), complex(-15, 20), complex(20, -15)]
    exact64 = exact_on_circle(64.0, 4.8)
    if exact64 is not None:
        pts += [exact64, -exact64]
    # real axis: zeros, near zeros, the three regimes, far out
    for x0 in J0_ZEROS:
        pts += [x0, -x0, x0 * (1 + 1e-9), complex(x0, 1e-9), complex(x0, -1e-7)]
    pts += list(np.linspace(1e-3, 7.999, 40 * n))
    pts += list(np.linspace(8.0, 24.999, 40 * n))
    pts += list(np.geomspace(25.0, 1e7, 40 * n))
    pts += [math.nextafter(8.0, 0.0), math.nextafter(25.0, 0.0), math.nextafter(25.0, 30.0)]
    # complex: all directions, small lifts, near the imaginary axis, large Im
    for rlo, rhi in ((1e-6, 8.0), (8.0, 25.0), (25.0, 1e4)):
        r = np.exp(rng.uniform(math.log(rlo), math.log(rhi), 60 * n))
        phi = rng.uniform(-math.pi, math.pi, 60 * n)
        pts += [p for p in r * np.exp(1j * phi) if abs(p.imag) < 705.0]  # J0 overflows near 713
    for x in list(np.linspace(0.5, 24.5, 25 * n)) + list(np.geomspace(25.0, 1e6, 10 * n)):
        for lift in (1e-9, 1e-3, 0.1, 1.0):
            pts += [complex(x, lift), complex(-x, lift)]
    for y in list(np.linspace(0.5, 24.9, 10 * n)) + [25.0, 50.0, 200.0, 500.0, 690.0, 705.0]:
        for x in (0.0, 0.01, 1.0, 10.0):
            pts.append(complex(x, y))
    return _uniq(pts)


def checked(fn):
    """Evaluate at BASE_DPS digits and again with 20 more; where the two
    disagree beyond 1e-30 (cancellation inside mpmath), keep raising the
    precision until two successive values agree."""
    def wrapped(*args):
        dps = BASE_DPS
        with mp.workdps(dps):
            v = fn(*args)
        while True:
            dps += 20
            with mp.workdps(dps):
                w = fn(*args)
            if abs(w - v) <= mp.mpf(10) ** -30 * abs(w) or dps > 400:
                if dps > 400:
                    raise ArithmeticError(f"reference did not settle: {fn.__name__}{args}")
                return +w
            v = w
    wrapped.__name__ = fn.__name__
    return wrapped


@checked
def j0_ref(z: complex):
    return mp.besselj(0, mp.mpc(z))


# ---------------------------------------------------------------- K0 and H0

@checked
def k0_ref(z):
    return mp.besselk(0, mp.mpc(z))


def _h_direct(kind: int, w, order: int = 0):
    """H0 through K0: (2/(pi i)) K0(-i w) for kind 1, valid for -pi/2 < arg w <= pi;
    -(2/(pi i)) K0(i w) for kind 2, valid for -pi < arg w <= pi/2. Order 1
    (H1 through K1) turns by e^(-+i pi/2): -(2/pi) K1(-+i w)."""
    w = mp.mpc(w)
    if order == 1:
        return -2 / mp.pi * mp.besselk(1, (-1j if kind == 1 else 1j) * w)
    if kind == 1:
        return 2 / (mp.pi * 1j) * mp.besselk(0, -1j * w)
    return -2 / (mp.pi * 1j) * mp.besselk(0, 1j * w)


@checked
def h_ref(kind: int, w: complex, order: int = 0):
    """H0 (or H1, order 1) of the given kind with arg w in (-pi, pi]; a zero imaginary part of
    either sign counts as arg w = +pi on the negative real axis."""
    w = complex(w)
    if kind == 1:
        direct = not (w.real <= 0.0 and w.imag < 0.0)
    else:
        direct = not (w.real <= 0.0 and w.imag >= 0.0)
    if direct:
        return _h_direct(kind, w, order)
    return 2 * mp.besselj(order, mp.mpc(w)) - _h_direct(3 - kind, w, order)


EXPANSION_FROM = 20.0


def h_expansion_applies(kind: int, w: complex) -> bool:
    """Hankel's expansion serves |w| >= 20 on -pi/2 < arg w <= pi for kind 1
    (Im w >= -elim) and on the mirror image for kind 2, off its cut."""
    wr, wi = float(w.real), float(w.imag)
    if kind == 2:
        if wi == 0.0 and wr < 0.0:
            return False
        wi = -wi
    if wr * wr + wi * wi < EXPANSION_FROM ** 2 or abs(wr) > 2.0 ** 51:
        return False
    return wi >= 0.0 or (wr > 0.0 and wi >= -ELIM)


PATCHES_FROM_SQUARED = 0.25
SECTOR_FROM_SQUARED = 1e-200


def h_sector_route(kind: int, w: complex) -> str | None:
    """The tail sector 0 <= arg w <= pi/4 below |w| = 20 (kind 1; its mirror
    image for kind 2): Taylor patches down to |w| = 1/2, the series below."""
    wr = float(w.real)
    wi = (-float(w.imag) if kind == 2 else float(w.imag)) + 0.0
    s = wr * wr + wi * wi
    if not (0.0 <= wi <= wr and SECTOR_FROM_SQUARED <= s < EXPANSION_FROM ** 2):
        return None
    return "sector patches" if s >= PATCHES_FROM_SQUARED else "sector series"


def h_route(kind: int, w: complex) -> str:
    sector = h_sector_route(kind, w)
    if sector is not None:
        return sector
    if h_expansion_applies(kind, w):
        return "expansion"
    fmm = 3 - 2 * kind
    znr, zni = fmm * w.imag, -fmm * w.real
    left = znr < 0.0 or (znr == 0.0 and zni < 0.0 and kind == 2)
    az = abs(w)
    if left:
        band = "|w|<=2" if az <= 2.0 else ("|w|<rl" if az < RL else "|w|>=rl")
        return f"continuation {band}"
    return "right-half " + k0_regime(complex(znr, zni)).replace("K0 ", "")


def k0_regime(z: complex) -> str:
    az = abs(z)
    if az <= 2.0:
        return "series"
    if z.real > ALIM:
        return "Miller scaled"
    return "Miller |z|<r2" if az < R2 else "Miller |z|>=r2"


def tail_ray_points(dense: bool) -> np.ndarray:
    """(X + s e^{i pi/4}) rho on the kind-1 ray; the kind-2 ray is its mirror."""
    n = 5 if dense else 1
    pts = []
    for x_end in (0.5, 2.0, 10.0, 60.0):
        for rho in (0.05, 1.0, 20.0, 1e3):
            for s in np.geomspace(1e-3, 1e4, 8 * n):
                p = (x_end + s * np.exp(0.25j * math.pi)) * rho
                if abs(p) < 1e8 and p.imag < 690.0:
                    pts.append(p)
    return np.array(pts)


def h_points(dense: bool) -> list[tuple[int, complex]]:
    rng = np.random.default_rng(7 + dense)
    n = 5 if dense else 1
    base: list[complex] = []
    base += [1e-300, 3e-305, 1e-200, 1e-20, 1e-8, 0.1, 0.5, 1.0, 2.0, math.nextafter(2.0, 3.0), 5.0,
             RL, R2, 30.0, 100.0, 1e4, 1e6, 1e7, 5e7]
    base += [x for x in J0_ZEROS]
    base += list(tail_ray_points(dense))
    r = np.exp(rng.uniform(math.log(1e-6), math.log(1e3), 80 * n))
    phi = rng.uniform(0.0, math.pi, 80 * n)
    base += list(r * np.exp(1j * phi))
    for x in (0.3, 1.9, 2.1, 10.0, 21.0, 22.0, 28.0, 29.0, 300.0, 1e5):
        for lift in (1e-9, 1e-3, 1.0, 10.0):
            base += [complex(x, lift), complex(-x, lift)]
    for y in (0.5, 1.0, 1.9, 2.5, 10.0, 21.0, 25.0, 29.0, 100.0, 600.0, 660.0, 670.0, 690.0):
        for x in (0.0, 0.1, 3.0, 50.0):
            base += [complex(x, y), complex(-x, y)]
    pts: list[tuple[int, complex]] = []
    for p in _uniq(base):
        p = complex(p)
        # kind 1 above the axis is the tail-ray side; its mirror is kind 2
        for kind, w in ((1, p), (2, p.conjugate()), (1, p.conjugate()), (2, p)):
            if kind == 1 and w.imag < 0 and -w.imag > 697.0:
                continue  # grows past what the continuation can hold
            if kind == 2 and w.imag > 697.0:
                continue
            pts.append((kind, w))
    # the positive and negative real axis, both signs of zero
    for x in [0.7, 3.0, 12.0, 40.0, 1e3] + J0_ZEROS[:3]:
        for w in (complex(x, 0.0), complex(x, -0.0), complex(-x, 0.0), complex(-x, -0.0)):
            pts += [(1, w), (2, w)]
    return pts


def h_scale(kind: int, w: complex, ref, order: int = 0) -> float:
    route = h_route(kind, w)
    mag = float(abs(ref))
    if route.startswith("continuation"):
        # H_k = 2 J_order - H_other: the other kind sets the size near its zeros
        return max(mag, float(abs(h_ref(3 - kind, w, order))))
    return mag


# ---------------------------------------------------------------- J0 scale

def j0_scale(z: complex, ref) -> float:
    """|J0|, or the oscillation amplitude min(|H1|, |H2|) where that is larger
    (near the zeros close to the real axis)."""
    mag = float(abs(ref))
    if abs(z) < 2.0:
        return mag
    return max(mag, float(min(abs(h_ref(1, z)), abs(h_ref(2, z)))))


# ---------------------------------------------------------------- I0

def i0_regime(z: complex) -> str:
    az = abs(z)
    if az <= 2.0:
        return "series"
    return "asymptotic" if az >= RL else "Miller"


def i0_points(dense: bool) -> np.ndarray:
    rng = np.random.default_rng(99 + dense)
    n = 5 if dense else 1
    pts: list[complex] = [0.0, 1e-310, 2e-305, 3e-305, 1e-160, 1e-9, 2.0, 2j, -2j,
                          math.nextafter(2.0, 3.0), complex(0, math.nextafter(2.0, 3.0)),
                          RL, complex(0, RL), math.nextafter(RL, 0.0), 700.0, complex(700.0, 5.0),
                          complex(690.0, -300.0)]
    for x0 in J0_ZEROS:
        pts += [complex(0, x0), complex(1e-9, x0), complex(0, -x0)]
    for rlo, rhi in ((1e-8, 2.0), (2.0, RL), (RL, 650.0)):
        r = np.exp(rng.uniform(math.log(rlo), math.log(rhi), 60 * n))
        phi = rng.uniform(-math.pi / 2, math.pi / 2, 60 * n)
        pts += list(r * np.exp(1j * phi))
    for y in np.linspace(0.1, 60.0, 25 * n):
        pts += [complex(0, y), complex(0.5, y), complex(y, 0)]
    pts += [complex(0, y) for y in (100.0, 1e3, 1e5)]
    return _uniq(pts)


@checked
def i0_ref(z):
    return mp.besseli(0, mp.mpc(z))


def i0_scale(z: complex, ref) -> float:
    # I0(z) = J0(i z): the same amplitude near the zeros on the imaginary axis
    return j0_scale(1j * complex(z), ref)


# ---------------------------------------------------------------- K0

def k0_points(dense: bool) -> np.ndarray:
    rng = np.random.default_rng(5 + dense)
    n = 5 if dense else 1
    pts: list[complex] = [1e-300, 1e-17, complex(0, 1e-17), 1e-5, 2.0, 2j, -2j,
                          math.nextafter(2.0, 3.0), R2, math.nextafter(R2, 0.0), complex(0, R2),
                          complex(ALIM, 0.0), complex(math.nextafter(ALIM, 700.0), 3.0), 680.0,
                          complex(695.0, 40.0), complex(697.0, -1e3), 5e7, complex(3e7, 4e7)]
    for rlo, rhi in ((1e-8, 2.0), (2.0, R2), (R2, 1e6)):
        r = np.exp(rng.uniform(math.log(rlo), math.log(rhi), 60 * n))
        phi = rng.uniform(-math.pi / 2, math.pi / 2, 60 * n)
        pts += list(r * np.exp(1j * phi))
    for y in np.linspace(0.1, 60.0, 20 * n):
        pts += [complex(0, y), complex(0, -y), complex(1e-3, y)]
    pts += list(np.linspace(0.05, 2.0, 20 * n)) + list(np.linspace(2.01, 40.0, 20 * n))
    for x in np.linspace(ALIM + 0.1, 697.0, 6 * n):
        pts += [complex(x, 0.0), complex(x, 50.0), complex(x, -800.0)]
    return _uniq(pts)


def k0_scale(z, ref) -> float:
    return float(abs(ref))


# ---------------------------------------------------------------- evaluation

def mp_to_complex(v) -> complex:
    return complex(float(mp.re(v)), float(mp.im(v)))


def rel_error(got: complex, ref, scale: float) -> float:
    if scale == 0.0:
        return 0.0 if got == 0 else math.inf
    with mp.workdps(BASE_DPS):
        d = abs(mp.mpc(got) - ref)
    return float(d / scale)
