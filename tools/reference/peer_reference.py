"""Reference values of the six integrals on the triples of the peer benchmark.

The table covers the regimes where quadrature schemes on the real axis are
known to struggle: no exponential decay (z = zp = 0), observers 20 to 200
wavelengths away, tiny rho with tiny gaps, and a lower medium barely denser
than the upper one. k_p = 1 throughout (wavelength 2 pi).

Each triple is integrated twice with mpmath, by two set-ups that share no node:

- the head [0, X] on the real axis, cut at k_p, at the real parts of k_m and
  of the surface pole k_p k_m / sqrt(k_p^2 + k_m^2), at most half a period of
  J0 and of the vertical phase long, and graded towards those points so that
  every Gauss panel keeps a fixed ratio to its distance from them; the two
  panels that end at the branch point k_p go to tanh-sinh;
- the tail [X, oo) as the two Hankel halves of J0, each turned off the axis
  along a ray X + t e^{+-i theta} into the half-plane where it decays
  (H0 via K0 there, which does not cancel). Right of every branch point no
  cut is crossed; with z = zp = 0 this gives the Abel value, the only one
  the integral of the growing kernel 4 has.

Set-up A: 30 digits, 24-point panels, X = 1.5 K + 0.5, theta = 0.5.
Set-up B: 40 digits, 48-point panels, finer grading, X = 2.2 K + 1.1,
theta = 1.0 (K = max(|k_m|, k_p)). The table keeps B and records the largest
componentwise relative difference between A and B.

    PYTHONPATH=$PWD python3 -P tools/reference/peer_reference.py --jobs 2 > benchmarks/data/peer_reference.json
    PYTHONPATH=$PWD python3 -P tools/reference/peer_reference.py --check   # one-medium closed form, earlier references
"""

import argparse
import json
import multiprocessing
import pathlib
import sys
import time
from typing import NamedTuple

import mpmath as mp

from tools.reference.batch_reference import factors, gauss_nodes, integrate6

K_P = 1.0
WAVELENGTH = 2 * 3.141592653589793 / K_P

CASES = [
    # regime, k_m, rho, z, zp
    ("ordinary", "3-0.5j", 0.5, 0.1, -0.2),
    ("ordinary", "3-0.5j", 2.0, 0.05, -0.05),
    ("ordinary", "3-0.5j", 5.0, 0.3, -0.1),
    ("ordinary", "3-0.5j", 0.05, 0.5, -0.5),
    ("ordinary", "3-0.5j", 1.0, 1.0, -0.5),
    ("ordinary", "1.5-0.02j", 1.0, 0.2, -0.1),
    ("ordinary", "1.5-0.02j", 8.0, 0.02, -0.03),
    ("ordinary", "10-4j", 0.3, 0.0, -0.4),
    ("ordinary", "10-4j", 3.0, 0.2, -0.2),
    ("no decay", "3-0.5j", 0.5, 0.0, 0.0),
    ("no decay", "3-0.5j", 3.0, 0.0, 0.0),
    ("no decay", "10-4j", 1.0, 0.0, 0.0),
    ("no decay", "1.5-0.02j", 10.0, 0.0, 0.0),
    ("far", "3-0.5j", 20 * WAVELENGTH, 0.1, -0.05),
    ("far", "3-0.5j", 200 * WAVELENGTH, 0.1, -0.05),
    ("far", "1.5-0.02j", 60 * WAVELENGTH, 0.05, -0.02),
    ("far", "10-4j", 60 * WAVELENGTH, 0.5, -0.1),
    ("far", "3-0.5j", 20 * WAVELENGTH, 0.0, 0.0),
    ("near", "3-0.5j", 1e-3, 1e-3, -1e-3),
    ("near", "3-0.5j", 1e-2, 0.0, -1e-3),
    ("near", "10-4j", 1e-3, 5e-4, 0.0),
    ("near", "1.5-0.02j", 3e-3, 2e-3, -1e-3),
    ("k_m near k_p", "1.02-0.002j", 0.5, 0.1, -0.1),
    ("k_m near k_p", "1.02-0.002j", 5.0, 0.1, -0.1),
    ("k_m near k_p", "1.001-0.0001j", 2.0, 0.2, -0.1),
    ("k_m near k_p", "1.05-0.01j", 50.0, 0.05, -0.05),
]

# One medium (k_m = k_p): I_0 = e^{-ikR}/R, I_1 = I_0 / k^2, I_2 = I_3 = I_5 = 0.
ONE_MEDIUM_K_M = f"{K_P}-1e-35j"
CLOSED_FORM_CASES = [(0.5, 0.1, -0.2), (3.0, 0.0, 0.0), (20 * WAVELENGTH, 0.1, -0.05),
                     (1e-3, 1e-3, -1e-3), (50.0, 0.0, 0.0)]


