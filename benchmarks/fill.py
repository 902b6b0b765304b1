"""What six_fill gains over six_batch, as CPU-time ratios from one run, and its worst error.

Scenes (k_p = 2 pi: lengths in free-space wavelengths):

    ordinary   1000 triples in 40 columns of 25 members: rho = 10^U(-2, 1),
               heights 10^U(-2, 0), for k_m = k_p sqrt(10 - 2j) and k_p (3.1 - 0.45j)
    mesh       all pairs between 300 sources on a square grid at three depths and
               300 observers on a shifted grid at three heights (90,000 pairs, about
               9 members per column after deduplication)
    scattered  1000 triples with no repeats at all
    far        rho 1e-3 .. 2000 (41 values) at five small gaps, k_p = 1, k_m = 3.1 - 0.45j:
               the README's accuracy grid, each rho a column of five members
    farther    12 columns of 300 members at rho 300 .. 2400 wavelengths, heights up to
               0.05, k_m = k_p sqrt(10 - 2j): columns the plan sends around the branch cuts

For each scene and rtol, six_fill against six_batch on the same unique triples
at the same rtol (CPU time of the process, all threads), the worst error of
six_fill's rows against six_batch at rtol 1e-12 (1e-10 where rho max(|k_m|, k_p)
passes 1e3 and 1e-12 would run into the work limit), and what six_fill did (FillInfo). The mesh scene also times
six_batch on every pair, to show what deduplication alone gains.

Scenes of six_fill's path choice (CPU time of the process over all threads,
--threads of them, the tables included):

    buried     600 sources at random in a buried box (x, y in 0 .. 2, depth 0.05 .. 0.55)
               and 600 observers on a 20 x 15 grid on each of the planes z = 0.1 and 0.3:
               360,000 distinct triples, k_m = k_p sqrt(10 - 2j). six_batch, six_fill
               with path="columns" (the fill without tables) and six_fill as it
               chooses, and the worst error on 4000 random triples against six_batch
               at rtol 1e-11
    sweep      the buried scene at eight frequencies, k_p = 2 pi f for f = 0.5 .. 2.25,
               summed over the sweep
    short      a short mesh with many repeats: 900 sources at depth 0.2 and 900
               observers at height 0.1, both on one 30 x 30 grid of spacing 0.1
               (810,000 pairs); six_fill's wall time against what a user would write
               by hand: np.unique of the triples, six_batch on them and a scatter

    python3 -P benchmarks/fill.py [--scenes ordinary,mesh,scattered,far,farther,buried,sweep,short]
                                  [--rtol 1e-6,1e-8] [--threads 8]
"""

import argparse
import time

import numpy as np

import halfspace_kernels as hk

K_P = 2 * np.pi


def ordinary(k_m, seed=0, columns=40, members=25):
    rng = np.random.default_rng(seed)
    rho = np.repeat(10 ** rng.uniform(-2, 1, columns), members)
    n = columns * members
    return K_P, k_m, rho, 10 ** rng.uniform(-2, 0, n), -10 ** rng.uniform(-2, 0, n)


def mesh(side=10, levels=3, spacing=0.5):
    g = np.arange(side) * spacing
    x, y = (a.ravel() for a in np.meshgrid(g, g))
    depths, heights = -np.linspace(0.1, 0.5, levels), np.linspace(0.05, 0.3, levels)
    sources = np.array([(a, b, d) for d in depths for a, b in zip(x, y)])
    observers = np.array([(a + spacing / 2, b + spacing / 4, h) for h in heights for a, b in zip(x, y)])
    rho = np.hypot(observers[:, None, 0] - sources[None, :, 0], observers[:, None, 1] - sources[None, :, 1])
    z, zp = np.broadcast_to(observers[:, None, 2], rho.shape), np.broadcast_to(sources[None, :, 2], rho.shape)
    return K_P, K_P * np.sqrt(10 - 2j), rho, z, zp


def scattered(seed=1, n=1000):
    rng = np.random.default_rng(seed)
    return K_P, K_P * np.sqrt(10 - 2j), 10 ** rng.uniform(-2, 1, n), 10 ** rng.uniform(-2, 0, n), \
        -10 ** rng.uniform(-2, 0, n)


