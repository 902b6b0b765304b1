"""Accuracy far from the source: the figures of docs/accuracy.md for the batch entry's
branch-cut plan and for fixed column rules out there.

Against the 30-digit rows of tests/data/far_reference.json (far, moderate,
pole-on-sheet and deep rows), for each compiled build and the NumPy twin and
each rtol: the worst error (largest component error over the largest
component) and how the row estimates compare with the true errors. Then fixed
column rules (p = 2 .. 5) at 300 .. 2,400 wavelengths against the batch entry
at rtol 1e-10, which the first part holds to about 1e-12.

    PYTHONPATH=$PWD python3 -P tools/accuracy/far_accuracy.py
"""

import importlib
import json
import pathlib

import numpy as np

from halfspace_kernels import reference

DATA = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "far_reference.json"
GX, GW = np.polynomial.legendre.leggauss(16)
RTOLS = (1e-6, 1e-8, 1e-10)


def rows():
    for r in json.loads(DATA.read_text())["rows"]:
        values = np.array([complex(float(a), float(b)) for a, b in r["values"]])
        yield (r["k_p"], complex(r["k_m"]), r["rho"], r["z"], r["zp"]), values


def against_references(name, entry):
    table = list(rows())
    for rtol in RTOLS:
        errors, ratios = [], []
        for (k_p, k_m, rho, z, zp), want in table:
            got, estimate = entry(k_p, k_m, np.array([rho]), np.array([z]), np.array([zp]), rtol, 4.0, 40, 0.5,
                                  GX, GW)
            error = np.abs(got[0] - want).max() / np.abs(want).max()
            errors.append(error)
            ratios.append(estimate[0] / error if error > 0 else np.inf)
        print(f"{name:5} rtol {rtol:.0e}: {len(table)} rows, worst error {max(errors):.2g}, "
              f"estimate / error min {min(ratios):.3g}, median {np.median(ratios):.3g}")


def fixed_rules(module):
    rng = np.random.default_rng(7)
    k_p = 2 * np.pi
    worst = {p: 0.0 for p in (2, 3, 4, 5)}
    for k_m in (k_p * np.sqrt(10 - 2j), k_p * (3.1 - 0.45j), k_p * np.sqrt(4 - 0.01j)):
        rho, z, zp = rng.uniform(300, 2400, 8), rng.uniform(0, 0.1, 8), -rng.uniform(0, 0.1, 8)
        exact = module.near_interface_six_batch(k_p, k_m, rho, z, zp, 1e-10, 4.0, 40, 0.5, GX, GW)
        for p in worst:
            got = module.near_interface_six_columns(k_p, k_m, rho, np.arange(9), z, zp, 4.0, p, 0.5, 0, GX, GW)
            error = (np.abs(got - exact).max(axis=1) / np.abs(exact).max(axis=1)).max()
            worst[p] = max(worst[p], error)
    print("fixed column rules at 300 .. 2,400 wavelengths, 24 triples in three grounds, worst error: "
          + ", ".join(f"p = {p}: {e:.2g}" for p, e in worst.items()))


def main():
    for build in ("sse2", "avx2"):
        module = importlib.import_module(f"halfspace_kernels._halfspace_kernels_{build}")
        against_references(build, module.near_interface_six_batch_errors)
    against_references("twin", reference.six_point_errors)
    fixed_rules(importlib.import_module("halfspace_kernels._halfspace_kernels_avx2"))


if __name__ == "__main__":
    main()