METHOD = ("mpmath, two set-ups (30 digits / 40 digits, different panels, tail start and ray angle): "
          "real-axis head graded towards k_p, k_m and the surface pole, tail as the two Hankel halves "
          "of J0 on rays into their decaying half-planes; values of the 40-digit set-up, spread = "
          "largest componentwise relative difference of the two")


class Setup(NamedTuple):
    dps: int
    gauss_degree: int      # mpmath degree: 3 * 2**(degree - 1) points
    grading: float         # panel length / distance to the nearest special point
    x_scale: float
    x_shift: float
    theta: float


SETUP_A = Setup(dps=30, gauss_degree=4, grading=0.35, x_scale=1.5, x_shift=0.5, theta=0.5)
SETUP_B = Setup(dps=40, gauss_degree=5, grading=0.25, x_scale=2.2, x_shift=1.1, theta=1.0)

# Tail rays end where their decay reaches 10^-dps x e^-TAIL_MARGIN (the
# kernels grow at most like lambda^2); a ray panel spans at most
# RAY_PHASE / |i rho - d| of the combined oscillation and decay.
TAIL_MARGIN = 15
RAY_PHASE = 6
PANEL_CAP = 0.25           # longest head panel, in units of k_p
HANKEL_VIA_K0 = 60
FLOOR = 1e-7               # grading stops this close to a special point (x the cap)


def special_points(k_p, k_m):
    """Points of the lambda plane the panels must respect: the two branch
    points and the surface pole (on whichever sheet it lies)."""
    return [mp.mpc(k_p), k_m, k_p * k_m / mp.sqrt(k_p**2 + k_m**2)]


def head_breaks(x_end, k_p, points, rho, d, grading):
    """Panel ends on [0, x_end]: exact breaks at k_p and at the real parts of
    the other points, lengths at most half a period of J0 (pi/rho) and of the
    vertical phase (pi/d), and at most `grading` times the distance to the
    nearest special point, so every Gauss panel sees its nearest singularity
    several half-lengths away. Distances below FLOOR x the cap stop the
    grading; the panels that touch k_p go to tanh-sinh whole."""
    cap = min(PANEL_CAP * k_p, mp.pi / rho if rho else PANEL_CAP, mp.pi / d if d else PANEL_CAP)
    floor = FLOOR * cap
    fixed = sorted({mp.mpf(0), x_end, mp.mpf(k_p)} | {p.real for p in points if 0 < p.real < x_end})

    def length(lam):
        return min(cap, grading * min(max(abs(lam - p), floor) for p in points))

    breaks = [fixed[0]]
    for a, b in zip(fixed, fixed[1:]):
        lam = a
        while b - lam > 1.5 * length(lam):
            lam += length(lam)
            breaks.append(lam)
        breaks.append(b)
    return breaks


def gauss_panel(f, a, b, nodes):
    half, mid = (b - a) / 2, (a + b) / 2
    total = [mp.mpc(0)] * 6
    for x, w in nodes:
        vals = f(mid + half * x)
        total = [t + half * w * v for t, v in zip(total, vals)]
    return total


def head(f, breaks, k_p, nodes):
    total = [mp.mpc(0)] * 6
    for a, b in zip(breaks, breaks[1:]):
        if a == k_p or b == k_p:
            piece = integrate6(f, [a, b])      # tanh-sinh: the sqrt branch point at one end
        else:
            piece = gauss_panel(f, a, b, nodes)
        total = [t + p for t, p in zip(total, piece)]
    return total


def hankel(kind, w):
    """H0^(1) or H0^(2) where it decays. J0 +- iY0 cancels like e^(2|Im w|),
    so it runs with that many extra digits; past |w| = HANKEL_VIA_K0 the
    asymptotic expansion behind K0 is both exact and faster."""
    sign = 1 if kind == 1 else -1
    if abs(w) > HANKEL_VIA_K0:
        return -sign * 2j / mp.pi * mp.besselk(0, -sign * 1j * w)
    with mp.extradps(int(2 * abs(w.imag) / mp.log(10)) + 5):
        return mp.besselj(0, w) + sign * 1j * mp.bessely(0, w)


def ray(kernel, x_end, theta, kind, rho, d, points, nodes):
    """(1/2) int_0^oo kernel(lam) H0^(kind)(lam rho) dlam/dt dt along
    lam = x_end + t e^{+-i theta}, + for H^(1) (decays upwards), - for H^(2)."""
    direction = mp.expj(theta if kind == 1 else -theta)
    rate = rho * mp.sin(theta) + d * mp.cos(theta)
    t_end = (mp.mp.dps * mp.log(10) + TAIL_MARGIN) / rate
    wobble = mp.sqrt(rho**2 + d**2)

    def integrand(t_lam):
        vals = kernel(t_lam)
        h = hankel(kind, t_lam * rho) * direction / 2
        return [v * h for v in vals]

    total = [mp.mpc(0)] * 6
    t = mp.mpf(0)
    while t < t_end:
        lam = x_end + t * direction
        near = min(abs(lam - p) for p in points)
        step = min(0.5 * abs(lam), 0.5 * near, RAY_PHASE / wobble)
        b = min(t + step, t_end)
        piece = gauss_panel(lambda s: integrand(x_end + s * direction), t, b, nodes)
        total = [a + p for a, p in zip(total, piece)]
        t = b
    return total