def far():
    rho = np.repeat(np.geomspace(1e-3, 2000.0, 41), 5)
    z = np.tile([1e-3, 0.0, 0.05, 0.3, 1.0], 41)
    zp = np.tile([-1e-3, -0.02, -0.1, -0.2, -2.0], 41)
    return 1.0, 3.1 - 0.45j, rho, z, zp


def farther(seed=3):
    rng = np.random.default_rng(seed)
    rho = np.repeat(rng.uniform(300.0, 2400.0, 12), 300)
    return K_P, K_P * np.sqrt(10 - 2j), rho, rng.uniform(0, 0.05, rho.size), -rng.uniform(0, 0.05, rho.size)


SCENES = {
    "ordinary": [("sqrt(10-2j)", lambda: ordinary(K_P * np.sqrt(10 - 2j))),
                 ("3.1-0.45j", lambda: ordinary(K_P * (3.1 - 0.45j)))],
    "mesh": [("mesh 300 x 300", mesh)],
    "scattered": [("no repeats", scattered)],
    "far": [("far, small gaps", far)],
    "farther": [("farther, long columns", farther)],
}


def cpu(fn):
    t0 = time.process_time()
    out = fn()
    return out, time.process_time() - t0


def reference(k_p, k_m, rho, z, zp):
    # rtol 1e-12 where the phases lambda rho allow it; at rho of thousands it
    # would only run into the work limit, minutes a triple.
    rtol = np.where(rho * max(abs(k_m), k_p) < 1e3, 1e-12, 1e-10)
    rows = np.empty((len(rho), 6), dtype=np.complex128)
    for r in (1e-12, 1e-10):
        rows[rtol == r] = hk.six_batch(k_p, k_m, rho[rtol == r], z[rtol == r], zp[rtol == r], rtol=r)
    return rows, float(rtol.max())


def run(label, scene, rtols, every_pair):
    k_p, k_m, rho, z, zp = scene()
    flat = np.stack(np.broadcast_arrays(rho, z, zp), axis=-1).reshape(-1, 3)
    unique, inverse = np.unique(flat, axis=0, return_inverse=True)
    print(f"{label}: {len(flat)} triples, {len(unique)} unique, k_m = {k_m:.4g}")
    want, ref_rtol = reference(k_p, k_m, *unique.T)
    if every_pair:
        _, t_every = cpu(lambda: hk.six_batch(k_p, k_m, rho, z, zp))
        _, t_unique = cpu(lambda: hk.six_batch(k_p, k_m, *unique.T))
        print(f"  deduplication alone: six_batch on every pair takes {t_every / t_unique:.1f}x six_batch on the "
              f"unique triples")
    for rtol in rtols:
        _, t_batch = cpu(lambda: hk.six_batch(k_p, k_m, *unique.T, rtol=rtol))
        (rows, info), t_fill = cpu(lambda: hk.six_fill(k_p, k_m, rho, z, zp, rtol=rtol, return_info=True))
        got = rows.reshape(-1, 6)
        at_unique = np.empty_like(want)
        at_unique[inverse.ravel()] = got
        err = np.max(np.abs(at_unique - want), axis=1) / np.max(np.abs(want), axis=1)
        print(f"  rtol {rtol:.0e}: six_fill {t_batch / t_fill:5.2f}x faster than six_batch on the unique triples; "
              f"worst error {err.max():.1e} (against rtol {ref_rtol:.0e}); columns {info.column_triples} triples "
              f"at p {info.resolutions}, batch {info.batch_triples}; plan {info.seconds['plan']:.3f} s, "
              f"columns {info.seconds['columns']:.3f} s, batch {info.seconds['batch']:.3f} s (wall)")


def buried(k_p=K_P, seed=7):
    rng = np.random.default_rng(seed)
    sources = np.column_stack([rng.uniform(0, 2, 600), rng.uniform(0, 2, 600), -rng.uniform(0.05, 0.55, 600)])
    gx, gy = (a.ravel() for a in np.meshgrid(np.linspace(0.05, 1.95, 20), np.linspace(0.05, 1.95, 15)))
    observers = np.concatenate([np.column_stack([gx, gy, np.full(300, h)]) for h in (0.1, 0.3)])
    rho = np.hypot(observers[:, None, 0] - sources[None, :, 0], observers[:, None, 1] - sources[None, :, 1])
    z, zp = np.broadcast_arrays(observers[:, None, 2], sources[None, :, 2])
    return k_p, k_p * np.sqrt(10 - 2j), rho.ravel(), z.ravel().copy(), zp.ravel().copy()


