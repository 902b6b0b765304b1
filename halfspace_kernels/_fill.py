"""A whole fill's grouping: unordered (rho, z, zp) triples into columns of one rho.

The column entry wants its members grouped by rho behind an offsets array.
A fill from a mesh comes as unordered triples with many repeats; here they
are deduplicated, sorted into columns, and mapped back afterwards:

    layout = fill_layout(rho, z, zp, RhoGrouping(rho_rtol, k, rtol))
    rows = six_columns(k_p, k_m, layout.rho, layout.offsets, layout.z, layout.zp, ...)
    values = rows[layout.inverse]

and the helpers that cut a layout into parts of whole columns (for progress
chunks and Dask tasks: a column's rule depends on all its members, so a
column is never split).
"""

from __future__ import annotations

from typing import NamedTuple

import numpy as np

from ._settings import DEFAULT_RTOL


class FillLayout(NamedTuple):
    rho: np.ndarray      # (m,) one rho per column, increasing
    offsets: np.ndarray  # (m + 1,) int64: column c owns members offsets[c] .. offsets[c+1]-1
    z: np.ndarray        # (u,) the unique members, column by column
    zp: np.ndarray       # (u,)
    inverse: np.ndarray  # (n,) the member each input triple maps to


#: The share of a fill's rtol that grouping may spend moving a row.
GROUPING_SHARE = 0.1


class RhoGrouping(NamedTuple):
    """How far six_fill may move a triple's rho for it to share a column.

    rho_rtol relative to the group's first rho, plus rho_rtol of the fill's largest
    rho: a rho computed as a difference of coordinates carries rounding that is
    absolute, at the coordinates' scale. A row moves by about its relative rho
    change times 1 + k rho (its phase e^{-ikR} and its 1/R): so the reach is capped,
    group by group, at GROUPING_SHARE rtol / (1 + k rho (1 + rho_rtol)) for the
    group's first rho, k = max(k_p, |k_m|). rtol is the fill's, None at a fixed p
    (DEFAULT_RTOL then).
    """
    rho_rtol: float
    scale: float
    rtol: float | None

    def cap(self, first: np.ndarray) -> np.ndarray:
        """The relative reach beyond which a group starting at `first` would move a row past its share of rtol."""
        rtol = DEFAULT_RTOL if self.rtol is None else self.rtol
        return GROUPING_SHARE * rtol / (1.0 + self.scale * first * (1.0 + self.rho_rtol))

    def reach(self, values: np.ndarray) -> np.ndarray:
        """The largest rho a group starting at each of the sorted `values` takes in:
        rho_rtol above it, plus (with rho_rtol > 0) the noise of a difference of
        coordinates, which is absolute: rho_rtol of the largest rho, the scene's
        scale. The cap bounds both, so no row moves past its share of rtol."""
        noise = self.rho_rtol * values[-1] if values.size else 0.0
        return values + np.minimum(values * self.rho_rtol + noise, values * self.cap(values))


EXACT = RhoGrouping(0.0, 0.0, None)


def column_rho(rho: np.ndarray, grouping: RhoGrouping) -> np.ndarray:
    """The rho each triple is computed at: its own, or with rho_rtol > 0 the smallest
    rho of its group, grouping the sorted values greedily so that every member of a
    group lies within the grouping's tolerance (relative) above the group's first value."""
    if grouping.rho_rtol == 0.0 or rho.size == 0:
        return rho
    values, which = np.unique(rho, return_inverse=True)
    reach = np.searchsorted(values, grouping.reach(values), side="right").tolist()
    first = np.zeros(len(values), dtype=bool)
    i = 0
    while i < len(values):  # one step per group
        first[i] = True
        i = reach[i]
    group_start = np.flatnonzero(first)
    representative = values[group_start][np.cumsum(first) - 1]
    return representative[which.ravel()]


def fill_layout(rho: np.ndarray, z: np.ndarray, zp: np.ndarray, grouping: RhoGrouping = EXACT) -> FillLayout:
    """Deduplicated, grouped layout of flat triples that passed the entries' checks."""
    # + 0.0 turns -0.0 into 0.0, so that signed zeros count as one value.
    key_rho = column_rho(rho, grouping) + 0.0
    z, zp = z + 0.0, zp + 0.0
    n = key_rho.shape[0]
    order = np.lexsort((zp, z, key_rho))
    s_rho, s_z, s_zp = key_rho[order], z[order], zp[order]
    new = np.ones(n, dtype=bool)
    if n > 1:
        new[1:] = (s_rho[1:] != s_rho[:-1]) | (s_z[1:] != s_z[:-1]) | (s_zp[1:] != s_zp[:-1])
    inverse = np.empty(n, dtype=np.intp)
    inverse[order] = np.cumsum(new) - 1
    u_rho, u_z, u_zp = s_rho[new], s_z[new], s_zp[new]
    starts = np.flatnonzero(np.concatenate(([True], u_rho[1:] != u_rho[:-1]))) if n else np.zeros(0, np.intp)
    offsets = np.append(starts, len(u_rho)).astype(np.int64)
    return FillLayout(np.ascontiguousarray(u_rho[starts]), offsets, u_z, u_zp, inverse)


def column_stop(offsets: np.ndarray, start: int, wanted: int) -> int:
    """The first column boundary at or after `wanted`, and past `start`."""
    c = int(np.searchsorted(offsets, max(wanted, start + 1), side="left"))
    return int(offsets[min(c, len(offsets) - 1)])


def column_part(rho, offsets, z, zp, start: int, stop: int):
    """(rho, offsets, z, zp) of the whole columns that own members start .. stop-1."""
    c0 = int(np.searchsorted(offsets, start, side="left"))
    c1 = int(np.searchsorted(offsets, stop, side="left"))
    return rho[c0:c1], offsets[c0:c1 + 1] - start, z[start:stop], zp[start:stop]


def column_parts(offsets: np.ndarray, members_per_part: int) -> list[tuple[int, int]]:
    """Member ranges (start, stop) of about members_per_part each, cut between columns."""
    parts, start, n = [], 0, int(offsets[-1])
    while start < n:
        stop = column_stop(offsets, start, start + members_per_part)
        parts.append((start, stop))
        start = stop
    return parts
