"""Worst relative error of the column entry per resolution p and rho band, with
the API's other defaults (lam_mult 10, detour 0.5, 16-point Gauss-Legendre).

One medium (k_m = k_p = 1) against the closed form I_0 = e^{-ikR}/R,
I_1 = I_0/k^2, I_2 = I_3 = I_5 = 0 (I_4 has no closed form and is left out),
on 41 rho from 1e-3 to 2000 and five height pairs; two media against the
30-digit mpmath references of tests/data/batch_reference.json and
tests/data/column_reference.json. The error of a row is its largest
component error over its largest component; every triple is a column of its
own, so its rule is built for its own gap.

    python3 -P tools/column_accuracy.py [sse2|avx2] [--p 1,2,3,4,5,6]
"""

import argparse
import importlib
import json
import pathlib

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"
LAM_MULT, DETOUR = 10.0, 0.5
GX, GW = np.polynomial.legendre.leggauss(16)
K = 1.0
RHO = np.geomspace(1e-3, 2000.0, 41)
HEIGHTS = [(1e-3, -1e-3), (0.0, -0.02), (0.05, -0.1), (0.3, -0.2), (1.0, -2.0)]  # (z, zp)
BANDS = [(1e-3, 0.1), (0.1, 1.0), (1.0, 10.0), (10.0, 100.0), (100.0, 2000.0)]


def single_columns(module, k_p, k_m, rho, z, zp, p):
    """Each triple a column of its own."""
    offsets = np.arange(len(rho) + 1, dtype=np.int64)
    return module.near_interface_six_columns(k_p, k_m, np.asarray(rho, float), offsets, np.asarray(z, float),
                                             np.asarray(zp, float), LAM_MULT, p, DETOUR, 0, GX, GW)


def row_errors(got, want):
    return np.max(np.abs(got - want), axis=1) / np.max(np.abs(want), axis=1)


def one_medium_triples():
    rho = np.repeat(RHO, len(HEIGHTS))
    z = np.tile([h[0] for h in HEIGHTS], len(RHO))
    zp = np.tile([h[1] for h in HEIGHTS], len(RHO))
    return rho, z, zp


def one_medium_exact(rho, z, zp):
    r = np.hypot(rho, z - zp)
    i0 = np.exp(-1j * K * r) / r
    zero = np.zeros_like(i0)
    return np.stack([i0, i0 / K**2, zero, zero, zero], axis=1)


def one_medium_errors(module, p):
    rho, z, zp = one_medium_triples()
    got = single_columns(module, K, complex(K), rho, z, zp, p)[:, [0, 1, 2, 3, 5]]
    return rho, row_errors(got, one_medium_exact(rho, z, zp))


def reference_rows():
    rows = []
    for name in ("batch_reference.json", "column_reference.json"):
        path = DATA / name
        if path.exists():
            rows += json.loads(path.read_text())["rows"]
    return rows


def two_media_errors(module, p, rows):
    rho, errors = [], []
    for r in rows:
        want = np.array([[complex(float(re), float(im)) for re, im in r["values"]]])
        got = single_columns(module, r["k_p"], complex(r["k_m"]), [r["rho"]], [r["z"]], [r["zp"]], p)
        rho.append(r["rho"])
        errors.append(row_errors(got, want)[0])
    return np.array(rho), np.array(errors)


def band_worst(rho, errors):
    cells = []
    for lo, hi in BANDS:
        inside = (rho >= lo) & (rho <= hi) if hi == BANDS[-1][1] else (rho >= lo) & (rho < hi)
        if lo == BANDS[0][0]:
            inside |= rho < lo  # rho = 0 rows of the reference tables
        cells.append(f"{np.max(errors[inside]):.1e}" if np.any(inside) else "-")
    return cells


def table(title, per_p):
    head = " | ".join(f"rho {lo:g} – {hi:g}" for lo, hi in BANDS)
    print(f"\n{title}\n\n| p | {head} | all |\n|---|" + "---|" * (len(BANDS) + 1))
    for p, (rho, errors) in per_p.items():
        print(f"| {p} | " + " | ".join(band_worst(rho, errors)) + f" | {np.max(errors):.1e} |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="avx2")
    ap.add_argument("--p", default="1,2,3,4,5,6")
    a = ap.parse_args()
    module = importlib.import_module(f"halfspace_kernels._halfspace_kernels_{a.build}")
    ps = [int(v) for v in a.p.split(",")]
    rows = reference_rows()
    n_one = len(RHO) * len(HEIGHTS)
    print(f"build {a.build}; lam_mult {LAM_MULT}, detour {DETOUR}, 16-point Gauss-Legendre; worst relative error")
    table(f"One medium, k = {K}, against e^(-ikR)/R ({n_one} triples: {len(RHO)} rho x heights {HEIGHTS})",
          {p: one_medium_errors(module, p) for p in ps})
    table(f"Two media against 30-digit mpmath ({len(rows)} triples, k_p = 1, k_m in "
          f"{sorted({r['k_m'] for r in rows})}, rho 0 … {max(r['rho'] for r in rows):g})",
          {p: two_media_errors(module, p, rows) for p in ps})


if __name__ == "__main__":
    main()
