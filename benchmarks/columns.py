"""Speed of near_interface_six_columns, one thread, against the batch entry and
against other trees of the package, each run in a child interpreter.

Workloads (k_p = 1, k_m = 3.1 - 0.45j, 16-point Gauss-Legendre,
z = 10^U(-2, 0.3), zp = -10^U(-2, 0.3), rho = linspace(0.05, 20, columns)):
  long:  12 columns of 300 members, p = 3, lam_mult 4 (the member loop shows)
  short: 48 columns of 25 members, p = 4, lam_mult 4 (the rule build shows)
  api p=2, api p=default: the long fill at the API's lam_mult 10, at the old
         default resolution and at the tree's DEFAULT_P

For every tree and build it prints the time per member-node (column time over
the sum of members x nodes) and per triple, and for long and short the batch
entry's time per triple on the same triples (one thread) as a ratio, at rtol
1e-8 and at rtol 1e-10 (about the column rule's accuracy at p = 3 or more).

With --rho-derivative it also times near_interface_six_columns_drho (both sets, the
values and their rho-derivatives) on the same fills and prints its time over
the values-only call's, measured in the same child, one after the other.

With --block BLOCK (soil-soil or air-air) it also times near_interface_block_columns on
the long and short fills with both heights moved into the block's medium (the
image gap |z + zp| is the fill's z - zp) against near_interface_six_columns, the two
in turn in the same child (CPU time, best of --repeats), and prints the ratio per
member-node; with --rho-derivative the drho forms of both.

    python3 -P benchmarks/columns.py [--tree PATH ...] [--builds sse2,avx2] [--repeats N] [--rho-derivative]
                                     [--block soil-soil|air-air]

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
DETOUR, RTOLS, DEPTH = 0.5, (1e-8, 1e-10), 40
GAUSS_POINTS = 16
OLD_DEFAULT_P = 2
# columns, members, p (None: the tree's DEFAULT_P), lam_mult, batch comparison
WORKLOADS = {
    "long": (12, 300, 3, 4.0, True),
    "short": (48, 25, 4, 4.0, True),
    "api p=2": (12, 300, OLD_DEFAULT_P, 10.0, False),
    "api p=default": (12, 300, None, 10.0, False),
}
ROOT = pathlib.Path(__file__).resolve().parent.parent


def fill(columns, members, seed=1):
    rng = np.random.default_rng(seed)
    rho = np.linspace(0.05, 20.0, columns)
    n = columns * members
    z = 10.0 ** rng.uniform(-2, 0.3, n)
    zp = -(10.0 ** rng.uniform(-2, 0.3, n))
    offsets = np.arange(columns + 1, dtype=np.int64) * members
    return rho, offsets, z, zp


def member_nodes(probe, rho, offsets, z, zp, p, lam_mult):
    """Sum over members of their column's node count."""
    total = 0
    for c in range(len(rho)):
        a, b = offsets[c], offsets[c + 1]
        g = float(np.min(z[a:b] - zp[a:b]))
        total += probe.column_rule_size(rho[c], K_P, K_M, g, lam_mult, p, GAUSS_POINTS, 1e15)["nodes"] * (b - a)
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


def alternating(repeats, first, second):
    """Best processor times of two calls made in turn."""
    a, b = float("inf"), float("inf")
    for _ in range(repeats):
        t0 = time.process_time()
        first()
        t1 = time.process_time()
        second()
        a, b = min(a, t1 - t0), min(b, time.process_time() - t1)
    return a, b


