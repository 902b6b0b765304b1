"""Reference values of the six integrals and their rho-derivatives for a few
two-medium triples.

The contour and rules of batch_reference.py (mpmath at 30 digits: a trapezoid
above the real axis at two heights, then the real axis in intervals no longer
than half a period of J0, 48-point Gauss-Legendre checked against 24 points),
with the derivatives' integrand -lambda f_c J1(lambda rho) integrated beside
the values' on the same nodes. rho = 0 is left out: there the derivatives are
exactly 0. The last two triples lie far from the source, where the batch
entry integrates down the branch cuts.

    PYTHONPATH=$PWD python3 -P tools/reference/drho_batch_reference.py > tests/data/drho_reference.json
"""

import json
import multiprocessing
import sys

import mpmath as mp

from tools.reference.batch_reference import K_P, factors, gauss_nodes, integrate6, real_axis_tail

CASES = [
    # k_m, rho, z, zp
    ("3-0.5j", 0.5, 0.1, -0.2),
    ("3-0.5j", 2.0, 0.05, -0.05),
    ("3-0.5j", 5.0, 0.3, -0.1),
    ("3-0.5j", 0.05, 0.5, -0.5),
    ("1.5-0.02j", 1.0, 0.2, -0.1),
    ("10-4j", 0.3, 0.0, -0.4),
    # far from the source (k rho >= 500): the batch entry goes down the cuts and takes the pole
    ("3-0.5j", 200.0, 0.1, -0.1),
    ("1.5-0.02j", 350.0, 0.2, -0.2),
]
COMPONENTS = 12  # the six values, then the six derivatives


def reference(case):
    k_m, rho, z, zp = case
    mp.mp.dps = 30
    k_p = mp.mpf(K_P)
    k_m = mp.mpc(complex(k_m))
    d = mp.mpf(z) - mp.mpf(zp)
    x_end = mp.ceil(1.3 * max(abs(k_m), k_p) + 1)

    def integrand(lam):
        f = factors(lam, k_p, k_m, z, zp)
        j0, j1 = mp.besselj(0, lam * rho), mp.besselj(1, lam * rho)
        return [v * j0 for v in f] + [-lam * v * j1 for v in f]

    heads = []
    for h in (0.2, 0.4):
        corners = [mp.mpc(0), mp.mpc(x_end / 4, h), mp.mpc(3 * x_end / 4, h), mp.mpc(x_end)]
        # Short pieces keep tanh-sinh accurate near the branch point under the path.
        path = [a + (b - a) * j / 8 for a, b in zip(corners, corners[1:]) for j in range(8)] + [corners[-1]]
        heads.append(integrate6(integrand, path, COMPONENTS))
    stop = x_end + 83 / d
    step = min(mp.pi / rho, 1 / d, 1)
    fine = real_axis_tail(integrand, x_end, stop, step, gauss_nodes(5), COMPONENTS)
    coarse = real_axis_tail(integrand, x_end, stop, step, gauss_nodes(4), COMPONENTS)
    total = [a + b for a, b in zip(heads[1], fine)]
    checks = []
    for part in (slice(0, 6), slice(6, 12)):
        scale = max(abs(v) for v in total[part])
        spread = max(abs(a - b) for a, b in zip(heads[0][part], heads[1][part])) / scale
        tail = max(abs(a - b) for a, b in zip(fine[part], coarse[part])) / scale
        checks.append((mp.nstr(spread, 3), mp.nstr(tail, 3)))
    return total, checks


def as_pairs(values):
    return [[mp.nstr(v.real, 25), mp.nstr(v.imag, 25)] for v in values]


def main():
    with multiprocessing.Pool(3) as pool:
        results = pool.map(reference, CASES)
    rows = []
    for (k_m, rho, z, zp), (total, checks) in zip(CASES, results):
        print(f"k_m={k_m} rho={rho} z={z} zp={zp}: (contour spread, tail 24 vs 48 points) values {checks[0]}, "
              f"derivatives {checks[1]}", file=sys.stderr)
        rows.append({"k_p": K_P, "k_m": k_m, "rho": rho, "z": z, "zp": zp,
                     "values": as_pairs(total[:6]), "drows": as_pairs(total[6:])})
    json.dump({"rows": rows}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