SWEEP = np.linspace(0.5, 2.25, 8)


def run_paths(label, scenes, rtols, threads):
    """six_batch, the fill without tables and six_fill as it chooses, summed over the scenes."""
    print(f"{label}: {len(scenes)} frequencies, {len(scenes[0][2])} triples each")
    for rtol in rtols:
        total = {"batch": 0.0, "columns": 0.0, "auto": 0.0}
        worst, tables = 0.0, []
        for k_p, k_m, rho, z, zp in scenes:
            _, t = cpu(lambda: hk.six_batch(k_p, k_m, rho, z, zp, rtol=rtol))
            total["batch"] += t
            _, t = cpu(lambda: hk.six_fill(k_p, k_m, rho, z, zp, rtol=rtol, n_threads=threads, path="columns"))
            total["columns"] += t
            (rows, info), t = cpu(lambda: hk.six_fill(k_p, k_m, rho, z, zp, rtol=rtol, n_threads=threads,
                                                      return_info=True))
            total["auto"] += t
            tables.append(f"{info.table_cells} cells" if info.table_triples else "no table")
            pick = np.random.default_rng(1).choice(len(rho), 4000, replace=False)
            want = hk.six_batch(k_p, k_m, rho[pick], z[pick], zp[pick], rtol=1e-11)
            worst = max(worst, float((np.abs(rows[pick] - want).max(axis=1) / np.abs(want).max(axis=1)).max()))
        print(f"  rtol {rtol:.0e}: six_batch / six_fill {total['batch'] / total['auto']:5.1f}x (without tables "
              f"{total['batch'] / total['columns']:4.1f}x); worst error {worst:.1e}; {', '.join(tables)}")


def run_short(rtols, threads):
    g = np.arange(30) * 0.1
    x, y = (a.ravel() for a in np.meshgrid(g, g))
    rho = np.hypot(x[:, None] - x[None, :], y[:, None] - y[None, :])
    z, zp = np.full_like(rho, 0.1), np.full_like(rho, -0.2)
    k_p, k_m = K_P, K_P * np.sqrt(10 - 2j)

    def by_hand(rtol):
        unique, inverse = np.unique(np.stack([rho, z, zp], axis=-1).reshape(-1, 3), axis=0, return_inverse=True)
        return hk.six_batch(k_p, k_m, *unique.T, rtol=rtol)[inverse.ravel()].reshape(rho.shape + (6,)), len(unique)

    for rtol in rtols:
        wall = {}
        for name, fn in (("hand", lambda: by_hand(rtol)),
                         ("fill", lambda: hk.six_fill(k_p, k_m, rho, z, zp, rtol=rtol, n_threads=threads))):
            best = np.inf
            for _ in range(3):
                t0 = time.perf_counter()
                out = fn()
                best = min(best, time.perf_counter() - t0)
            wall[name] = best, out
        (_, (_, unique)) = wall["hand"]
        print(f"short mesh, {rho.size} pairs, {unique} unique: rtol {rtol:.0e}: (np.unique + six_batch + scatter) / "
              f"six_fill, wall, best of 3: {wall['hand'][0] / wall['fill'][0]:.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenes", default="ordinary,mesh,scattered,far,buried,short")
    parser.add_argument("--rtol", default="1e-6,1e-8")
    parser.add_argument("--threads", type=int, default=8)
    a = parser.parse_args()
    rtols = [float(v) for v in a.rtol.split(",")]
    print(f"build {hk.build_name()}; CPU time of the process")
    for name in a.scenes.split(","):
        if name == "buried":
            run_paths("buried box", [buried()], rtols, a.threads)
        elif name == "sweep":
            run_paths("buried box, eight frequencies", [buried(K_P * f) for f in SWEEP], rtols, a.threads)
        elif name == "short":
            run_short(rtols, a.threads)
        else:
            for label, scene in SCENES[name]:
                run(label, scene, rtols, every_pair=name == "mesh")


if __name__ == "__main__":
    main()
