"""What progress=True costs: the bookkeeping per chunk, and whole calls with and without.

1. The chunk loop alone (tqdm bar, slicing, copying rows back) around a block
   that does no work, per chunk, as a share of the one-second chunk it serves.
2. six_batch and six_fill on the same triples with and without progress,
   alternated, best of --repeat: the ratio includes the end-of-chunk idling
   of the OpenMP team.

    python3 -P benchmarks/progress.py [--triples 3000] [--repeat 2]
"""

import argparse
import contextlib
import io
import time

import numpy as np

import halfspace_kernels as hk
from halfspace_kernels import _progress

K_P, K_M = 1.0, 3.0 - 0.5j
LOOP_CHUNKS = 2000
LOOP_ROWS_PER_CHUNK = 1000


def bookkeeping_per_chunk():
    """Seconds per chunk of run_chunked around a block that returns a ready array."""
    rows = np.zeros((LOOP_ROWS_PER_CHUNK, 6), dtype=np.complex128)
    n = LOOP_CHUNKS * LOOP_ROWS_PER_CHUNK
    with contextlib.redirect_stderr(io.StringIO()):
        t0 = time.perf_counter()
        _progress.run_chunked(n, lambda a, b: rows[: b - a], lambda s, w: s + LOOP_ROWS_PER_CHUNK, "loop")
        return (time.perf_counter() - t0) / LOOP_CHUNKS


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        with contextlib.redirect_stderr(io.StringIO()):
            fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--triples", type=int, default=3000)
    parser.add_argument("--repeat", type=int, default=2)
    a = parser.parse_args()
    per_chunk = bookkeeping_per_chunk()
    print(f"chunk loop: {per_chunk * 1e6:.0f} us per chunk = {per_chunk / _progress.TARGET_CHUNK_SECONDS:.3%} "
          f"of a {_progress.TARGET_CHUNK_SECONDS:g} s chunk ({LOOP_ROWS_PER_CHUNK} rows a chunk)")

    rng = np.random.default_rng(4)
    rho = np.round(10 ** rng.uniform(-2, np.log10(30), a.triples), 1)
    z, zp = rng.uniform(0, 1, a.triples), -rng.uniform(0, 1, a.triples)
    print(f"build {hk.build_name()}, {a.triples} triples, best of {a.repeat}, alternated")
    for name, call in (("six_batch", lambda **kw: hk.six_batch(K_P, K_M, rho, z, zp, **kw)),
                       ("six_fill", lambda **kw: hk.six_fill(K_P, K_M, rho, z, zp, **kw))):
        plain = chunked = float("inf")
        for _ in range(a.repeat):
            plain = min(plain, best_of(1, call))
            chunked = min(chunked, best_of(1, lambda: call(progress=True)))
        print(f"  {name:10s} one call {plain:8.2f} s   progress=True {chunked:8.2f} s   "
              f"ratio {chunked / plain:.3f}")


if __name__ == "__main__":
    main()
