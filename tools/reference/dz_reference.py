"""Reference values of the z-derivatives of the six integrals, and of their
rho-derivatives, for every block: the first (dI_c/dz), or with --order 2 the
second (d2I_c/dz2, whose factor is z_factor squared).

dI_c/dz = int_0^inf z_factor f_c(lambda) J0(lambda rho) dlambda with z_factor =
-gamma_p for soil-air and air-air and +gamma_m for soil-soil (z enters each
block's integrands through the exponent alone), and d2I_c/drho dz with
-lambda J1 in place of J0: a few rows of each block near the source and far
from it (the pole's term included), on the interface (z = zp = 0, where the
integrand grows like lambda and only the rays' decay closes the integral) and
at rho = 0, where the rho-derivatives are 0.

mpmath at 30 digits along drho_reference's contour (far_reference's method A,
and for far rows the branch-cut wrap, method B, whose agreement is stored as
"method_b_agreement"), with the block's factors times z_factor at every node,
on both lips of a cut and in the pole's residue. Checks printed to stderr per
row: the two rule orders and a second X, for both sets; apart from the rows, a
central difference in z of the values (a consistency check at h = 1e-6) and
the one-medium closed form dI_0/dz = -(z - zp) e^(-ikR)(1 + ikR) / R^3; for
the second derivatives the difference is of the first derivatives', and the
closed form d2I_0/dz2 = e^(-ikR) (-(1 + ikR) / R^3 + (z - zp)^2 (3 + 3ikR -
k^2 R^2) / R^5).

    PYTHONPATH=$PWD python3 -P tools/reference/dz_reference.py > tests/data/dz_reference.json
    PYTHONPATH=$PWD python3 -P tools/reference/dz_reference.py --order 2 > tests/data/dz2_reference.json
"""

import argparse
import json
import sys
from functools import partial

import mpmath as mp

from tools.reference import block_reference
from tools.reference.block_reference import (AIR_AIR, DENSE, LOSSLESS, LOSSY, ON_SHEET, SOIL, SOIL_SOIL, TWO_PI,
                                             BlockCase, pooled_rows)
from tools.reference.drho_reference import central_difference, checks_text, with_checks
from tools.reference.far_reference import Case

SOIL_AIR = "soil-air"
ROWS = [
    # (kind, block, k_p, k_m, rho, z, zp)
    ("near", SOIL_AIR, 1.0, DENSE, 0.5, 0.1, -0.2),
    ("near", SOIL_AIR, 1.0, DENSE, 2.0, 0.05, -0.05),
    ("near", SOIL_AIR, 1.0, DENSE, 0.05, 0.5, -0.5),
    ("near", SOIL_AIR, 1.0, LOSSLESS, 1.0, 0.2, -0.1),
    ("near", SOIL_AIR, 1.0, LOSSY, 0.3, 0.0, -0.4),
    ("near", SOIL_AIR, 1.0, LOSSY, 1.0, 0.0, 0.0),      # on the interface
    ("near", SOIL_AIR, TWO_PI, SOIL, 8.0, 0.02, -0.03),
    ("near", SOIL_AIR, 1.0, LOSSY, 0.0, 0.1, -0.2),     # rho = 0
    ("far", SOIL_AIR, 1.0, DENSE, 200.0, 0.5, -0.3),
    ("far", SOIL_AIR, 1.0, LOSSY, 60.0, 0.3, 0.0),
    ("far", SOIL_AIR, TWO_PI, ON_SHEET, 30.0, 0.02, -0.05),  # Re k_m^2 < 0: the pole's term
    ("near", SOIL_SOIL, 1.0, DENSE, 1.0, -0.2, -0.3),
    ("near", SOIL_SOIL, 1.0, LOSSY, 0.05, 0.0, -0.2),
    ("near", SOIL_SOIL, TWO_PI, SOIL, 0.3, -0.02, -0.03),
    ("far", SOIL_SOIL, TWO_PI, ON_SHEET, 30.0, -0.02, -0.05),
    ("near", AIR_AIR, 1.0, DENSE, 1.0, 0.2, 0.3),
    ("near", AIR_AIR, 1.0, LOSSLESS, 3.0, 0.1, 0.0),
    ("near", AIR_AIR, TWO_PI, SOIL, 8.0, 1.0, 0.5),
    ("far", AIR_AIR, TWO_PI, SOIL, 100.0, 0.0, 0.05),
    ("far", AIR_AIR, TWO_PI, ON_SHEET, 100.0, 0.02, 0.05),
]
DIFFERENCED = (SOIL_AIR, 1.0, LOSSY, 0.3, 0.1, -0.4)
ONE_MEDIUM = (SOIL_AIR, 1.0, "1+0j", 0.7, 0.2, -0.3)


def z_derivative_case(block, k_p, k_m, rho, z, zp, orders=(0,), z_order=1):
    """The Case (soil-air) or BlockCase of the row whose factors and residues are
    the block's times its z_factor to the power z_order (0: the block's own)."""
    base = Case if block == SOIL_AIR else BlockCase
    args = (k_p, k_m, rho, z, zp) if block == SOIL_AIR else (block, k_p, k_m, rho, z, zp)

    class ZDerivative(base):
        def z_factor(self, gp, gm):
            return (gm if block == SOIL_SOIL else -gp) ** z_order

        def f_at(self, lam, gp, gm):
            return [self.z_factor(gp, gm) * v for v in super().f_at(lam, gp, gm)]

        def residues(self, lam, gp, gm):
            return [self.z_factor(gp, gm) * v for v in super().residues(lam, gp, gm)]

    return ZDerivative(*args, orders=orders)


def closed_form(k, rho, h, z_order):
    """d^n/dz^n of e^(-ikR)/R in one medium, n = 1 or 2."""
    r = mp.sqrt(mp.mpf(rho)**2 + h**2)
    e, ikr = mp.exp(-1j * k * r), 1j * k * r
    if z_order == 1:
        return -h * e * (1 + ikr) / r**3
    return e * (-(1 + ikr) / r**3 + h**2 * (3 + 3 * ikr + ikr**2) / r**5)


def checks(kind, row, values, rules, report, z_order=1):
    """A central difference in z of the derivatives one order lower, or the
    one-medium closed form."""
    block, k_p, k_m, rho, z, zp = row
    if kind == "differenced":
        report["difference"] = central_difference(
            lambda s: z_derivative_case(block, k_p, k_m, rho, mp.mpf(z) + s, zp, z_order=z_order - 1), values, rules)
    if kind == "one medium":
        closed = closed_form(k_p, rho, mp.mpf(z) - mp.mpf(zp), z_order)
        report["closed"] = abs(values[0] - closed) / abs(closed)


def describe(kind, row, report, z_order=1):
    block, *triple = row
    return with_checks(checks_text(f"{kind} {block}", *triple, report), report, " in z,",
                       "dI_0/dz" if z_order == 1 else "d2I_0/dz2")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--order", type=int, choices=(1, 2), default=1, help="the order of the z-derivatives")
    order = parser.parse_args().order
    items = [(kind, tuple(row)) for kind, *row in ROWS] + [("differenced", DIFFERENCED), ("one medium", ONE_MEDIUM)]
    run = partial(block_reference.run, make_case=partial(z_derivative_case, z_order=order),
                  checks=partial(checks, z_order=order))
    rows = pooled_rows(items, run, partial(describe, z_order=order), len(ROWS), processes=4)
    json.dump({"rows": rows}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
