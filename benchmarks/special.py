"""Nanoseconds per value of J0 and H0, one-value and block forms, beside SciPy.

The arguments are those the batch integrator asks for on a realistic workload
(tools/accuracy/special_workload.py records them from the NumPy twin of the batch path):
J0 on the lifted detour and the real axis, H0 of kind 1 and 2 on the two tail
rays. Each set is timed whole and split by the regime that evaluates it.
"one value" maps bessel_j0 / hankel_h over the array, "block" hands the array
to bessel_j0_block / hankel_h_block, both through the test-only probe module
of each build. All figures come from this one run.

    PYTHONPATH=. python3 -P benchmarks/special.py [--triples 40] [--base /path/to/_probe.so ...]

--base (repeatable) adds the one-value and block routines of another build of
a probe (for example an older checkout's _probe.so and _probe_avx2.so) for a
before/after ratio measured in the same run.
"""

from __future__ import annotations

import argparse
import importlib
import importlib.machinery
import importlib.util
import os
import time

import numpy as np
import scipy.special as sps

import halfspace_kernels
from tools.accuracy import special_workload

# The machine is shared: short runs, many of them, and the fastest counts.
REPEATS = 200
MAX_VALUES = 4000


def _probes():
    probes = {"sse2": importlib.import_module("halfspace_kernels._probe")}
    if "avx2" in halfspace_kernels.runnable_builds():
        probes["avx2"] = importlib.import_module("halfspace_kernels._probe_avx2")
    return probes


def _load_base(path):
    # the module's init function is named after it: _probe or _probe_avx2
    name = "base_build." + os.path.basename(path).split(".")[0]
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def _ns_per_value(fn, arg):
    best = np.inf
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        fn(arg)
        best = min(best, time.perf_counter() - t0)
    return best / arg.size * 1e9


def _tile(values):
    """The recorded panels in order, repeated or cut to MAX_VALUES values."""
    return np.tile(values, max(1, -(-MAX_VALUES // values.size)))[:MAX_VALUES]


def _j0_regime(z):
    s = z.real ** 2 + z.imag ** 2
    kind = np.where(z.imag == 0, "real", "complex")
    name = np.where(s < 64, "series", np.where(s < 625, "Miller", "expansion"))
    return np.char.add(np.char.add(name, " "), kind)


# H0's sets: the expansion, the patches (split where K0's series and
# recurrence used to meet) and the series below |w| = 1/2.
H_SETS = ("expansion", "patches 2..20", "patches 0.5..2", "series <0.5")


def _h_regime(w):
    a = np.abs(w)
    return np.where(a >= 20, H_SETS[0], np.where(a > 2, H_SETS[1], np.where(a >= 0.5, H_SETS[2], H_SETS[3])))


def _base_label(module):
    return "base " + ("avx2" if module.__name__.endswith("avx2") else "sse2")


def _table(title, sets, columns):
    print(title)
    names = [name for name, _ in columns]
    print(f"  {'set':24s} {'share':>6s} " + " ".join(f"{n:>12s}" for n in names))
    for label, share, arg in sets:
        cells = [_ns_per_value(fn, arg) for _, fn in columns]
        print(f"  {label:24s} {share:6.1%} " + " ".join(f"{c:12.1f}" for c in cells))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--triples", type=int, default=40)
    parser.add_argument("--base", action="append", default=[],
                        help="another build's probe module, for before/after columns")
    args = parser.parse_args()
    calls = special_workload.record(args.triples)
    probes = _probes()
    bases = [_load_base(path) for path in args.base]
    print(f"{args.triples} triples, {MAX_VALUES} values per set, best of {REPEATS} runs, ns per value")

    j0_args = np.concatenate(calls["j0"])
    regimes = _j0_regime(j0_args)
    sets = [("all", 1.0, _tile(j0_args))]
    for r in sorted(np.unique(regimes)):
        sel = j0_args[regimes == r]
        sets.append((r, sel.size / j0_args.size, _tile(sel)))
    columns = []
    for base in bases:
        columns += [(f"{_base_label(base)} one", base.bessel_j0), (f"{_base_label(base)} blk", base.bessel_j0_block)]
    for name, p in probes.items():
        columns += [(f"{name} one", p.bessel_j0), (f"{name} block", p.bessel_j0_block)]
    columns.append(("scipy jv", lambda a: sps.jv(0, a)))
    _table("J0 on the detour and the real axis", sets, columns)

    for kind, key, ref in ((1, "h1", sps.hankel1), (2, "h2", sps.hankel2)):
        w = np.concatenate(calls[key])
        regimes = _h_regime(w)
        sets = [("all", 1.0, _tile(w))]
        for r in H_SETS:
            sel = w[regimes == r]
            if sel.size:
                sets.append((r, sel.size / w.size, _tile(sel)))
        columns = []
        for base in bases:
            columns += [(f"{_base_label(base)} one", lambda a, k=kind, p=base: p.hankel_h(k, a)),
                        (f"{_base_label(base)} blk", lambda a, k=kind, p=base: p.hankel_h_block(k, a))]
        for name, p in probes.items():
            columns += [(f"{name} one", lambda a, k=kind, p=p: p.hankel_h(k, a)),
                        (f"{name} block", lambda a, k=kind, p=p: p.hankel_h_block(k, a))]
        columns.append((f"scipy {ref.__name__}", lambda a, f=ref: f(0, a)))
        _table(f"H0 kind {kind} on tail ray {kind}", sets, columns)

    # What K0's lanes still serve: the ray-1 arguments below |w| = 20 turned
    # by +45 degrees, off the sector of the patches.
    w = np.concatenate(calls["h1"])
    w = w[np.abs(w) < 20] * np.exp(0.25j * np.pi)
    sets = [(label, sel.size / w.size, _tile(sel))
            for label, sel in (("K0 series |w|<=2", w[np.abs(w) <= 2]), ("K0 Miller 2..20", w[np.abs(w) > 2]))]
    columns = []
    for base in bases:
        columns += [(f"{_base_label(base)} one", lambda a, p=base: p.hankel_h(1, a)),
                    (f"{_base_label(base)} blk", lambda a, p=base: p.hankel_h_block(1, a))]
    for name, p in probes.items():
        columns += [(f"{name} one", lambda a, p=p: p.hankel_h(1, a)),
                    (f"{name} block", lambda a, p=p: p.hankel_h_block(1, a))]
    _table("H0 kind 1 off the sector (ray 1 turned by 45 degrees, |w| < 20)", sets, columns)


if __name__ == "__main__":
    main()
