"""six_batch and six_fill as Dask graphs, and SixTable.build's calls on a cluster.

The public face is ``halfspace_kernels.dask``, which adds ``table_fill``; this
room sits below ``table`` so that ``SixTable.build(client=...)`` can take its
node values and reference from here.
"""

from __future__ import annotations

from typing import Any, Literal, NamedTuple, overload

import numpy as np

try:
    import dask
    import dask.array as da
except ImportError as exc:  # pragma: no cover - depends on the installation
    raise ImportError("halfspace_kernels.dask needs Dask: python3 -m pip install 'halfspace_kernels[dask]' "
                      "(or dask[array,distributed])") from exc

import itertools
import math
import os
import warnings
from functools import partial
from types import SimpleNamespace

from . import _args, _builds, api
from ._args import block as checked_block
from ._blocks import SOIL_AIR, base_block, block_code, z_order
from ._builds import entries, load
from ._errors import chunk_located, flat_triples, floored_triple, located, triple_name, Triples
from ._fill import RhoGrouping, column_parts, fill_layout
from ._checks import check_triples, wavenumber_scale
from ._paths import rule_rows, split_by_plan
from ._fill_auto import table_fill_rows, table_for_fill
from ._settings import DEFAULT_PATH, BatchSettings, ColumnSettings, fill_path, rho_tolerance

#: Triples per task: a second or more of work for one thread, so that Dask's
#: own cost per task (about a millisecond) stays negligible.
DEFAULT_CHUNK_TRIPLES = 10_000


#: Arrays up to this size ride in the graph; larger ones are scattered to a cluster first.
GRAPH_BYTES = 1 << 20

#: Column tasks of a fill per thread of the cluster: enough to balance the load,
#: few enough that Dask's cost per task and the reordering's pieces stay small.
FILL_TASKS_PER_THREAD = 4

#: Column members of a fill task at the least: a column member costs microseconds.
FILL_MIN_TRIPLES = 10_000


def cluster_client():
    """The dask.distributed client that computes the graphs built now, or None
    (no client, or a local scheduler chosen over it)."""
    try:
        from distributed import get_client
        client = get_client()
    except (ImportError, ValueError):
        return None
    return client if dask.base.get_scheduler() == client.get else None


def cluster_threads(client) -> int:
    """The threads that run tasks at once: the cluster's, else this machine's cores."""
    return sum(client.nthreads().values()) if client is not None else os.cpu_count() or 1


def scattered(pieces: list, client) -> list | None:
    """Futures of the pieces (arrays, or tuples of them), scattered to the cluster
    and kept on two workers, so that a lost worker loses none (scattered data
    cannot be recomputed); None without a client, or for at most GRAPH_BYTES of
    them, which the graph may carry."""
    total = sum(a.nbytes for piece in pieces for a in (piece if isinstance(piece, tuple) else (piece,)))
    if client is None or total <= GRAPH_BYTES:
        return None
    futures = client.scatter(pieces)
    if len(client.nthreads()) > 1:
        client.replicate(futures, n=2)
    return futures


def _nested(items: list, grid: tuple) -> list:
    """A flat list of blocks in C order as da.block's nested lists."""
    if len(grid) == 1:
        return items
    step = len(items) // grid[0]
    return [_nested(items[i * step:(i + 1) * step], grid[1:]) for i in range(grid[0])]


def chunked(arrays, chunks, client) -> tuple:
    """NumPy arrays of one shape as Dask arrays of `chunks`; with a client, from
    scattered blocks (see `scattered`), so that the graph carries their keys only."""
    starts = [np.cumsum((0,) + c[:-1]) for c in chunks]
    spans = list(itertools.product(*(list(zip(s, c)) for s, c in zip(starts, chunks))))
    index = [tuple(slice(a, a + n) for a, n in span) for span in spans]
    futures = scattered([a[i] for a in arrays for i in index], client) if chunks else None
    if futures is None:
        return tuple(da.from_array(a, chunks=chunks) for a in arrays)
    out = []
    for k, a in enumerate(arrays):
        mine = [da.from_delayed(f, shape=tuple(n for _, n in span), dtype=a.dtype)
                for f, span in zip(futures[k * len(spans):(k + 1) * len(spans)], spans)]
        out.append(da.block(_nested(mine, tuple(len(c) for c in chunks))))
    return tuple(out)


