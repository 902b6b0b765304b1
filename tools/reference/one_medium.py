"""Checks the closed forms of one medium (halfspace_kernels._reference.one_medium)
against six_batch at rtol 1e-12 on random triples: the values directly, the
derivatives by central differences in rho (a consistency check, good to about 1e-8).

    PYTHONPATH=$PWD python3 -P tools/reference/one_medium.py
"""

import numpy as np

import halfspace_kernels as hk
from halfspace_kernels._reference.one_medium import one_medium_rows


def main():
    k = 2 * np.pi
    rng = np.random.default_rng(1)
    rho, z, zp = rng.uniform(0.05, 2.0, 200), rng.uniform(0.0, 0.3, 200), -rng.uniform(0.0, 0.3, 200)
    rows, drows = one_medium_rows(k, rho, z, zp)
    step = 1e-5
    values = hk.six_batch(k, k, rho, z, zp, rtol=1e-12)
    slope = (hk.six_batch(k, k, rho + step, z, zp, rtol=1e-12) - hk.six_batch(k, k, rho - step, z, zp, rtol=1e-12)) / (2 * step)
    for name, got, want in (("values", values, rows), ("derivatives", slope, drows)):
        error = (np.abs(got - want).max(axis=-1) / np.abs(want).max(axis=-1)).max()
        print(f"{name}: largest relative difference {error:.1e} on {len(rho)} triples")


if __name__ == "__main__":
    main()
