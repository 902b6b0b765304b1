"""Sommerfeld-type spectral integrals for a source below and an observer above
the plane interface of two half-spaces.

``six_batch`` integrates unrelated (rho, z, zp) triples adaptively,
``six_columns`` integrates columns of members that share one rho with one fixed
rule per column. Both run on the compiled build the processor can use
(``build_name()``) and fall back to the NumPy reference without one.
"""

from ._builds import cpu_features, load, runnable_builds
from .api import build_name, gauss_legendre, six_batch, six_columns

__all__ = ["build_name", "cpu_features", "gauss_legendre", "load", "runnable_builds", "six_batch", "six_columns"]
__version__ = "0.1.0"
