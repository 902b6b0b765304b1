"""halfspace_kernels.dask.six_fill on a LocalCluster against the local six_fill, same threads.

The ordinary scene of benchmarks/fill.py, larger: --columns columns of --members
members, rho = 10^U(-2, 1), heights 10^U(-2, 0), k_p = 2 pi, k_m = k_p sqrt(10 - 2j),
at rtol 1e-8 (all unique triples: the time goes into the columns, not the layout). The local call runs with
n_threads = --threads; the cluster has --workers processes of --threads / --workers
threads each (Dask's nanny sets OMP_NUM_THREADS=1 in them), so both use the same
cores. Wall times from one run, interleaved local, Dask, local, Dask, the best of
each kept; the Dask time is the whole call: graph construction (layout and plan
included) and compute, the rows gathered into this process. The rows are checked
bit for bit against the local ones. Also: the graph's pickled size, and how long
building the graph took against the whole Dask call.

    python3 -P benchmarks/dask_fill.py [--columns 40000] [--members 50] [--threads 4] [--workers 4] [--repeats 2]
"""

import argparse
import pickle
import time

import numpy as np

import halfspace_kernels as hk


def columns(n_columns, members, seed=0):
    rng = np.random.default_rng(seed)
    rho = np.repeat(10 ** rng.uniform(-2, 1, n_columns), members)
    n = n_columns * members
    return 2 * np.pi, 2 * np.pi * np.sqrt(10 - 2j), rho, 10 ** rng.uniform(-2, 0, n), -10 ** rng.uniform(-2, 0, n)


def graph_bytes(lazy) -> int:
    return len(pickle.dumps(dict(lazy.__dask_graph__()), protocol=5))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--columns", type=int, default=40_000)
    parser.add_argument("--members", type=int, default=50)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--repeats", type=int, default=2)
    args = parser.parse_args()
    if args.threads % args.workers:
        parser.error("--threads must be a multiple of --workers")

    import dask.distributed as distributed
    import halfspace_kernels.dask as hkd

    k_p, k_m, rho, z, zp = columns(args.columns, args.members)
    per_worker = args.threads // args.workers
    cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=per_worker, processes=True,
                                       dashboard_address=None)
    with distributed.Client(cluster) as client:
        local_best = dask_best = build_best = float("inf")
        for _ in range(args.repeats):
            t0 = time.perf_counter()
            local = hk.six_fill(k_p, k_m, rho, z, zp, rtol=1e-8, n_threads=args.threads)
            local_best = min(local_best, time.perf_counter() - t0)
            t0 = time.perf_counter()
            lazy = hkd.six_fill(k_p, k_m, rho, z, zp, rtol=1e-8)
            t1 = time.perf_counter()
            got = client.compute(lazy, sync=True)
            dask_best = min(dask_best, time.perf_counter() - t0)
            build_best = min(build_best, t1 - t0)
            assert np.array_equal(got, local), "the Dask rows differ from the local ones"
        size = graph_bytes(lazy)
    cluster.close()
    print(f"{args.columns} columns of {args.members}: {rho.size} triples; local six_fill n_threads={args.threads}; LocalCluster "
          f"{args.workers} workers x {per_worker} threads; rows bit-identical")
    print(f"dask / local wall time: {dask_best / local_best:.2f}  (graph construction: "
          f"{build_best / dask_best:.0%} of the Dask call; graph {size / 2**10:.0f} KiB pickled; "
          f"{lazy.npartitions} output chunks)")


if __name__ == "__main__":
    main()
