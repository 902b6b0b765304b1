"""A whole fill's grouping: unordered (rho, z, zp) triples into columns of one rho.

The column entry wants its members grouped by rho behind an offsets array.
A fill from a mesh comes as unordered triples with many repeats; the compiled
``near_interface_fill_layout`` (its NumPy twin without a build) sorts, groups and
deduplicates them, and says for each member which input triples it stands
for, so that its rows go straight to their places in the result:

    layout = fill_layout(rho, z, zp, RhoGrouping(rho_rtol, k, rtol))
    z_u, zp_u = layout.members(start, stop)
    rows = six_columns(k_p, k_m, layout.rho[...], layout.offsets[...], z_u, zp_u, ...)
    scatter_rows(rows, members, layout.starts, layout.positions, out, n_threads)

The members' heights are read from the input arrays when asked for, not kept
as a copy. Below are the helpers that cut a layout into parts of whole columns
(for chunks and Dask tasks: a column's rule depends on all its members, so a
column is never split).
"""

from __future__ import annotations

from typing import NamedTuple

import numpy as np

from ._builds import entries
from ._settings import DEFAULT_RTOL


class FillLayout(NamedTuple):
    """Columns of one rho over u distinct members. positions None: the members are
    z_in, zp_in themselves, in order (a caller's own layout); else member j stands for
    the input triples positions[starts[j]:starts[j+1]] and is read from the first."""
    rho: np.ndarray        # (m,) one rho per column, increasing
    offsets: np.ndarray    # (m + 1,) int64: column c owns members offsets[c] .. offsets[c+1]-1
    starts: np.ndarray | None     # (u + 1,) int64
    positions: np.ndarray | None  # (n,) int64: the input triples, member by member
    z_in: np.ndarray       # the heights the members are read from
    zp_in: np.ndarray

    @property
    def triples(self) -> int:
        """Input triples the layout stands for."""
        return int(np.size(self.z_in)) if self.positions is None else len(self.positions)

    def members(self, start: int = 0, stop: int | None = None) -> tuple[np.ndarray, np.ndarray]:
        """(z, zp) of members start .. stop-1, signed zeros as +0 in a fill."""
        if self.positions is None:
            return self.z_in[start:stop], self.zp_in[start:stop]
        first = self.positions[self.starts[:-1][start:stop]]
        return self.z_in[first] + 0.0, self.zp_in[first] + 0.0

    @property
    def z(self) -> np.ndarray:
        return self.members()[0]

    @property
    def zp(self) -> np.ndarray:
        return self.members()[1]

    def inverse(self) -> np.ndarray:
        """(n,) the member each input triple maps to."""
        if self.positions is None:
            return np.arange(len(self.z_in))
        inverse = np.empty(len(self.positions), dtype=np.intp)
        inverse[self.positions] = np.repeat(np.arange(len(self.starts) - 1), np.diff(self.starts))
        return inverse


def own_layout(rho, offsets, z, zp) -> FillLayout:
    """A caller's column layout as it is."""
    return FillLayout(rho, offsets, None, None, z, zp)


#: The share of a fill's rtol that grouping may spend moving a row.
GROUPING_SHARE = 0.1


class RhoGrouping(NamedTuple):
    """How far six_fill may move a triple's rho for it to share a column.

    rho_rtol relative to the group's first rho, plus rho_rtol of the fill's largest
    rho: a rho computed as a difference of coordinates carries rounding that is
    absolute, at the coordinates' scale. A row moves by about its relative rho
    change times 1 + k rho (its phase e^{-ikR} and its 1/R): so the reach is capped,
    group by group, at GROUPING_SHARE rtol / (1 + k rho (1 + rho_rtol)) for the
    group's first rho, k = max(k_p, |k_m|) (``_reference.fill.group_reach``). rtol
    is the fill's, None at a fixed p (DEFAULT_RTOL then).
    """
    rho_rtol: float
    scale: float
    rtol: float | None

    @property
    def share_rtol(self) -> float:
        return GROUPING_SHARE * (DEFAULT_RTOL if self.rtol is None else self.rtol)


EXACT = RhoGrouping(0.0, 0.0, None)


def fill_layout(rho: np.ndarray, z: np.ndarray, zp: np.ndarray, grouping: RhoGrouping = EXACT,
                n_threads: int = 0) -> FillLayout:
    """Deduplicated, grouped layout of flat triples that passed the entries' checks."""
    found = entries().fill_layout(rho, z, zp, grouping.rho_rtol, grouping.share_rtol, grouping.scale, n_threads)
    return FillLayout(*found, z, zp)


def column_rho(rho: np.ndarray, grouping: RhoGrouping) -> np.ndarray:
    """The rho each triple is computed at: its own, or with rho_rtol > 0 the smallest
    rho of its group (signed zeros as +0)."""
    zeros = np.zeros_like(rho)
    layout = fill_layout(rho, zeros, zeros, grouping)
    return np.repeat(layout.rho, np.diff(layout.offsets))[layout.inverse()]


def column_stop(offsets: np.ndarray, start: int, wanted: int) -> int:
    """The first column boundary at or after `wanted`, and past `start`."""
    c = int(np.searchsorted(offsets, max(wanted, start + 1), side="left"))
    return int(offsets[min(c, len(offsets) - 1)])


def column_part(rho, offsets, start: int, stop: int):
    """(rho, offsets) of the whole columns that own members start .. stop-1."""
    c0 = int(np.searchsorted(offsets, start, side="left"))
    c1 = int(np.searchsorted(offsets, stop, side="left"))
    return rho[c0:c1], offsets[c0:c1 + 1] - start


def column_parts(offsets: np.ndarray, members_per_part: int) -> list[tuple[int, int]]:
    """Member ranges (start, stop) of about members_per_part each, cut between columns."""
    parts, start, n = [], 0, int(offsets[-1])
    while start < n:
        stop = column_stop(offsets, start, start + members_per_part)
        parts.append((start, stop))
        start = stop
    return parts
