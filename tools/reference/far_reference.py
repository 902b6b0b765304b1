"""Reference values of the six integrals far from the source.

Observers hundreds to tens of thousands of wavelengths away with small gaps
z - zp, where the real-axis integral is a sum of thousands of J0 periods that
nearly cancel; a few moderate distances; and sources deep in the ground.
mpmath at 30 digits along a contour of its own (method A): the real axis from
0 to X, X beyond both branch points, split at k_p, at Re k_m and at the real
part of the Sommerfeld pole, in pieces at most one local oscillation long and
no longer than their distance to any branch point or pole, each integrated by
Gauss-Legendre rules of 20 and 30 points (the pieces next to k_p in u^2 = |lambda
- k_p|, which removes the square-root end point); beyond X, J0 = (H0(1) +
H0(2)) / 2 and the two halves go up and down the vertical rays from X, where
they fall as e^(-s rho). On the axis (rho = 0) the real axis runs instead to
where e^(-lambda (z - zp)) < 1e-35.

Checks printed to stderr per case: the two rule orders; a second X (1.5
instead of 1.2 times the larger wavenumber); for far cases the branch-cut wrap
in the lower half-plane (method B), stored as "method_b_agreement" =
max|A - B| / max|A|; for deep cases the same integral at 40 digits.

Method B: I = -(i/2) sum over k in (k_p, k_m) of the integral over t > 0 of
[F_R - F_L](k - i t) H0(2)((k - i t) rho), with gamma_k = sqrt(t + 2ik) (-i sqrt t)
on the right lip and its negative on the left, minus pi i times the residue of
f H0(2) at the zero of k_m^2 gamma_p + k_p^2 gamma_m in the lower half-plane
when this branch of gamma has it there. For grounds with Re k_m^2 > 0 it does
not: the zero, left of the cut from k_p, needs the other sign of gamma_p.
For Re k_m^2 < 0 it moves right of that cut and is on this branch.

Both Hankel functions are taken through K0: mpmath's hankel1 and hankel2 add J0
and Y0, which up the rays are e^(s rho) larger than their sum. The inputs are
the double values in the file, exactly: far out, the phase k rho makes the
result feel the last bit of k. With gmpy2 installed mpmath runs faster.

    PYTHONPATH=$PWD python3 -P tools/reference/far_reference.py > tests/data/far_reference.json
"""

import json
import math
import random
import sys
import time
from multiprocessing import Pool

import mpmath as mp

DPS = 30
ORDERS = (20, 30)
TAIL = 85          # e^-85 < 1e-36: where the rays, cut lips and the axis tail stop
X_FACTORS = (mp.mpf("1.2"), mp.mpf("1.5"))
MAX_SECONDS = 600  # draws estimated slower than this are left out
SECONDS_PER_NODE = 1e-3

TWO_PI = 6.283185307179586  # wavelength 1 in the upper medium
GROUNDS = [
    "19.967306021398347-1.977152929997148j",      # 2 pi sqrt(10 - 2j)
    "12.56638043181704-0.015707950996136217j",    # 2 pi sqrt(4 - 0.01j): low loss
    "19.477874452256717-2.827433388230814j",      # 2 pi (3.1 - 0.45j)
    "34.51617939486287-14.297069626654967j",      # 2 pi sqrt(25 (1 - 1j)): very lossy
    "6.283813625710304-0.12566370614359174j",     # 2 pi (1.0001 - 0.02j): k_m near k_p
]
# (k_p, k_m, rho, z, zp) of rows the batch integrator got wrong beyond rtol.
REPORTED = [
    (TWO_PI, "13.1265-1.693j", 1630.5, 0.0, -0.3082),
    (11.5874, "69.6304-0.00153j", 1291.0, 0.0, 0.0),
    (TWO_PI, "8.89998-0.000835j", 1240.9, 2.9e-4, -0.1376),
    (0.12026, "0.157006-0.000465j", 51560.6, 7.64, -66.26),
]
# Distances where the batch integrator's real-axis sum still holds.
MODERATE = [
    (TWO_PI, GROUNDS[0], 20.0, 0.01, -0.02),
    (TWO_PI, GROUNDS[1], 60.0, 0.0, -0.03),
    (TWO_PI, GROUNDS[0], 60.0, 0.05, 0.0),
]
# 2 pi (0.5 - 3j): Re k_m^2 < 0 puts the pole right of the cut from k_p, on this branch.
ON_SHEET = [(TWO_PI, "3.141592653589793-18.84955592153876j", 100.0, 0.02, -0.05)]
# Heights at the edge of the cut wrap's Fresnel bound k h^2 / (2 rho) <= 8 (at
# half of it and just inside it), at k rho = 1200, for z and for zp in turn.
FRESNEL = [(TWO_PI, g, 1200.0 / abs(complex(g)), z, zp)
           for g in (GROUNDS[0], GROUNDS[3], GROUNDS[1]) for growth in (4.0, 7.9)
           for z, zp in ((math.sqrt(2 * 1200.0 / abs(complex(g)) * growth / TWO_PI) * 0.999, 0.0),
                         (0.0, -math.sqrt(2 * 1200.0 / abs(complex(g)) * growth / abs(complex(g))) * 0.999))]
