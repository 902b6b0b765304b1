"""Reference values of the reflected six of the soil-soil and air-air blocks and
of their rho-derivatives.

Each reflected integrand depends on rho and s = z + zp only; with n = 2 lambda E_r,
D = k_m^2 gamma_p + k_p^2 gamma_m and, per block, the image exponent E_r, the
medium's gamma g (gamma_m below, gamma_p above) and the sign sigma of d/dz:
    soil-soil  E_r = exp(gamma_m s)    f_0 = (lambda/gamma_m) (gamma_m - gamma_p)/(gamma_m + gamma_p) E_r
               f_1 = (lambda/gamma_m) (k_p^2 gamma_m - k_m^2 gamma_p)/D E_r
               f_2 = 2 lambda (gamma_p - gamma_m)/D E_r,   f_{3,4,5} = gamma_m f_{0,1,2}
    air-air    E_r = exp(-gamma_p s)   f_0 = (lambda/gamma_p) (gamma_p - gamma_m)/(gamma_p + gamma_m) E_r
               f_1 = (lambda/gamma_p) (k_m^2 gamma_p - k_p^2 gamma_m)/D E_r
               f_2 = 2 lambda (gamma_p - gamma_m)/D E_r,   f_{3,4,5} = -gamma_p f_{0,1,2}
(f_2 is the same in both blocks: the horizontal dipole's Pi_z is d/dx of it on either side)
E_r is the transmitted exponent exp(gamma_m zp_e - gamma_p z_e) at the effective
heights (z_e, zp_e) = (0, s) below and (s, 0) above, so far_reference's contour,
step bound and cut wrap run on them unchanged.

Cases: dense (3 - 0.5j), nearly lossless (1.5 - 0.02j) and very lossy (10 - 4j)
grounds with k_p = 1 and a k_p = 2 pi soil (2 pi sqrt(10 - 2j)); points on the
interface (z = 0 and/or zp = 0, R' > 0) and away from it; rho from 0 (the
derivatives are 0) to far rows (k rho >= 500 with the effective heights inside
the Fresnel bound 8 of the cut wrap), one with the pole on this sheet; and an
air-air row with |k_m| = 1e4 k_p, near the perfect conductor.

mpmath at 30 digits along far_reference's contour (method A), values and
-lambda f_c J1 at the same nodes. Where the image exponent falls faster than the
rays would start (|k_m| >> k_p above, rho = 0) the real axis stops instead where
|E_r| < e^-85, and the rays are left out. Checks printed to stderr per row: the
two rule orders (20 and 30 points) and a second X (1.5 instead of 1.2 times the
larger wavenumber, or a longer tail), for both sets; for far rows the branch-cut
wrap with the block's factors on both lips and its pole term (method B), stored as
"method_b_agreement" (the larger of the two sets' max|A - B| / max|A|).

    PYTHONPATH=$PWD python3 -P tools/reference/block_reference.py > tests/data/block_reference.json
"""

import json
import sys
import time
from multiprocessing import Pool

import mpmath as mp

from tools.reference import far_reference as far
from tools.reference.drho_reference import both_sets, checks_text, digits
from tools.reference.far_reference import Case, gauss_legendre

TWO_PI = far.TWO_PI
DENSE, LOSSLESS, LOSSY = "3-0.5j", "1.5-0.02j", "10-4j"
SOIL = far.GROUNDS[0]      # 2 pi sqrt(10 - 2j)
ON_SHEET = far.ON_SHEET[0][1]
CONDUCTOR = "8660.254037844386-5000j"  # 1e4 e^(-i pi / 6): |k_m| = 1e4 k_p, Re k_m^2 > 0
SOIL_SOIL, AIR_AIR = "soil-soil", "air-air"