def child(build, repeats, drho, block=None):
    """Runs in the child interpreter: times of both entries for each workload, as JSON."""
    import importlib

    from halfspace_kernels import api

    module = importlib.import_module(f"halfspace_kernels._halfspace_kernels_{build}")
    gx, gw = np.polynomial.legendre.leggauss(GAUSS_POINTS)
    out = {}
    for name, (m, members, p, lam_mult, with_batch) in WORKLOADS.items():
        p = api.DEFAULT_P if p is None else p
        rho, offsets, z, zp = fill(m, members)
        rho_each = np.repeat(rho, np.diff(offsets))
        out[name] = {"p": p, "columns": best_of(repeats, lambda: module.near_interface_six_columns(
            K_P, K_M, rho, offsets, z, zp, lam_mult, p, DETOUR, 1, gx, gw))}
        if drho:
            out[name]["columns drho"] = best_of(repeats, lambda: module.near_interface_six_columns_drho(
                K_P, K_M, rho, offsets, z, zp, lam_mult, p, DETOUR, 1, gx, gw))
        if block and with_batch:
            sign = -1.0 if block == "soil-soil" else 1.0
            zb, zpb = sign * np.abs(z), sign * np.abs(zp)
            six = module.near_interface_six_columns_drho if drho else module.near_interface_six_columns
            blk = module.near_interface_block_columns_drho if drho else module.near_interface_block_columns
            out[name]["six cpu"], out[name]["block cpu"] = alternating(
                repeats, lambda: six(K_P, K_M, rho, offsets, z, zp, lam_mult, p, DETOUR, 1, gx, gw),
                lambda: blk(block, K_P, K_M, rho, offsets, zb, zpb, lam_mult, p, DETOUR, 1, gx, gw))
        for rtol in RTOLS if with_batch else ():
            out[name][f"batch {rtol:g}"] = best_of(1, lambda: module.near_interface_six_batch(
                K_P, K_M, rho_each, z, zp, rtol, lam_mult, DEPTH, DETOUR, gx, gw))
    print(json.dumps(out))


def run_child(tree, build, repeats, drho, block=None):
    env = dict(os.environ, PYTHONPATH=str(tree), OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-P", __file__, "--child", build, "--repeats", str(repeats)]
                          + (["--rho-derivative"] if drho else []) + (["--block", block] if block else []), env=env, capture_output=True, text=True, check=True, cwd="/")
    return json.loads(done.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tree", action="append", default=[])
    ap.add_argument("--builds", default="sse2,avx2")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--child", default=None)
    ap.add_argument("--rho-derivative", action="store_true")
    ap.add_argument("--block", choices=("soil-soil", "air-air"))
    a = ap.parse_args()
    if a.child:
        child(a.child, a.repeats, a.rho_derivative, a.block)
        return

    sys.path.insert(0, str(ROOT))
    import importlib

    probe = importlib.import_module("halfspace_kernels._probe")
    trees = a.tree or [str(ROOT)]
    fills = {}
    for name, (m, members, p, lam_mult, _) in WORKLOADS.items():
        fills[name] = fill(m, members)
        print(f"{name}: {m} columns x {members} members, p = {'DEFAULT_P' if p is None else p}, lam_mult {lam_mult}")
    print("one thread, processor time; ns per member-node, us per triple, batch/columns time per triple")
    for build in a.builds.split(","):
        for tree in trees:
            t = run_child(tree, build, a.repeats, a.rho_derivative, a.block)
            lines = []
            for name, (_, _, _, lam_mult, with_batch) in WORKLOADS.items():
                rho, offsets, z, zp = fills[name]
                cell = t[name]
                nodes = member_nodes(probe, rho, offsets, z, zp, cell["p"], lam_mult)
                col = cell["columns"]
                line = (f"{name} (p {cell['p']}): {col / nodes * 1e9:6.2f} ns/member-node"
                        f" {col / len(z) * 1e6:8.2f} us/triple")
                for rtol in RTOLS if with_batch else ():
                    line += f"  batch rtol {rtol:g}/columns {cell[f'batch {rtol:g}'] / col:6.2f}x"
                if "block cpu" in cell:
                    line += f"  {a.block}/six {cell['block cpu'] / cell['six cpu']:5.2f}x"
                if "columns drho" in cell:
                    line += f"  both sets/values {cell['columns drho'] / col:5.2f}x"
                lines.append(line)
            print(f"  {build} {tree}\n    " + "\n    ".join(lines))


if __name__ == "__main__":
    main()
