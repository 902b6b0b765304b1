"""The column rule's rho-derivative set against its error model: at every
resolution p the error the model predicts (near_interface_column_plan_drho's
model, and the values-only model beside it) and the actual errors of both sets,
each against its own largest component, with the API's lam_mult and detour and
16-point Gauss-Legendre.

Cases, each triple a column of its own:
  one medium, k = 1: rho 1e-5 .. 2000 (46 values) at five height pairs, against
      the closed forms dI_0/drho = -rho e^{-ikR} (1 + ikR) / R^3, dI_1 = dI_0 / k^2,
      dI_2 = dI_3 = dI_5 = 0 (column 4 left out);
  two media: the rows of tests/data/{batch,column,deep}_reference.json, those of
      the mpmath file below, and a grid
      k_m = 3.1 - 0.45j, rho 1e-5 .. 100, five height pairs, against the same rule
      at p = 10 (p = 9 where that rule would exceed 200 MB), and the mpmath
      rows of tests/data/drho_reference.json.

It prints, per rtol, the cases whose chosen p (the drho model's) leaves either
set above rtol, the worst actual error over rtol of each set, and the quantiles
of actual over predicted error of the derivative set at every p where the
prediction is at most 1e-4.

    PYTHONPATH=$PWD python3 -P tools/accuracy/column_drho_accuracy.py [sse2|avx2]
"""

import argparse
import importlib
import json
import pathlib

import numpy as np

from halfspace_kernels import api

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = ROOT / "tests" / "data"
MPMATH = DATA / "drho_reference.json"
LAM_MULT, DETOUR = api.DEFAULT_LAM_MULT, api.DEFAULT_DETOUR
GX, GW = np.polynomial.legendre.leggauss(16)
HEIGHTS = [(1e-3, -1e-3), (0.0, -0.02), (0.05, -0.1), (0.3, -0.2), (1.0, -2.0)]
RTOLS = (1e-6, 1e-8, 1e-10)
P_RANGE = range(0, 9)
REFERENCE_BYTES = 200e6


def cases():
    """(k_p, k_m, rho, z, zp, reference values or None, reference drows or None, columns compared)."""
    out = []
    for rho in np.geomspace(1e-5, 2000.0, 46):
        for z, zp in HEIGHTS:
            r = np.hypot(rho, z - zp)
            i0 = np.exp(-1j * r) / r
            d0 = -rho * np.exp(-1j * r) * (1 + 1j * r) / r**3
            out.append((1.0, 1.0 + 0j, rho, z, zp, np.array([i0, i0, 0, 0, np.nan, 0]), np.array([d0, d0, 0, 0, np.nan, 0]),
                        [0, 1, 2, 3, 5]))
    mpmath = {}
    for r in json.loads(MPMATH.read_text())["rows"]:
        key = (r["k_p"], complex(r["k_m"]), r["rho"], r["z"], r["zp"])
        mpmath[key] = ([complex(float(a), float(b)) for a, b in r["values"]],
                       [complex(float(a), float(b)) for a, b in r["drows"]])
    keys = [(r["k_p"], complex(r["k_m"]), r["rho"], r["z"], r["zp"]) for name in ("batch", "column", "deep")
            for r in json.loads((DATA / f"{name}_reference.json").read_text())["rows"]]
    for key in keys + [k for k in mpmath if k not in keys]:
        values, drows = mpmath.get(key, (None, None))
        out.append(key + (None if values is None else np.array(values),
                          None if drows is None else np.array(drows), list(range(6))))
    for rho in np.geomspace(1e-5, 100.0, 15):
        for z, zp in HEIGHTS:
            out.append((1.0, 3.1 - 0.45j, rho, z, zp, None, None, list(range(6))))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="avx2")
    a = ap.parse_args()
    module = importlib.import_module(f"halfspace_kernels._halfspace_kernels_{a.build}")
    probe = importlib.import_module("halfspace_kernels._probe" + ("_avx2" if a.build == "avx2" else ""))

    def rows(k_p, k_m, rho, z, zp, p):
        if probe.column_rule_size(rho, k_p, k_m, z - zp, LAM_MULT, p, len(GX), 1e18, True)["bytes"] > REFERENCE_BYTES:
            return None
        v, d = module.near_interface_six_columns_drho(k_p, k_m, np.array([rho]), np.array([0, 1]), np.array([z]),
                                                      np.array([zp]), LAM_MULT, p, DETOUR, 0, GX, GW)
        return v[0], d[0]

    def error(got, want):
        scale = np.max(np.abs(want))
        return np.max(np.abs(got - want)) / scale if scale > 0 else float(np.max(np.abs(got)) > 0) * np.inf

    results = []
    for k_p, k_m, rho, z, zp, want_v, want_d, cols in cases():
        if want_v is None:
            ref = rows(k_p, k_m, rho, z, zp, 10) or rows(k_p, k_m, rho, z, zp, 9)
            if ref is None:
                continue
            want_v, want_d = ref
        gap = z - zp
        model_v = probe.rule_resolution(rho, k_p, k_m, gap, gap, LAM_MULT, DETOUR, len(GX), 1e-8)[1]
        model_d = probe.rule_resolution(rho, k_p, k_m, gap, gap, LAM_MULT, DETOUR, len(GX), 1e-8, True)[1]
        actual = []
        for p in P_RANGE:
            got = rows(k_p, k_m, rho, z, zp, p)
            actual.append((np.nan, np.nan) if got is None else
                          (error(got[0][cols], want_v[cols]), error(got[1][cols], want_d[cols])))
        results.append(((k_p, k_m, rho, z, zp), model_v, model_d, np.array(actual)))
    print(f"{a.build}: {len(results)} cases, p {P_RANGE.start} .. {P_RANGE.stop - 1}")
    for rtol in RTOLS:
        for label, which in (("drho model", 2), ("values model", 1)):
            over_v = over_d = n = 0
            worst_v = worst_d = 0.0
            for case in results:
                model, actual = case[which], case[3]
                p = next((p for p in P_RANGE if model[p] <= 0.5 * rtol), None)
                if p is None or np.isnan(actual[p][0]):
                    continue
                n += 1
                ev, ed = actual[p]
                over_v += ev > rtol
                over_d += ed > rtol
                worst_v, worst_d = max(worst_v, ev / rtol), max(worst_d, ed / rtol)
            print(f"  rtol {rtol:.0e}, p of the {label:12s}: {n:3d} cases; over rtol: values {over_v}, "
                  f"derivatives {over_d}; worst error/rtol: values {worst_v:.2g}, derivatives {worst_d:.2g}")
    ratio = np.array([case[3][p][1] / case[2][p] for case in results for p in P_RANGE
                      if case[2][p] <= 1e-4 and not np.isnan(case[3][p][1])])
    q = np.quantile(ratio, [0.5, 0.9, 0.99, 1.0])
    print(f"  derivative set, actual / predicted over {ratio.size} (case, p): median {q[0]:.2g}, "
          f"90 % {q[1]:.2g}, 99 % {q[2]:.2g}, max {q[3]:.2g}")
    worst = sorted(((case[3][p][1] / case[2][p], p, case[0]) for case in results for p in P_RANGE
                    if case[2][p] <= 1e-4 and not np.isnan(case[3][p][1])), key=lambda w: -w[0])[:5]
    for w in worst:
        print(f"    actual/predicted {w[0]:.2g} at p {w[1]}: (k_p, k_m, rho, z, zp) = {w[2]}")


if __name__ == "__main__":
    main()
