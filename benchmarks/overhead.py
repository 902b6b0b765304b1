"""Cost of the public wrapper over the raw compiled entry, per call.

Calls on no triples at all leave the entry only its argument checks, so the
difference is the wrapper's: argument conversion, the cached choice of the
build, the reshape. Both are timed in this process, interleaved, best of
many short rounds (the machine may be busy).

    python3 -P benchmarks/overhead.py [--calls 500] [--rounds 200]
"""

import argparse
import timeit

import numpy as np

import halfspace_kernels as hk


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=200)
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


if __name__ == "__main__":
    main()