NEAR = [
    # (block, k_p, k_m, rho, z, zp)
    (SOIL_SOIL, 1.0, DENSE, 0.05, 0.0, -0.1),
    (SOIL_SOIL, 1.0, DENSE, 0.5, 0.0, 0.0),
    (SOIL_SOIL, 1.0, DENSE, 1.0, -0.2, -0.3),
    (SOIL_SOIL, 1.0, DENSE, 2.0, -1.5, -2.0),
    (SOIL_SOIL, 1.0, DENSE, 20.0, 0.0, -0.05),
    (SOIL_SOIL, 1.0, LOSSLESS, 0.05, -0.1, 0.0),
    (SOIL_SOIL, 1.0, LOSSLESS, 3.0, 0.0, 0.0),
    (SOIL_SOIL, 1.0, LOSSLESS, 30.0, -0.1, -0.05),
    (SOIL_SOIL, 1.0, LOSSY, 0.05, 0.0, -0.2),
    (SOIL_SOIL, 1.0, LOSSY, 1.0, -0.1, 0.0),
    (SOIL_SOIL, 1.0, LOSSY, 10.0, 0.0, 0.0),
    (SOIL_SOIL, 1.0, LOSSY, 0.0, -0.1, -0.2),
    (SOIL_SOIL, TWO_PI, SOIL, 0.3, -0.02, -0.03),
    (SOIL_SOIL, TWO_PI, SOIL, 8.0, 0.0, -0.01),
    (AIR_AIR, 1.0, DENSE, 0.05, 0.1, 0.0),
    (AIR_AIR, 1.0, DENSE, 0.5, 0.0, 0.0),
    (AIR_AIR, 1.0, DENSE, 1.0, 0.2, 0.3),
    (AIR_AIR, 1.0, DENSE, 3.0, 2.0, 3.0),
    (AIR_AIR, 1.0, DENSE, 20.0, 0.0, 0.05),
    (AIR_AIR, 1.0, LOSSLESS, 3.0, 0.1, 0.0),
    (AIR_AIR, 1.0, LOSSLESS, 30.0, 0.5, 1.0),
    (AIR_AIR, 1.0, LOSSY, 0.05, 0.0, 0.2),
    (AIR_AIR, 1.0, LOSSY, 5.0, 0.0, 0.0),
    (AIR_AIR, 1.0, LOSSY, 0.0, 0.1, 0.3),
    (AIR_AIR, TWO_PI, SOIL, 0.3, 0.02, 0.03),
    (AIR_AIR, TWO_PI, SOIL, 8.0, 1.0, 0.5),
    (AIR_AIR, 1.0, CONDUCTOR, 1.0, 0.2, 0.3),
]
# k rho >= 500 (k the larger wavenumber); effective heights within k h^2 / (2 rho) <= 8.
FAR = [
    (SOIL_SOIL, 1.0, DENSE, 200.0, 0.0, -0.3),
    (SOIL_SOIL, 1.0, DENSE, 200.0, 0.0, 0.0),
    (SOIL_SOIL, 1.0, LOSSLESS, 400.0, -0.1, -0.2),
    (SOIL_SOIL, 1.0, LOSSY, 60.0, 0.0, 0.0),
    (SOIL_SOIL, 1.0, LOSSY, 60.0, -3.0, -3.0),     # |k_m| s^2 / (2 rho) = 3.2
    (SOIL_SOIL, TWO_PI, SOIL, 30.0, -0.02, -0.03),
    (SOIL_SOIL, TWO_PI, ON_SHEET, 30.0, -0.02, -0.05),  # Re k_m^2 < 0: the pole's term
    (AIR_AIR, 1.0, DENSE, 600.0, 20.0, 20.0),      # k_p s^2 / (2 rho) = 1.3
    (AIR_AIR, 1.0, LOSSY, 60.0, 0.0, 0.1),
    (AIR_AIR, TWO_PI, SOIL, 100.0, 0.0, 0.05),
    (AIR_AIR, TWO_PI, SOIL, 100.0, 4.0, 6.0),      # k_p s^2 / (2 rho) = 3.1
    (AIR_AIR, TWO_PI, ON_SHEET, 100.0, 0.02, 0.05),
]


