"""Reference values of the six integrals for a few two-medium triples.

mpmath quadrature at 30 digits along a contour of its own: a trapezoid above
the real axis from 0 to X (J0 on it), then J0 = (H1 + H2)/2 split over two rays
from X turned by +-60 degrees (the batch integrator uses +-45 and a half-sine
lift), X beyond every branch point. Each trapezoid is done at two heights
whose agreement shows that no pole lies between them and the real axis.

    python tools/batch_reference.py > tests/data/batch_reference.json
"""

import json
import sys

import mpmath as mp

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


def reference(k_m, rho, z, zp):
    k_p = mp.mpf(K_P)
    k_m = mp.mpc(complex(k_m))
    d = mp.mpf(z) - mp.mpf(zp)
    x_end = 1.3 * max(abs(k_m), k_p) + 1
    mp.mp.dps = 30

    def near(lam):
        return [v * mp.besselj(0, lam * rho) for v in factors(lam, k_p, k_m, z, zp)]

    heads = []
    for h in (0.15, 0.3):
        path = [mp.mpc(0), mp.mpc(x_end / 4, h), mp.mpc(3 * x_end / 4, h), mp.mpc(x_end)]
        heads.append(integrate6(near, path))
    scale = max(abs(v) for v in heads[1])
    spread = max(abs(a - b) for a, b in zip(*heads)) / scale

    # Ray length: decay of e^{-Re(lam) d} |H0| ~ e^{-(cos t d + sin t rho) s} to 1e-40.
    out = heads[1]
    if rho == 0:
        rays = [(mp.expjpi(mp.mpf(1) / 3), None)]
    else:
        rays = [(mp.expjpi(mp.mpf(1) / 3), 1), (mp.expjpi(-mp.mpf(1) / 3), 2)]
    for direction, kind in rays:
        rate = direction.real * d + abs(direction.imag) * rho
        length = 95 / rate
        worst_im = abs(direction.imag) * length * rho
        mp.mp.dps = 30 + int(2 * worst_im / 2.3) + 10

        def ray(lam, kind=kind):
            f = factors(lam, k_p, k_m, z, zp)
            if kind is None:
                return f
            w = lam * rho
            h = mp.hankel1(0, w) if kind == 1 else mp.hankel2(0, w)
            return [v * h / 2 for v in f]

        segments = [x_end + direction * length * mp.mpf(j) / 8 for j in range(9)]
        part = integrate6(ray, segments)
        out = [a + b for a, b in zip(out, part)]
        mp.mp.dps = 30
    return out, spread


def main():
    rows = []
    for k_m, rho, z, zp in CASES:
        values, spread = reference(k_m, rho, z, zp)
        print(f"k_m={k_m} rho={rho} z={z} zp={zp}: contour spread {mp.nstr(spread, 3)}", file=sys.stderr)
        rows.append({
            "k_p": K_P, "k_m": k_m, "rho": rho, "z": z, "zp": zp,
            "values": [[mp.nstr(v.real, 25), mp.nstr(v.imag, 25)] for v in values],
        })
    json.dump({"rows": rows}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
