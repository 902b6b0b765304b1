"""The cylinder-function arguments the batch integrator asks for, panel by panel.

Runs the NumPy twin of the batch path (halfspace_kernels.reference.six_point,
which follows the compiled plan exactly) on random triples of a realistic
workload and records every call of jv(0, .), hankel1(0, .) and hankel2(0, .)
it makes, one call per Gauss panel:

    k_p = 1, k_m = 3.1 - 0.45j, rtol 1e-8, lam_mult 4, depth 30, detour 0.5,
    16-point Gauss-Legendre, rho = 10^U(-3, 1.7), z = 10^U(-3, 0.5),
    zp = -10^U(-3, 0.5).

    PYTHONPATH=$PWD python3 -P tools/accuracy/special_workload.py [triples]   # prints the mix
"""

from __future__ import annotations

import sys

import numpy as np
from scipy import special as sps

import halfspace_kernels._reference.point as point
from halfspace_kernels import reference

K_P, K_M = 1.0, 3.1 - 0.45j
RTOL, LAM_MULT, DEPTH, DETOUR = 1e-8, 4.0, 30, 0.5


class _Recorder:
    """Stands in for scipy.special inside the twin; keeps each call's arguments."""

    def __init__(self):
        self.calls = {"j0": [], "h1": [], "h2": []}

    def jv(self, order, z):
        self.calls["j0"].append(np.array(z, dtype=complex))
        return sps.jv(order, z)

    def hankel1(self, order, z):
        self.calls["h1"].append(np.array(z, dtype=complex))
        return sps.hankel1(order, z)

    def hankel2(self, order, z):
        self.calls["h2"].append(np.array(z, dtype=complex))
        return sps.hankel2(order, z)


def record(triples: int, seed: int = 11) -> dict[str, list[np.ndarray]]:
    """Per function ("j0", "h1", "h2"), the argument array of every panel."""
    rng = np.random.default_rng(seed)
    rho = 10 ** rng.uniform(-3, 1.7, triples)
    z = 10 ** rng.uniform(-3, 0.5, triples)
    zp = -(10 ** rng.uniform(-3, 0.5, triples))
    gx, gw = np.polynomial.legendre.leggauss(16)
    recorder = _Recorder()
    saved = point.special
    point.special = recorder
    try:
        reference.six_point(K_P, K_M, rho, z, zp, RTOL, LAM_MULT, DEPTH, DETOUR, gx, gw)
    finally:
        point.special = saved
    return recorder.calls


def main():
    triples = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    calls = record(triples)
    for name, panels in calls.items():
        values = np.concatenate(panels) if panels else np.zeros(0, complex)
        real = np.mean(values.imag == 0) if values.size else 0.0
        big = np.mean(np.abs(values) >= 20) if values.size else 0.0
        print(f"{name}: {values.size / triples:7.1f} values per triple in {len(panels)} panels, "
              f"{real:.0%} real, {big:.0%} with |z| >= 20")


if __name__ == "__main__":
    main()
