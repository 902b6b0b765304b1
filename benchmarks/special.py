"""Nanoseconds per call of J0 and H0 through the probe, beside SciPy.

Argument mix as the integrators produce it: real-axis points t*rho, points of
the lifted detour (small positive imaginary parts) and points on the two
rotated tail rays (X + s e^{+-i pi/4}) rho.

    PYTHONPATH=. python3 benchmarks/special.py
"""

from __future__ import annotations

import time

import numpy as np
import scipy.special as sps

from halfspace_kernels import _probe

N = 200_000
REPEATS = 7


def _arguments(rng):
    rho = rng.choice([0.05, 0.3, 1.0, 4.0], N)
    t = rng.uniform(0.0, 50.0, N)
    real_axis = (t * rho).astype(complex)
    xs = rng.uniform(1.0, 10.0, N)
    u = rng.uniform(0.0, 1.0, N) * xs
    lift = np.minimum(0.35 * xs, 0.5 / rho)
    lifted = (u + 1j * lift * np.sin(np.pi * u / xs)) * rho
    x_end = rng.uniform(20.0, 60.0, N)
    s = np.exp(rng.uniform(np.log(1e-3), np.log(2e3), N))
    up = (x_end + s * np.exp(0.25j * np.pi)) * rho
    return {"real axis": real_axis, "lifted": lifted, "tail +45deg": up, "tail -45deg": up.conj()}


def _ns_per_call(fn, arg):
    best = np.inf
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        fn(arg)
        best = min(best, time.perf_counter() - t0)
    return best / arg.size * 1e9


def main():
    rng = np.random.default_rng(1)
    args = _arguments(rng)
    rows = []
    for name in ("real axis", "lifted"):
        z = args[name]
        ours = _ns_per_call(_probe.bessel_j0, z)
        theirs = _ns_per_call(lambda a: sps.jv(0, a), z)
        rows.append((f"bessel_j0, {name}", ours, "jv(0, .)", theirs))
    z = args["real axis"].real
    rows.append(("bessel_j0, real axis (float64 in)", _ns_per_call(_probe.bessel_j0, z),
                 "jv(0, float64)", _ns_per_call(lambda a: sps.jv(0, a), z)))
    for name, kind, ref in (("tail +45deg", 1, sps.hankel1), ("tail -45deg", 2, sps.hankel2)):
        w = args[name]
        ours = _ns_per_call(lambda a, k=kind: _probe.hankel_h(k, a), w)
        theirs = _ns_per_call(lambda a, f=ref: f(0, a), w)
        rows.append((f"hankel_h({kind}, .), {name}", ours, f"{ref.__name__}(0, .)", theirs))
    w = args["tail +45deg"]
    rows.append(("hankel_h(1, .), tail -45deg (continuation)",
                 _ns_per_call(lambda a: _probe.hankel_h(1, a), w.conj()),
                 "hankel1(0, .)", _ns_per_call(lambda a: sps.hankel1(0, a), w.conj())))
    print(f"{N} arguments per set, best of {REPEATS}")
    print(f"{'ours':46s} {'ns/call':>8s}   {'SciPy':16s} {'ns/call':>8s}   ratio")
    for name, ours, ref_name, theirs in rows:
        print(f"{name:46s} {ours:8.1f}   {ref_name:16s} {theirs:8.1f}   {ours / theirs:5.2f}")


if __name__ == "__main__":
    main()
