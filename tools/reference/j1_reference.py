"""Write tests/data/j1_reference.json: arguments, mpmath references and error
scales for J1, a few dozen points per regime of the routine (J0's regimes)
and the pairs of points on either side of each regime boundary.

    PYTHONPATH=$PWD python3 -P tools/reference/j1_reference.py

Records as in special_reference.json: [function, kind, label, re, im, ref_re,
ref_im, scale], function "j1" (label: the regime) or "j1-boundary" (label:
the bound, the point below it first). The scale is |J1|, or for |z| >= 2 the
local amplitude min(|H1^(1)|, |H1^(2)|) where that is larger (near the zeros
close to the real axis), as J0's in special_points.py.
"""

from __future__ import annotations

import math
import os

import mpmath as mp
import numpy as np

from tools.reference import special_points as sp
from tools.reference.special_reference import _record, _thin, write_records

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data", "j1_reference.json")


@sp.checked
def j1_ref(z: complex):
    return mp.besselj(1, mp.mpc(z))


def j1_scale(z: complex, ref) -> float:
    mag = float(abs(ref))
    if abs(z) < 2.0:
        return mag
    # The smaller of |H1^(1)|, |H1^(2)| at +-z (J1 is odd): (2/pi) |K1(u)| with
    # u = -+i z of positive real part, free of cancellation.
    w = complex(z) if z.real >= 0.0 else -complex(z)
    u = -1j * w if w.imag >= 0.0 else 1j * w
    with mp.workdps(20):
        amplitude = float(2 / mp.pi * abs(mp.besselk(1, mp.mpc(u))))
    return max(mag, amplitude)


def j1_points(dense: bool = False) -> np.ndarray:
    """J1's own zeros, the real axis out to 1e6 and lifts up to 25 beside it
    (first, so that thinning keeps them), then J0's table (every regime, the
    origin, large imaginary parts)."""
    rng = np.random.default_rng(20270103)
    pts = []
    for k in range(1, 10):
        x0 = float(mp.besseljzero(1, k))
        pts += [x0, -x0, x0 * (1 + 1e-9), complex(x0, 1e-9), complex(-x0, -1e-7), complex(x0, 0.5)]
    pts += list(np.geomspace(25.0, 1e6, 30)) + [-1e6, 999999.5, complex(1e6, 1.0), complex(-3e5, 25.0)]
    for x in list(np.linspace(8.5, 24.5, 6)) + list(np.geomspace(30.0, 1e6, 8)):
        for lift in (2.0, 8.0, 25.0):
            pts += [complex(x, lift), complex(-x, -lift)]
    r = np.exp(rng.uniform(math.log(8.0), math.log(25.0), 40))
    pts += list(r * np.exp(1j * rng.uniform(-math.pi, math.pi, 40)))
    return sp._uniq(pts + list(sp.j0_points(dense)))


def main():
    recs = []
    for z in j1_points():
        ref = j1_ref(z)
        recs.append(_record("j1", 0, sp.j0_regime(complex(z)), z, ref, j1_scale(complex(z), ref)))
    recs = _thin(recs)
    for bound, pair in sp.j0_boundary_pairs():
        for z in pair:
            ref = j1_ref(z)
            recs.append(_record("j1-boundary", 0, repr(bound), z, ref, j1_scale(complex(z), ref)))
    write_records(recs, OUT)
    print(f"{len(recs)} records -> {os.path.normpath(OUT)}")


if __name__ == "__main__":
    main()