def integrate(k_m, rho, z, zp, setup):
    mp.mp.dps = setup.dps
    k_p, k_m = mp.mpf(K_P), mp.mpc(complex(k_m))
    rho, z, zp = mp.mpf(rho), mp.mpf(z), mp.mpf(zp)
    d = z - zp
    points = special_points(k_p, k_m)
    x_end = setup.x_scale * max(abs(k_m), k_p) + setup.x_shift
    nodes = gauss_nodes(setup.gauss_degree)

    def kernel(lam):
        return factors(lam, k_p, k_m, z, zp)

    def on_axis(lam):
        j0 = mp.besselj(0, lam * rho)
        return [v * j0 for v in kernel(lam)]

    parts = [head(on_axis, head_breaks(x_end, k_p, points, rho, d, setup.grading), k_p, nodes)]
    for kind in (1, 2):
        parts.append(ray(kernel, x_end, setup.theta, kind, rho, d, points, nodes))
    return [sum(vals) for vals in zip(*parts)]


def relative_spread(a, b):
    return max(abs(x - y) / abs(y) for x, y in zip(a, b))


def reference(k_m, rho, z, zp):
    """Set-up B's values and their largest relative difference from set-up A."""
    first = integrate(k_m, rho, z, zp, SETUP_A)
    second = integrate(k_m, rho, z, zp, SETUP_B)
    mp.mp.dps = SETUP_B.dps
    return second, relative_spread(first, second)


def closed_form(rho, z, zp):
    """One medium: components 0, 1, 2, 3, 5 (I_4 has no such short form)."""
    mp.mp.dps = SETUP_B.dps
    k = mp.mpf(K_P)
    r = mp.sqrt(mp.mpf(rho) ** 2 + (mp.mpf(z) - mp.mpf(zp)) ** 2)
    i0 = mp.exp(-1j * k * r) / r
    return {0: i0, 1: i0 / k**2, 2: 0, 3: 0, 5: 0}


def check():
    """Agreement with the one-medium closed form and with the references of
    tools/reference/batch_reference.py, which uses another contour (rho > 0 rows)."""
    for rho, z, zp in CLOSED_FORM_CASES:
        # A loss far below the working precision keeps 1/gamma_m finite at
        # lambda = k_p, where one medium has an integrable 1/sqrt singularity.
        values = integrate(ONE_MEDIUM_K_M, rho, z, zp, SETUP_A)
        expected = closed_form(rho, z, zp)
        errors = {c: abs(values[c] - e) / abs(expected[0] / (K_P**2 if c == 1 else 1)) for c, e in expected.items()}
        print(f"one medium rho={rho:.6g} z={z} zp={zp}: I_0, I_1 relative {mp.nstr(max(errors[0], errors[1]), 3)}, "
              f"I_2, I_3, I_5 / |I_0| {mp.nstr(max(errors[2], errors[3], errors[5]), 3)}", file=sys.stderr)
    data = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "batch_reference.json"
    for row in json.loads(data.read_text())["rows"]:
        if row["k_p"] != K_P or row["rho"] == 0:
            continue
        values = integrate(row["k_m"], row["rho"], row["z"], row["zp"], SETUP_A)
        stored = [mp.mpc(mp.mpf(re), mp.mpf(im)) for re, im in row["values"]]
        print(f"batch reference k_m={row['k_m']} rho={row['rho']} z={row['z']} zp={row['zp']}: "
              f"relative {mp.nstr(relative_spread(values, stored), 3)}", file=sys.stderr)


def table_row(case):
    regime, k_m, rho, z, zp = case
    t0 = time.perf_counter()
    values, spread = reference(k_m, rho, z, zp)
    print(f"{regime:13} k_m={k_m} rho={rho:.6g} z={z} zp={zp}: A vs B {mp.nstr(spread, 3)}"
          f" ({time.perf_counter() - t0:.0f} s)", file=sys.stderr, flush=True)
    return {
        "regime": regime, "k_p": K_P, "k_m": k_m, "rho": rho, "z": z, "zp": zp,
        "spread": mp.nstr(spread, 3),
        "values": [[mp.nstr(v.real, 25), mp.nstr(v.imag, 25)] for v in values],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="validate the method instead of writing the table")
    parser.add_argument("--jobs", type=int, default=1, help="worker processes (one triple each)")
    a = parser.parse_args()
    if a.check:
        check()
        return
    t0 = time.perf_counter()
    with multiprocessing.Pool(a.jobs) as pool:
        rows = pool.map(table_row, CASES, chunksize=1)
    print(f"{len(rows)} triples in {time.perf_counter() - t0:.0f} s on {a.jobs} process(es)", file=sys.stderr)
    json.dump({"method": METHOD, "rows": rows}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
