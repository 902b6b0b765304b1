"""What progress=True costs: the bookkeeping per chunk, and whole calls with and without.

1. The chunk loop alone (tqdm bar, slicing, copying rows back) around a block
   that does no work, per chunk, as a share of the one-second chunk it serves.
2. six_batch and six_fill on the same triples with and without progress, in
   pairs run back to back (which goes first alternates): the median over the
   pairs of the wall-clock ratio, which includes the end-of-chunk idling of the
   OpenMP team, and of the CPU-time ratio, which a busy machine disturbs less.

    python3 -P benchmarks/progress.py [--triples 3000] [--pairs 5]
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


def timed(fn):
    """(wall seconds, CPU seconds of this process) of fn(), its bar silenced."""
    w0, c0 = time.perf_counter(), time.process_time()
    with contextlib.redirect_stderr(io.StringIO()):
        fn()
    return time.perf_counter() - w0, time.process_time() - c0


def paired_ratios(pairs, plain, chunked):
    """Median wall and CPU ratios chunked / plain over back-to-back pairs."""
    wall, cpu = [], []
    for i in range(pairs):
        if i % 2:
            c, p = timed(chunked), timed(plain)
        else:
            p, c = timed(plain), timed(chunked)
        wall.append(c[0] / p[0])
        cpu.append(c[1] / p[1])
    return float(np.median(wall)), float(np.median(cpu))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--triples", type=int, default=3000)
    parser.add_argument("--pairs", type=int, default=5)
    a = parser.parse_args()
    per_chunk = bookkeeping_per_chunk()
    print(f"chunk loop: {per_chunk * 1e6:.0f} us per chunk = {per_chunk / _progress.TARGET_CHUNK_SECONDS:.3%} "
          f"of a {_progress.TARGET_CHUNK_SECONDS:g} s chunk ({LOOP_ROWS_PER_CHUNK} rows a chunk)")

    rng = np.random.default_rng(4)
    rho = np.round(10 ** rng.uniform(-2, np.log10(30), a.triples), 1)
    z, zp = rng.uniform(0, 1, a.triples), -rng.uniform(0, 1, a.triples)
    print(f"build {hk.build_name()}, {a.triples} triples, {a.pairs} pairs; progress=True over one call, median:")
    for name, call in (("six_batch", lambda **kw: hk.six_batch(K_P, K_M, rho, z, zp, **kw)),
                       ("six_fill", lambda **kw: hk.six_fill(K_P, K_M, rho, z, zp, **kw))):
        timed(call)  # warm up: first imports, first OpenMP team
        wall, cpu = paired_ratios(a.pairs, call, lambda: call(progress=True))
        print(f"  {name:10s} wall {wall:.3f}   CPU {cpu:.3f}")


if __name__ == "__main__":
    main()
