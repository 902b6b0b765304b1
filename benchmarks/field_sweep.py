"""A frequency sweep of a buried dipole's field against the same calls one by one.

Two GPR scenes, a buried vertical dipole's field (``vertical_dipole_fields``,
rtol 1e-8) over a soil of eps_r 9 and 0.01 S/m: n sources on a line 0.2 to 0.8 m
deep (depths drawn with a fixed seed), n receivers on a parallel line 0.3 m to
the side, 5 cm above the ground, n = 20 (small) and 100 (large); --frequencies
frequencies from 10 MHz to 1.2 GHz.

For each scene, after one call to warm up: the separate calls in a loop, then
``sweep`` with one worker (what the frequencies share: the checks and the
points' conversion) and with --workers workers (the calls side by side, each
with its share of the processors), and a pool of as many threads whose calls
each keep the whole team of --threads threads (what sweep does not do); the
processor time of the whole process and the wall time of each, their ratios
to the separate calls, and the processors they kept busy (processor time over
wall time). Every row of every component is checked bit for bit
against the separate call's. Then where one call's time goes, on one
thread, each part timed on its own at the middle frequency (the least of five
runs): the points' offsets (frequency independent:
what a shared geometry would save) and the two six_fill calls (timed apart
from the call, they come within a few per cent of all of it), and from a
profile of one call the share of six_fill's layout (sort, grouping,
deduplication) and path choice, which only the points and the wavenumber's
scale of the rho grouping decide.

The process runs on --threads processors (its affinity, and OMP_NUM_THREADS,
both set before the compiled module loads), so a separate call's team is that
many threads.

    PYTHONPATH=$PWD python3 -P benchmarks/field_sweep.py [--threads 4] [--workers 4] [--frequencies 120]
"""

import argparse
import os
import time


def scene(n):
    import numpy as np

    rng = np.random.default_rng(1)
    sources = np.stack([np.linspace(0, 2, n), np.zeros(n), -rng.uniform(0.2, 0.8, n)], -1)
    receivers = np.stack([np.linspace(-0.5, 2.5, n), np.full(n, 0.3), np.full(n, 0.05)], -1)
    return sources, receivers


def clocked(run):
    cpu, wall = time.process_time(), time.perf_counter()
    out = run()
    return time.process_time() - cpu, time.perf_counter() - wall, out


def same_bits(stacked, separate) -> bool:
    import dataclasses

    import numpy as np

    return all(np.array_equal(getattr(stacked, f.name)[i], getattr(one, f.name))
               for i, one in enumerate(separate) for f in dataclasses.fields(one))


def where_it_goes(function, frequency, air, soil, sources, receivers, rtol):
    """Seconds of processor time of one call, its offsets and its two six_fill calls."""
    import numpy as np

    import halfspace_kernels as hk
    from halfspace_kernels import fields
    from halfspace_kernels._media import two_media

    k_p, k_m, _ = two_media(frequency, air, soil)
    offsets = lambda: fields._offsets(sources, receivers, False)  # noqa: E731 - the call's own geometry step
    dx, dy, z, zp = np.broadcast_arrays(*offsets())
    rho = np.hypot(dx, dy)
    fills = lambda: [hk.six_fill(k_p, k_m, rho, z, zp, rtol=rtol, rho_derivative=True, z_derivative=d)  # noqa: E731
                     for d in (False, True)]
    best = lambda run: min(clocked(run)[0] for _ in range(5))  # noqa: E731 - the least disturbed of five
    call = lambda: function(frequency, air, soil, sources, receivers, rtol=rtol)  # noqa: E731
    return best(call), best(offsets), best(fills), layout_share(call)


def layout_share(call) -> float:
    """The share of a call's profile in six_fill's sort, deduplication and path
    choice (its fill layout and distinct counts), which depend on the points only
    but for the rho grouping's scale, the wavenumber."""
    import cProfile
    import pstats

    profile = cProfile.Profile()
    profile.runcall(call)
    stats = pstats.Stats(profile).stats
    total = sum(tottime for _, _, tottime, _, _ in stats.values())
    return sum(tottime for (_, _, name), (_, _, tottime, _, _) in stats.items()
               if name == "distinct_count" or name.endswith("near_interface_fill_layout>")) / total


def full_teams(function, frequencies, workers, *args, **kwargs):
    """The calls on a pool of threads that keep the process's OpenMP count, highest frequency first."""
    from concurrent.futures import ThreadPoolExecutor

    with ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(lambda f: function(f, *args, **kwargs), frequencies[::-1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--frequencies", type=int, default=120)
    parser.add_argument("--rtol", type=float, default=1e-8)
    args = parser.parse_args()
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:args.threads])
    os.environ["OMP_NUM_THREADS"] = str(args.threads)

    import numpy as np
    from threadpoolctl import threadpool_limits

    import halfspace_kernels as hk
    import halfspace_kernels.fields as hf
    from halfspace_kernels._sweep import sweep

    air, soil = hf.Medium(), hf.Medium(9, 0.01)
    frequencies = np.linspace(10e6, 1.2e9, args.frequencies)
    function = hf.vertical_dipole_fields
    print(f"build {hk.build_name()}, {args.threads} processors, {args.frequencies} frequencies "
          f"{frequencies[0] / 1e6:.0f} MHz to {frequencies[-1] / 1e6:.0f} MHz, rtol {args.rtol:g}")
    for name, n in (("small", 20), ("large", 100)):
        sources, receivers = scene(n)
        function(frequencies[0], air, soil, sources, receivers, rtol=args.rtol)   # warm up
        cpu0, wall0, separate = clocked(lambda: [function(f, air, soil, sources, receivers, rtol=args.rtol)
                                                 for f in frequencies])
        print(f"\n{name}: {n} sources x {n} receivers; separate calls: 1.000 / 1.000 (cpu / wall), "
              f"processors busy {cpu0 / wall0:.2f}")
        for workers in (1, args.workers):
            cpu, wall, stacked = clocked(lambda: sweep(function, frequencies, air, soil, sources, receivers,
                                                       rtol=args.rtol, workers=workers))
            print(f"  sweep, {workers} worker(s): cpu {cpu / cpu0:.3f}, wall {wall / wall0:.3f}, "
                  f"processors busy {cpu / wall:.2f}, rows bit-identical: {same_bits(stacked, separate)}")
        # The choice sweep makes, against the other one: the pool's calls each with the process's whole team.
        cpu, wall, _ = clocked(lambda: full_teams(function, frequencies, args.workers, air, soil, sources, receivers,
                                                  rtol=args.rtol))
        print(f"  {args.workers} threads, each call with the whole team of {args.threads}: cpu {cpu / cpu0:.3f}, "
              f"wall {wall / wall0:.3f}, processors busy {cpu / wall:.2f}")
        with threadpool_limits(limits=1, user_api="openmp"):   # one thread: steady processor times, a plain profile
            call, geometry, fills, layout = where_it_goes(function, frequencies[len(frequencies) // 2], air, soil,
                                                          sources, receivers, args.rtol)
        print(f"  one call's processor time on one thread: offsets {geometry / call:.4f}, the two six_fill calls "
              f"{fills / call:.3f} (of the call, each timed apart); six_fill's layout "
              f"and path choice {layout:.3f} of its profile")


if __name__ == "__main__":
    main()
