"""Long calls in chunks of about a second, behind a tqdm progress bar.

Rows are independent in the batch entry, and a column's rows depend only on
its own members, so a call cut into chunks of rows (of whole columns for the
column entry) returns exactly the bits one call would.

The first chunk is small and measures the rate; every later chunk is sized
from the rate of the one before to take TARGET_CHUNK_SECONDS, growing at most
MAX_GROWTH-fold a step so that one quick chunk cannot make the next one huge.
"""

from __future__ import annotations

import time
from typing import Callable

import numpy as np

TARGET_CHUNK_SECONDS = 1.0
FIRST_CHUNK_ROWS = 64
MAX_GROWTH = 8

RowBlock = Callable[[int, int], object]       # (start, stop) -> rows start .. stop-1 (an array or a tuple of them)
Snap = Callable[[int, int], int]              # (start, wanted stop) -> the stop a chunk may end at


def whole_rows(start: int, wanted: int) -> int:
    return wanted


def next_chunk_rows(rows: int, seconds: float) -> int:
    """Rows the next chunk should have after one of `rows` took `seconds`."""
    if seconds <= 0.0:
        return rows * MAX_GROWTH
    return max(1, min(rows * MAX_GROWTH, int(rows * TARGET_CHUNK_SECONDS / seconds)))


def run_chunked(n_rows: int, block: RowBlock, snap: Snap, desc: str):
    """All n_rows rows, computed chunk by chunk with a progress bar. A block may
    return a tuple of arrays (rows and what goes with them, one entry a row):
    then so does this."""
    from tqdm.auto import tqdm

    outs = None
    start, size = 0, FIRST_CHUNK_ROWS
    with tqdm(total=n_rows, desc=desc, unit="triple", unit_scale=True, dynamic_ncols=True) as bar:
        while start < n_rows or outs is None:
            stop = min(n_rows, snap(start, min(n_rows, start + size))) if n_rows else 0
            t0 = time.perf_counter()
            parts = block(start, stop)
            seconds = time.perf_counter() - t0
            parts = parts if isinstance(parts, tuple) else (parts,)
            if outs is None:
                outs = [np.empty((n_rows,) + p.shape[1:], dtype=p.dtype) for p in parts]
            for out, part in zip(outs, parts):
                out[start:stop] = part
            bar.update(stop - start)
            size = next_chunk_rows(stop - start, seconds)
            start = stop
    return outs[0] if len(outs) == 1 else tuple(outs)