def task_threads(threads_per_task):
    if threads_per_task is None:
        return None
    threads = _args.int32("threads_per_task", threads_per_task)
    if threads < 1:
        raise ValueError(f"threads_per_task must be >= 1, got {threads}")
    return threads


def chunk_size(chunk_triples) -> int:
    chunk_triples = _args.int32("chunk_triples", chunk_triples)
    if chunk_triples < 1:
        raise ValueError(f"chunk_triples must be >= 1, got {chunk_triples}")
    return chunk_triples


def with_threads(threads, fn, *args, **kwargs):
    """fn(*args, **kwargs) with an OpenMP team of `threads` in this worker thread."""
    if threads is None:
        return fn(*args, **kwargs)
    from threadpoolctl import threadpool_limits

    load()  # the runtime must be loaded for threadpoolctl to find it
    with threadpool_limits(limits=threads, user_api="openmp"):
        return fn(*args, **kwargs)


def _is_dask(x) -> bool:
    return isinstance(x, da.Array)


def _dask_real(name: str, x):
    """A Dask array of a real dtype as float64; complex and non-numbers refused here."""
    if x.dtype.kind not in "biuf":
        raise TypeError(f"{name} must be real, got a Dask array of dtype {x.dtype}")
    return x.astype(np.float64)


def dask_triples(rho, z, zp, chunk_triples: int, scale: float, block: str = SOIL_AIR):
    """rho, z, zp as broadcast Dask arrays; NumPy inputs are checked here first
    (`scale` and `block` as for check_triples). The rows stay in chunks: only the
    coordinates must fit in memory."""
    if not any(_is_dask(a) for a in (rho, z, zp)):
        flat_rho, flat_z, flat_zp, shape = _args.broadcast_triples(rho, z, zp, row_bytes=0)
        with located(triples=lambda: flat_triples(flat_rho, flat_z, flat_zp, shape, scale)):
            check_triples(flat_rho, flat_z, flat_zp, scale, block)
        chunks = da.core.normalize_chunks("auto", shape, limit=chunk_triples * 8, dtype=np.float64)
        return chunked([a.reshape(shape) for a in (flat_rho, flat_z, flat_zp)], chunks, cluster_client())
    client = cluster_client()

    def lazy(name, a):
        a = _args.real_array(name, a)
        return chunked([a], da.core.normalize_chunks("auto", a.shape, limit=chunk_triples * 8, dtype=a.dtype),
                       client)[0]
    arrays = [_dask_real(name, a) if _is_dask(a) else lazy(name, a) for name, a in (("rho", rho), ("z", z), ("zp", zp))]
    try:
        return tuple(da.broadcast_arrays(*arrays))
    except ValueError:
        raise ValueError(f"rho, z and zp cannot be broadcast together: shapes "
                         f"{arrays[0].shape}, {arrays[1].shape}, {arrays[2].shape}") from None


def _block_entries(block: str):
    """The raw entries a fill of the block calls, with the transmitted set's faces:
    the block entries take the block as their first argument."""
    if block == SOIL_AIR:
        return entries()
    found = _builds.block_entries()
    return SimpleNamespace(**{name: partial(getattr(found, name), block) for name in
                              ("batch", "batch_drho", "columns_each", "columns_each_drho", "column_plan",
                               "column_plan_drho")})


def _side_by_side(out):
    """A task's rows, with the derivatives' beside them: one array a task, split once the graph is built."""
    return np.concatenate(out, axis=-1) if isinstance(out, tuple) else out


def _split_sets(rows: da.Array, rho_derivative: bool):
    """The graph's rows as the caller asked for them: the six, or the pair (I, dI)."""
    return (rows[..., :6], rows[..., 6:]) if rho_derivative else rows


def _batch_block(rho, z, zp, settings: BatchSettings, threads, rho_derivative, block, z_derivative=0,
                 block_info=None):
    s = settings
    with chunk_located(block_info):
        return _side_by_side(with_threads(threads, api.six_batch, s.k_p, s.k_m, rho, z, zp, rtol=s.rtol,
                                          lam_mult=s.lam_mult, depth=s.depth, detour=s.detour, gx=s.gx, gw=s.gw,
                                          rho_derivative=rho_derivative, block=block, z_derivative=z_derivative))


