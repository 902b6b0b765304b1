"""Triples per second of near_interface_six_batch on a realistic fill.

Each thread count runs in its own process (OpenMP fixes its default team size
when it starts), both builds where the processor runs them; ratios come from
this one run.

    python3 -P benchmarks/batch.py [--triples 2000] [--repeat 3]
"""

import argparse
import json
import os
import subprocess
import sys

WORKER = r"""
import importlib, json, sys, time
import numpy as np
build, n, repeat = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
m = importlib.import_module("halfspace_kernels._halfspace_kernels_" + build)
rng = np.random.default_rng(2024)
rho = 10 ** rng.uniform(-3, np.log10(50), n)
gap = 10 ** rng.uniform(-3, np.log10(5), n)
share = rng.uniform(0, 1, n)
z, zp = gap * share, -gap * (1 - share)
gx, gw = np.polynomial.legendre.leggauss(16)
best = float("inf")
for _ in range(repeat):
    t0 = time.perf_counter()
    m.near_interface_six_batch(1.0, 3.0 - 0.5j, rho, z, zp, 1e-8, 40.0, 40, 0.5, gx, gw)
    best = min(best, time.perf_counter() - t0)
print(json.dumps({"seconds": best}))
"""


def measure(build, threads, n, repeat):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-P", "-c", WORKER, build, str(n), str(repeat)],
                         env=env, capture_output=True, text=True, check=True).stdout
    return json.loads(out)["seconds"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--triples", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=3)
    a = parser.parse_args()
    import halfspace_kernels

    builds = [b for b in ("sse2", "avx2") if b in halfspace_kernels.runnable_builds()]
    print(f"{a.triples} triples, rho 1e-3..50, gaps 1e-3..5, k_m = 3-0.5j, rtol 1e-8, 16-point rule")
    print(f"{'build':6} {'threads':>7} {'seconds':>9} {'triples/s':>10} {'vs 1 thread':>12}")
    single = {}
    for build in builds:
        for threads in (1, 2):
            t = measure(build, threads, a.triples, a.repeat)
            single.setdefault(build, t)
            print(f"{build:6} {threads:7d} {t:9.3f} {a.triples / t:10.0f} {single[build] / t:11.2f}x")
    if len(builds) == 2:
        print(f"avx2 over sse2, one thread: {single['sse2'] / single['avx2']:.2f}x")


if __name__ == "__main__":
    main()