class BlockCase(Case):
    """One reflected row at its effective heights, with the block's factor set."""

    def __init__(self, block, k_p, k_m, rho, z, zp, orders=(0,)):
        s = mp.mpf(z) + mp.mpf(zp)
        z_e, zp_e = (0, s) if block == SOIL_SOIL else (s, 0)
        super().__init__(k_p, k_m, rho, z_e, zp_e, orders)
        self.block = block

    def parts(self, lam, gp, gm):
        """f_c = regular_c + singular_c / D, as two lists of six."""
        e = mp.exp(gm * self.zp - gp * self.z)
        k_p2, k_m2 = self.k_p**2, self.k_m**2
        if self.block == SOIL_SOIL:
            g, h = gm, lam / gm * e
            regular = [h * (gm - gp) / (gm + gp), 0, 0]
            singular = [0, h * (k_p2 * gm - k_m2 * gp), 2 * lam * (gp - gm) * e]
        else:
            g, h = -gp, lam / gp * e
            regular = [h * (gp - gm) / (gp + gm), 0, 0]
            singular = [0, h * (k_m2 * gp - k_p2 * gm), 2 * lam * (gp - gm) * e]
        return regular + [g * v for v in regular], singular + [g * v for v in singular]

    def f_at(self, lam, gp, gm):
        d = self.k_m**2 * gp + self.k_p**2 * gm
        regular, singular = self.parts(lam, gp, gm)
        return [a + b / d for a, b in zip(regular, singular)]

    def residues(self, lam, gp, gm):
        slope = lam * (self.k_m**2 / gp + self.k_p**2 / gm)
        return [b / slope for b in self.parts(lam, gp, gm)[1]]

    def ends(self, x_factors, reach):
        """The rays' start unless the image exponent has fallen below e^-TAIL first
        (|E_r| ~ e^(-(lambda - k) |s|) beyond the medium's k)."""
        ray_ends, rays = super().ends(x_factors, reach)
        gap = self.z - self.zp
        if not gap:
            return ray_ends, rays
        k = self.k_p if self.block == AIR_AIR else self.k_m.real
        tail_ends = [c * k + far.TAIL / gap for c in x_factors]
        if not rays or tail_ends[-1] < ray_ends[0]:
            return tail_ends, False
        return ray_ends, rays


def run(item, make_case=BlockCase, checks=None):
    """One row (block first) of make_case's integrands, both sets, and its report;
    checks(kind, row, values, rules, report) adds a table's own checks."""
    index, (kind, row) = item
    mp.mp.dps = far.DPS
    started = time.time()
    rules = [gauss_legendre(n) for n in far.ORDERS]
    case = make_case(*row, orders=(0, 1) if row[3] else (0,))
    values, drows, report, agreement = both_sets(case, rules, kind == "far")
    if checks is not None:
        checks(kind, row, values, rules, report)
    report["seconds"] = time.time() - started
    return index, record(row, values, drows, agreement), report


def record(row, values, drows, agreement):
    """A stored row: its point (block first), both sets' digits and method B's agreement."""
    block, k_p, k_m, rho, z, zp = row
    return {"block": block, "k_p": k_p, "k_m": k_m, "rho": rho, "z": z, "zp": zp,
            "values": digits(values), "drows": digits(drows),
            "method_b_agreement": None if agreement is None else float(agreement)}


def describe(kind, row, report):
    block, *triple = row
    return checks_text(f"{kind} {block}", *triple, report)


def pooled_rows(items, run, describe, stored, processes=6):
    """run((index, (kind, row))) over the items in `processes` processes, the
    dearest first, each report to stderr; the records of the first `stored`."""
    rows = [None] * stored
    with Pool(processes) as pool:
        cost = lambda item: -item[1][1][3] * max(item[1][1][1], abs(complex(item[1][1][2])))
        for index, row, report in pool.imap_unordered(run, sorted(enumerate(items), key=cost)):
            if index < stored:
                rows[index] = row
            print(describe(*items[index], report), file=sys.stderr, flush=True)
    return rows


def main():
    items = [("near", r) for r in NEAR] + [("far", r) for r in FAR]
    json.dump({"rows": pooled_rows(items, run, describe, len(items))}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
