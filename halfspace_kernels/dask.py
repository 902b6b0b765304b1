"""The API on Dask: ``six_batch`` and ``six_fill`` over chunks, returning Dask arrays.

    import dask.distributed, halfspace_kernels.dask as hkd
    client = dask.distributed.Client("tcp://scheduler:8786")
    values = hkd.six_fill(k_p, k_m, rho, z, zp).compute()

Both take NumPy or Dask arrays and return a lazy Dask array of shape
``broadcast(rho, z, zp).shape + (6,)``. Every chunk is computed by the
ordinary ``halfspace_kernels`` functions in whatever process runs it, so each
worker uses the compiled build its own processor supports. Arguments are
checked here, before anything is sent: types, shapes, the values the entries
refuse, and (for NumPy inputs) the triples.

Threads: a task runs one entry call; the entry's OpenMP team is
``threads_per_task`` when given, else the worker process's own OpenMP count,
which Dask's nanny sets to 1 (``OMP_NUM_THREADS=1``). The cores a worker uses
are then its number of threads times ``threads_per_task``.

Needs ``dask[array,distributed]``: ``python3 -m pip install "halfspace_kernels[dask]"``.
"""

from __future__ import annotations

from typing import Any, Literal, overload

import numpy as np

# First: without Dask, the graphs' room raises the ImportError that says how to install it.
from ._dask_graphs import (DEFAULT_CHUNK_TRIPLES, chunk_size, cluster_client, dask_triples, six_batch, six_fill,
                           task_threads, with_threads)
import dask.array as da  # noqa: E402

from ._args import flag
from ._errors import chunk_located
from ._checks import wavenumber_scale
from .table import FALLBACKS, SixTable

__all__ = ["six_batch", "six_fill", "table_fill", "DEFAULT_CHUNK_TRIPLES"]

#: Triples per task of a table fill: about a tenth of a second for one thread.
DEFAULT_TABLE_CHUNK_TRIPLES = 100_000


def _table_block(rho, z, zp, table, fallback, threads, block_info=None):
    with chunk_located(block_info):
        return with_threads(threads, table, rho, z, zp, fallback=fallback)


def _table_drho_block(rho, z, zp, table, fallback, threads, block_info=None):
    # Both sets of a chunk from one call, side by side on the last axis.
    with chunk_located(block_info):
        return np.concatenate(with_threads(threads, table, rho, z, zp, fallback=fallback, rho_derivative=True),
                              axis=-1)


@overload
def table_fill(table: SixTable, rho: Any, z: Any, zp: Any, *, fallback: str = ..., chunk_triples: int = ...,
               threads_per_task: int | None = ..., rho_derivative: Literal[False] = ...) -> da.Array: ...
@overload
def table_fill(table: SixTable, rho: Any, z: Any, zp: Any, *, fallback: str = ..., chunk_triples: int = ...,
               threads_per_task: int | None = ..., rho_derivative: Literal[True]) -> tuple[da.Array, da.Array]: ...
@overload
def table_fill(table: SixTable, rho: Any, z: Any, zp: Any, *, fallback: str = ..., chunk_triples: int = ...,
               threads_per_task: int | None = ..., rho_derivative: bool = ...) -> da.Array | tuple[da.Array, da.Array]: ...


def table_fill(table, rho, z, zp, *, fallback="batch", chunk_triples=DEFAULT_TABLE_CHUNK_TRIPLES,
               threads_per_task=None, rho_derivative=False) -> da.Array | tuple[da.Array, da.Array]:
    """A SixTable's six integrals I_c over the chunks of rho, z, zp, as a lazy Dask array.

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of the docstring
    of ``halfspace_kernels.api`` (time convention e^{+iωt}; lengths in the table's
    unit). The table travels to the workers with the tasks (it pickles); each
    chunk is ``table(rho, z, zp, fallback=fallback)`` there, so the rows are the
    bits a local call gives.

    Parameters
    ----------
    table : SixTable
        The table to evaluate.
    rho, z, zp : array_like or dask.array.Array of float
        Triples of the table's box (heights of the table's block), broadcast
        together; NumPy inputs are checked here and cut into chunks, Dask ones
        keep their chunks. Real only.
    fallback : {'batch', 'raise'}
        Triples below the table's R floor or outside its box go to six_batch at the
        table's rtol, or raise ValueError (when computed).
    chunk_triples : int
        Triples per task of NumPy inputs, >= 1; the default is large, since a
        table gives a triple in about a microsecond.
    threads_per_task : int, optional
        OpenMP threads of each task, >= 1; None: the worker's own count.
    rho_derivative : bool
        Also the table's dI_c = ∂I_c/∂rho (a table built with them): both sets
        come from one evaluation per chunk.

    Returns
    -------
    rows : dask.array.Array of complex128, shape broadcast(rho, z, zp).shape + (6,)
        ``rows[..., c]`` is I_c of the triple, once computed.
    drows : dask.array.Array of complex128, the shape of rows
        With rho_derivative only: ``drows[..., c]`` is dI_c of the triple.

    Raises
    ------
    TypeError, ValueError
        Here: a table that is no SixTable, a bad fallback, chunking or threads,
        wrong types or shapes, rho_derivative from a table without derivatives,
        and for NumPy inputs the first offending triple.
    """
    if not isinstance(table, SixTable):
        raise TypeError(f"table must be a SixTable, got {type(table).__name__}")
    if fallback not in FALLBACKS:
        raise ValueError(f"fallback must be 'batch' or 'raise', got {fallback!r}")
    threads = task_threads(threads_per_task)
    rho_derivative = flag("rho_derivative", rho_derivative)
    if rho_derivative and not table.rho_derivative:
        raise ValueError("this table holds no rho-derivatives: build it with SixTable.build(..., "
                         "rho_derivative=True) to evaluate them")
    rho, z, zp = dask_triples(rho, z, zp, chunk_size(chunk_triples), wavenumber_scale(table.k_p, table.k_m),
                              table.block)
    width = 12 if rho_derivative else 6
    client = cluster_client()
    if client is not None:  # the table once to every worker, not in the graph
        table = client.scatter(table, broadcast=True, hash=True)
    rows = da.map_blocks(_table_drho_block if rho_derivative else _table_block, rho, z, zp, table=table,
                         fallback=fallback, threads=threads, dtype=np.complex128, new_axis=rho.ndim,
                         chunks=rho.chunks + ((width,),), meta=np.empty((0,) * (rho.ndim + 1), dtype=np.complex128))
    return (rows[..., :6], rows[..., 6:]) if rho_derivative else rows
