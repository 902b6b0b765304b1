"""Which phase wavenumber of the smooth form g = I R' e^{i k R'} gives an image
block's table the fewest coefficient rows: k_p, k_m or none (k = 0).

The block integrals come from the NumPy twin's batch integrator with its six
factors swapped for the block's reflected ones at the effective heights (a
measuring device only: the product's block integrals are the entries').
Far triples (the twin's cut plan, whose pole term is the transmitted six's)
are kept out by the box: k rho < 500.

    PYTHONPATH=$PWD python3 -P benchmarks/table_block_phase.py
"""

from __future__ import annotations

import numpy as np

import halfspace_kernels.table as table_module
from halfspace_kernels import SixTable, reference
from halfspace_kernels._gauss import gauss_legendre
from halfspace_kernels._reference import kernel
from halfspace_kernels._settings import DEFAULT_DEPTH, DEFAULT_DETOUR, DEFAULT_LAM_MULT

K_P = 2 * np.pi
K_M = K_P * np.sqrt(10 - 2j)
BOX = {"soil-soil": dict(rho=(1e-3, 2.0), z=(-0.3, 0.0), zp=(-0.3, 0.0)),
       "air-air": dict(rho=(1e-3, 2.0), z=(0.0, 0.3), zp=(0.0, 0.3))}


def block_factors(block):
    """six_factors of the block's reflected integrands (the contract's slots)."""
    def factors(ctx, lam, gp, gm):
        e = kernel.exp_factor(gp, gm, ctx.z, ctx.zp)
        d = ctx.k_m2 * gp + ctx.k_p2 * gm
        out = np.empty((6,) + lam.shape, dtype=np.complex128)
        if block == "soil-soil":
            out[0] = lam / gm * (gm - gp) / (gm + gp) * e
            out[1] = lam / gm * (ctx.k_p2 * gm - ctx.k_m2 * gp) / d * e
            out[2] = 2 * lam * (gp - gm) / d * e
            out[3:] = gm * out[:3]
        else:
            out[0] = lam / gp * (gp - gm) / (gp + gm) * e
            out[1] = lam / gp * (ctx.k_m2 * gp - ctx.k_p2 * gm) / d * e
            out[2] = 2 * lam * (gm - gp) / d * e
            out[3:] = -gp * out[:3]
        return out
    return factors


def twin_rows(k_p, k_m, rho, z, zp, *, rtol, n_threads=None, block=None, rho_derivative=False):
    gx, gw = gauss_legendre()
    shape = np.shape(rho)
    rows = reference.six_point(k_p, k_m, np.ravel(rho), np.ravel(z), np.ravel(zp), rtol, DEFAULT_LAM_MULT,
                                DEFAULT_DEPTH, DEFAULT_DETOUR, gx, gw)
    return rows.reshape(shape + (6,))


def main():
    original = kernel.six_factors
    print("block      phase  cells  rows   max_error")
    for block, box in BOX.items():
        kernel.six_factors = block_factors(block)
        try:
            for phase in table_module.PHASES:
                table_module.BLOCK_PHASES[block] = phase
                t = SixTable.build(K_P, K_M, **box, rtol=1e-6, r_floor=0.02, validation_points=300,
                                   node_values=twin_rows, reference=twin_rows, block=block)
                print(f"{block:10s} {phase:5s} {t.cells:6d} {len(t._arrays.coef):6d}  {t.max_error:.2g}")
        finally:
            kernel.six_factors = original


if __name__ == "__main__":
    main()
