"""Speed of the batch entry on a realistic fill, for each build, in one run.

Workload: 400 triples with rho = 10^U(-3, 1.7), z = 10^U(-3, 0.5),
zp = -10^U(-3, 0.5) over lossy ground (k_p = 1, k_m = 3.1 - 0.45j), rtol 1e-8,
lam_mult 4, depth 30, detour 0.5, 16-point Gauss-Legendre. Prints per build:
microseconds per triple and nanoseconds per kernel node on one thread, the
1 -> 2 thread ratio, and the speed-up over the NumPy twin on a subset.
Every figure comes from this run; each thread count runs in its own process
(OpenMP fixes its team size when it starts).

    python3 -P benchmarks/batch.py [--triples 400] [--repeat 3] [--against DIR] [--rho-derivative]
                                   [--block soil-soil|air-air]

--against DIR also times the compiled builds importable from DIR (for
example a checkout of an earlier version built in place) on the same fill,
alternating with this one, and prints the ratio.

--rho-derivative also times, per build on one thread, the entry that gives
the rho-derivatives beside the six (near_interface_six_batch_drho) against
the six alone, the two alternating in one process (CPU time, best of
--repeat each), and prints the ratio and the panels each takes.

--block BLOCK also times, per build on one thread, the block entry
(near_interface_block_batch) on the same fill with both heights moved into
the block's medium (z = -|z|, zp = -|zp| for soil-soil, z = |z|, zp = |zp|
for air-air: the image gap |z + zp| is the fill's z - zp) against the
transmitted six, the two alternating in one process (CPU time, best of
--repeat each), and prints the ratio; with --rho-derivative the same for the
drho forms.
"""

import argparse
import json
import os
import subprocess
import sys

WORKER = r"""
import importlib, json, sys, time
import numpy as np
build, n, repeat, twin = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
m = importlib.import_module("halfspace_kernels._halfspace_kernels_" + build)
rng = np.random.default_rng(1)
rho = 10 ** rng.uniform(-3, 1.7, n)
z = 10 ** rng.uniform(-3, 0.5, n)
zp = -10 ** rng.uniform(-3, 0.5, n)
gx, gw = np.polynomial.legendre.leggauss(16)
args = (1.0, 3.1 - 0.45j, rho, z, zp, 1e-8, 4.0, 30, 0.5, gx, gw)

def best(fn, times):
    t_best = float("inf")
    for _ in range(times):
        t0 = time.perf_counter()
        fn()
        t_best = min(t_best, time.perf_counter() - t0)
    return t_best

out = {"seconds": best(lambda: m.near_interface_six_batch(*args), repeat)}
if len(sys.argv) > 5 and sys.argv[5] == "1":
    # The two entries in turn, on processor time, so that drift hits both alike.
    six, both = float("inf"), float("inf")
    for _ in range(repeat):
        t0 = time.process_time()
        m.near_interface_six_batch(*args)
        t1 = time.process_time()
        m.near_interface_six_batch_drho(*args)
        six, both = min(six, t1 - t0), min(both, time.process_time() - t1)
    out["six_cpu"], out["drho_cpu"] = six, both
if len(sys.argv) > 6:
    # The block entry against the six, in turn, on processor time; with a 7th
    # argument of 1 the drho forms of both.
    block, drho = sys.argv[6], sys.argv[7] == "1"
    sign = -1.0 if block == "soil-soil" else 1.0
    bargs = (block, 1.0, 3.1 - 0.45j, rho, sign * np.abs(z), sign * np.abs(zp)) + args[5:]
    six_entry = m.near_interface_six_batch_drho if drho else m.near_interface_six_batch
    block_entry = m.near_interface_block_batch_drho if drho else m.near_interface_block_batch
    six, blk = float("inf"), float("inf")
    for _ in range(repeat):
        t0 = time.process_time()
        six_entry(*args)
        t1 = time.process_time()
        block_entry(*bargs)
        six, blk = min(six, t1 - t0), min(blk, time.process_time() - t1)
    out["six_cpu"], out["block_cpu"] = six, blk
if twin:
    from halfspace_kernels import reference
    sub = (args[0], args[1], rho[:twin], z[:twin], zp[:twin]) + args[5:]
    out["twin"] = best(lambda: reference.six_point(*sub), 1)
    out["same"] = best(lambda: m.near_interface_six_batch(*sub), repeat)
print(json.dumps(out))
"""