DEEP = [
    (TWO_PI, "56.19851791857396-0.002809925888903883j", 0.0, 0.0, -10.0),  # 2 pi sqrt(80 (1 - 1e-4j))
] + [(TWO_PI, GROUNDS[3], rho, 0.0, -15.0) for rho in (0.0, 10.0, 100.0)]


def far_draws(count=16, seed=20240611):
    rng = random.Random(seed)
    draws = []
    for j in range(count):
        rho = round(math.exp(rng.uniform(math.log(100), math.log(3000))), 1)
        z = 0.0 if rng.random() < 0.5 else round(rng.uniform(0, 0.3), 4)
        zp = 0.0 if rng.random() < 0.5 else -round(rng.uniform(0, 0.5), 4)
        draws.append((TWO_PI, GROUNDS[j % len(GROUNDS)], rho, z, zp))
    return draws


def gauss_legendre(n):
    """Nodes and weights of the n-point rule on [-1, 1], by Newton on P_n."""
    rule = []
    with mp.workdps(DPS + 15):
        for j in range(1, n + 1):
            x = mp.cos(mp.pi * (j - mp.mpf(1) / 4) / (n + mp.mpf(1) / 2))
            for _ in range(100):
                p0, p1 = mp.mpf(1), x
                for m in range(2, n + 1):
                    p0, p1 = p1, ((2 * m - 1) * x * p1 - (m - 1) * p0) / m
                dp = n * (x * p1 - p0) / (x * x - 1)
                x, step = x - p1 / dp, p1 / dp
                if abs(step) < mp.mpf(10) ** (-DPS - 12):
                    break
            rule.append((x, 2 / ((1 - x * x) * dp * dp)))
    return rule


def gamma(lam, k):
    return mp.sqrt(1j * (k + lam)) * mp.sqrt(1j * (k - lam))


def factors(lam, gp, gm, k_p, k_m, z, zp):
    """f_0 ... f_5 at lam for the given gamma_p, gamma_m."""
    n = 2 * lam * mp.exp(gm * zp - gp * z)
    b = n / (k_m**2 * gp + k_p**2 * gm)
    d = gp - gm
    return [n / (gp + gm), b, d * b, -gp * d * b, -gp * gm * b, gm * d * b]


def hankel(kind, z, order=0):
    """H0 or H1 of the first or second kind through K0 or K1. mpmath's hankel1 and
    hankel2 add J and Y, which at Im z = 85 are 74 orders above their sum: no digit
    would be left."""
    if order == 1:
        return -2 / mp.pi * mp.besselk(1, (-1j if kind == 1 else 1j) * z)
    if kind == 1:
        return 2 / (1j * mp.pi) * mp.besselk(0, -1j * z)
    return -2 / (1j * mp.pi) * mp.besselk(0, 1j * z)


def weight(lam, order):
    """What multiplies f_c under the cylinder function of this order: 1 for the
    values, -lam for their rho-derivatives (d J0(lam rho) / d rho = -lam J1)."""
    return 1 if order == 0 else -lam


def distance(a, b, p):
    """Distance from the real parameter interval [a, b] to the complex point p."""
    if a <= p.real <= b:
        return abs(p.imag)
    return min(abs(p - a), abs(p - b))


