"""Reference values of the six integrals and of their rho-derivatives.

dI_c = -int_0^inf f_c(lambda) lambda J1(lambda rho) dlambda, beside I_c, for
two-medium triples: the batch reference's cases, dense, nearly lossless and
very lossy grounds, points on and off the interface, rho from 0.05 to k rho of
several hundred, a few far rows (k rho >= 500 with k_p z^2 / (2 rho) <= 8 and
|k_m| zp^2 / (2 rho) <= 8), and rho = 0 rows, where the derivatives are 0.

mpmath at 30 digits along far_reference's contour (method A), with f_c J0 and
-lambda f_c J1 at the same nodes: the real axis from 0 to X, split at k_p,
Re k_m and the pole's real part, in pieces no longer than one local period or
their distance to a branch point or pole, each by Gauss-Legendre rules of 20 and
30 points; beyond X (with |X rho| >= 64), J = (H(1) + H(2)) / 2 up and down
vertical rays. Checks
printed to stderr per row: the two rule orders and a second X (1.5 instead of
1.2 times the larger wavenumber), for both sets; for far rows the branch-cut
wrap with H1(2), -lambda f_c and the pole term (method B), stored as
"method_b_agreement" (the larger of the two sets' max|A - B| / max|A|). Apart
from the rows: central differences of the values in rho (a consistency check
at h = 1e-6) and the one-medium closed form dI_0 = -rho e^(-ikR)(1 + ikR) / R^3.

    PYTHONPATH=$PWD python3 -P tools/reference/drho_reference.py > tests/data/drho_reference.json
"""

import json
import sys
import time
from multiprocessing import Pool

import mpmath as mp

from tools.reference import batch_reference, far_reference as far
from tools.reference.far_reference import Case, gauss_legendre, method_a, method_b, spread

TWO_PI = far.TWO_PI
DENSE, LOSSLESS, LOSSY = "3-0.5j", "1.5-0.02j", "10-4j"
CASES = [(batch_reference.K_P, *case) for case in batch_reference.CASES] + [
    # (k_p, k_m, rho, z, zp): small rho, on the interface, moderate and large rho
    (1.0, DENSE, 0.05, 0.0, 0.0),
    (1.0, DENSE, 1.0, 0.0, 0.0),
    (1.0, DENSE, 20.0, 0.1, -0.1),
    (1.0, DENSE, 100.0, 0.0, -0.2),
    (1.0, DENSE, 150.0, 0.05, 0.0),
    (1.0, LOSSLESS, 0.05, 0.1, 0.0),
    (1.0, LOSSLESS, 3.0, 0.0, 0.0),
    (1.0, LOSSLESS, 30.0, 0.1, -0.05),
    (1.0, LOSSLESS, 200.0, 0.0, -0.1),
    (1.0, LOSSY, 0.05, 0.0, -0.1),
    (1.0, LOSSY, 1.0, 0.2, 0.0),
    (1.0, LOSSY, 5.0, 0.0, 0.0),
    (1.0, LOSSY, 10.0, 0.0, -0.05),
    (1.0, LOSSY, 30.0, 0.1, -0.05),
    (TWO_PI, far.GROUNDS[0], 8.0, 0.02, -0.03),
    # rho = 0: the derivatives are exactly 0
    (1.0, LOSSY, 0.0, 0.0, -0.2),
    (1.0, LOSSLESS, 0.0, 0.1, -0.1),
]
# k rho >= 500 with the heights inside the cut wrap's Fresnel bound.
FAR = [
    (1.0, DENSE, 200.0, 0.5, -0.3),
    (1.0, DENSE, 200.0, 0.0, 0.0),
    (1.0, DENSE, 200.0, 40.0, 0.0),       # k_p z^2 / (2 rho) = 4
    (1.0, LOSSLESS, 400.0, 0.1, -0.2),
    (1.0, LOSSY, 60.0, 0.0, -0.1),
    (1.0, LOSSY, 60.0, 0.3, 0.0),
    (1.0, LOSSY, 60.0, 0.0, -6.0),        # |k_m| zp^2 / (2 rho) = 3.2
    (TWO_PI, far.GROUNDS[0], 30.0, 0.05, -0.02),
    (TWO_PI, far.GROUNDS[3], 20.0, 0.0, 0.0),
    (TWO_PI, far.ON_SHEET[0][1], 30.0, 0.02, -0.05),  # Re k_m^2 < 0: the pole's term
]
# Rows checked against central differences of their values, and one-medium triples.
DIFFERENCED = [CASES[0], (1.0, DENSE, 1.0, 0.0, 0.0), (1.0, LOSSY, 1.0, 0.2, 0.0)]
ONE_MEDIUM = [(1.0, "1+0j", 0.7, 0.2, -0.3), (1.0, "1+0j", 40.0, 0.0, -0.1)]
STEP = mp.mpf("1e-6")
# The rays start at |lambda rho| >= 64, where mpmath's K0 and K1 at 30 digits take
# their asymptotic series; nearer in they cost a hundred times more.
REACH = 64


