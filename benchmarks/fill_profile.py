"""How much of a six_fill runs on the calling thread alone, and where that time goes.

Scenes (k_p = 2 pi, k_m = k_p sqrt(10 - 2j): lengths in free-space wavelengths):

    general     sources and observers at random positions in a 5 x 5 box, depths
                and heights random (U(0.01, 1)): 10^7 pairs by default
                (--triples), every triple its own, one-member columns
    short mesh  a 30 x 30 grid of sources (linspace(0, 2.9, 30), depth 0.3) under
                the same grid of observers (height 0.2): 810,000 pairs, 382
                distinct triples

General: the share of wall time in which the calling thread works alone. A
sampler reads every thread's CPU time (/proc/self/task/*/schedstat) every
--interval seconds; an interval in which the threads other than the caller's
(and the sampler's) gained less than a tenth of it counts as serial. Then one
more run under cProfile lists the functions whose own time (not the compiled
entries') adds up to that serial time.

Short mesh: six_fill's wall time over that of what a user would write by hand,
np.unique of the triples, six_batch on the unique ones, and a scatter back, each
the best of --repeats.

    python3 -P benchmarks/fill_profile.py [--triples 10000000] [--threads 8] [--scenes general,mesh]
                                          [--path auto,columns]

The general scene runs on six_fill's own path (a table, for these triples) and
on the columns (path="columns"), the fill without tables.

--threads sets OMP_NUM_THREADS before the import, so six_batch (which takes no
thread count) runs on as many as six_fill.
"""

import argparse
import cProfile
import os
import pstats
import threading
import time

import numpy as np

K_P = 2 * np.pi
K_M = K_P * np.sqrt(10 - 2j)
BOX = 5.0  # wavelengths: rho up to 7


def general(triples, seed=7):
    rng = np.random.default_rng(seed)
    observers = max(1, int(np.sqrt(triples / 2.5)))
    sources = max(1, triples // observers)
    xo, yo = rng.uniform(0, BOX, (2, observers))
    xs, ys = rng.uniform(0, BOX, (2, sources))
    rho = np.hypot(xo[:, None] - xs, yo[:, None] - ys)
    z = rng.uniform(0.01, 1.0, observers)[:, None]
    zp = -rng.uniform(0.01, 1.0, sources)[None, :]
    return rho, z, zp


def short_mesh(side=30):
    x, y = (a.ravel() for a in np.meshgrid(np.linspace(0, 2.9, side), np.linspace(0, 2.9, side)))
    rho = np.hypot(x[:, None] - x, y[:, None] - y)
    return rho, np.full((rho.shape[0], 1), 0.2), np.full((1, rho.shape[1]), -0.3)


def _cpu_ns() -> dict:
    times = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/schedstat") as f:
                times[int(tid)] = int(f.read().split()[0])
        except OSError:  # a worker that ended between the listing and the read
            pass
    return times


def serial_share(run, interval):
    """(wall seconds, seconds in which only the calling thread worked) of run()."""
    caller, done = threading.get_native_id(), threading.Event()
    serial, sampler_tid = [0.0], []

    def sample():
        sampler_tid.append(threading.get_native_id())
        before, t_before = _cpu_ns(), time.perf_counter()
        while not done.is_set():
            time.sleep(interval)
            after, t_after = _cpu_ns(), time.perf_counter()
            others = sum(ns - before.get(tid, 0) for tid, ns in after.items()
                         if tid not in (caller, sampler_tid[0]))
            # a worker that ended within the interval worked in it
            ended = any(tid not in after for tid in before if tid not in (caller, sampler_tid[0]))
            if others < 0.1 * (t_after - t_before) * 1e9 and not ended:
                serial[0] += t_after - t_before
            before, t_before = after, t_after

    thread = threading.Thread(target=sample)
    t0 = time.perf_counter()
    thread.start()
    run()
    done.set()
    thread.join()
    return time.perf_counter() - t0, serial[0]


def profile_general(args, path):
    rho, z, zp = general(args.triples)
    print(f"general, path {path}: {rho.size:,} triples, {args.threads} threads, build {hk.build_name()}")

    def fill():
        return hk.six_fill(K_P, K_M, rho, z, zp, n_threads=args.threads, return_info=True, path=path)

    hk.six_fill(K_P, K_M, rho[:2, :50], z[:2], zp[:, :50], n_threads=args.threads)  # warm the imports
    wall, serial = serial_share(fill, args.interval)
    print(f"  wall {wall:.1f} s, calling thread alone {serial:.2f} s: serial share {100 * serial / wall:.1f} %")
    profiler = cProfile.Profile()
    profiler.enable()
    _, info = fill()
    profiler.disable()
    print(f"  {info.table_triples:,} from a table ({info.table_cells} cells), {info.unique:,} unique in "
          f"{info.columns:,} columns; {info.column_triples:,} on column rules, {info.batch_triples:,} on the batch "
          f"entry")
    stats = pstats.Stats(profiler)
    entries = ("near_interface_six", "near_interface_column", "near_interface_block")
    rows = [(tt, f"{func[0].rsplit('/', 1)[-1]}:{func[1]} {func[2]}")
            for func, (cc, nc, tt, ct, callers) in stats.stats.items() if not any(e in func[2] for e in entries)]
    rows.sort(reverse=True)
    print(f"  own time outside the integrating entries (profiled run; the layout and scatter entries are "
          f"threaded), top {args.top}:")
    for tt, name in rows[:args.top]:
        print(f"    {tt:8.3f} s  {name}")


def by_hand(rho, z, zp, threads):
    flat = np.stack(np.broadcast_arrays(rho, z, zp), axis=-1).reshape(-1, 3)
    triples, inverse = np.unique(flat, axis=0, return_inverse=True)
    rows = hk.six_batch(K_P, K_M, triples[:, 0], triples[:, 1], triples[:, 2], rtol=1e-8)
    return rows[inverse.ravel()].reshape(rho.shape + (6,))


def best(run, repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        run()
        times.append(time.perf_counter() - t0)
    return min(times)


def profile_mesh(args):
    rho, z, zp = short_mesh()
    _, info = hk.six_fill(K_P, K_M, rho, z, zp, n_threads=args.threads, return_info=True)
    print(f"short mesh: {rho.size:,} pairs, {info.unique} unique triples in {info.columns} columns, "
          f"{args.threads} threads")
    fill = best(lambda: hk.six_fill(K_P, K_M, rho, z, zp, n_threads=args.threads), args.repeats)
    hand = best(lambda: by_hand(rho, z, zp, args.threads), args.repeats)
    print(f"  six_fill / (np.unique + six_batch + scatter), wall time: {fill / hand:.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--triples", type=int, default=10_000_000)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--interval", type=float, default=0.02)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--top", type=int, default=12)
    parser.add_argument("--scenes", default="general,mesh")
    parser.add_argument("--path", default="auto,columns", help="six_fill's path(s) for the general scene")
    args = parser.parse_args()
    os.environ["OMP_NUM_THREADS"] = str(args.threads)
    global hk
    import halfspace_kernels as hk
    scenes = args.scenes.split(",")
    if "mesh" in scenes:
        profile_mesh(args)
    if "general" in scenes:
        for path in args.path.split(","):
            profile_general(args, path)


if __name__ == "__main__":
    main()
