"""Errors of the public API: the entry's own message, and where the fault is.

The raw entries refuse bad values with fixed messages ("need R > 0"). Among a
million triples that says nothing about which one; so the public functions
catch the entry's ValueError and add the first offending triple, in the
input's own index form, with its values (`need z >= 0 >= zp: triple (3, 12)
has z = -0.1, zp = -0.3`), the accepted range of p, and the time convention
when k_m looks like one of the other convention. Only the failing call pays
for the search.
"""

from __future__ import annotations

import contextlib
import math
import re
from typing import Callable, Iterator, NamedTuple

import numpy as np

from ._messages import (AIR_AIR_HEIGHTS, DISTANCE, FINITE_RHO, HEIGHTS, IMAGE_DISTANCE, K_M_RANGE, P_RANGE, PHASE_GAP,
                        PHASE_RHO, ROUNDING_FLOOR_TRIPLE, SOIL_SOIL_HEIGHTS, TINY_DISTANCE, TRIPLE_MESSAGES, p_range)
from ._blocks import effective_heights
from ._checks import first_bad_triple


class Triples(NamedTuple):
    """The triples of a call, flat, and how to name triple i."""
    rho: np.ndarray
    z: np.ndarray
    zp: np.ndarray
    name: Callable[[int], str]
    scale: float = 0.0  # wavenumber_scale(k_p, k_m); 0 where the caller has none
    block: str = "soil-air"  # whose geometry the checks follow


def number(x: float) -> str:
    """A coordinate as a user would write it; NaN spelled out."""
    return "NaN" if math.isnan(x) else repr(float(x))


def triple_name(shape: tuple[int, ...]) -> Callable[[int], str]:
    """'triple 7' for 1-D input, 'triple (0, 3)' for N-d, 'the triple' for a scalar one."""
    if len(shape) == 0:
        return lambda i: "the triple"
    if len(shape) == 1:
        return lambda i: f"triple {i}"
    return lambda i: f"triple {tuple(int(k) for k in np.unravel_index(i, shape))}"


#: A triple named by triple_name, in any shape but a scalar's.
_NAMED_TRIPLE = re.compile(r"\btriple (\d+|\((?:\d+, )*\d+\))")


def in_whole(message: str, location: list[tuple[int, int]], shape: tuple[int, ...]) -> str:
    """A chunk's message with its triple, named in the chunk's index form, named in
    the whole input's (of `shape`; the chunk spans location[axis] = (start, stop))."""
    found = _NAMED_TRIPLE.search(message)
    if found is None:
        return message
    local = [int(k) for k in re.findall(r"\d+", found.group(1))]
    if len(local) != len(location):
        return message
    i = int(np.ravel_multi_index(tuple(start + k for (start, _), k in zip(location, local)), shape))
    return message[:found.start()] + triple_name(shape)(i) + message[found.end():]


def flat_triples(rho, z, zp, shape: tuple[int, ...], scale: float = 0.0, block: str = "soil-air") -> Triples:
    """Flat triples of an input of the given shape, named in its index form; `scale`
    and `block` as for first_bad_triple."""
    return Triples(rho, z, zp, triple_name(shape), scale, block)


def member_name(offsets: np.ndarray) -> Callable[[int], str]:
    """'member 5 (column 2)' in the column entry's layout."""
    return lambda j: f"member {j} (column {int(np.searchsorted(offsets, j, side='right')) - 1})"


def where(message: str, triples: Triples) -> str:
    found = first_bad_triple(triples.rho, triples.z, triples.zp, triples.scale, triples.block)
    if found is None or found[1] != message:
        return message
    i = found[0]
    rho, z, zp = (number(a[i]) for a in (triples.rho, triples.z, triples.zp))
    heights, triple = f"z = {z}, zp = {zp}", f"rho = {rho}, z = {z}, zp = {zp}"
    values = {HEIGHTS: heights, SOIL_SOIL_HEIGHTS: heights, AIR_AIR_HEIGHTS: heights, DISTANCE: triple,
              IMAGE_DISTANCE: triple,
              FINITE_RHO: f"rho = {rho}", TINY_DISTANCE: f"rho = {rho}, z = {z}, zp = {zp}", PHASE_RHO: f"rho = {rho}", PHASE_GAP: f"z = {z}, zp = {zp}"}[message]
    return f"{message}: {triples.name(i)} has {values}"


def explained(message: str, *, k_m: complex | None = None, p: int | None = None,
              triples: Callable[[], Triples] | None = None) -> str:
    """The entry's message with what the caller needs to find and mend the fault;
    `triples` is called only when a triple is at fault."""
    if message == K_M_RANGE and k_m is not None:
        other_convention = math.isfinite(abs(k_m)) and k_m.real >= 0 and k_m.imag > 0
        if other_convention:
            return f"{message}: this package uses e^{{+iωt}}: pass conj(k_m) = {k_m.conjugate()!r}"
    if message == P_RANGE and p is not None:
        return p_range(p)
    if message in TRIPLE_MESSAGES and triples is not None:
        return where(message, triples())
    return message


def floored_triple(message: str, triples: Triples) -> str:
    """A rounding-floor failure with its triple named in the caller's index form:
    the entry names it by its index in its own call (a chunk, or the batch part
    of a fill), and by its exact coordinates, which find it among the caller's."""
    found = ROUNDING_FLOOR_TRIPLE.match(message)
    if found is None:
        return message
    rho, z, zp = (float(v) for v in found.groups())
    # A fill hands a reflected block's entries the effective heights.
    z_e, zp_e = effective_heights(triples.block, triples.z, triples.zp)
    at = np.flatnonzero((triples.rho == rho) & (((triples.z == z) & (triples.zp == zp)) | ((z_e == z) & (zp_e == zp))))
    # A fill computes a triple at the rho of its group, which none of the
    # caller's triples may have exactly.
    name = triples.name(int(at[0])) if at.size else "a triple"
    return f"{name} (rho = {number(rho)}, z = {number(z)}, zp = {number(zp)})" + message[found.end():]


@contextlib.contextmanager
def chunk_located(block_info: dict | None) -> Iterator[None]:
    """Re-raises the error of a Dask chunk's call (Dask's map_blocks `block_info`)
    with its triple named in the whole input's index form (see `in_whole`)."""
    try:
        yield
    except (ValueError, RuntimeError) as err:
        if block_info is None:
            raise
        message = str(err)
        better = in_whole(message, block_info[0]["array-location"], tuple(block_info[0]["shape"]))
        if better == message:
            raise
        raise type(err)(better) from None


@contextlib.contextmanager
def located(**context) -> Iterator[None]:
    """Re-raises the entry's ValueError with its message explained (see
    `explained`), and a far triple's rounding failure with the triple named as
    the caller knows it."""
    try:
        yield
    except ValueError as err:
        message = str(err)
        better = explained(message, **context)
        if better == message:
            raise
        raise ValueError(better) from None
    except RuntimeError as err:
        message, triples = str(err), context.get("triples")
        better = message if triples is None else floored_triple(message, triples())
        if better == message:
            raise
        raise RuntimeError(better) from None
