"""Worst error per regime of J1 against mpmath, in both builds and every
form: one value, block, and the J1 of the pair forms (one value and block).

Error = |computed - reference| / scale, the scale being |J1| or, near zeros,
the local amplitude (tools/reference/j1_reference.py).

    PYTHONPATH=$PWD python3 -P tools/accuracy/j1_accuracy.py [--quick]
"""

from __future__ import annotations

import importlib
import sys

import numpy as np

from tools.accuracy.special_accuracy import _report, _scalar
from tools.reference import j1_reference as j1
from tools.reference import special_points as sp

FORMS = {
    "one value": lambda m, z: m.bessel_j1(z),
    "block": lambda m, z: m.bessel_j1_block(z),
    "pair": lambda m, z: m.bessel_j0_j1(z)[1],
    "pair block": lambda m, z: m.bessel_j0_j1_block(z)[1],
}


def main(dense: bool):
    z = list(j1.j1_points(dense))
    for _, pair in sp.j0_boundary_pairs():
        z += pair
    refs = [j1.j1_ref(p) for p in z]
    scales = [j1.j1_scale(complex(p), r) for p, r in zip(z, refs)]
    labels = [sp.j0_regime(complex(p)) for p in z]
    # Imported here: importing the tool (tests/test_tools.py) needs no AVX2 build or processor.
    for build, name in (("SSE2", "_probe"), ("AVX2", "_probe_avx2")):
        module = importlib.import_module(f"halfspace_kernels.{name}")
        for form, f in FORMS.items():
            _report(f"J1 {build}, {form} ({len(z)} points)",
                    _scalar(lambda a, f=f, m=module: f(m, np.asarray(a)), z, refs, scales, labels))


if __name__ == "__main__":
    main(dense="--quick" not in sys.argv)
