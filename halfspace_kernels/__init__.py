"""Sommerfeld-type spectral integrals for a source below and an observer above
the plane interface of two half-spaces.

``six_batch`` integrates unrelated (rho, z, zp) triples adaptively, ``six_fill``
groups unordered triples of a whole fill into columns of one rho and integrates
each column with one fixed rule, ``six_columns`` takes that column layout
directly. All take NumPy-style arrays, keyword-only options and
``progress=True`` for long calls. They run on the compiled build the processor
can use (``build_name()``) and fall back to the NumPy reference without one.
``halfspace_kernels.dask`` (with the ``dask`` extra) spreads them over a Dask
cluster; ``SixTable`` tabulates a box of triples once and interpolates it.
``halfspace_kernels.fields`` turns them into a buried dipole's field components
in SI units, from the media's permittivities, conductivities and frequency;
``halfspace_kernels.time_domain`` sweeps them over frequency and gives the
transient fields of a pulse.

Each returns, per triple (rho, z, zp), the six integrals
I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, as complex128 rows (last axis c).
The six f_c, the branch of the vertical wavenumbers, the time convention
e^{+iωt} and the units (lengths in any unit, wavenumbers in its inverse) are
defined in ``help(halfspace_kernels.api)``.
"""

from ._builds import cpu_features, load, runnable_builds
from ._version import __version__
from . import fields, time_domain
from .api import FillInfo, build_name, gauss_legendre, six_batch, six_columns, six_fill
from .table import SixTable, TableValidation

__all__ = ["FillInfo", "fields", "time_domain", "SixTable", "TableValidation", "build_name", "cpu_features", "gauss_legendre", "load", "runnable_builds", "six_batch",
           "six_columns", "six_fill"]
