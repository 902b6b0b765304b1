"""Column-rule error of the reflected blocks per p against the batch entry at rtol 1e-12, and
the error model's prediction; then, per rtol, the worst error at the p the model picks. With
"dz" or "dz2", the same for the first or second z-derivatives of all three blocks (block codes
"<block>/dz", "<block>/dz2"); a column is judged only where the reference's own estimate is
below a tenth of the error measured (where it is not, the difference is the reference's as
much as the rule's).

    PYTHONPATH=$PWD python3 -P tools/accuracy/column_block_accuracy.py [dz | dz2]
"""
import importlib
import sys

import numpy as np

gx, gw = np.polynomial.legendre.leggauss(16)
LM, DET = 4.0, 0.5


def rel(a, ref):
    return float(np.max(np.abs(a - ref)) / np.max(np.abs(ref)))


K_P = 1.0
MEDIA = [K_P * np.sqrt(10-2j), K_P * np.sqrt(4-0.1j), K_P * np.sqrt(80-40j), K_P * (3-3j)]
RHOS = [1e-3, 0.03, 0.3, 1.0, 3.0, 10.0, 40.0, 120.0]
GAPS = [1e-3, 0.02, 0.2, 1.0, 3.0]
# The members' heights per gap s, (z, zp) / s, of each block.
BLOCK_HEIGHTS = {"soil-air": (0.3, -0.7), "soil-soil": (-0.3, -0.7), "air-air": (0.3, 0.7)}
#: The order of z-derivative of each command-line word.
ORDERS = {"dz": 1, "dz2": 2}


def heights_of(order):
    """The block codes measured and their heights: the reflected blocks' values, or
    every block's z-derivatives of the order."""
    if not order:
        return {b: h for b, h in BLOCK_HEIGHTS.items() if b != "soil-air"}
    suffix = "/dz" if order == 1 else "/dz2"
    return {b + suffix: h for b, h in BLOCK_HEIGHTS.items()}


def measured_rows(heights, order):
    """(block, k_m, rho, gap, p, values' error, drho error, model, reference's estimate) of every
    column and p."""
    # Imported here: importing the tool (tests/test_tools.py) needs no AVX2 build or processor.
    m = importlib.import_module("halfspace_kernels._halfspace_kernels_avx2")
    probe = importlib.import_module("halfspace_kernels._probe_avx2")
    rows = []
    for block, (fz, fzp) in heights.items():
        for k_m in MEDIA:
            for rho in RHOS:
                for s in GAPS:
                    z, zp = np.array([fz * s]), np.array([fzp * s])
                    A = (K_P, k_m, np.array([rho]), np.array([0, 1], dtype=np.int64), z, zp, LM)
                    try:
                        ref, dref, *ref_err = m.near_interface_block_batch_drho_errors(
                            block, K_P, k_m, np.array([rho]), z, zp, 1e-12, LM, 40, DET, gx, gw)
                    except RuntimeError as e:
                        print("no 1e-12 reference:", block, k_m, rho, s, e); continue
                    pmod, errs = probe.rule_resolution(rho, K_P, k_m, s, s, LM, DET, 16, 1e-6, True, order)
                    for p in range(0, 9):
                        try:
                            c, d = m.near_interface_block_columns_drho(block, *A, p, DET, 1, gx, gw)
                        except MemoryError:
                            break
                        ev, ed = rel(c, ref), rel(d, dref) if np.abs(dref).max() > 0 else 0.0
                        rows.append((block, k_m, rho, s, p, ev, ed, errs[p], max(e[0] for e in ref_err)))
    return rows


def main():
    order = ORDERS[sys.argv[1]] if sys.argv[1:] else 0
    rows = measured_rows(heights_of(order), order)
    # Where the measured error passes the model's prediction (values or drho), and by how much
    judged = [x for x in rows if x[8] <= 0.1 * max(x[5], x[6])]
    bad = [x for x in judged if max(x[5], x[6]) > x[7] and max(x[5], x[6]) > 1e-13]
    print(len(rows), "rule errors measured,", len(judged), "where the reference resolves them;", len(bad),
          "above the model's prediction (and above 1e-13)")
    for x in sorted(bad, key=lambda x: -max(x[5], x[6]) / x[7])[:25]:
        print(x[0], f"k_m {x[1]:.3g} rho {x[2]:g} gap {x[3]:g} p {x[4]} meas {x[5]:.1e}/{x[6]:.1e} model {x[7]:.1e}")
    by_column = {}
    for b, km, rho, s, p, ev, ed, e, _ in judged:
        by_column.setdefault((b, km, rho, s), {})[p] = (ev, ed, e)
    for rtol in (1e-6, 1e-8, 1e-10, 1e-12):
        picked = [(key, v, min(p for p in v if v[p][2] <= 0.5 * rtol)) for key, v in by_column.items()
                  if any(v[p][2] <= 0.5 * rtol for p in v)]
        if not picked:
            print(f"rtol {rtol:g}: no column with a model p")
            continue
        key, v, p = max(picked, key=lambda t: max(t[1][t[2]][:2]))
        print(f"rtol {rtol:g}: {len(picked)} columns with a model p, worst error {max(v[p][:2]) / rtol:.2f} rtol "
              f"(values or drho) at {key[0]}, k_m {key[1]:.3g}, rho {key[2]:g}, gap {key[3]:g}, p {p}")


if __name__ == "__main__":
    main()
