"""Reference values of the six integrals for a few two-medium triples.

mpmath at 30 digits along a contour of its own: a trapezoid above the real
axis from 0 to X, X beyond every branch point, then the real axis from X out
to where e^(-lambda (z - zp)) < 1e-36, in intervals no longer than half a
period of J0, each with a 48-point Gauss-Legendre rule (checked against 24
points). The batch integrator instead lifts a half sine and leaves the real
axis along two rotated Hankel rays. The trapezoid is done at two heights whose
agreement shows that no pole lies between them and the real axis.

    PYTHONPATH=$PWD python3 -P tools/reference/batch_reference.py > tests/data/batch_reference.json
"""

import json
import sys

import mpmath as mp
from mpmath.calculus.quadrature import GaussLegendre

K_P = 1.0
CASES = [
    # k_m, rho, z, zp
    ("3-0.5j", 0.5, 0.1, -0.2),
    ("3-0.5j", 2.0, 0.05, -0.05),
    ("3-0.5j", 5.0, 0.3, -0.1),
    ("3-0.5j", 0.0, 0.2, -0.3),
    ("3-0.5j", 0.05, 0.5, -0.5),
    ("1.5-0.02j", 1.0, 0.2, -0.1),
    ("1.5-0.02j", 8.0, 0.02, -0.03),
    ("10-4j", 0.3, 0.0, -0.4),
]


def gamma(lam, k):
    return mp.sqrt(1j * (k + lam)) * mp.sqrt(1j * (k - lam))


def factors(lam, k_p, k_m, z, zp):
    gp, gm = gamma(lam, k_p), gamma(lam, k_m)
    n = 2 * lam * mp.exp(gm * zp - gp * z)
    t = n / (k_m**2 * gp + k_p**2 * gm)
    d = gp - gm
    return [n / (gp + gm), t, d * t, -gp * d * t, -gp * gm * t, gm * d * t]


def integrate6(f, path):
    """Integrate the six components of f along a polyline, sharing the nodes."""
    memo = {}

    def component(c):
        def g(lam):
            key = (lam.real, lam.imag)
            if key not in memo:
                memo[key] = f(lam)
            return memo[key][c]
        return g

    return [mp.quad(component(c), path) for c in range(6)]


def gauss_nodes(degree):
    rule = GaussLegendre(mp.mp)
    return rule.calc_nodes(degree, mp.mp.prec)


def real_axis_tail(f, start, stop, step, nodes):
    total = [mp.mpc(0)] * 6
    a = start
    while a < stop:
        b = a + step
        half, mid = (b - a) / 2, (a + b) / 2
        for x, w in nodes:
            vals = f(mid + half * x)
            total = [t + half * w * v for t, v in zip(total, vals)]
        a = b
    return total


def reference(k_m, rho, z, zp):
    mp.mp.dps = 30
    k_p = mp.mpf(K_P)
    k_m = mp.mpc(complex(k_m))
    d = mp.mpf(z) - mp.mpf(zp)
    x_end = mp.ceil(1.3 * max(abs(k_m), k_p) + 1)

    def integrand(lam):
        j0 = mp.besselj(0, lam * rho) if rho else 1
        return [v * j0 for v in factors(lam, k_p, k_m, z, zp)]

    heads = []
    for h in (0.2, 0.4):
        corners = [mp.mpc(0), mp.mpc(x_end / 4, h), mp.mpc(3 * x_end / 4, h), mp.mpc(x_end)]
        # Short pieces keep tanh-sinh accurate near the branch point under the path.
        path = [a + (b - a) * j / 8 for a, b in zip(corners, corners[1:]) for j in range(8)] + [corners[-1]]
        heads.append(integrate6(integrand, path))
    scale = max(abs(v) for v in heads[1])
    spread = max(abs(a - b) for a, b in zip(*heads)) / scale

    stop = x_end + 83 / d
    step = min(mp.pi / rho if rho else 1, 1 / d, 1)
    fine = real_axis_tail(integrand, x_end, stop, step, gauss_nodes(5))
    coarse = real_axis_tail(integrand, x_end, stop, step, gauss_nodes(4))
    tail_error = max(abs(a - b) for a, b in zip(fine, coarse)) / scale
    return [a + b for a, b in zip(heads[1], fine)], (spread, tail_error)


def main():
    rows = []
    for k_m, rho, z, zp in CASES:
        values, spread = reference(k_m, rho, z, zp)
        print(f"k_m={k_m} rho={rho} z={z} zp={zp}: contour spread {mp.nstr(spread[0], 3)}, tail 24 vs 48 points {mp.nstr(spread[1], 3)}", file=sys.stderr)
        rows.append({
            "k_p": K_P, "k_m": k_m, "rho": rho, "z": z, "zp": zp,
            "values": [[mp.nstr(v.real, 25), mp.nstr(v.imag, 25)] for v in values],
        })
    json.dump({"rows": rows}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
