"""Argument conversion of the NumPy twins, as the compiled module converts.

Reals refuse complex numbers and strings, integers refuse floats and values
outside 32 bits, arrays are cast (forcibly) to C-contiguous float64 / int64 of
any dimension. A failed conversion is a TypeError with pybind11's words; the
value checks that follow are ``_checks``'.
"""

from __future__ import annotations

import operator

import numpy as np

from .._checks import as_distance

_INT32_MIN = -(1 << 31)
_INT32_MAX = (1 << 31) - 1


def _refuse(func: str, name: str, value, what: str) -> TypeError:
    return TypeError(
        f"{func}(): incompatible function arguments: {name}={value!r} cannot be converted to {what}"
    )


def _as_scalar(func, name, value, refused, convert, what):
    if value is None or isinstance(value, refused):
        raise _refuse(func, name, value, what)
    try:
        return convert(value)
    except (TypeError, ValueError) as exc:
        raise _refuse(func, name, value, what) from exc


def as_real(func: str, name: str, value) -> float:
    refused = (str, bytes, bytearray, complex, np.complexfloating)
    return _as_scalar(func, name, value, refused, float, "float")


def as_complex(func: str, name: str, value) -> complex:
    return _as_scalar(func, name, value, (str, bytes, bytearray), complex, "complex")


def as_int32(func: str, name: str, value) -> int:
    if value is None or isinstance(value, (float, str, bytes, bytearray)):
        raise _refuse(func, name, value, "a 32-bit int")
    try:
        result = operator.index(value)
    except TypeError:
        try:
            result = int(value)
        except (TypeError, ValueError) as exc:
            raise _refuse(func, name, value, "a 32-bit int") from exc
    if not _INT32_MIN <= result <= _INT32_MAX:
        raise _refuse(func, name, value, "a 32-bit int")
    return result


def as_block(func: str, value) -> str:
    """The block argument: a str (its value is checked later, with the others)."""
    if not isinstance(value, str):
        raise _refuse(func, "block", value, "str")
    return value


def as_array(func: str, name: str, value, dtype) -> np.ndarray:
    try:
        try:
            arr = np.asarray(value, dtype=dtype)
        except (TypeError, ValueError):
            arr = np.asarray(value).astype(dtype, casting="unsafe")
    except (TypeError, ValueError, OverflowError) as exc:
        raise _refuse(func, name, value, f"a {np.dtype(dtype).name} array") from exc
    return np.asarray(arr, order="C")


def as_distances(func: str, name: str, value) -> np.ndarray:
    """rho as the compiled entries read it: a subnormal distance is 0 (see as_distance)."""
    return as_distance(as_array(func, name, value, np.float64))


_CONVERTERS = {
    "real": as_real,
    "complex": as_complex,
    "int32": as_int32,
    "float64[]": lambda func, name, value: as_array(func, name, value, np.float64),
    "distance[]": as_distances,
    "int64[]": lambda func, name, value: as_array(func, name, value, np.int64),
}

POINT_SIGNATURE = (
    ("k_p", "real"), ("k_m", "complex"), ("rho", "distance[]"), ("z", "float64[]"), ("zp", "float64[]"),
    ("rtol", "real"), ("lam_mult", "real"), ("depth", "int32"), ("detour", "real"),
    ("gx", "float64[]"), ("gw", "float64[]"),
)
COLUMN_SIGNATURE = (
    ("k_p", "real"), ("k_m", "complex"), ("rho", "distance[]"), ("offsets", "int64[]"), ("z", "float64[]"),
    ("zp", "float64[]"), ("lam_mult", "real"), ("p", "int32"), ("detour", "real"), ("n_threads", "int32"),
    ("gx", "float64[]"), ("gw", "float64[]"),
)


def convert(func: str, signature, values) -> list:
    """Arguments converted first to last; the first that does not convert raises."""
    return [_CONVERTERS[kind](func, name, value) for (name, kind), value in zip(signature, values)]
