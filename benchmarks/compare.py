"""Compiled builds against the NumPy reference on the same fill, as ratios.

The reference runs once in this process; each build and thread count runs in
a process of its own (OpenMP fixes its team size when it starts).

    python3 -P benchmarks/compare.py [--triples 40] [--columns 4] [--members 60]
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

SCENE = r"""
import numpy as np
def scene(triples, columns, members):
    rng = np.random.default_rng(7)
    rho = 10 ** rng.uniform(-2, np.log10(30), triples)
    gap = 10 ** rng.uniform(-2, np.log10(3), triples)
    share = rng.uniform(0, 1, triples)
    batch = (rho, gap * share, -gap * (1 - share))
    col_rho = np.geomspace(0.05, 20, columns)
    offsets = np.arange(columns + 1, dtype=np.int64) * members
    z = rng.uniform(0.01, 1.0, columns * members)
    zp = -rng.uniform(0.01, 1.0, columns * members)
    return batch, (col_rho, offsets, z, zp)
K_P, K_M = 1.0, 3.0 - 0.5j
RTOL, LAM_MULT, DEPTH, DETOUR, P = 1e-8, 20.0, 40, 0.5, 3
GX, GW = np.polynomial.legendre.leggauss(16)
"""

WORKER = SCENE + r"""
import importlib, json, sys, time
m = importlib.import_module("halfspace_kernels._halfspace_kernels_" + sys.argv[1])
batch, cols = scene(*map(int, sys.argv[2:5]))
def best(fn, repeat=3):
    t = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter(); out = fn(); t = min(t, time.perf_counter() - t0)
    return t, out
tb, ob = best(lambda: m.near_interface_six_batch(K_P, K_M, *batch, RTOL, LAM_MULT, DEPTH, DETOUR, GX, GW))
tc, oc = best(lambda: m.near_interface_six_columns(K_P, K_M, *cols, LAM_MULT, P, DETOUR, 0, GX, GW))
np.save(sys.argv[5] + "_b.npy", ob); np.save(sys.argv[5] + "_c.npy", oc)
print(json.dumps({"batch": tb, "columns": tc}))
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--triples", type=int, default=40)
    parser.add_argument("--columns", type=int, default=4)
    parser.add_argument("--members", type=int, default=60)
    a = parser.parse_args()
    import tempfile

    import halfspace_kernels
    from halfspace_kernels import reference

    namespace = {}
    exec(SCENE, namespace)
    batch, cols = namespace["scene"](a.triples, a.columns, a.members)
    g = namespace
    t0 = time.perf_counter()
    ref_b = reference.six_point(g["K_P"], g["K_M"], *batch, g["RTOL"], g["LAM_MULT"], g["DEPTH"], g["DETOUR"], g["GX"], g["GW"])
    t_ref_b = time.perf_counter() - t0
    t0 = time.perf_counter()
    ref_c = reference.six_columns(g["K_P"], g["K_M"], *cols, g["LAM_MULT"], g["P"], g["DETOUR"], 0, g["GX"], g["GW"])
    t_ref_c = time.perf_counter() - t0

    print(f"fill: {a.triples} batch triples (rtol 1e-8); {a.columns} columns x {a.members} members (p = 3); 16-point rule")
    print(f"NumPy reference: batch {t_ref_b:.2f} s, columns {t_ref_c:.2f} s")
    print(f"{'build':6} {'threads':>7} {'batch speed-up':>15} {'columns speed-up':>17} {'max rel. diff':>14}")
    with tempfile.TemporaryDirectory() as tmp:
        for build in [b for b in ("sse2", "avx2") if b in halfspace_kernels.runnable_builds()]:
            for threads in (1, 2):
                stem = os.path.join(tmp, f"{build}{threads}")
                env = dict(os.environ, OMP_NUM_THREADS=str(threads))
                out = subprocess.run([sys.executable, "-P", "-c", WORKER, build, str(a.triples), str(a.columns),
                                      str(a.members), stem], env=env, capture_output=True, text=True, check=True)
                t = json.loads(out.stdout)
                diff = max(np.max(np.abs(np.load(stem + "_b.npy") - ref_b)) / np.max(np.abs(ref_b)),
                           np.max(np.abs(np.load(stem + "_c.npy") - ref_c)) / np.max(np.abs(ref_c)))
                print(f"{build:6} {threads:7d} {t_ref_b / t['batch']:14.1f}x {t_ref_c / t['columns']:16.1f}x {diff:14.1e}")


if __name__ == "__main__":
    main()
