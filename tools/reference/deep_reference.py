"""Reference values of the six integrals for sources deep in dense ground.

A source one to ten free-space wavelengths below the interface of a ground
with a large, slightly lossy wavenumber: below Re k_m the factor
e^(gamma_m zp) does not decay with depth, only beyond it. mpmath at 20 digits
along a contour of its own, independent of the package's plan: a trapezoid
at height h above the real axis from 0 to X (X beyond both branch points),
then the real axis from X out to where e^(-lambda (z - zp)) < 1e-30, every
piece cut into intervals short against the oscillations of e^(gamma_m zp)
and of J0 and integrated with Gauss-Legendre rules of two orders. The
trapezoid is done at two heights; their agreement shows that nothing was
missed between them and the real axis, and the two orders bound the rule's
error. Both spreads are printed to stderr.

    PYTHONPATH=$PWD python3 -P tools/reference/deep_reference.py > tests/data/deep_reference.json
"""

import json
import sys

import mpmath as mp
from mpmath.calculus.quadrature import GaussLegendre

K_P = "6.283185307179586"  # wavelength 1 in the upper medium
GROUNDS = [
    "25.79-0.5j",               # moist soil, eps_r about 16.8 - 0.65j: low loss
    "21.99114857512855-1.2566370614359172j",  # 2 pi (3.5 - 0.2j): moderate loss
    "50.26548245743669-6.283185307179586e-06j",  # 2 pi (8 - 1e-6j): nearly lossless
    "19.87449869795683-0.7901937226565955j",  # 2 pi sqrt(10 - 0.5j)
]
# (rho, z, zp): one to ten wavelengths deep, near and farther from the axis.
GEOMETRIES = [
    (0.39, 0.008, -1.0), (0.39, 0.008, -4.0), (0.39, 0.008, -8.27),
    (5.0, 0.3, -1.5), (5.0, 0.3, -5.0), (2.0, 0.0, -10.0), (0.0, 0.1, -3.0),
]
DPS = 20


def gamma(lam, k):
    return mp.sqrt(1j * (k + lam)) * mp.sqrt(1j * (k - lam))


def integrand(lam, k_p, k_m, rho, z, zp):
    gp, gm = gamma(lam, k_p), gamma(lam, k_m)
    n = 2 * lam * mp.exp(gm * zp - gp * z)
    t = n / (k_m**2 * gp + k_p**2 * gm)
    d = gp - gm
    j0 = mp.besselj(0, lam * rho) if rho else 1
    return [v * j0 for v in (n / (gp + gm), t, d * t, -gp * d * t, -gp * gm * t, gm * d * t)]


def gauss_nodes(degree):
    return GaussLegendre(mp.mp).calc_nodes(degree, mp.mp.prec)


def along(f, a, b, step, nodes):
    """Six integrals of f along the segment from a to b, in pieces of at most `step`."""
    pieces = int(mp.ceil(abs(b - a) / step))
    total = [mp.mpc(0)] * 6
    for j in range(pieces):
        lo, hi = a + (b - a) * j / pieces, a + (b - a) * (j + 1) / pieces
        half, mid = (hi - lo) / 2, (hi + lo) / 2
        for x, w in nodes:
            total = [t + half * w * v for t, v in zip(total, f(mid + half * x))]
    return total


def reference(k_m, rho, z, zp):
    mp.mp.dps = DPS
    k_p, k_m = mp.mpf(K_P), mp.mpc(complex(k_m))
    rho, z, zp = mp.mpf(rho), mp.mpf(z), mp.mpf(zp)
    f = lambda lam: integrand(lam, k_p, k_m, rho, z, zp)
    x_end = mp.ceil(1.3 * max(abs(k_m), k_p) + 1)
    # Intervals of about two of the shortest local wavelengths of e^(gamma_m zp) J0,
    # 48 nodes each.
    step = min(4 * mp.pi / (abs(k_m) * (abs(zp) + z + rho) + 1), mp.mpf(1) / 2)
    fine, coarse = gauss_nodes(5), gauss_nodes(4)  # 48 and 24 points

    heads = []
    for h in (mp.mpf("0.3"), mp.mpf("0.6")):
        corners = [mp.mpc(0), mp.mpc(x_end / 4, h), mp.mpc(3 * x_end / 4, h), mp.mpc(x_end)]
        parts = [along(f, a, b, step, fine) for a, b in zip(corners, corners[1:])]
        heads.append([sum(vals) for vals in zip(*parts)])
    d = z - zp
    stop = x_end + 70 / d
    tail_step = min(step, mp.pi / rho if rho else 1)
    tail = along(f, mp.mpc(x_end), mp.mpc(stop), tail_step, fine)
    tail_coarse = along(f, mp.mpc(x_end), mp.mpc(stop), tail_step, coarse)
    values = [a + b for a, b in zip(heads[0], tail)]
    scale = max(abs(v) for v in values)
    spread = max(abs(a - b) for a, b in zip(*heads)) / scale
    rule = max(abs(a - b) for a, b in zip(tail, tail_coarse)) / scale
    return values, spread, rule


def main():
    rows = []
    for k_m in GROUNDS:
        for rho, z, zp in GEOMETRIES:
            values, spread, rule = reference(k_m, rho, z, zp)
            print(f"k_m={complex(k_m):.6g} rho={rho} z={z} zp={zp}: contour spread "
                  f"{mp.nstr(spread, 3)}, tail 24 vs 48 points {mp.nstr(rule, 3)}", file=sys.stderr)
            rows.append({"k_p": float(K_P), "k_m": k_m, "rho": rho, "z": z, "zp": zp,
                         "values": [[mp.nstr(v.real, 20), mp.nstr(v.imag, 20)] for v in values]})
    json.dump({"rows": rows}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
