"""Closed forms in one medium (k_m = k_p = k), the exact oracle of the tables'
values and rho-derivatives, with h = z - zp and R = sqrt(rho^2 + h^2):

    I_0 = e^{-ikR}/R,  I_1 = I_0/k^2,  I_4 = -(d^2/dh^2 e^{-ikR}/R)/k^2,  I_2 = I_3 = I_5 = 0,

from the six f_c of halfspace_kernels.api with gamma_m = gamma_p (f_4 = -lambda
gamma e^{-gamma h}/k^2), and the rho-derivative of each. Shared by the tests
(tests/conftest.py) and benchmarks/table.py, which import it as
tools.reference.one_medium.

    PYTHONPATH=$PWD python3 -P tools/reference/one_medium.py

checks the closed forms against six_batch at rtol 1e-12 on random triples: the
values directly, the derivatives by central differences in rho (a consistency
check, good to about 1e-8).
"""

from __future__ import annotations

import numpy as np


def one_medium_rows(k, rho, z, zp):
    """(rows, drows), each broadcast(rho, z, zp).shape + (6,)."""
    rho, h = np.broadcast_arrays(np.asarray(rho, float), np.asarray(z, float) - np.asarray(zp, float))
    r = np.hypot(rho, h)
    e = np.exp(-1j * k * r)
    i0 = e / r
    d0 = -rho * e * (1 + 1j * k * r) / r**3
    i4 = e * (1j * k * r**3 + k**2 * h**2 * r**2 + r**2 - 3j * k * r * h**2 - 3 * h**2) / (k**2 * r**5)
    d4 = -1j * rho * e * (1j * k**2 * r**4 + k**3 * h**2 * r**3 + 3 * k * r**3 - 6j * k**2 * h**2 * r**2
                          - 3j * r**2 - 15 * k * r * h**2 + 15j * h**2) / (k**2 * r**7)
    zero = np.zeros_like(i0)
    return np.stack([i0, i0 / k**2, zero, zero, i4, zero], -1), np.stack([d0, d0 / k**2, zero, zero, d4, zero], -1)


def one_medium(k_p, k_m, rho, z, zp, *, rtol, n_threads=0, rho_derivative=False):
    """The closed forms with six_fill's and six_batch's face, as a table build's
    node_values and reference."""
    rows, drows = one_medium_rows(k_p, rho, z, zp)
    return (rows, drows) if rho_derivative else rows


def main():
    import halfspace_kernels as hk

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
