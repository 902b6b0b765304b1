"""Reference values of the z-derivatives of the six integrals, and of their
rho-derivatives, for every block.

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
the one-medium closed form dI_0/dz = -(z - zp) e^(-ikR)(1 + ikR) / R^3.

    PYTHONPATH=$PWD python3 -P tools/reference/dz_reference.py > tests/data/dz_reference.json
"""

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


def z_derivative_case(block, k_p, k_m, rho, z, zp, orders=(0,)):
    """The Case (soil-air) or BlockCase of the row whose factors and residues are
    the block's times its z_factor."""
    base = Case if block == SOIL_AIR else BlockCase
    args = (k_p, k_m, rho, z, zp) if block == SOIL_AIR else (block, k_p, k_m, rho, z, zp)

    class ZDerivative(base):
        def z_factor(self, gp, gm):
            return gm if block == SOIL_SOIL else -gp

        def f_at(self, lam, gp, gm):
            return [self.z_factor(gp, gm) * v for v in super().f_at(lam, gp, gm)]

        def residues(self, lam, gp, gm):
            return [self.z_factor(gp, gm) * v for v in super().residues(lam, gp, gm)]

    return ZDerivative(*args, orders=orders)


def values_case(block, k_p, k_m, rho, z, zp):
    return Case(k_p, k_m, rho, z, zp) if block == SOIL_AIR else BlockCase(block, k_p, k_m, rho, z, zp)


def checks(kind, row, values, rules, report):
    """A central difference in z of the values, or the one-medium closed form."""
    block, k_p, k_m, rho, z, zp = row
    if kind == "differenced":
        report["difference"] = central_difference(lambda s: values_case(block, k_p, k_m, rho, mp.mpf(z) + s, zp),
                                                  values, rules)
    if kind == "one medium":
        h = mp.mpf(z) - mp.mpf(zp)
        r = mp.sqrt(mp.mpf(rho)**2 + h**2)
        closed = -h * mp.exp(-1j * k_p * r) * (1 + 1j * k_p * r) / r**3
        report["closed"] = abs(values[0] - closed) / abs(closed)


def describe(kind, row, report):
    block, *triple = row
    return with_checks(checks_text(f"{kind} {block}", *triple, report), report, " in z,", "dI_0/dz")


def main():
    items = [(kind, tuple(row)) for kind, *row in ROWS] + [("differenced", DIFFERENCED), ("one medium", ONE_MEDIUM)]
    run = partial(block_reference.run, make_case=z_derivative_case, checks=checks)
    json.dump({"rows": pooled_rows(items, run, describe, len(ROWS), processes=4)}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