NODES = r"""
import json, sys
import numpy as np
from halfspace_kernels import _probe
n = int(sys.argv[1])
rng = np.random.default_rng(1)
rho = 10 ** rng.uniform(-3, 1.7, n)
z = 10 ** rng.uniform(-3, 0.5, n)
zp = -10 ** rng.uniform(-3, 0.5, n)
gx, gw = np.polynomial.legendre.leggauss(16)
slopes = len(sys.argv) > 2
panels = _probe.point_panels(1.0, 3.1 - 0.45j, rho, z, zp, 1e-8, 4.0, 30, 0.5, gx, gw, slopes)
print(json.dumps(int(panels.sum()) * len(gx)))
"""


def run(code, args, threads, path=None):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    if path is not None:
        env["PYTHONPATH"] = path
    out = subprocess.run([sys.executable, "-P", "-c", code, *map(str, args)], env=env, capture_output=True,
                         text=True, check=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--triples", type=int, default=400)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--twin-triples", type=int, default=8, help="triples timed on the NumPy twin")
    parser.add_argument("--against", help="directory whose halfspace_kernels to compare with")
    parser.add_argument("--rho-derivative", action="store_true",
                        help="time the six with their rho-derivatives against the six alone")
    parser.add_argument("--block", choices=("soil-soil", "air-air"),
                        help="time a reflected block against the transmitted six on the same fill")
    a = parser.parse_args()
    import halfspace_kernels

    builds = [b for b in ("sse2", "avx2") if b in halfspace_kernels.runnable_builds()]
    nodes = run(NODES, [a.triples], 1)
    print(f"{a.triples} triples, {nodes / a.triples:.0f} kernel nodes per triple; k_m = 3.1-0.45j, rtol 1e-8, "
          f"lam_mult 4, depth 30, 16-point rule")
    print(f"{'build':6} {'us/triple':>10} {'ns/node':>8} {'1->2 threads':>13} {'vs NumPy twin':>14}"
          + (f" {'vs --against':>13}" if a.against else ""))
    for build in builds:
        one = run(WORKER, [build, a.triples, a.repeat, a.twin_triples], 1)
        two = run(WORKER, [build, a.triples, a.repeat, 0], 2)
        line = (f"{build:6} {one['seconds'] / a.triples * 1e6:10.1f} {one['seconds'] / nodes * 1e9:8.1f} "
                f"{one['seconds'] / two['seconds']:12.2f}x {one['twin'] / one['same']:13.1f}x")
        if a.against:
            # Alternate the two so that drift in the machine's speed hits both.
            ours, theirs = [], []
            for _ in range(2):
                theirs.append(run(WORKER, [build, a.triples, a.repeat, 0], 1, a.against)["seconds"])
                ours.append(run(WORKER, [build, a.triples, a.repeat, 0], 1)["seconds"])
            line += f" {min(theirs) / min(ours):12.2f}x"
        print(line)
    if a.rho_derivative:
        slope_nodes = run(NODES, [a.triples, 1], 1)
        print(f"with rho-derivatives: {slope_nodes / a.triples:.0f} kernel nodes per triple "
              f"({slope_nodes / nodes:.3f}x the six alone)")
        print(f"{'build':6} {'us/triple six':>14} {'us/triple both':>15} {'both / six':>11}")
        for build in builds:
            t = run(WORKER, [build, a.triples, a.repeat, 0, 1], 1)
            print(f"{build:6} {t['six_cpu'] / a.triples * 1e6:14.1f} {t['drho_cpu'] / a.triples * 1e6:15.1f} "
                  f"{t['drho_cpu'] / t['six_cpu']:10.2f}x")
    if a.block:
        print(f"block {a.block} against the six (soil-air) on the same fill, one thread, CPU time"
              + (", drho forms" if a.rho_derivative else ""))
        print(f"{'build':6} {'us/triple six':>14} {'us/triple block':>16} {'block / six':>12}")
        for build in builds:
            t = run(WORKER, [build, a.triples, a.repeat, 0, 0, a.block, int(a.rho_derivative)], 1)
            print(f"{build:6} {t['six_cpu'] / a.triples * 1e6:14.1f} {t['block_cpu'] / a.triples * 1e6:16.1f} "
                  f"{t['block_cpu'] / t['six_cpu']:11.2f}x")


if __name__ == "__main__":
    main()
