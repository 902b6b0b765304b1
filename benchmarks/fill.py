"""What grouping and deduplication gain on a realistic fill, as ratios from one run.

All pairs between sources on a square grid at a few depths and observers on a
shifted grid at a few heights (the interaction matrix of a buried antenna
array, say): full of repeated (rho, z, zp). Timed on the same fill:

    six_batch on every pair                 what a caller without grouping does
    six_batch on the unique triples         deduplication only
    six_fill                                deduplication and columns, one call

and six_fill's agreement with six_batch at rtol 1e-10 on the unique triples.

    python3 -P benchmarks/fill.py [--side 10] [--levels 3] [--spacing 0.5]

--side 10 and --levels 3 give 300 sources and 300 observers (90,000 pairs).
"""

import argparse
import time

import numpy as np

import halfspace_kernels as hk

K_P = 2 * np.pi                  # 300 MHz over wet soil
K_M = K_P * np.sqrt(10 - 2j)


def array_fill(side, levels, spacing):
    g = np.arange(side) * spacing
    x, y = (a.ravel() for a in np.meshgrid(g, g))
    depths, heights = -np.linspace(0.1, 0.5, levels), np.linspace(0.05, 0.3, levels)
    sources = np.array([(a, b, d) for d in depths for a, b in zip(x, y)])
    observers = np.array([(a + spacing / 2, b + spacing / 4, h) for h in heights for a, b in zip(x, y)])
    rho = np.hypot(observers[:, None, 0] - sources[None, :, 0], observers[:, None, 1] - sources[None, :, 1])
    z, zp = np.broadcast_to(observers[:, None, 2], rho.shape), np.broadcast_to(sources[None, :, 2], rho.shape)
    return rho, z, zp


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - t0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=10)
    parser.add_argument("--levels", type=int, default=3)
    parser.add_argument("--spacing", type=float, default=0.5)
    a = parser.parse_args()
    rho, z, zp = array_fill(a.side, a.levels, a.spacing)
    triples = np.unique(np.stack([rho, z, zp], axis=-1).reshape(-1, 3), axis=0)
    n_columns = len(np.unique(triples[:, 0]))
    print(f"build {hk.build_name()}: {rho.shape[1]} sources x {rho.shape[0]} observers = {rho.size} pairs, "
          f"{len(triples)} unique triples in {n_columns} columns, rho {rho.min():.2f} .. {rho.max():.2f} m")

    fill, t_fill = timed(lambda: hk.six_fill(K_P, K_M, rho, z, zp))
    unique, t_unique = timed(lambda: hk.six_batch(K_P, K_M, *triples.T))
    every, t_every = timed(lambda: hk.six_batch(K_P, K_M, rho, z, zp))
    print(f"  six_batch, every pair       {t_every:9.2f} s   1.0x")
    print(f"  six_batch, unique triples   {t_unique:9.2f} s  {t_every / t_unique:5.1f}x")
    print(f"  six_fill                    {t_fill:9.2f} s  {t_every / t_fill:5.1f}x  "
          f"({t_unique / t_fill:.1f}x over deduplication alone)")

    reference = hk.six_batch(K_P, K_M, *triples.T, rtol=1e-10)
    lookup = {tuple(t): i for i, t in enumerate(triples)}
    rows = fill.reshape(-1, 6)
    at_unique = np.empty_like(reference)
    for row, t in zip(rows, np.stack([rho, z, zp], axis=-1).reshape(-1, 3)):
        at_unique[lookup[tuple(t)]] = row
    deviation = np.max(np.abs(at_unique - reference), axis=1) / np.max(np.abs(reference), axis=1)
    every_dev = np.max(np.abs(every.reshape(-1, 6) - rows), axis=1) / np.max(np.abs(rows), axis=1)
    print(f"  six_fill vs six_batch at rtol 1e-10: max {deviation.max():.1e}, median {np.median(deviation):.1e} "
          f"(row-relative); six_batch at its default rtol vs six_fill: max {every_dev.max():.1e}")


if __name__ == "__main__":
    main()
