"""Cost of the public wrapper over the raw compiled entry, per call, and of a
call of one triple against the same triple inside a call of 400.

Calls on no triples at all leave the entry only its argument checks, so the
difference is the wrapper's: argument conversion, the cached choice of the
build, the reshape. Both are timed in this process, interleaved, best of
many short rounds (the machine may be busy).

A small call: the raw batch entry on one ordinary triple (rho 1, z 0.2,
zp -0.1; k_p 1, k_m 3.1 - 0.45j, rtol 1e-8, lam_mult 4, about 130 panels),
its wall time, against a call of 400 copies of it: the processor time of all
its threads divided by 400, which a busy machine inflates far less than the
wall time of a call that long. Interleaved, best of --small-rounds rounds; in
a child of OMP_NUM_THREADS=1 and one of 2 (OpenMP fixes its count when it
starts).

    python3 -P benchmarks/overhead.py [--calls 500] [--rounds 200] [--small-rounds 50]
"""

import argparse
import timeit

import numpy as np

import halfspace_kernels as hk


SMALL_CALL = r"""
import sys, time
import numpy as np
import halfspace_kernels as hk
module = hk.load()
gx, gw = hk.gauss_legendre()
def entry(n):
    rho, z, zp = np.full(n, 1.0), np.full(n, 0.2), np.full(n, -0.1)
    return lambda: module.near_interface_six_batch(1.0, 3.1 - 0.45j, rho, z, zp, 1e-8, 4.0, 30, 0.5, gx, gw)
one, many = entry(1), entry(400)
best_one = best_many = float("inf")
# Each round times 40 single calls and one call of 400: both sample the
# machine's quiet moments alike, and the best of each is taken.
for _ in range(int(sys.argv[1])):
    for _ in range(40):
        t0 = time.perf_counter(); one(); best_one = min(best_one, time.perf_counter() - t0)
    t0 = time.process_time(); many(); best_many = min(best_many, time.process_time() - t0)
print(best_one, best_many / 400)
"""


def small_call(rounds, threads):
    import os
    import subprocess
    import sys

    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-P", "-c", SMALL_CALL, str(rounds)], env=env, capture_output=True,
                         text=True, check=True).stdout.split()
    return float(out[0]), float(out[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--small-rounds", type=int, default=50)
    a = parser.parse_args()
    module = hk.load()
    if module is None:
        raise SystemExit("no compiled build runs here: nothing to compare")
    gx, gw = hk.gauss_legendre()
    none = np.empty(0)
    k_p, k_m = 1.0, 3.0 - 0.5j
    raw = module.near_interface_six_batch
    cases = {
        "raw entry": lambda: raw(k_p, k_m, none, none, none, 1e-8, 10.0, 40, 0.5, gx, gw),
        "six_batch": lambda: hk.six_batch(k_p, k_m, none, none, none),
        "six_batch, all options given": lambda: hk.six_batch(k_p, k_m, none, none, none, rtol=1e-8, lam_mult=10.0,
                                                             depth=40, detour=0.5, gx=gx, gw=gw),
        "load()": hk.load,
    }
    best = {name: float("inf") for name in cases}
    for _ in range(a.rounds):
        for name, fn in cases.items():
            best[name] = min(best[name], timeit.timeit(fn, number=a.calls) / a.calls)
    print(f"build {hk.build_name()}, {a.calls} calls x {a.rounds} rounds, best round")
    for name, seconds in best.items():
        extra = "" if name in ("raw entry", "load()") else f"   (+{(seconds - best['raw entry']) * 1e6:.2f} us)"
        print(f"  {name:32s} {seconds * 1e6:8.2f} us{extra}")
    print("one triple alone (wall time) against the same triple in a call of 400 (processor time / 400)")
    for threads in (1, 2):
        alone, inside = small_call(a.small_rounds, threads)
        print(f"  OMP_NUM_THREADS={threads}: {alone * 1e6:8.1f} us alone, {inside * 1e6:8.1f} us inside: "
              f"{alone / inside:.2f}x")


if __name__ == "__main__":
    main()