@overload
def six_batch(k_p: float, k_m: complex, rho: Any, z: Any, zp: Any, *, rtol: float = ..., lam_mult: float = ...,
              depth: int = ..., detour: float = ..., gx: Any = ..., gw: Any = ..., chunk_triples: int = ...,
              threads_per_task: int | None = ..., rho_derivative: Literal[False] = ..., block: str = ..., z_derivative: bool | int = ...) -> da.Array: ...
@overload
def six_batch(k_p: float, k_m: complex, rho: Any, z: Any, zp: Any, *, rtol: float = ..., lam_mult: float = ...,
              depth: int = ..., detour: float = ..., gx: Any = ..., gw: Any = ..., chunk_triples: int = ...,
              threads_per_task: int | None = ..., rho_derivative: Literal[True],
              block: str = ..., z_derivative: bool | int = ...) -> tuple[da.Array, da.Array]: ...
@overload
def six_batch(k_p: float, k_m: complex, rho: Any, z: Any, zp: Any, *, rtol: float = ..., lam_mult: float = ...,
              depth: int = ..., detour: float = ..., gx: Any = ..., gw: Any = ..., chunk_triples: int = ...,
              threads_per_task: int | None = ..., rho_derivative: bool = ...,
              block: str = ..., z_derivative: bool | int = ...) -> da.Array | tuple[da.Array, da.Array]: ...


def six_batch(k_p, k_m, rho, z, zp, *, rtol=api.DEFAULT_RTOL, lam_mult=api.DEFAULT_LAM_MULT,
              depth=api.DEFAULT_DEPTH, detour=api.DEFAULT_DETOUR, gx=None, gw=None,
              chunk_triples=DEFAULT_CHUNK_TRIPLES, threads_per_task=None, rho_derivative=False, block=SOIL_AIR,
              z_derivative=False):
    """The six integrals I_c of unrelated triples as a lazy Dask array, chunk by chunk.

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of the docstring
    of ``halfspace_kernels.api`` (time convention e^{+iωt}; lengths in any unit,
    wavenumbers in its inverse). Every chunk is ``halfspace_kernels.six_batch`` on
    the worker that runs it, so the rows are the bits of a local call.

    Parameters
    ----------
    k_p : float
        Wavenumber of the upper medium, real, 1e-100 <= k_p <= 1e100.
    k_m : complex
        Wavenumber of the lower medium, Re k_m >= 0 >= Im k_m, |k_m| <= 1e100.
    rho, z, zp : array_like or dask.array.Array of float
        Horizontal distance (finite, >= 0), observer height (>= 0) and source height
        (<= 0), broadcast together; NumPy inputs are checked here, Dask ones keep
        their chunks. Real only.
    rtol : float
        Relative tolerance of every adaptive test (joint over the six), >= 50 eps.
    lam_mult : float
        End of the real-axis stretch in units of max(|k_m|, k_p), > 0.
    depth : int
        Bisection depth limit of a panel, >= 0.
    detour : float
        The detour's lift is detour / rho, clamped to [1e-6, 0.35] 1.1 max(|k_m|, k_p); 0 … 4.
    gx, gw : array_like of float, optional
        Gauss rule on [-1, 1] of every panel; default ``gauss_legendre()`` (16 points).
    chunk_triples : int
        Triples per task of NumPy inputs, >= 1.
    threads_per_task : int, optional
        OpenMP threads of each task, >= 1; None: the worker's own count.
    rho_derivative : bool
        Also return the six ρ-derivatives, computed in the same tasks.
    block : {'soil-air', 'soil-soil', 'air-air'}
        Which block's six: as for ``halfspace_kernels.six_batch``, whose heights
        the triples must then have.
    z_derivative : {False, True, 2}
        The six's ∂/∂z (True) or ∂²/∂z² (2) in place of the six, as for
        ``halfspace_kernels.six_batch``.

    Returns
    -------
    rows : dask.array.Array of complex128, shape broadcast(rho, z, zp).shape + (6,)
        ``rows[..., c]`` is I_c of the triple, once computed.
    drows : dask.array.Array of complex128, the same shape
        With rho_derivative only: ``drows[..., c]`` is ∂I_c/∂rho.

    Raises
    ------
    TypeError, ValueError
        Here, before anything is sent: wrong types, shapes that do not broadcast,
        values the entry refuses (with NumPy inputs, the first offending triple).
    """
    settings = BatchSettings.convert(k_p, k_m, rtol, lam_mult, depth, detour, gx, gw)
    threads = task_threads(threads_per_task)
    rho_derivative = _args.flag("rho_derivative", rho_derivative)
    block = checked_block(block)
    z_derivative = _args.z_order(z_derivative)
    with located(k_m=settings.k_m):
        settings.check()
    rho, z, zp = dask_triples(rho, z, zp, chunk_size(chunk_triples), wavenumber_scale(settings.k_p, settings.k_m),
                              block)
    width = 12 if rho_derivative else 6
    rows = da.map_blocks(_batch_block, rho, z, zp, settings=settings, threads=threads,
                         rho_derivative=rho_derivative, block=block, z_derivative=z_derivative, dtype=np.complex128,
                         new_axis=rho.ndim,
                         chunks=rho.chunks + ((width,),), meta=np.empty((0,) * (rho.ndim + 1), dtype=np.complex128))
    return _split_sets(rows, rho_derivative)


