"""Write tests/data/special_reference.json: arguments, mpmath references and
error scales for J0, I0, K0 and H0, a few dozen points per regime.

    PYTHONPATH=$PWD python3 -P tools/reference/special_reference.py

Each record: [function, kind, label, re, im, ref_re, ref_im, scale]. Labels
name the branch of the C++ routine that evaluates the point; the records of
"j0-boundary" come in pairs (last point below a regime boundary of J0, first
point at or above it) labelled with the boundary.
"""

from __future__ import annotations

import json
import math
import os
from collections import defaultdict

from tools.reference import special_points as sp

PER_LABEL = 60
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data",
                   "special_reference.json")


def _thin(records):
    """At most PER_LABEL records per (function, kind, label), spread over the
    original order so that the hand-placed boundary points come first."""
    groups = defaultdict(list)
    for r in records:
        groups[(r[0], r[1], r[2])].append(r)
    out = []
    for key in sorted(groups, key=str):
        g = groups[key]
        if len(g) > PER_LABEL:
            head = g[:PER_LABEL // 2]
            rest = g[PER_LABEL // 2:]
            step = len(rest) / (PER_LABEL - len(head))
            g = head + [rest[int(i * step)] for i in range(PER_LABEL - len(head))]
        out += g
    return out


def _record(fn, kind, label, z, ref, scale):
    z = complex(z)
    v = sp.mp_to_complex(ref)
    return [fn, kind, label, z.real, z.imag, v.real, v.imag, scale]


def write_records(recs, path):
    """Writes records one a line, refusing a non-finite one: a reference
    that failed to converge must not become a stored table."""
    for r in recs:
        if not all(math.isfinite(x) for x in r[3:]):
            raise SystemExit(f"non-finite reference: {r}")
    with open(path, "w") as f:
        f.write("[\n")
        f.write(",\n".join(json.dumps(r) for r in recs))
        f.write("\n]\n")


def main():
    recs = []
    for z in sp.j0_points(False):
        ref = sp.j0_ref(z)
        recs.append(_record("j0", 0, sp.j0_regime(complex(z)), z, ref, sp.j0_scale(complex(z), ref)))
    for z in sp.i0_points(False):
        ref = sp.i0_ref(z)
        recs.append(_record("i0", 0, sp.i0_regime(complex(z)), z, ref, sp.i0_scale(complex(z), ref)))
    for z in sp.k0_points(False):
        ref = sp.k0_ref(z)
        recs.append(_record("k0", 0, sp.k0_regime(complex(z)), z, ref, sp.k0_scale(z, ref)))
    for kind, w in sp.h_points(False):
        ref = sp.h_ref(kind, w)
        recs.append(_record("h", kind, sp.h_route(kind, w), w, ref, sp.h_scale(kind, w, ref)))
    recs = _thin(recs)
    # regime boundaries of J0, kept whole: label = the bound, below then at
    for bound, pair in sp.j0_boundary_pairs():
        for z in pair:
            ref = sp.j0_ref(z)
            recs.append(_record("j0-boundary", 0, repr(bound), z, ref, sp.j0_scale(complex(z), ref)))
    write_records(recs, OUT)
    print(f"{len(recs)} records -> {os.path.normpath(OUT)}")


if __name__ == "__main__":
    main()