def pieces(length, near, freq, from_root):
    """Cut [0, length] into intervals at most one local period (2 pi / freq) long and no
    longer than their distance to any point of `near`. With from_root the start is a
    square-root end point: the first interval is later integrated in u^2 = tau and is
    measured against the other points only."""
    done, todo = [], [(mp.mpf(0), mp.mpf(length), from_root)]
    while todo:
        a, b, first = todo.pop()
        dist = min([distance(a, b, p) for p in near if not (first and p == 0)] or [mp.inf])
        probes = [(a + b) / 2, b] if first else [a, (a + b) / 2, b]
        period = 2 * mp.pi / max(freq(t) for t in probes)
        if first:  # in u the period is a chirp, steepest at the far end
            period /= 4
        if b - a <= min(dist, period) or b - a < 1e-9 * period:  # the floor: a real point
            done.append((a, b, first))
        elif first and dist >= period:
            todo += [(a, a + period, True), (a + period, b, False)]
        elif dist < period:
            todo += [(a, (a + b) / 2, first), ((a + b) / 2, b, False)]
        else:
            parts = int(mp.ceil((b - a) / period))
            edges = [a + (b - a) * j / parts for j in range(parts + 1)]
            todo += [(lo, hi, first and lo == a) for lo, hi in zip(edges, edges[1:])]
    return sorted(done)


class Path:
    """The straight path lam = start + direction tau, 0 <= tau <= length."""

    def __init__(self, start, direction, length, root):
        self.start, self.direction, self.length, self.root = start, direction, length, root

    def at(self, tau):
        with mp.workdps(DPS + 20):  # so that k - lam keeps its digits next to a branch point
            return self.start + self.direction * tau


def integrate(g, path, near, freq, rules):
    """Integrals of g(lam, tau) dlam along the path, one list of six per rule."""
    local = [(p - path.start) / path.direction for p in near]
    if path.root:
        local.append(mp.mpc(0))
    cuts = pieces(path.length, local, lambda t: freq(path.at(t)), path.root)
    totals = []
    for rule in rules:
        total = None
        for a, b, first in cuts:
            lo, hi = (mp.mpf(0), mp.sqrt(b)) if first else (a, b)
            half, mid = (hi - lo) / 2, (hi + lo) / 2
            for x, w in rule:
                s = mid + half * x
                tau, jac = (s * s, 2 * s) if first else (s, 1)
                scale = half * w * jac * path.direction
                terms = [scale * v for v in g(path.at(tau), tau)]
                total = terms if total is None else [t + v for t, v in zip(total, terms)]
        totals.append(total)
    return totals, len(cuts)


class Case:
    """One triple; `orders` 0 (the values) and 1 (their rho-derivatives) in turn
    make the components, six for each, sharing f at every node."""

    def __init__(self, k_p, k_m, rho, z, zp, orders=(0,)):
        self.orders, self.width = orders, 6 * len(orders)
        self.k_p, self.k_m = mp.mpf(k_p), mp.mpc(complex(k_m))
        self.rho, self.z, self.zp = mp.mpf(rho), mp.mpf(z), mp.mpf(zp)
        self.pole = self.k_p * self.k_m / mp.sqrt(self.k_p**2 + self.k_m**2)
        self.near = [self.k_p, -self.k_p, self.k_m, -self.k_m, self.pole, -self.pole]

    def f(self, lam):
        return self.f_at(lam, gamma(lam, self.k_p), gamma(lam, self.k_m))

    def f_at(self, lam, gp, gm):
        """f_0 ... f_5 at lam for the given gamma_p, gamma_m (either side of a cut)."""
        return factors(lam, gp, gm, self.k_p, self.k_m, self.z, self.zp)

    def residues(self, lam, gp, gm):
        """Residues of f_0 ... f_5 at a zero lam of k_m^2 gamma_p + k_p^2 gamma_m."""
        residue = 2 * lam * mp.exp(gm * self.zp - gp * self.z) / (
            lam * (self.k_m**2 / gp + self.k_p**2 / gm))
        d = gp - gm
        return [s * residue for s in (0, 1, d, -gp * d, -gp * gm, gm * d)]

    def ends(self, x_factors, reach):
        """Where the real axis stops, one end per factor of x_factors, and whether
        the rays carry on from there: beyond both branch points and the pole when
        rho > 0, else where e^(-lambda (z - zp)) has fallen below e^-TAIL."""
        big = max(self.k_p, self.k_m.real)
        if self.rho:
            return [c * big + reach / self.rho for c in x_factors], True
        return [c * big + TAIL / (self.z - self.zp) for c in x_factors], False

    def freq(self, lam):
        """Local rate of change of the phase or size of f J0: a bound for the step."""
        rate = self.rho + 1
        for k, h in ((self.k_m, -self.zp), (self.k_p, self.z)):
            g = gamma(lam, k)
            if h and g:
                rate += h * abs(lam / g)
        return rate

    def wave(self, lam, kind, order):
        if kind == 0:
            return mp.besselj(order, lam * self.rho) if self.rho else 1 - order
        return hankel(kind, lam * self.rho, order) / 2

    def along(self, path, kind, rules, near=None):
        def g(lam, tau):
            f = self.f(lam)
            return [weight(lam, o) * self.wave(lam, kind, o) * v for o in self.orders for v in f]
        return integrate(g, path, self.near if near is None else near, self.freq, rules)