def _columns_block(piece, settings: ColumnSettings, threads, rho_derivative, block):
    """Rows of whole columns, each at its own resolution, in the worker's build, as
    the local fill gives them (``rule_rows``); piece = (rho, offsets, z, zp, p) of
    the columns, block the raw entries' code."""
    whole = settings._replace(rho_derivative=rho_derivative, block=base_block(block),
                              z_derivative=z_order(block))
    found, batch = _block_entries(block), whole.for_batch()
    rules = SimpleNamespace(columns_each=found.columns_each_drho if rho_derivative else found.columns_each,
                            errors=whole.entries_of(entries()).errors)
    rows, _ = with_threads(threads, rule_rows, whole, rules, batch, batch.entry(False), piece, False)
    return _side_by_side(rows if rho_derivative else rows[0])


def _rtol_batch_block(piece, settings: BatchSettings, threads, rho_derivative, block, shape, scale):
    """Rows of members no column rule serves; piece = (rho, z, zp, first): `first`
    is the index in the caller's flat input of each member's first triple, which
    names a member the entry cannot compute to rtol."""
    rho, z, zp, first = piece
    found = _block_entries(block)
    entry = found.batch_drho if rho_derivative else found.batch
    name = triple_name(shape)
    with located(triples=lambda: Triples(rho, z, zp, lambda i: name(int(first[i])), scale, block)):
        return _side_by_side(with_threads(threads, settings.batch, entry, rho, z, zp))


def _fill_task_size(triples: int, chunk_triples, client) -> int:
    """Triples a fill task takes: chunk_triples, or FILL_TASKS_PER_THREAD tasks a
    thread of the cluster, at least FILL_MIN_TRIPLES each."""
    threads = cluster_threads(client)
    return chunk_triples or max(FILL_MIN_TRIPLES, math.ceil(triples / (FILL_TASKS_PER_THREAD * threads)))


def _table_block(piece, table, settings: ColumnSettings, threads):
    """A fill's rows of piece = (rho, z, zp) from its table, those below the
    floor from the batch entry, as the local fill gives them."""
    return _side_by_side(with_threads(threads, table_fill_rows, settings, *piece, table, False)[0])


def _table_tasks(table, settings: ColumnSettings, rho, z, zp, threads, chunk_triples, client) -> da.Array:
    """The rows of a fill's flat triples from the table, in tasks of about
    chunk_triples; the table goes to the cluster once, with the coordinates."""
    width = 12 if settings.rho_derivative else 6
    per_task = _fill_task_size(len(rho), chunk_triples, client)
    pieces = [(rho[a:a + per_task], z[a:a + per_task], zp[a:a + per_task]) for a in range(0, len(rho), per_task)]
    carried = scattered(pieces, client) or pieces
    # A list of one: scatter would take a tuple (the table is one) apart.
    shared = client.scatter([table], broadcast=True)[0] if client is not None else table
    parts = [da.from_delayed(dask.delayed(_table_block, pure=True)(carrier, shared, settings, threads),
                             shape=(len(piece[0]), width), dtype=np.complex128)
             for piece, carrier in zip(pieces, carried)]
    return da.concatenate(parts) if parts else da.zeros((0, width), dtype=np.complex128)


