"""Throughput of near_interface_six_columns on a realistic fill.

40 columns of 500 members, rho spread over 1e-2 .. 30, vertical gaps over
1e-3 .. 5, lossy soil (k_p = 1, k_m = 3 - 0.5j), p = 3 and a 16-point rule.
Prints member-node evaluations per second per thread for one and two
threads, and the time of the batch entry on the same triples when the build
has it.

    PYTHONPATH=. python3 benchmarks/columns.py [sse2|avx2] [repeats]
"""

import importlib
import sys
import time

import numpy as np

K_P, K_M = 1.0, 3.0 - 0.5j
LAM_MULT, P, DETOUR = 40.0, 3, 0.5
GX, GW = np.polynomial.legendre.leggauss(16)


def fill(m=40, members=500, seed=1):
    rng = np.random.default_rng(seed)
    rho = np.geomspace(1e-2, 30.0, m)
    gap = np.exp(rng.uniform(np.log(1e-3), np.log(5.0), m * members))
    share = rng.uniform(0, 1, m * members)
    z, zp = gap * share, -gap * (1 - share)
    offsets = np.arange(m + 1, dtype=np.int64) * members
    return rho, offsets, z, zp


def member_nodes(probe, rho, offsets, z, zp):
    """Sum over members of their column's node count."""
    total = 0
    for c in range(len(rho)):
        a, b = offsets[c], offsets[c + 1]
        g = float(np.min(z[a:b] - zp[a:b]))
        size = probe.column_rule_size(rho[c], K_P, K_M, g, LAM_MULT, P, len(GX), 1e15)
        total += size["nodes"] * (b - a)
    return total


def best_of(repeats, fn):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return min(times), out


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "sse2"
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    module = importlib.import_module(f"halfspace_kernels._halfspace_kernels_{name}")
    probe = importlib.import_module("halfspace_kernels._probe")
    rho, offsets, z, zp = fill()
    work = member_nodes(probe, rho, offsets, z, zp)
    n = len(z)
    print(f"build {name}: {len(rho)} columns, {n} members, {work:.3e} member-node evaluations")

    def run(threads):
        return module.near_interface_six_columns(K_P, K_M, rho, offsets, z, zp, LAM_MULT, P, DETOUR, threads, GX, GW)

    results = {}
    for threads in (1, 2):
        t, results[threads] = best_of(repeats, lambda: run(threads))
        print(f"  n_threads={threads}: {t:8.3f} s  {work / t / threads:.3e} member-nodes/s per thread"
              f"  ({work / t:.3e} in all)")
    same = np.array_equal(results[1], results[2], equal_nan=True)
    print(f"  one thread / two threads rows bit-identical: {same}")

    if hasattr(module, "near_interface_six_batch"):
        rho_each = np.repeat(rho, np.diff(offsets))
        t, batch = best_of(1, lambda: module.near_interface_six_batch(
            K_P, K_M, rho_each, z, zp, 1e-8, LAM_MULT, 40, DETOUR, GX, GW))
        t_col, _ = best_of(1, lambda: run(0))
        dev = np.max(np.abs(results[1] - batch), axis=1) / np.max(np.abs(batch), axis=1)
        print(f"  batch entry (rtol 1e-8), default threads: {t:8.3f} s; columns, same threads: {t_col:8.3f} s;"
              f" speed-up {t / t_col:.1f}x; largest row deviation {np.max(dev):.1e}")
    else:
        print("  batch entry not in this build")


if __name__ == "__main__":
    main()
