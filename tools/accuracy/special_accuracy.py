"""Worst error per regime of J0, I0, K0 and H0 against mpmath.

Error = |computed - reference| / scale, the scale being the modulus of the
function or, near zeros, the local amplitude (see tools/reference/special_points.py).

    PYTHONPATH=$PWD python3 -P tools/accuracy/special_accuracy.py [--quick]
"""

from __future__ import annotations

import sys
from collections import defaultdict

import numpy as np

from halfspace_kernels import _probe
from tools.reference import special_points as sp


def _report(title, rows):
    worst = defaultdict(lambda: (-1.0, None, 0))
    for label, arg, err in rows:
        e, a, n = worst[label]
        worst[label] = (err, arg, n + 1) if err > e else (e, a, n + 1)
    print(title)
    for label in sorted(worst):
        e, a, n = worst[label]
        print(f"  {label:30s} n={n:5d}  worst {e:9.2e}  at {a}")


def _row(label, arg, got, ref, scale):
    """Values flushed to zero or returned as NaN are listed apart: the first
    with the size of what was dropped, the second with error inf."""
    got = complex(got)
    if got == 0 and ref != 0:
        return (label + " [flushed to 0]", arg, float(abs(ref)))
    if np.isnan(got.real) or np.isnan(got.imag):
        return (label + " [NaN]", arg, float("inf"))
    return (label, arg, sp.rel_error(got, ref, scale))


def _scalar(fn, args, refs, scales, labels):
    got = fn(np.array(args, dtype=complex))
    return [_row(lab, a, g, r, s) for lab, a, g, r, s in zip(labels, args, got, refs, scales)]


def main(dense: bool):
    z = sp.j0_points(dense)
    refs = [sp.j0_ref(p) for p in z]
    scales = [sp.j0_scale(p, r) for p, r in zip(z, refs)]
    rows = _scalar(_probe.bessel_j0, z, refs, scales, [sp.j0_regime(p) for p in z])
    _report("J0", rows)
    # The recurrence by band of |Im z|: its normalisation must not lose
    # accuracy as e^|Im z| grows.
    bands = (1.0, 4.0, 8.0, 12.0, 16.0, 20.0, 25.0)
    banded = []
    for label, arg, err in rows:
        if label == "Miller complex":
            top = next(b for b in bands if abs(arg.imag) <= b)
            banded.append((f"Miller complex |Im z|<={top:3.0f}", arg, err))
    _report("J0 recurrence, complex, by |Im z|", banded)

    z = sp.i0_points(dense)
    refs = [sp.i0_ref(p) for p in z]
    scales = [sp.i0_scale(p, r) for p, r in zip(z, refs)]
    _report("I0", _scalar(_probe.bessel_i0, z, refs, scales, [sp.i0_regime(p) for p in z]))

    z = sp.k0_points(dense)
    refs = [sp.k0_ref(p) for p in z]
    scales = [sp.k0_scale(p, r) for p, r in zip(z, refs)]
    _report("K0", _scalar(_probe.bessel_k0, z, refs, scales, [sp.k0_regime(p) for p in z]))

    rows = []
    for kind, w in sp.h_points(dense):
        ref = sp.h_ref(kind, w)
        got = _probe.hankel_h(kind, np.array([w]))[0]
        label = f"H{kind} {sp.h_route(kind, w)}"
        rows.append(_row(label, w, got, ref, sp.h_scale(kind, w, ref)))
    _report("H0 (kind, route)", rows)

    rows = []
    for p in sp.tail_ray_points(dense):
        for kind, w in ((1, complex(p)), (2, complex(p).conjugate())):
            ref = sp.h_ref(kind, w)
            got = _probe.hankel_h(kind, np.array([w]))[0]
            rows.append(_row(f"H{kind} tail ray", w, got, ref, sp.h_scale(kind, w, ref)))
    _report("H0 on the tail rays (X + s e^(+-i pi/4)) rho", rows)


if __name__ == "__main__":
    main(dense="--quick" not in sys.argv)
