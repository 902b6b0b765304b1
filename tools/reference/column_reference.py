"""Reference values of the six integrals for two-medium triples out to large rho,
for the column accuracy table and tests.

Triples with rho <= 10 use tools/reference/batch_reference.py's contour (a trapezoid
above the real axis, then the real axis until e^(-lambda (z - zp)) < 1e-36).
Beyond that the trapezoid's J0 grows like e^(0.4 rho), so the far triples are
done along the real axis from 0 to X (X past the real parts of both branch
points): Gauss-Legendre on pieces no longer than half a period of J0, with
tanh-sinh on the two pieces that meet the branch point at k_p. From X, J0 =
(H0(1) + H0(2)) / 2 and each half leaves along a VERTICAL ray (the column
rule turns its rays by 45 degrees), where it decays like e^(-rho |Im lambda|).
Every far value is done twice (12 and 24 Gauss points per piece), and the
printed agreement bounds its error.

    PYTHONPATH=$PWD python3 -P tools/reference/column_reference.py > tests/data/column_reference.json

(about 20 minutes)
"""

import json
import sys

import mpmath as mp

from tools.reference import batch_reference

K_P = 1.0
NEAR_LIMIT = 10.0
CASES = [
    # k_m, rho, z, zp
    ("3.1-0.45j", 1e-3, 0.01, -0.01),
    ("3.1-0.45j", 0.02, 0.0, -0.05),
    ("3.1-0.45j", 3.0, 0.01, -0.02),
    ("3.1-0.45j", 20.0, 0.05, -0.05),
    ("3.1-0.45j", 20.0, 0.5, -0.3),
    ("3.1-0.45j", 150.0, 0.02, -0.03),
    ("3.1-0.45j", 150.0, 0.5, -0.3),
    ("3.1-0.45j", 2000.0, 0.05, -0.05),
    ("1.5-0.02j", 60.0, 0.1, -0.1),
    ("3.1-0.45j", 700.0, 0.01, -0.01),
    ("3.1-0.45j", 1200.0, 0.3, -0.2),
]


def panels(a, b, step):
    n = int(mp.ceil((b - a) / step))
    return [a + (b - a) * j / n for j in range(n + 1)]


def gauss(f, edges, nodes):
    """Sum of Gauss-Legendre rules over [edges[j], edges[j+1]] of the six components."""
    total = [mp.mpc(0)] * 6
    for a, b in zip(edges, edges[1:]):
        half, mid = (b - a) / 2, (a + b) / 2
        for x, w in nodes:
            total = [t + half * w * v for t, v in zip(total, f(mid + half * x))]
    return total


def far_reference(k_m, rho, z, zp, degree):
    """Real axis to X with J0, then the two Hankel halves along vertical rays."""
    mp.mp.dps = 30
    k_p = mp.mpf(K_P)
    k_m = mp.mpc(complex(k_m))
    rho = mp.mpf(rho)
    nodes = batch_reference.gauss_nodes(degree)
    x_end = mp.ceil(max(k_p, k_m.real)) + 1
    half_period = mp.pi / rho

    def with_cylinder(cyl):
        return lambda lam: [v * cyl(lam * rho) for v in batch_reference.factors(lam, k_p, k_m, z, zp)]

    along_axis = with_cylinder(lambda w: mp.besselj(0, w))
    # The pieces that touch k_p, where gamma_p has its square-root point, by tanh-sinh.
    below = panels(mp.mpf(0), k_p, half_period)
    above = panels(k_p, x_end, half_period)
    head = [a + b + c + d for a, b, c, d in zip(
        gauss(along_axis, below[:-1], nodes),
        batch_reference.integrate6(along_axis, [below[-2], below[-1]]),
        batch_reference.integrate6(along_axis, [above[0], above[1]]),
        gauss(along_axis, above[1:], nodes))]

    length = 85 / rho  # e^-85 on a vertical ray
    steps = panels(mp.mpf(0), length, min(5 / rho, 1 / (mp.mpf(z) - mp.mpf(zp) + 1)))
    up = with_cylinder(lambda w: mp.hankel1(0, w))
    down = with_cylinder(lambda w: mp.hankel2(0, w))
    # lambda = X + i t and X - i t: d lambda = +-i dt, and each half carries 1/2.
    rays = [(1j * a - 1j * b) / 2 for a, b in zip(
        gauss(lambda t: up(x_end + 1j * t), steps, nodes),
        gauss(lambda t: down(x_end - 1j * t), steps, nodes))]
    return [a + b for a, b in zip(head, rays)]


def reference(k_m, rho, z, zp):
    """Values and the relative disagreement of the two evaluations."""
    if rho <= NEAR_LIMIT:
        values, (spread, tail) = batch_reference.reference(k_m, rho, z, zp)
        return values, max(spread, tail)
    fine = far_reference(k_m, rho, z, zp, 4)  # 24 points per piece
    coarse = far_reference(k_m, rho, z, zp, 3)  # 12
    scale = max(abs(v) for v in fine)
    return fine, max(abs(a - b) for a, b in zip(fine, coarse)) / scale


def main():
    rows = []
    for k_m, rho, z, zp in CASES:
        values, spread = reference(k_m, rho, z, zp)
        print(f"k_m={k_m} rho={rho} z={z} zp={zp}: two evaluations agree to {mp.nstr(spread, 3)}", file=sys.stderr)
        rows.append({
            "k_p": K_P, "k_m": k_m, "rho": rho, "z": z, "zp": zp, "agreement": float(spread),
            "values": [[mp.nstr(v.real, 25), mp.nstr(v.imag, 25)] for v in values],
        })
    json.dump({"rows": rows}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