class _Layout(NamedTuple):
    """A fill's columns, its members' heights and the member of each input triple."""
    rho: np.ndarray
    offsets: np.ndarray
    z: np.ndarray
    zp: np.ndarray
    inverse: np.ndarray


def _fill_tasks(layout, split, settings: ColumnSettings, threads, rho_derivative, block, chunk_triples, shape,
                scale, client) -> da.Array:
    """The rows of a fill's unique triples, the column path's members then the batch
    path's, from tasks of whole columns and tasks of batch members; their
    coordinates are scattered to the cluster with a client."""
    width = 12 if rho_derivative else 6
    on_rule = len(split.members)
    per_part = _fill_task_size(on_rule, chunk_triples, client)
    z_rule, zp_rule = layout.z[split.members], layout.zp[split.members]
    pieces = []
    for start, stop in column_parts(split.offsets, per_part):
        c0 = int(np.searchsorted(split.offsets, start, side="right")) - 1
        c1 = int(np.searchsorted(split.offsets, stop, side="left"))
        pieces.append((split.rho[c0:c1], split.offsets[c0:c1 + 1] - start, z_rule[start:stop],
                       zp_rule[start:stop], split.p[c0:c1]))
    n_columns_parts = len(pieces)
    if len(split.batch):
        first = np.empty(len(layout.z), dtype=np.intp)
        first[layout.inverse[::-1]] = np.arange(len(layout.inverse))[::-1]
        b_rho = np.repeat(layout.rho, np.diff(layout.offsets))[split.batch]
        b_z, b_zp, b_first = layout.z[split.batch], layout.zp[split.batch], first[split.batch]
        per_batch = chunk_triples or DEFAULT_CHUNK_TRIPLES
        for start in range(0, len(split.batch), per_batch):
            part = slice(start, start + per_batch)
            pieces.append((b_rho[part], b_z[part], b_zp[part], b_first[part]))
    carried = scattered(pieces, client) or pieces
    batch = settings.for_batch()
    parts = []
    for k, (piece, carrier) in enumerate(zip(pieces, carried)):
        if k < n_columns_parts:
            task = dask.delayed(_columns_block, pure=True)(carrier, settings, threads, rho_derivative, block)
        else:
            task = dask.delayed(_rtol_batch_block, pure=True)(carrier, batch, threads, rho_derivative, block,
                                                              shape, scale)
        parts.append(da.from_delayed(task, shape=(len(piece[2]), width), dtype=np.complex128))
    return da.concatenate(parts) if parts else da.zeros((0, width), dtype=np.complex128)


@overload
def six_fill(k_p: float, k_m: complex, rho: Any, z: Any, zp: Any, *, rtol: float | None = ..., p: int | None = ...,
             lam_mult: float = ..., detour: float = ..., n_threads: int = ..., rho_rtol: float = ..., gx: Any = ...,
             gw: Any = ..., chunk_triples: int | None = ..., threads_per_task: int | None = ..., path: str = ...,
             rho_derivative: Literal[False] = ..., block: str = ..., z_derivative: bool | int = ...) -> da.Array: ...
@overload
def six_fill(k_p: float, k_m: complex, rho: Any, z: Any, zp: Any, *, rtol: float | None = ..., p: int | None = ...,
             lam_mult: float = ..., detour: float = ..., n_threads: int = ..., rho_rtol: float = ..., gx: Any = ...,
             gw: Any = ..., chunk_triples: int | None = ..., threads_per_task: int | None = ..., path: str = ...,
             rho_derivative: Literal[True], block: str = ..., z_derivative: bool | int = ...) -> tuple[da.Array, da.Array]: ...
@overload
def six_fill(k_p: float, k_m: complex, rho: Any, z: Any, zp: Any, *, rtol: float | None = ..., p: int | None = ...,
             lam_mult: float = ..., detour: float = ..., n_threads: int = ..., rho_rtol: float = ..., gx: Any = ...,
             gw: Any = ..., chunk_triples: int | None = ..., threads_per_task: int | None = ..., path: str = ...,
             rho_derivative: bool = ..., block: str = ..., z_derivative: bool | int = ...) -> da.Array | tuple[da.Array, da.Array]: ...


