"""Accuracy of the rho-derivatives beside the values, for the batch entry's plan.

Against the 30-digit rows of tests/data/drho_reference.json, for the NumPy twin
and each compiled build that has the derivative entry (a build without it is
named and left out), at rtol 1e-6, 1e-8 and 1e-10 with the default plan: the
worst error of each set (its largest component error over its own largest
component), the rows past rtol, and how each set's estimate compares with its
true error. Then, for each such build, how far its rows and estimates are from
the twin's.

    PYTHONPATH=$PWD python3 -P tools/accuracy/drho_accuracy.py
"""

import importlib
import json
import pathlib

import numpy as np

from halfspace_kernels import _settings, reference
from halfspace_kernels._gauss import gauss_legendre

DATA = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "drho_reference.json"
GX, GW = gauss_legendre()
RTOLS = (1e-6, 1e-8, 1e-10)
ENTRY = "near_interface_six_batch_drho_errors"
SETS = ("values", "derivatives")


def complex_row(pairs):
    return np.array([complex(float(a), float(b)) for a, b in pairs])


def reference_rows():
    for r in json.loads(DATA.read_text())["rows"]:
        yield (r["k_p"], complex(r["k_m"]), r["rho"], r["z"], r["zp"]), (complex_row(r["values"]),
                                                                          complex_row(r["drows"]))


def evaluate(entry, triple, rtol):
    """Both sets and both estimates of one triple at rtol with the default plan."""
    k_p, k_m, rho, z, zp = triple
    rows, drows, errors, derrors = entry(k_p, k_m, np.array([rho]), np.array([z]), np.array([zp]), rtol,
                                         _settings.DEFAULT_LAM_MULT, _settings.DEFAULT_DEPTH,
                                         _settings.DEFAULT_DETOUR, GX, GW)
    return (rows[0], drows[0]), (errors[0], derrors[0])


def set_error(got, want):
    """Largest component error over the set's largest component; absolute for a set of zeros."""
    size = np.abs(want).max()
    return np.abs(got - want).max() / (size if size > 0 else 1.0)


def against_references(name, entry, table):
    results = {}
    for rtol in RTOLS:
        worst, ratios, over = [0.0, 0.0], [[], []], []
        for triple, wants in table:
            gots, estimates = evaluate(entry, triple, rtol)
            results[triple, rtol] = gots, estimates
            for j, (got, want, estimate) in enumerate(zip(gots, wants, estimates)):
                error = set_error(got, want)
                worst[j] = max(worst[j], error)
                if error > 0:
                    ratios[j].append(estimate / error)
                if error > rtol:
                    over.append(f"{SETS[j]} of {triple}: error {error:.2g}, estimate {estimate:.2g}")
        print(f"{name:5} rtol {rtol:.0e}: {len(table)} rows, worst error values {worst[0]:.2g}, "
              f"derivatives {worst[1]:.2g}; estimate / error min, median: "
              + "; ".join(f"{s} {min(r):.3g}, {np.median(r):.3g}" for s, r in zip(SETS, ratios)))
        for line in over:
            print(f"      past rtol: {line}")
    return results


def against_twin(name, results, twin):
    for rtol in RTOLS:
        rows, estimates = [0.0, 0.0], [0.0, 0.0]
        for (triple, r), (gots, ests) in results.items():
            if r != rtol:
                continue
            twin_gots, twin_ests = twin[triple, r]
            for j in range(2):
                rows[j] = max(rows[j], set_error(gots[j], twin_gots[j]))
                if twin_ests[j] > 0:
                    estimates[j] = max(estimates[j], abs(np.log10(ests[j] / twin_ests[j])))
        print(f"{name:5} against the twin at rtol {rtol:.0e}: rows within {rows[0]:.2g} (values), "
              f"{rows[1]:.2g} (derivatives); estimates within a factor {10 ** estimates[0]:.3g}, "
              f"{10 ** estimates[1]:.3g}")


def builds_with(entry_name):
    """(build, entry) of each compiled build that imports and has the entry; the
    others are named and left out."""
    for build in ("sse2", "avx2"):
        try:
            module = importlib.import_module(f"halfspace_kernels._halfspace_kernels_{build}")
        except ImportError as exc:
            print(f"{build:5} left out: it does not import ({exc})")
            continue
        if not hasattr(module, entry_name):
            print(f"{build:5} left out: it has no {entry_name}")
            continue
        yield build, getattr(module, entry_name)


def main():
    table = list(reference_rows())
    twin = against_references("twin", reference.six_point_drho_errors, table)
    for build, entry in builds_with(ENTRY):
        against_twin(build, against_references(build, entry, table), twin)


if __name__ == "__main__":
    main()
