"""A fill's layout and the scatter of its rows, the NumPy twins of the compiled
``near_interface_fill_layout`` and ``near_interface_scatter_rows``: the same arrays, bit for bit.

The triples are sorted by (rho, z, zp), signed zeros as one value; with
rho_rtol > 0 the distinct rho values are grouped greedily from the smallest,
each group computed at its first value, and the triples are deduplicated
within the groups.
"""

from __future__ import annotations

import numpy as np


def group_reach(values: np.ndarray, rho_rtol: float, share_rtol: float, scale: float) -> np.ndarray:
    """The largest rho a group starting at each of the sorted `values` takes in:
    rho_rtol above it, plus the noise of a difference of coordinates, which is
    absolute (rho_rtol of the largest rho), both capped at share_rtol /
    (1 + scale first (1 + rho_rtol)) relative."""
    noise = rho_rtol * values[-1] if values.size else 0.0
    cap = share_rtol / (1.0 + scale * values * (1.0 + rho_rtol))
    return values + np.minimum(values * rho_rtol + noise, values * cap)


def column_rho(rho: np.ndarray, rho_rtol: float, share_rtol: float, scale: float) -> np.ndarray:
    """The rho each triple is computed at: the smallest rho of its group."""
    if rho_rtol == 0.0 or rho.size == 0:
        return rho
    values, which = np.unique(rho, return_inverse=True)
    reach = np.searchsorted(values, group_reach(values, rho_rtol, share_rtol, scale), side="right").tolist()
    first = np.zeros(len(values), dtype=bool)
    i = 0
    while i < len(values):  # one step per group
        first[i] = True
        i = reach[i]
    representative = values[np.flatnonzero(first)][np.cumsum(first) - 1]
    return representative[which.ravel()]


def fill_layout(rho, z, zp, rho_rtol, share_rtol, scale, n_threads):
    """(rho per column, offsets, starts, positions): member j of the layout
    stands for the input triples positions[starts[j]:starts[j+1]]."""
    rho, z, zp = (np.ascontiguousarray(a, dtype=np.float64) for a in (rho, z, zp))
    if not (np.all(np.isfinite(rho)) and np.all(np.isfinite(z)) and np.all(np.isfinite(zp))):
        raise ValueError("rho, z and zp must be finite")
    # + 0.0 turns -0.0 into 0.0
    key_rho = column_rho(rho, float(rho_rtol), float(share_rtol), float(scale)) + 0.0
    z, zp = z + 0.0, zp + 0.0
    n = len(key_rho)
    positions = np.lexsort((zp, z, key_rho))
    s_rho, s_z, s_zp = key_rho[positions], z[positions], zp[positions]
    new = np.ones(n, dtype=bool)
    new[1:] = (s_rho[1:] != s_rho[:-1]) | (s_z[1:] != s_z[:-1]) | (s_zp[1:] != s_zp[:-1])
    member_first = np.flatnonzero(new)
    u_rho = s_rho[member_first]
    column_first = np.flatnonzero(np.concatenate(([True], u_rho[1:] != u_rho[:-1]))) if n else member_first
    return (np.ascontiguousarray(u_rho[column_first]), np.append(column_first, len(u_rho)).astype(np.int64),
            np.append(member_first, n).astype(np.int64), positions.astype(np.int64))


def scatter_rows(rows, members, starts, positions, out, n_threads) -> None:
    """Row r of rows to out[positions[starts[members[r]]:starts[members[r] + 1]]]."""
    members, starts = np.asarray(members, dtype=np.int64), np.asarray(starts, dtype=np.int64)
    counts = starts[members + 1] - starts[members]
    # each row's input slots, member by member: positions[starts[j] + 0 .. count - 1]
    slots = np.repeat(starts[members] - np.cumsum(counts) + counts, counts) + np.arange(int(counts.sum()))
    out[np.asarray(positions)[slots]] = np.repeat(rows, counts, axis=0)