def each_set(a, b):
    """The spread of the values and, where there are any, of the derivatives, each
    against its own set's size."""
    return [spread(a[j:j + 6], b[j:j + 6]) for j in range(0, len(a), 6)]


def closed_form(k, rho, gap):
    r = mp.sqrt(rho**2 + gap**2)
    return -rho * mp.exp(-1j * k * r) * (1 + 1j * k * r) / r**3


def both_sets(case, rules, far_row):
    """Values and rho-derivatives of one case built with orders (0, 1), or (0,) at
    rho = 0, the checks' report and, for far rows, method B's agreement."""
    both, rule_spread, x_spread, count = method_a(case, rules, measure=each_set, reach=REACH)
    values = both[:6]
    drows = both[6:] if case.rho else [mp.mpc(0)] * 6
    report = {"rule": rule_spread, "x": x_spread, "pieces": count}
    agreement = None
    if far_row:
        b_values = [method_b(case, rules, order) for order in (0, 1)]
        report["b"] = [spread(a, b[0]) for a, b in zip((values, drows), b_values)]
        report["b_rule"] = [b[1] for b in b_values]
        report["pole"] = b_values[0][2]
        agreement = max(report["b"])
    return values, drows, report, agreement


def central_difference(case_at, against, rules):
    """The spread of `against` from (v(STEP) - v(-STEP)) / (2 STEP), v(s) the
    values of case_at(s)."""
    ups, downs = (method_a(case_at(s), rules, reach=REACH)[0] for s in (STEP, -STEP))
    return spread(against, [(u - d) / (2 * STEP) for u, d in zip(ups, downs)])


def digits(values):
    return [[mp.nstr(v.real, 25), mp.nstr(v.imag, 25)] for v in values]


def run(item):
    index, (kind, row) = item
    mp.mp.dps = far.DPS
    started = time.time()
    rules = [gauss_legendre(n) for n in far.ORDERS]
    # at rho = 0 J1 vanishes: the derivatives are 0 and only the values are integrated
    case = Case(*row, orders=(0, 1) if row[2] else (0,))
    values, drows, report, agreement = both_sets(case, rules, kind == "far")
    if kind == "differenced":
        report["difference"] = central_difference(lambda s: Case(*row[:2], row[2] + s, *row[3:]), drows, rules)
    if kind == "one medium":
        k_p, _, rho, z, zp = (mp.mpf(complex(v).real) for v in row)
        report["closed"] = abs(drows[0] - closed_form(k_p, rho, z - zp)) / abs(drows[0])
    report["seconds"] = time.time() - started
    k_p, k_m, rho, z, zp = row
    out = {"k_p": k_p, "k_m": k_m, "rho": rho, "z": z, "zp": zp,
           "values": digits(values), "drows": digits(drows),
           "method_b_agreement": None if agreement is None else float(agreement)}
    return index, kind, out, report


def checks_text(label, k_p, k_m, rho, z, zp, report):
    """One stderr line of both_sets' checks for a row."""
    spreads = lambda key: "/".join(mp.nstr(v, 3) for v in report[key])
    text = (f"{label}: k_p={k_p:.6g} k_m={complex(k_m):.6g} rho={rho} z={z} zp={zp}: "
            f"{report['seconds']:.0f} s, {report['pieces']} pieces, values/derivatives "
            f"{far.ORDERS[0]} vs {far.ORDERS[1]} points {spreads('rule')}, "
            f"X {mp.nstr(far.X_FACTORS[0], 3)} vs {mp.nstr(far.X_FACTORS[1], 3)} {spreads('x')}")
    if "b" in report:
        pole = "none on this sheet" if report["pole"] is None else mp.nstr(report["pole"], 8)
        text += f", |A - B| {spreads('b')} (B's points {spreads('b_rule')}, pole {pole})"
    return text


def with_checks(text, report, variable="", closed="dI_0"):
    """text and, where the report has them, the central difference's and the closed form's checks."""
    if "difference" in report:
        text += f", central difference{variable} h = {mp.nstr(STEP, 2)}: {mp.nstr(report['difference'], 3)}"
    if "closed" in report:
        text += f", closed form of {closed}: {mp.nstr(report['closed'], 3)}"
    return text


def describe(kind, row, report):
    return with_checks(checks_text(kind, *row, report), report)


def main():
    items = ([("near", r) for r in CASES] + [("far", r) for r in FAR]
             + [("differenced", r) for r in DIFFERENCED] + [("one medium", r) for r in ONE_MEDIUM])
    rows = [None] * (len(CASES) + len(FAR))
    with Pool(6) as pool:
        cost = lambda item: -item[1][1][2] * max(item[1][1][0], abs(complex(item[1][1][1])))
        for index, kind, row, report in pool.imap_unordered(run, sorted(enumerate(items), key=cost)):
            if index < len(rows):
                rows[index] = row
            print(describe(kind, items[index][1], report), file=sys.stderr, flush=True)
    json.dump({"rows": rows}, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
