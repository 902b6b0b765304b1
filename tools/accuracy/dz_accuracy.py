"""Accuracy of the z-derivatives (z_derivative=True, or with --order 2 the second
ones, z_derivative=2) of every block.

Against the 30-digit rows of tests/data/dz_reference.json (dz2_reference.json
for the second derivatives), for the build that
runs (HALFSPACE_KERNELS_BUILD chooses), at rtol 1e-6, 1e-8 and 1e-10: the worst error of dI/dz and of
d2I/drho dz (each row's largest component error over its own largest
component; rho = 0 rows left out of the second, whose reference is 0) through
the batch entry and through six_fill's columns (each row in a column of eight
members at 1 .. 2 times its heights), and the worst ratio of a batch row's
estimate to its true error (rows whose error passes 1e-14), below 1 where an
estimate falls short. Last, in one medium (k = 2), where dI/dz vanishes on
z = zp, the worst error at rtol 1e-10 of rows at gaps k (z - zp) of 2e-4 ..
0.2 and k rho of 0.4 .. 60, against the closed forms, and their estimates
(the second derivatives do not vanish there: the same rows).

    for b in sse2 avx2; do HALFSPACE_KERNELS_BUILD=$b PYTHONPATH=$PWD python3 -P tools/accuracy/dz_accuracy.py [--order 2]; done
"""

import argparse
import json
import pathlib

import numpy as np

import halfspace_kernels as hk
from halfspace_kernels._reference.one_medium import one_medium_rows

DATA = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data"
#: The reference file and the names of the two sets of each order.
ORDERS = {1: ("dz_reference.json", "dI/dz", "d2I/drho dz"), 2: ("dz2_reference.json", "d2I/dz2", "d3I/drho dz2")}
RTOLS = (1e-6, 1e-8, 1e-10)
SPREAD = np.linspace(1.0, 2.0, 8)
FLOOR = 1e-14  # below it the reference's digits and the sums' rounding meet


def table(order):
    rows = json.loads((DATA / ORDERS[order][0]).read_text())["rows"]
    points = [(r["block"], r["k_p"], complex(r["k_m"]), r["rho"], r["z"], r["zp"]) for r in rows]
    sets = [np.array([[complex(float(a), float(b)) for a, b in r[f]] for r in rows]) for f in ("values", "drows")]
    return points, sets


def errors(got, want):
    scale = np.abs(want).max(axis=1)
    return np.abs(np.asarray(got) - want).max(axis=1) / np.where(scale > 0, scale, 1.0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--order", type=int, choices=(1, 2), default=1)
    order = parser.parse_args().order
    _, name, d_name = ORDERS[order]
    points, (values, drows) = table(order)
    moving = np.array([p[3] > 0 for p in points])
    for rtol in RTOLS:
        batch = [hk.six_batch(k_p, k_m, rho, z, zp, rtol=rtol, block=b, z_derivative=order, rho_derivative=True,
                              return_error=True) for b, k_p, k_m, rho, z, zp in points]
        fill = [hk.six_fill(k_p, k_m, np.full(8, rho), z * SPREAD, zp * SPREAD, rtol=rtol, block=b,
                            z_derivative=order, rho_derivative=True, path="columns")
                for b, k_p, k_m, rho, z, zp in points]
        for label, got in (("batch", [g[:2] for g in batch]), ("six_fill columns", [(g[0][0], g[1][0]) for g in fill])):
            ev = errors([g[0] for g in got], values)
            ed = errors([g[1] for g in got], drows)[moving]
            print(f"{hk.build_name()} {label} rtol {rtol:g}: worst {name} {ev.max():.2g} ({ev.max() / rtol:.2f} rtol), "
                  f"{d_name} {ed.max():.2g} ({ed.max() / rtol:.2f} rtol)")
        ratio = []
        for k, want in enumerate((values, drows)):
            true, estimate = errors([g[k] for g in batch], want), np.array([g[2 + k] for g in batch]).ravel()
            seen = true > FLOOR
            ratio.append(np.min(estimate[seen] / true[seen]))
        print(f"  batch estimate / true error over the rows above {FLOOR:g}, least: {ratio[0]:.2g} ({name}), "
              f"{ratio[1]:.2g} ({d_name})")

    k, rho = 2.0, np.array([0.2, 1.5, 10.0, 30.0])
    for gap in (1e-4, 1e-3, 1e-2, 0.1):
        z, zp = np.full(4, 0.5 * gap), np.full(4, -0.5 * gap)
        rows, drows, est, dest = hk.six_batch(k, k, rho, z, zp, rtol=1e-10, z_derivative=order, rho_derivative=True,
                                              return_error=True)
        want, dwant = one_medium_rows(k, rho, z, zp, z_derivative=order)
        e, d = errors(rows, want), errors(drows, dwant)
        print(f"one medium, k (z - zp) = {k * gap:g}, rtol 1e-10: worst {e.max() / 1e-10:.3g} / {d.max() / 1e-10:.3g} "
              f"rtol, estimate / error at least {np.min(est / e):.2g} / {np.min(dest / d):.2g}")


if __name__ == "__main__":
    main()
