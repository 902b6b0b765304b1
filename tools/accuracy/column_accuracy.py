"""Worst relative error of the column entry per resolution p and rho band, with
the API's other defaults (lam_mult, detour, 16-point Gauss-Legendre), and per
tolerance when each column gets the resolution the error model picks for it.

One medium (k_m = k_p = 1) against the closed form I_0 = e^{-ikR}/R,
I_1 = I_0/k^2, I_2 = I_3 = I_5 = 0 (I_4 has no closed form and is left out),
on 41 rho from 1e-3 to 2000 and five height pairs; two media against the
30-digit mpmath references of tests/data/batch_reference.json,
tests/data/column_reference.json and tests/data/deep_reference.json. The error
of a row is its largest component error over its largest component; every
triple is a column of its own, so its rule is built for its own gap.

    PYTHONPATH=$PWD python3 -P tools/accuracy/column_accuracy.py [sse2|avx2] [--p 1,2,3,4,5,6] [--rtol 1e-6,1e-8,1e-10]

With --rtol, the tables show per tolerance the worst error at the resolution
the model picks (cost aside: the plan of a fill may still leave a column to the
batch entry), and the resolutions it picked per band.
"""

import argparse
import importlib
import json
import pathlib

import numpy as np

from halfspace_kernels import _probe, api

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = ROOT / "tests" / "data"
LAM_MULT, DETOUR = api.DEFAULT_LAM_MULT, api.DEFAULT_DETOUR
GX, GW = np.polynomial.legendre.leggauss(16)
K = 1.0
RHO = np.geomspace(1e-3, 2000.0, 41)
HEIGHTS = [(1e-3, -1e-3), (0.0, -0.02), (0.05, -0.1), (0.3, -0.2), (1.0, -2.0)]  # (z, zp)
BANDS = [(1e-3, 0.1), (0.1, 1.0), (1.0, 10.0), (10.0, 100.0), (100.0, 2000.0)]


def single_columns(module, k_p, k_m, rho, z, zp, p):
    """Each triple a column of its own, at resolution p; p < 0 asks the error model for
    the resolution of rtol = -p (returns the rows and the resolutions used)."""
    rho, z, zp = (np.atleast_1d(np.asarray(a, float)) for a in (rho, z, zp))
    if p >= 0:
        ps = np.full(len(rho), p, dtype=np.int32)
    else:
        ps = np.array([_probe.rule_resolution(r, k_p, k_m, a - b, a - b, LAM_MULT, DETOUR, len(GX), -p)[0]
                       for r, a, b in zip(rho, z, zp)], dtype=np.int32)
    offsets = np.arange(len(rho) + 1, dtype=np.int64)
    rows = module.near_interface_six_columns_each(k_p, k_m, rho, offsets, z, zp, LAM_MULT, np.maximum(ps, 0),
                                                  DETOUR, 0, GX, GW)
    rows[ps < 0] = np.nan  # no resolution meets rtol: the batch entry's
    return (rows, ps) if p < 0 else rows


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
    got = single_columns(module, K, complex(K), rho, z, zp, p)
    got = got[0] if isinstance(got, tuple) else got
    return rho, row_errors(got[:, [0, 1, 2, 3, 5]], one_medium_exact(rho, z, zp))


def reference_rows():
    rows = []
    for name in ("batch_reference.json", "column_reference.json", "deep_reference.json"):
        path = DATA / name
        if path.exists():
            rows += json.loads(path.read_text())["rows"]
    return rows


def two_media_errors(module, p, rows):
    rho, errors = [], []
    for r in rows:
        want = np.array([[complex(float(re), float(im)) for re, im in r["values"]]])
        got = single_columns(module, r["k_p"], complex(r["k_m"]), [r["rho"]], [r["z"]], [r["zp"]], p)
        got = got[0] if isinstance(got, tuple) else got
        rho.append(r["rho"])
        errors.append(row_errors(got, want)[0])
    return np.array(rho), np.array(errors)


def band_worst(rho, errors):
    cells = []
    for lo, hi in BANDS:
        inside = (rho >= lo) & (rho <= hi) if hi == BANDS[-1][1] else (rho >= lo) & (rho < hi)
        if lo == BANDS[0][0]:
            inside |= rho < lo  # rho = 0 rows of the reference tables
        cells.append(f"{np.nanmax(errors[inside]):.1e}" if np.any(inside) else "-")
    return cells


def table(title, per_p):
    head = " | ".join(f"rho {lo:g} – {hi:g}" for lo, hi in BANDS)
    print(f"\n{title}\n\n| p | {head} | all |\n|---|" + "---|" * (len(BANDS) + 1))
    for p, (rho, errors) in per_p.items():
        label = f"rtol {-p:.0e}" if p < 0 else p
        print(f"| {label} | " + " | ".join(band_worst(rho, errors)) + f" | {np.nanmax(errors):.1e} |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="avx2")
    ap.add_argument("--p", default="1,2,3,4,5,6")
    ap.add_argument("--rtol", default="", help="tolerances for the model's resolutions instead of fixed p")
    a = ap.parse_args()
    module = importlib.import_module(f"halfspace_kernels._halfspace_kernels_{a.build}")
    ps = [-float(v) for v in a.rtol.split(",")] if a.rtol else [int(v) for v in a.p.split(",")]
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