def add(*lists):
    return [sum(vs) for vs in zip(*lists)]


def spread(a, b):
    return max(abs(x - y) for x, y in zip(a, b)) / max(abs(x) for x in a)


def real_axis_paths(case, x_ends):
    """Paths from 0 to each end of x_ends in turn, each square-root end point at a start."""
    marks = sorted({m for m in (case.k_p, case.k_m.real) if m < x_ends[-1]}
                   | {mp.mpf(0), *x_ends}
                   | ({case.pole.real} if 0 < case.pole.real < x_ends[-1] else set()))
    paths = []
    for a, b in zip(marks, marks[1:]):
        if b == case.k_p:
            paths.append(Path(b, -1, b - a, True))
        else:
            paths.append(Path(a, 1, b - a, a == case.k_p))
    return paths, marks


def method_a(case, rules, x_factors=X_FACTORS, measure=spread, reach=8):
    """Values (finest rule, first X), the rule spread, the X spread (each by `measure`)
    and the piece count. The rays start at |lambda rho| >= reach."""
    x_ends, rays = case.ends(x_factors, reach)
    paths, marks = real_axis_paths(case, x_ends)
    count = 0
    running = [[mp.mpc(0)] * case.width for _ in rules]
    up_to = {}
    for path, end in zip(paths, marks[1:]):
        parts, n = case.along(path, 0, rules)
        count += n
        # a path run backwards from k_p gives the integral from its end to k_p negated
        running = [add(r, [path.direction * v for v in p]) for r, p in zip(running, parts)]
        up_to[end] = running
    totals = []
    for x in x_ends:
        sums = up_to[x]
        if rays:
            length = TAIL / case.rho
            for kind, direction in ((1, 1j), (2, -1j)):
                parts, n = case.along(Path(mp.mpc(x), direction, length, False), kind, rules)
                count += n
                sums = [add(s, p) for s, p in zip(sums, parts)]
        totals.append(sums)
    best = totals[0][-1]
    return best, measure(best, totals[0][0]), measure(best, totals[1][-1]), count


