"""Column-rule error of the reflected blocks per p against the batch entry at rtol 1e-12, and
the error model's prediction; then, per rtol, the worst error at the p the model picks.

    PYTHONPATH=$PWD python3 -P tools/accuracy/column_block_accuracy.py
"""
import importlib

import numpy as np

gx, gw = np.polynomial.legendre.leggauss(16)
LM, DET = 4.0, 0.5


def rel(a, ref):
    return float(np.max(np.abs(a - ref)) / np.max(np.abs(ref)))


K_P = 1.0
MEDIA = [K_P * np.sqrt(10-2j), K_P * np.sqrt(4-0.1j), K_P * np.sqrt(80-40j), K_P * (3-3j)]
RHOS = [1e-3, 0.03, 0.3, 1.0, 3.0, 10.0, 40.0, 120.0]
GAPS = [1e-3, 0.02, 0.2, 1.0, 3.0]


def main():
    # Imported here: importing the tool (tests/test_tools.py) needs no AVX2 build or processor.
    m = importlib.import_module("halfspace_kernels._halfspace_kernels_avx2")
    probe = importlib.import_module("halfspace_kernels._probe_avx2")
    rows = []
    for block in ("soil-soil", "air-air"):
        for k_m in MEDIA:
            for rho in RHOS:
                for s in GAPS:
                    z, zp = (-0.3*s, -0.7*s) if block == "soil-soil" else (0.3*s, 0.7*s)
                    A = (K_P, k_m, np.array([rho]), np.array([0, 1], dtype=np.int64), np.array([z]), np.array([zp]), LM)
                    try:
                        ref, dref = m.near_interface_block_batch_drho(block, K_P, k_m, np.array([rho]), np.array([z]), np.array([zp]), 1e-12, LM, 40, DET, gx, gw)
                    except RuntimeError as e:
                        print("no 1e-12 reference:", block, k_m, rho, s, e); continue
                    pmod, errs = probe.rule_resolution(rho, K_P, k_m, s, s, LM, DET, 16, 1e-6, True)
                    for p in range(0, 9):
                        try:
                            c, d = m.near_interface_block_columns_drho(block, *A, p, DET, 1, gx, gw)
                        except MemoryError:
                            break
                        ev, ed = rel(c, ref), rel(d, dref) if np.abs(dref).max() > 0 else 0.0
                        rows.append((block, k_m, rho, s, p, ev, ed, errs[p]))

    # Where the measured error passes the model's prediction (values or drho), and by how much
    r = rows
    bad = [(b, km, rho, s, p, ev, ed, e) for (b, km, rho, s, p, ev, ed, e) in r if max(ev, ed) > e and max(ev, ed) > 1e-13]
    print(len(r), "rule errors measured;", len(bad), "above the model's prediction (and above 1e-13)")
    for x in sorted(bad, key=lambda x: -max(x[5], x[6]) / x[7])[:25]:
        print(x[0], f"k_m {x[1]:.3g} rho {x[2]:g} gap {x[3]:g} p {x[4]} meas {x[5]:.1e}/{x[6]:.1e} model {x[7]:.1e}")
    by_column = {}
    for b, km, rho, s, p, ev, ed, e in rows:
        by_column.setdefault((b, km, rho, s), {})[p] = (ev, ed, e)
    for rtol in (1e-6, 1e-8, 1e-10, 1e-12):
        picked = [(v, min(p for p in v if v[p][2] <= 0.5 * rtol)) for v in by_column.values()
                  if any(v[p][2] <= 0.5 * rtol for p in v)]
        worst = max(max(v[p][0], v[p][1]) for v, p in picked) / rtol
        print(f"rtol {rtol:g}: {len(picked)} columns with a model p, worst error {worst:.2f} rtol (values or drho)")


if __name__ == "__main__":
    main()
