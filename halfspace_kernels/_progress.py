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


def run_chunks(n_rows: int, block: Callable[[int, int], None], snap: Snap, desc: str) -> None:
    """block(start, stop) for chunks that cover n_rows rows, with a progress bar;
    the block keeps its own rows."""
    from tqdm.auto import tqdm

    start, size = 0, FIRST_CHUNK_ROWS
    with tqdm(total=n_rows, desc=desc, unit="triple", unit_scale=True, dynamic_ncols=True) as bar:
        while start < n_rows:
            stop = min(n_rows, snap(start, min(n_rows, start + size)))
            t0 = time.perf_counter()
            block(start, stop)
            seconds = time.perf_counter() - t0
            bar.update(stop - start)
            size = next_chunk_rows(stop - start, seconds)
            start = stop


def run_chunked(n_rows: int, block: RowBlock, snap: Snap, desc: str):
    """All n_rows rows, computed chunk by chunk with a progress bar. A block may
    return a tuple of arrays (rows and what goes with them, one entry a row):
    then so does this."""
    outs = []

    def keep(start: int, stop: int) -> None:
        parts = block(start, stop)
        parts = parts if isinstance(parts, tuple) else (parts,)
        if not outs:
            outs.extend(np.empty((n_rows,) + p.shape[1:], dtype=p.dtype) for p in parts)
        for out, part in zip(outs, parts):
            out[start:stop] = part

    run_chunks(n_rows, keep, snap, desc)
    if not outs:  # no rows: the block's own empty answer
        keep(0, 0)
    return outs[0] if len(outs) == 1 else tuple(outs)