def pole_on_sheet(case):
    """The zero of k_m^2 gamma_p + k_p^2 gamma_m in the lower half-plane on this branch, or None."""
    lam = case.pole if case.pole.imag < 0 else -case.pole
    gp, gm = gamma(lam, case.k_p), gamma(lam, case.k_m)
    d = case.k_m**2 * gp + case.k_p**2 * gm
    if abs(d) > mp.mpf(10) ** (-DPS // 2) * (abs(case.k_m**2 * gp) + abs(case.k_p**2 * gm)):
        return None
    return lam


def method_b(case, rules, order=0):
    """The branch-cut wrap: I = -(i/2) sum_k int_0^inf [F_R - F_L](k - i t) H0(2) dt - pi i sum Res;
    for order 1 the rho-derivatives, with f -> -lam f and H0(2) -> H1(2)."""
    total = [[mp.mpc(0)] * 6 for _ in rules]
    for k, other, upper in ((case.k_p, case.k_m, True), (case.k_m, case.k_p, False)):
        def lips(lam, t, k=k, other=other, upper=upper):
            g_right = mp.sqrt(t + 2j * k) * (-1j * mp.sqrt(t))
            g_other = gamma(lam, other)
            sides = []
            for g_k in (g_right, -g_right):
                gp, gm = (g_k, g_other) if upper else (g_other, g_k)
                sides.append(case.f_at(lam, gp, gm))
            h = weight(lam, order) * hankel(2, lam * case.rho, order) / 2
            return [(r - l) * h for r, l in zip(*sides)]
        near = [p for p in case.near + [mp.mpc(0)] if p != k]
        parts, _ = integrate(lips, Path(k, -1j, TAIL / case.rho, True), near, case.freq, rules)
        total = [add(t, p) for t, p in zip(total, parts)]
    lam = pole_on_sheet(case)
    if lam is not None:
        residues = case.residues(lam, gamma(lam, case.k_p), gamma(lam, case.k_m))
        h = weight(lam, order) * hankel(2, lam * case.rho, order)
        total = [add(t, [-mp.pi * 1j * r * h for r in residues]) for t in total]
    return total[-1], spread(total[-1], total[0]), lam


def run(item):
    index, (kind, row) = item
    mp.mp.dps = DPS
    started = time.time()
    rules = [gauss_legendre(n) for n in ORDERS]
    case = Case(*row)
    values, rule_spread, x_spread, count = method_a(case, rules)
    report = {"rule": rule_spread, "x": x_spread, "pieces": count}
    agreement = None
    if kind == "far":
        if case.k_m.real == case.k_p:
            report["b"] = "skipped: the cuts overlap"
        else:
            b_values, b_rule, pole = method_b(case, rules)
            agreement = spread(values, b_values)
            report.update(b=agreement, b_rule=b_rule, pole=pole)
    else:
        mp.mp.dps = DPS + 10
        finer, *_ = method_a(Case(*row), [gauss_legendre(n) for n in ORDERS], X_FACTORS[:1] * 2)
        report["digits"] = spread(finer, values)
        mp.mp.dps = DPS
    report["seconds"] = time.time() - started
    k_p, k_m, rho, z, zp = row
    out = {"k_p": k_p, "k_m": k_m, "rho": rho, "z": z, "zp": zp,
           "values": [[mp.nstr(v.real, 22), mp.nstr(v.imag, 22)] for v in values],
           "method_b_agreement": None if agreement is None else float(agreement)}
    return index, out, report


def estimated_seconds(row):
    """Cost of method A from its count of J0 periods (the rays and method B are small beside it)."""
    k_p, k_m, rho, *_ = row
    periods = X_FACTORS[-1] * max(k_p, complex(k_m).real) * (rho + 1) / (2 * math.pi)
    return float(periods) * sum(ORDERS) * SECONDS_PER_NODE


def describe(row, report):
    k_p, k_m, rho, z, zp = row
    text = (f"k_p={k_p:.6g} k_m={complex(k_m):.6g} rho={rho} z={z} zp={zp}: "
            f"{report['seconds']:.0f} s, {report['pieces']} pieces, "
            f"{ORDERS[0]} vs {ORDERS[1]} points {mp.nstr(report['rule'], 3)}, "
            f"X {mp.nstr(X_FACTORS[0], 3)} vs {mp.nstr(X_FACTORS[1], 3)} {mp.nstr(report['x'], 3)}")
    if "digits" in report:
        return text + f", {DPS} vs {DPS + 10} digits {mp.nstr(report['digits'], 3)}"
    b = report["b"]
    if isinstance(b, str):
        return text + f", method B {b}"
    pole = "none on this sheet" if report["pole"] is None else mp.nstr(report["pole"], 8)
    return text + (f", |A - B| {mp.nstr(b, 3)} (B's points {mp.nstr(report['b_rule'], 3)}, "
                   f"pole {pole})")


def main():
    cases = [("far", r) for r in REPORTED]
    for row in far_draws():
        seconds = estimated_seconds(row)
        if seconds > MAX_SECONDS:
            print(f"left out (about {seconds:.0f} s): {row}", file=sys.stderr)
        else:
            cases.append(("far", row))
    cases += [("far", r) for r in MODERATE + ON_SHEET + FRESNEL] + [("deep", r) for r in DEEP]
    rows = [None] * len(cases)
    with Pool(4) as pool:
        longest_first = sorted(enumerate(cases), key=lambda item: -estimated_seconds(item[1][1]))
        for index, row, report in pool.imap_unordered(run, longest_first):
            rows[index] = row
            print(describe(cases[index][1], report), file=sys.stderr, flush=True)
    json.dump({"rows": rows}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
