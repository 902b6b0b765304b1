"""Write tests/data/h1_reference.json: arguments, mpmath references and error
scales for H1 of kinds 1 and 2 (order 1), labelled with the route of
hankel_h1 that evaluates each point.

    PYTHONPATH=$PWD python3 -P tools/reference/h1_reference.py

The points are those of H0 (special_points.h_points), the tail rays at +-45
degrees with |w| from 1e-3 to 1e7 (Im w below 690), and pairs on both sides of the sector's
bounds (|w| = 1/2 and 20, every ring edge). References come from K1 (special_points.h_ref at order 1), where
mpmath's Hankel functions would add J1 and Y1 far larger than their sum:
H1^(1)(w) = -(2/pi) K1(-i w) on -pi/2 < arg w <= pi, H1^(2)(w) = -(2/pi) K1(i w)
on -pi < arg w <= pi/2, and elsewhere 2 J1(w) minus the other kind. A sample with |Im w| < 230
is checked against mpmath's hankel1 and hankel2 at 250 digits. Records as
special_reference.json's: [function, kind, label, re, im, ref_re, ref_im, scale].
"""

from __future__ import annotations

import math
import os

import mpmath as mp
import numpy as np

from tools.reference import special_points as sp
from tools.reference.special_reference import _record, _thin, write_records

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data", "h1_reference.json")
SAMPLE_EVERY = 37  # one point in so many is checked against hankel1 / hankel2 at 250 digits


def tail_and_edge_points() -> list[tuple[int, complex]]:
    pts = []
    for s in np.geomspace(1e-3, 1e7, 120):
        for arg in (0.0, math.pi / 8, math.pi / 4):
            w = complex(s * np.exp(1j * arg))
            if w.imag < 690.0:  # beyond, H1 = O(e^-690) nears underflow
                pts += [(1, w), (2, w.conjugate())]
    # both sides of |w|^2 = 1/4 (series | patches), of each ring edge and of 400 (expansion)
    bounds = [0.25 * 2.0 ** (k / 2) for k in range(0, 22)] + [400.0]
    for bound in bounds:
        for arg in (0.0, 0.1, math.pi / 4 - 1e-3, math.pi / 4):
            for w in sp.boundary_pair(complex(math.cos(arg), math.sin(arg)), bound):
                if w.imag <= w.real:
                    pts += [(1, w), (2, w.conjugate())]
    return pts


def main():
    recs = []
    for kind, w in sp.h_points(False):
        ref = sp.h_ref(kind, w, 1)
        recs.append(_record("h1", kind, sp.h_route(kind, w), w, ref, sp.h_scale(kind, w, ref, 1)))
    recs = _thin(recs)
    for kind, w in tail_and_edge_points():
        ref = sp.h_ref(kind, w, 1)
        recs.append(_record("h1", kind, sp.h_route(kind, w), w, ref, sp.h_scale(kind, w, ref, 1)))
    worst = 0.0
    # J1 and Y1 exceed their sum by about e^(2 |Im w|): 250 digits hold |Im w| < 230
    for r in [r for r in recs if abs(r[4]) < 230.0][::SAMPLE_EVERY]:
        w = mp.mpc(r[3], r[4])
        with mp.workdps(250):
            check = mp.hankel1(1, w) if r[1] == 1 else mp.hankel2(1, w)
        e = float(abs(check - mp.mpc(r[5], r[6])) / r[7])
        worst = max(worst, e)
    if worst > 1e-15:
        raise SystemExit(f"K-form and 250-digit Hankel references differ by {worst:.1e}")
    write_records(recs, OUT)
    print(f"{len(recs)} records -> {os.path.normpath(OUT)}; sample against 250 digits within {worst:.1e}")


if __name__ == "__main__":
    main()
