"""A field function over many frequencies: one call a frequency, rows stacked.

``sweep`` takes any function with the face of ``fields.vertical_dipole_fields``,
``f(frequency, upper, lower, sources, observers, **options)`` returning a frozen
dataclass of component arrays (or the pair (fields, errors) with
``return_error=True``), and returns the same type with every component stacked on
a new leading frequency axis.

What the frequencies share is done once: the frequencies' checks, and the points'
conversion to float arrays, so that each call's own conversion is a no-op. The
point offsets and the fill's layout (its sort, grouping and deduplication) are
frequency independent too, but they live inside the field function and six_fill,
whose faces take neither; each call makes its own.

The calls run on a pool of threads (``workers``): the compiled entries release
the interpreter lock, so calls at different frequencies overlap. Each pool thread
gives its calls an OpenMP team of the process's count over the workers (at
least 1), so that the pool does not oversubscribe the processors, and the
highest frequencies, the dearest calls, start first, so that no long call is
left alone at the end. Each call is the very call a caller would make alone, and
the entries' rows do not depend on the thread count, so every row is
bit-identical to the separate call's.
"""

from __future__ import annotations

import dataclasses
import os
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable

import numpy as np
from numpy.typing import ArrayLike
from threadpoolctl import threadpool_limits

from ._args import integer, real_array
from ._builds import openmp_runtimes
from ._media import checked_media

__all__ = ["checked_frequencies", "sweep"]


def checked_frequencies(frequencies: ArrayLike) -> np.ndarray:
    """The frequencies as a 1-D float array, or a ValueError: not a non-empty 1-D
    array, or (the media's own check) a frequency that is not finite and > 0 Hz."""
    values = real_array("frequencies", frequencies)
    if values.ndim != 1 or values.size == 0:
        raise ValueError(f"frequencies must be a non-empty 1-D array of Hz, got shape {values.shape}")
    checked_media(values, 1.0, 0.0, 1.0)
    return values




def _stacked(records: list):
    """One record of the records' type, each component stacked on a new leading axis."""
    first = records[0]
    return type(first)(**{field.name: np.stack([getattr(r, field.name) for r in records])
                          for field in dataclasses.fields(first)})


def default_workers() -> int:
    """Threads of the frequency pool when the caller names none: 4, or fewer
    where the process has fewer processors."""
    return max(1, min(4, len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1))


def _team() -> int:
    """The OpenMP team a lone call in this thread takes; 1 where no OpenMP runtime
    is loaded (a build without it runs its own count, which nothing here limits)."""
    return max((pool["num_threads"] for pool in openmp_runtimes()), default=1)


def _in_pool(calls: list, workers: int) -> list:
    """Each call's result, in order, from a pool of `workers` threads, each with a
    team of its share of the processors; the last calls start first."""
    team = max(1, _team() // workers)

    def start_thread():
        threadpool_limits(limits=team, user_api="openmp")   # this thread's own count; it ends with the pool

    with ThreadPoolExecutor(max_workers=workers, initializer=start_thread) as pool:
        futures = [pool.submit(call) for call in reversed(calls)][::-1]
        return [future.result() for future in futures]


def sweep(field_function: Callable[..., Any], frequencies: ArrayLike, *args, workers: int | None = None,
          **kwargs):
    """A field function at every frequency of a 1-D array, components stacked.

    Parameters
    ----------
    field_function : callable
        ``f(frequency, upper, lower, sources, observers, **kwargs)`` returning a
        dataclass of arrays, or the pair (fields, errors) of two such records with
        ``return_error=True``; e.g. ``fields.vertical_dipole_fields`` or
        ``fields.horizontal_dipole_fields``.
    frequencies : array_like of float, shape (n,)
        In Hz, finite and > 0, n >= 1.
    *args
        The function's arguments after the frequency: upper, lower, sources,
        observers. Sources and observers are converted to float arrays once.
    workers : int, optional
        Threads that run the calls at different frequencies side by side (default
        ``default_workers()``: 4, or the processors there are if fewer); 1 runs
        them one after the other in the calling thread. The rows do not depend
        on it.
    **kwargs
        The function's options (``moment``, ``paired``, ``rtol``, ``return_error``),
        the same at every frequency.

    Returns
    -------
    fields
        The function's record type, each component of shape (n,) + its shape at
        one frequency, row i bit-identical to ``field_function(frequencies[i],
        *args, **kwargs)``. With ``return_error=True`` the pair (fields, errors),
        both stacked.

    Raises
    ------
    ValueError
        Frequencies not a non-empty 1-D array of finite values > 0, workers < 1;
        and whatever the field function raises (at the lowest frequency that
        raises it).
    """
    frequencies = checked_frequencies(frequencies)
    workers = default_workers() if workers is None else integer("workers", workers)
    if workers < 1:
        raise ValueError(f"workers must be >= 1, got {workers}")
    # Sources and observers as float64 arrays once, with the field functions' own
    # conversion (and its refusals), so that every call's is free.
    args = args[:2] + tuple(real_array(name, a) for name, a in zip(("sources", "observers"), args[2:4])) + args[4:]

    order = np.argsort(frequencies, kind="stable")
    calls = [lambda f=float(frequencies[i]): field_function(f, *args, **kwargs) for i in order]
    if workers == 1 or len(calls) == 1:
        ordered = [call() for call in calls]
    else:
        ordered = _in_pool(calls, min(workers, len(calls)))
    results = [None] * len(calls)
    for i, result in zip(order, ordered):
        results[i] = result
    if isinstance(results[0], tuple):
        return tuple(_stacked([r[i] for r in results]) for i in range(len(results[0])))
    return _stacked(results)