def six_fill(k_p, k_m, rho, z, zp, *, rtol=None, p=None, lam_mult=api.DEFAULT_LAM_MULT, detour=api.DEFAULT_DETOUR,
             n_threads=api.DEFAULT_N_THREADS, rho_rtol=api.DEFAULT_RHO_RTOL, gx=None, gw=None,
             chunk_triples=None, threads_per_task=None, path=DEFAULT_PATH, rho_derivative=False, block=SOIL_AIR,
             z_derivative=False):
    """The six integrals I_c of a whole fill as a lazy Dask array, whole columns a task.

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of the docstring
    of ``halfspace_kernels.api`` (time convention e^{+iωt}; lengths in any unit,
    wavenumbers in its inverse). The coordinates (Dask inputs are computed first:
    24 bytes a triple) are deduplicated and grouped here, and each column's path is
    chosen here as ``halfspace_kernels.six_fill`` chooses it; the unique triples go
    out in tasks of whole columns, or of batch triples, of about chunk_triples each,
    and Dask puts the rows back in the input's order and shape. The rows are the
    bits of a local six_fill.

    Parameters
    ----------
    k_p : float
        Wavenumber of the upper medium, real, 1e-100 <= k_p <= 1e100.
    k_m : complex
        Wavenumber of the lower medium, Re k_m >= 0 >= Im k_m, |k_m| <= 1e100.
    rho, z, zp : array_like or dask.array.Array of float
        Horizontal distance (finite, >= 0), observer height (>= 0) and source height
        (<= 0), broadcast together. Real only.
    rtol : float, optional
        Relative tolerance of every row (default 1e-8, >= 50 eps).
    p : int, optional
        A fixed resolution for every column's rule instead, 0 … 20. Not with rtol.
    lam_mult : float
        End of the real-axis stretch in units of max(|k_m|, k_p), > 0.
    detour : float
        The detour's lift is detour / rho, clamped to [1e-6, 0.35] 1.1 max(|k_m|, k_p); 0 … 4.
    n_threads : int
        Threads of each column task's entry call (<= 0: OpenMP's count).
    rho_rtol : float
        Grouping tolerance, >= 0: a rho within rho_rtol (relative, plus rho_rtol of the
        fill's largest rho) above its group's smallest is computed at that rho (capped
        so that no row moves beyond rtol); default eight ulps.
    gx, gw : array_like of float, optional
        Gauss rule on [-1, 1] of every panel; default ``gauss_legendre()`` (16 points).
    chunk_triples : int, optional
        Triples per task, about, >= 1 (a column is never split). Default: column
        tasks of FILL_TASKS_PER_THREAD per thread of the cluster (of this machine
        without a client), at least FILL_MIN_TRIPLES members each, and batch tasks
        of DEFAULT_CHUNK_TRIPLES.
    threads_per_task : int, optional
        OpenMP threads of each task, >= 1; None: the worker's own count.
    path : {"auto", "table", "columns", "batch"}
        As for ``halfspace_kernels.six_fill``, chosen here by the same cost model:
        on the table path the table is built once (its node values and reference
        on the cluster) and goes to the workers once, and the tasks evaluate it
        on about chunk_triples triples each (at least FILL_MIN_TRIPLES).
    rho_derivative : bool
        Also return the six ρ-derivatives, computed in the same tasks; each
        column's resolution then covers both sets.
    block : {'soil-air', 'soil-soil', 'air-air'}
        Which block's six: as for ``halfspace_kernels.six_fill``, whose heights
        the triples must then have.
    z_derivative : {False, True, 2}
        The six's ∂/∂z (True) or ∂²/∂z² (2) in place of the six, as for
        ``halfspace_kernels.six_fill``.

    Returns
    -------
    rows : dask.array.Array of complex128, shape broadcast(rho, z, zp).shape + (6,)
        ``rows[..., c]`` is I_c of the triple, once computed.
    drows : dask.array.Array of complex128, the same shape
        With rho_derivative only: ``drows[..., c]`` is ∂I_c/∂rho.

    Raises
    ------
    TypeError, ValueError
        Here, before anything is sent: wrong types, rtol and p together, shapes
        that do not broadcast, values the entries refuse, the first offending triple.
    """
    settings = ColumnSettings.convert(k_p, k_m, rtol, lam_mult, p, detour, n_threads, gx, gw)
    rho_rtol = rho_tolerance(rho_rtol)
    path = fill_path(path, p)
    threads = task_threads(threads_per_task)
    chunk_triples = None if chunk_triples is None else chunk_size(chunk_triples)
    rho_derivative = _args.flag("rho_derivative", rho_derivative)
    block = checked_block(block)
    z_derivative = _args.z_order(z_derivative)
    code = block_code(block, z_derivative)  # the raw entries' block
    width = 12 if rho_derivative else 6
    with located(k_m=settings.k_m, p=settings.p):
        settings.check()
    scale = wavenumber_scale(settings.k_p, settings.k_m)
    if any(_is_dask(a) for a in (rho, z, zp)):
        rho, z, zp = dask.compute(*dask_triples(rho, z, zp, chunk_triples or DEFAULT_CHUNK_TRIPLES, scale, block))
    rho, z, zp, shape = _args.broadcast_triples(rho, z, zp, row_bytes=0)
    with located(triples=lambda: flat_triples(rho, z, zp, shape, scale, block)):
        check_triples(rho, z, zp, scale, block)
    client = cluster_client()
    if settings.rtol is not None and path in ("auto", "table"):
        whole = settings._replace(rho_derivative=rho_derivative, block=block, z_derivative=z_derivative)
        integrators = None if client is None else on_cluster(client)
        if integrators is not None and z_derivative:
            integrators = tuple(partial(f, z_derivative=z_derivative) for f in integrators)
        table = table_for_fill(whole, rho, z, zp, path, integrators=integrators)
        if table is not None:
            rows = _table_tasks(table, whole, rho, z, zp, threads, chunk_triples, client)
            return _split_sets(rows.reshape(shape + (width,)), rho_derivative)
    grouped = fill_layout(rho, z, zp, RhoGrouping(rho_rtol, scale, settings.rtol))
    layout = _Layout(grouped.rho, grouped.offsets, *grouped.members(), grouped.inverse())
    if settings.rtol is None:
        plan = np.full(len(layout.rho), settings.p, dtype=np.int32)
    elif path == "batch":
        plan = np.full(len(layout.rho), -1, dtype=np.int32)
    else:
        found = _block_entries(code)
        plan = settings.plan(found.column_plan_drho if rho_derivative else found.column_plan, layout.rho,
                             layout.offsets, layout.z, layout.zp)
    split = split_by_plan(layout.rho, layout.offsets, plan)
    ordered = _fill_tasks(layout, split, settings, threads, rho_derivative, code, chunk_triples, shape, scale, client)
    # Position in `ordered` of each unique triple of the layout, then of each input triple.
    position = np.empty(len(layout.z), dtype=np.intp)
    position[np.concatenate([split.members, split.batch])] = np.arange(len(layout.z))
    where = position[layout.inverse]
    pieces = max(1, ordered.numblocks[0])
    (where,) = chunked([where], da.core.normalize_chunks(max(1, math.ceil(len(where) / pieces)), where.shape), client)
    with warnings.catch_warnings():
        # Dask casts the meta of a take by a Dask index through a real dtype; the rows stay complex.
        warnings.simplefilter("ignore", np.exceptions.ComplexWarning)
        rows = ordered[where]
    return _split_sets(rows.reshape(shape + (width,)), rho_derivative)


def on_cluster(client):
    """six_fill and six_batch as SixTable.build calls them (its node values and its
    reference), computed on the cluster of a dask.distributed Client; n_threads is
    not passed on: the workers' own OpenMP counts apply, as for any task here. The
    block and z_derivative, when the build gives them, are."""
    def node_values(k_p, k_m, rho, z, zp, *, rtol, n_threads=None, rho_derivative=False, block=SOIL_AIR,
                    z_derivative=False):
        # The columns, not a table of their own: the nodes are the table's.
        return client.compute(six_fill(k_p, k_m, rho, z, zp, rtol=rtol, rho_derivative=rho_derivative, block=block,
                                       z_derivative=z_derivative, path="columns"), sync=True)

    def reference(k_p, k_m, rho, z, zp, *, rtol, rho_derivative=False, block=SOIL_AIR, z_derivative=False):
        return client.compute(six_batch(k_p, k_m, rho, z, zp, rtol=rtol, rho_derivative=rho_derivative, block=block,
                                        z_derivative=z_derivative), sync=True)
    return node_values, reference
