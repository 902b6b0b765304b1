"""Speed of near_interface_six_columns, one thread, against the batch entry and
against other trees of the package, each run in a child interpreter.

Workloads (k_p = 1, k_m = 3.1 - 0.45j, lam_mult 4, 16-point Gauss-Legendre,
z = 10^U(-2, 0.3), zp = -10^U(-2, 0.3), rho = linspace(0.05, 20, columns)):
  long:  12 columns of 300 members, p = 3 (the member loop shows)
  short: 48 columns of 25 members, p = 4 (the rule build shows)

For every tree and build it prints the time per member-node (column time over
the sum of members x nodes), the time per triple, and the batch entry's time
per triple on the same triples (rtol 1e-8, one thread) as a ratio.

    python3 -P benchmarks/columns.py [--tree PATH ...] [--builds sse2,avx2] [--repeats N]

Trees default to the checkout itself; give more (e.g. --tree /work/base) to
compare them side by side in one run.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import time

import numpy as np

K_P, K_M = 1.0, 3.1 - 0.45j
LAM_MULT, DETOUR, RTOL, DEPTH = 4.0, 0.5, 1e-8, 40
GAUSS_POINTS = 16
WORKLOADS = {"long": (12, 300, 3), "short": (48, 25, 4)}  # columns, members, p
ROOT = pathlib.Path(__file__).resolve().parent.parent


def fill(columns, members, seed=1):
    rng = np.random.default_rng(seed)
    rho = np.linspace(0.05, 20.0, columns)
    n = columns * members
    z = 10.0 ** rng.uniform(-2, 0.3, n)
    zp = -(10.0 ** rng.uniform(-2, 0.3, n))
    offsets = np.arange(columns + 1, dtype=np.int64) * members
    return rho, offsets, z, zp


def member_nodes(probe, rho, offsets, z, zp, p):
    """Sum over members of their column's node count."""
    total = 0
    for c in range(len(rho)):
        a, b = offsets[c], offsets[c + 1]
        g = float(np.min(z[a:b] - zp[a:b]))
        total += probe.column_rule_size(rho[c], K_P, K_M, g, LAM_MULT, p, GAUSS_POINTS, 1e15)["nodes"] * (b - a)
    return total


def best_of(repeats, fn):
    # Processor time of this (one-thread) process: other work on the shared
    # machine then inflates the figures far less than it does wall time.
    times = []
    for _ in range(repeats):
        t0 = time.process_time()
        fn()
        times.append(time.process_time() - t0)
    return min(times)


def child(build, repeats):
    """Runs in the child interpreter: times of both entries for each workload, as JSON."""
    import importlib

    module = importlib.import_module(f"halfspace_kernels._halfspace_kernels_{build}")
    gx, gw = np.polynomial.legendre.leggauss(GAUSS_POINTS)
    out = {}
    for name, (m, members, p) in WORKLOADS.items():
        rho, offsets, z, zp = fill(m, members)
        rho_each = np.repeat(rho, np.diff(offsets))
        col = best_of(repeats, lambda: module.near_interface_six_columns(
            K_P, K_M, rho, offsets, z, zp, LAM_MULT, p, DETOUR, 1, gx, gw))
        batch = best_of(1, lambda: module.near_interface_six_batch(
            K_P, K_M, rho_each, z, zp, RTOL, LAM_MULT, DEPTH, DETOUR, gx, gw))
        out[name] = {"columns": col, "batch": batch}
    print(json.dumps(out))


def run_child(tree, build, repeats):
    env = dict(os.environ, PYTHONPATH=str(tree), OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-P", __file__, "--child", build, "--repeats", str(repeats)],
                          env=env, capture_output=True, text=True, check=True, cwd="/")
    return json.loads(done.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tree", action="append", default=[])
    ap.add_argument("--builds", default="sse2,avx2")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--child", default=None)
    a = ap.parse_args()
    if a.child:
        child(a.child, a.repeats)
        return

    sys.path.insert(0, str(ROOT))
    import importlib

    probe = importlib.import_module("halfspace_kernels._probe")
    trees = a.tree or [str(ROOT)]
    work = {}
    for name, (m, members, p) in WORKLOADS.items():
        rho, offsets, z, zp = fill(m, members)
        work[name] = (member_nodes(probe, rho, offsets, z, zp, p), len(z))
        print(f"{name}: {m} columns x {members} members, p = {p}: {work[name][0]:.3e} member-nodes")
    print("one thread, processor time; ns per member-node, us per triple, batch/columns time per triple")
    for build in a.builds.split(","):
        for tree in trees:
            t = run_child(tree, build, a.repeats)
            cells = []
            for name in WORKLOADS:
                nodes, triples = work[name]
                col, batch = t[name]["columns"], t[name]["batch"]
                cells.append(f"{name}: {col / nodes * 1e9:6.2f} ns/member-node {col / triples * 1e6:8.2f} us/triple"
                             f" batch/columns {batch / col:6.2f}x")
            print(f"  {build} {tree}\n    " + "\n    ".join(cells))


if __name__ == "__main__":
    main()
