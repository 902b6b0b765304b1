"""Conversion of the public API's arguments, with errors that name the argument.

Only types and shapes are judged here. Values (a negative depth, a source
above the interface, ...) are the compiled entries' to refuse, with their own
messages, so that the API and the raw entries never disagree.

Each converter has a fast path for the type a caller most likely passes:
the public functions must cost no more than a few microseconds over the
raw entries.
"""

from __future__ import annotations

import math
import numbers
import os
from functools import lru_cache

import numpy as np

from ._blocks import check_block
from ._messages import BLOCKS, Z_ORDERS, p_range, z_order_range

INT32_MIN = -(1 << 31)
INT32_MAX = (1 << 31) - 1
_FLOAT64 = np.dtype(np.float64)
_INT64 = np.dtype(np.int64)
_REAL_KINDS = "biuf"
_INTEGER_KINDS = "iu"


def describe(value) -> str:
    """Short name of what was passed, for error messages."""
    if isinstance(value, np.ndarray):
        return f"array of dtype {value.dtype}" if value.ndim else f"0-d array of dtype {value.dtype}"
    if isinstance(value, np.generic):
        return f"numpy.{type(value).__name__}"
    return type(value).__name__


def _zero_d(value, kinds: str):
    return isinstance(value, np.ndarray) and value.ndim == 0 and value.dtype.kind in kinds


def real_number(name: str, value) -> float:
    if type(value) is float:
        return value
    if isinstance(value, numbers.Real) or _zero_d(value, _REAL_KINDS):
        return float(value)
    raise TypeError(f"{name} must be a real number, got {describe(value)}")


def complex_number(name: str, value) -> complex:
    if type(value) is complex:
        return value
    if isinstance(value, numbers.Complex) or _zero_d(value, "biufc"):
        return complex(value)
    raise TypeError(f"{name} must be a number, got {describe(value)}")


def integer(name: str, value) -> int:
    if type(value) is int:
        return value
    if isinstance(value, numbers.Integral) or _zero_d(value, _INTEGER_KINDS):
        return int(value)
    raise TypeError(f"{name} must be an integer, got {describe(value)}")


def int32(name: str, value) -> int:
    value = integer(name, value)
    if not INT32_MIN <= value <= INT32_MAX:
        raise ValueError(f"{name} must fit in 32 bits, got {value}")
    return value


def resolution(value) -> int:
    """The column rule's p: an integer; one beyond 32 bits gets the range message
    the entry gives to any p outside 0 .. 20."""
    value = integer("p", value)
    if not INT32_MIN <= value <= INT32_MAX:
        raise ValueError(p_range(value))
    return value


def block(value) -> str:
    """The block keyword: one of "soil-air", "soil-soil", "air-air"."""
    if not isinstance(value, str):
        raise TypeError(f"block must be a str, one of {', '.join(repr(b) for b in BLOCKS)}; got {describe(value)}")
    return check_block(value)


def flag(name: str, value) -> bool:
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise TypeError(f"{name} must be True or False, got {describe(value)}")


def z_order(value) -> int:
    """The z_derivative keyword as the order of the derivative: False or 0, True
    or 1, 2."""
    if isinstance(value, (bool, np.bool_)):
        return int(value)
    if isinstance(value, numbers.Integral):
        if int(value) not in Z_ORDERS:
            raise ValueError(z_order_range(int(value)))
        return int(value)
    raise TypeError(f"z_derivative must be False, True or an int 0, 1 or 2, got {describe(value)}")


def _as_ndarray(name: str, value) -> np.ndarray:
    try:
        return np.asarray(value)
    except (TypeError, ValueError) as exc:
        raise TypeError(f"{name} must be a number or an array of numbers: {exc}") from exc


def _unmasked(name: str, value):
    """A masked array would lose its mask on conversion, and its masked entries
    would be computed as whatever values lie under them."""
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array, whose mask would be lost: pass {name}.filled(...) "
                        f"with the value the masked entries should have, or the unmasked data")
    return value


def real_array(name: str, value) -> np.ndarray:
    """Any real array-like as float64 (bool, integers and other floats are cast)."""
    if type(value) is np.ndarray and value.dtype == _FLOAT64:
        return value
    arr = _as_ndarray(name, _unmasked(name, value))
    kind = arr.dtype.kind
    if kind in _REAL_KINDS:
        return arr.astype(np.float64, copy=False)
    if kind == "c":
        raise TypeError(f"{name} must be real, got complex values ({arr.dtype}); "
                        f"pass its real part or modulus explicitly if that is what is meant")
    if kind == "O":
        try:
            return arr.astype(np.float64)
        except (TypeError, ValueError) as exc:
            raise TypeError(f"{name} must hold real numbers: {exc}") from exc
    raise TypeError(f"{name} must hold real numbers, got {describe(arr)}")


def integer_array(name: str, value) -> np.ndarray:
    if type(value) is np.ndarray and value.dtype == _INT64:
        return value
    arr = _as_ndarray(name, _unmasked(name, value))
    if arr.dtype.kind not in _INTEGER_KINDS:
        raise TypeError(f"{name} must hold integers, got {describe(arr)}")
    return arr.astype(np.int64, copy=False)


#: Bytes of a triple's row in a result: six complex128.
ROW_BYTES = 96


@lru_cache(maxsize=1)
def memory_bytes() -> float:
    """The physical memory of this machine, or inf where the system does not say."""
    try:
        return float(os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE"))
    except (AttributeError, ValueError, OSError):
        return math.inf


def check_room(shape: tuple[int, ...], row_bytes: int) -> None:
    """Refuses, before anything is allocated, triples whose flat coordinates (24 bytes a
    triple) and rows (row_bytes a triple) need more than the machine's memory."""
    n = math.prod(shape)
    need = n * (24 + row_bytes)
    if need > memory_bytes():
        raise MemoryError(f"rho, z and zp broadcast to shape {shape}, {n} triples: their coordinates and rows "
                          f"need {need:.3g} bytes, more than the {memory_bytes():.3g} bytes of this machine's memory")


def broadcast_triples(rho, z, zp, row_bytes: int = ROW_BYTES) -> tuple[np.ndarray, np.ndarray, np.ndarray, tuple[int, ...]]:
    """rho, z, zp as flat float64 arrays of their common (broadcast) shape, and that shape.
    The caller's rows take row_bytes a triple (0 where they stay in chunks elsewhere)."""
    rho, z, zp = real_array("rho", rho), real_array("z", z), real_array("zp", zp)
    shape = rho.shape
    same = z.shape == shape and zp.shape == shape
    if not same:
        try:
            shape = np.broadcast_shapes(rho.shape, z.shape, zp.shape)
        except ValueError:
            raise ValueError(f"rho, z and zp cannot be broadcast together: shapes "
                             f"{rho.shape}, {z.shape}, {zp.shape}") from None
    check_room(shape, row_bytes)
    if not same:
        rho, z, zp = (np.broadcast_to(a, shape) for a in (rho, z, zp))
    if len(shape) == 1 and rho.flags.c_contiguous and z.flags.c_contiguous and zp.flags.c_contiguous:
        return rho, z, zp, shape
    # ravel copies what is not contiguous (broadcast views included) and views the rest.
    return rho.ravel(), z.ravel(), zp.ravel(), shape
