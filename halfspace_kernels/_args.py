"""Conversion of the public API's arguments, with errors that name the argument.

Only types and shapes are judged here. Values (a negative depth, a source
above the interface, ...) are the compiled entries' to refuse, with their own
messages, so that the API and the raw entries never disagree.

Each converter has a fast path for the type a caller most likely passes:
the public functions must cost no more than a few microseconds over the
raw entries.
"""

from __future__ import annotations

import numbers

import numpy as np

from ._messages import p_range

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


def flag(name: str, value) -> bool:
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise TypeError(f"{name} must be True or False, got {describe(value)}")


def _as_ndarray(name: str, value) -> np.ndarray:
    try:
        return np.asarray(value)
    except (TypeError, ValueError) as exc:
        raise TypeError(f"{name} must be a number or an array of numbers: {exc}") from exc


def real_array(name: str, value) -> np.ndarray:
    """Any real array-like as float64 (bool, integers and other floats are cast)."""
    if type(value) is np.ndarray and value.dtype == _FLOAT64:
        return value
    arr = _as_ndarray(name, value)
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
    arr = _as_ndarray(name, value)
    if arr.dtype.kind not in _INTEGER_KINDS:
        raise TypeError(f"{name} must hold integers, got {describe(arr)}")
    return arr.astype(np.int64, copy=False)


def broadcast_triples(rho, z, zp) -> tuple[np.ndarray, np.ndarray, np.ndarray, tuple[int, ...]]:
    """rho, z, zp as flat float64 arrays of their common (broadcast) shape, and that shape."""
    rho, z, zp = real_array("rho", rho), real_array("z", z), real_array("zp", zp)
    shape = rho.shape
    if not (z.shape == shape and zp.shape == shape):
        try:
            shape = np.broadcast_shapes(rho.shape, z.shape, zp.shape)
        except ValueError:
            raise ValueError(f"rho, z and zp cannot be broadcast together: shapes "
                             f"{rho.shape}, {z.shape}, {zp.shape}") from None
        rho, z, zp = (np.broadcast_to(a, shape) for a in (rho, z, zp))
    if len(shape) == 1 and rho.flags.c_contiguous and z.flags.c_contiguous and zp.flags.c_contiguous:
        return rho, z, zp, shape
    # ravel copies what is not contiguous (broadcast views included) and views the rest.
    return rho.ravel(), z.ravel(), zp.ravel(), shape
