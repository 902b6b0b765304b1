"""
vantrel#680 U2 and #899 item 1: the C++ twins of _near_interface.six_point and _near_interface.six_columns. Optional; _near_interface falls back to the numpy walks without it.
"""
from __future__ import annotations
import numpy
import numpy.typing
import typing
__all__: list[str] = ['near_interface_680', 'near_interface_column_plan', 'near_interface_columns_899', 'near_interface_six_batch', 'near_interface_six_batch_errors', 'near_interface_six_columns', 'near_interface_six_columns_each']
def near_interface_column_plan(k_p: typing.SupportsFloat | typing.SupportsIndex, k_m: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex, rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], offsets: typing.Annotated[numpy.typing.ArrayLike, numpy.int64], z: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], zp: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], lam_mult: typing.SupportsFloat | typing.SupportsIndex, rtol: typing.SupportsFloat | typing.SupportsIndex, detour: typing.SupportsFloat | typing.SupportsIndex, gx: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], gw: typing.Annotated[numpy.typing.ArrayLike, numpy.float64]) -> numpy.typing.NDArray[numpy.int32]:
    """
    The resolution each column needs for its members to meet rtol -> (m,) int32: the smallest p whose rule's predicted error is within rtol / 2, takes at most 256 MiB and costs less than the batch entry on the column's members, or -1 where the batch entry is the way.
    """
def near_interface_six_batch(k_p: typing.SupportsFloat | typing.SupportsIndex, k_m: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex, rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], z: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], zp: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], rtol: typing.SupportsFloat | typing.SupportsIndex, lam_mult: typing.SupportsFloat | typing.SupportsIndex, depth: typing.SupportsInt | typing.SupportsIndex, detour: typing.SupportsFloat | typing.SupportsIndex, gx: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], gw: typing.Annotated[numpy.typing.ArrayLike, numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
    """
    six_point over parallel (rho, z, zp) arrays -> (n, 6) complex. k_p/k_m arrive derived (k_medium keeps the branch choice); the U1 memo layer in Python hands this UNIQUE triples only.
    """
def near_interface_six_batch_errors(k_p: typing.SupportsFloat | typing.SupportsIndex, k_m: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex, rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], z: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], zp: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], rtol: typing.SupportsFloat | typing.SupportsIndex, lam_mult: typing.SupportsFloat | typing.SupportsIndex, depth: typing.SupportsInt | typing.SupportsIndex, detour: typing.SupportsFloat | typing.SupportsIndex, gx: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], gw: typing.Annotated[numpy.typing.ArrayLike, numpy.float64]) -> tuple:
    """
    near_interface_six_batch with an error estimate per row -> ((n, 6) complex, (n,) float). Each estimate is relative to the row's largest component, from the row's own panels: their accept tests, the rounding of their sums and the tail's last panels. A triple that stops short of rtol at the depth limit is returned, its estimate above rtol.
    """
def near_interface_six_columns(k_p: typing.SupportsFloat | typing.SupportsIndex, k_m: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex, rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], offsets: typing.Annotated[numpy.typing.ArrayLike, numpy.int64], z: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], zp: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], lam_mult: typing.SupportsFloat | typing.SupportsIndex, p: typing.SupportsInt | typing.SupportsIndex, detour: typing.SupportsFloat | typing.SupportsIndex, n_threads: typing.SupportsInt | typing.SupportsIndex, gx: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], gw: typing.Annotated[numpy.typing.ArrayLike, numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
    """
    six_columns over CONCATENATED columns -> (n, 6) complex. Column c owns members offsets[c]..offsets[c+1], all at rho[c]; the answer keeps the members' order. Parallel over columns, and over the MEMBERS of any column too big to be a unit, so a whole fill's grouping belongs in ONE call. `n_threads` <= 0 takes OpenMP's own count and is never raised above it. No rtol: the fixed rule's resolution is `p` and its extents the e^{-60} dead range.
    """
def near_interface_six_columns_each(k_p: typing.SupportsFloat | typing.SupportsIndex, k_m: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex, rho: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], offsets: typing.Annotated[numpy.typing.ArrayLike, numpy.int64], z: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], zp: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], lam_mult: typing.SupportsFloat | typing.SupportsIndex, p: typing.Annotated[numpy.typing.ArrayLike, numpy.int32], detour: typing.SupportsFloat | typing.SupportsIndex, n_threads: typing.SupportsInt | typing.SupportsIndex, gx: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], gw: typing.Annotated[numpy.typing.ArrayLike, numpy.float64]) -> numpy.typing.NDArray[numpy.complex128]:
    """
    near_interface_six_columns with a resolution per column: p holds one int32 in 0 .. 20 for each column.
    """
near_interface_680: bool = True
near_interface_columns_899: bool = True
