"""SixTable in one run: error, evaluation speed, build time and memory, and a mesh fill.

For each medium (k_p = 2 pi and k_m = k_p sqrt(10 - 2j); k_p = 1 and k_m =
3.1 - 0.45j; one medium, k_m = k_p) and each rtol, on the box rho 1e-3 .. 10,
z 0 .. 0.5, zp -0.5 .. 0 with R floor 0.02:

    error      worst relative error of the table on 10^4 random triples of the box
               (rho half uniform, half log-uniform), against six_batch at rtol 1e-12;
               for one medium also against e^{-ikR}/R (I_0) and e^{-ikR}/(k^2 R) (I_1)
    eval       CPU time per triple of the table on those triples with one thread,
               and six_batch at rtol 1e-8 on 2000 of them, as a ratio
    build      wall time of SixTable.build with two threads, against six_batch
               (rtol 1e-8, two threads) on 10^5 random triples of the box
    memory     bytes of the table's arrays

Then benchmarks/fill.py's mesh scene in general positions (300 x 300 pairs at random points):
table build + evaluation against six_fill and six_batch on the unique triples,
CPU time of the process.

    python3 -P benchmarks/table.py [--rtol 1e-6,1e-8] [--media soil,dense,one]
    python3 -P benchmarks/table.py --rho-derivative [--rtol 1e-6,1e-8]
    python3 -P benchmarks/table.py --order [--against DIR]

--rho-derivative instead measures the rho-derivatives in one medium (closed forms as node
values and reference, so that the build time is the table's own): build CPU time
with and without derivatives, and evaluation, both sets against the six alone,
CPU time of one thread on 10^5 random triples, as ratios from one run; and both
sets' errors against the closed forms. Then the same over moist soil with the
integrators' own node values, errors against six_batch at rtol 1e-12.

--order instead measures evaluation alone on the README's table (moist soil, rho
1e-3 .. 14, z 0 .. 0.5, zp -0.5 .. 0, rtol 1e-8): nanoseconds of wall time per
triple on 4e5 random triples of the box (rho >= 0.05), in random order and sorted
by cell, on 1 and 8 threads, best of 3, each thread count in its own process;
with --against DIR the same from the halfspace_kernels importable from DIR (a
checkout of an earlier version built in place, which builds its own table),
beside this one's.
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

import halfspace_kernels as hk
from halfspace_kernels._reference.one_medium import one_medium as closed_form, one_medium_rows

BOX = dict(rho=(1e-3, 10.0), z=(0.0, 0.5), zp=(-0.5, 0.0))
R_FLOOR = 0.02
MEDIA = {"soil": (2 * np.pi, 2 * np.pi * np.sqrt(10 - 2j)), "dense": (1.0, 3.1 - 0.45j),
         "one": (2 * np.pi, complex(2 * np.pi))}


def random_triples(n, seed):
    rng = np.random.default_rng(seed)
    rho = np.where(np.arange(n) % 2 == 0, rng.uniform(*BOX["rho"], n),
                   np.exp(rng.uniform(np.log(BOX["rho"][0]), np.log(BOX["rho"][1]), n)))
    return rho, rng.uniform(*BOX["z"], n), rng.uniform(*BOX["zp"], n)


def cpu(fn):
    t0 = time.process_time()
    out = fn()
    return out, time.process_time() - t0


def wall(fn):
    t0 = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - t0


def relative(values, direct):
    return np.abs(values - direct).max(axis=-1) / np.abs(direct).max(axis=-1)


def medium_figures(name, rtols):
    k_p, k_m = MEDIA[name]
    print(f"{name}: k_p = {k_p:.4g}, k_m = {k_m:.4g}")
    rho, z, zp = random_triples(10_000, seed=11)
    keep = np.hypot(rho, z - zp) >= R_FLOOR
    rho, z, zp = rho[keep], z[keep], zp[keep]
    direct = hk.six_batch(k_p, k_m, rho, z, zp, rtol=1e-12)
    big = random_triples(100_000, seed=12)
    _, t_batch_1e5 = wall(lambda: hk.six_batch(k_p, k_m, *big, rtol=1e-8))
    _, t_batch = cpu(lambda: hk.six_batch(k_p, k_m, rho[:2000], z[:2000], zp[:2000], rtol=1e-8))
    per_batch = t_batch / 2000
    for rtol in rtols:
        table, t_build = wall(lambda: hk.SixTable.build(k_p, k_m, **BOX, rtol=rtol, r_floor=R_FLOOR, n_threads=2))
        values, t_eval = cpu(lambda: table(rho, z, zp, n_threads=1))
        err = relative(values, direct).max()
        line = (f"  rtol {rtol:.0e}: error {err:.1e} on {len(rho)} triples (validation {table.max_error:.1e}); "
                f"eval {per_batch / (t_eval / len(rho)):.0f}x faster than six_batch at 1e-8; build "
                f"{t_build / t_batch_1e5:.2f}x six_batch on 1e5 triples; {table.nbytes / 2**20:.1f} MiB, "
                f"{table.cells} cells")
        if name == "one":
            r = np.hypot(rho, z - zp)
            i0 = np.exp(-1j * k_p * r) / r
            scale = np.abs(values).max(axis=1)
            closed = max((np.abs(values[:, 0] - i0) / scale).max(), (np.abs(values[:, 1] - i0 / k_p**2) / scale).max())
            line += f"; against the closed forms {closed:.1e}"
        print(line, flush=True)


def drho_figures(rtols):
    k = 2 * np.pi
    rho, z, zp = random_triples(100_000, seed=14)
    keep = np.hypot(rho, z - zp) >= R_FLOOR
    rho, z, zp = rho[keep], z[keep], zp[keep]
    exact = one_medium_rows(k, rho, z, zp)
    print(f"one medium k = {k:.4g}, rho-derivatives; {len(rho)} triples")
    for rtol in rtols:
        def build(drho):
            return hk.SixTable.build(k, complex(k), **BOX, rtol=rtol, r_floor=R_FLOOR, node_values=closed_form,
                                     reference=closed_form, rho_derivative=drho)
        table, t_build = cpu(lambda: build(False))
        dtable, t_dbuild = cpu(lambda: build(True))
        _, t_eval = cpu(lambda: dtable(rho, z, zp, n_threads=1))
        both, t_both = cpu(lambda: dtable(rho, z, zp, n_threads=1, rho_derivative=True))
        errors = [relative(v, e).max() for v, e in zip(both, exact)]
        print(f"  rtol {rtol:.0e}: evaluation both sets {t_both / t_eval:.2f}x the six alone; build "
              f"{t_dbuild / t_build:.2f}x, {dtable.cells} cells against {table.cells}, {dtable.nbytes / table.nbytes:.2f}x "
              f"the bytes; errors values {errors[0]:.1e}, derivatives {errors[1]:.1e} (claimed {dtable.max_error:.1e}, "
              f"{dtable.drho_max_error:.1e})", flush=True)


def drho_two_media_figures(rtols):
    """The same ratios over moist soil, the nodes from the integrators themselves
    (six_fill and six_batch with and without the derivatives), and both sets'
    errors against six_batch at rtol 1e-12 on 3000 of the triples."""
    k_p, k_m = MEDIA["soil"]
    rho, z, zp = random_triples(100_000, seed=15)
    keep = np.hypot(rho, z - zp) >= R_FLOOR
    rho, z, zp = rho[keep], z[keep], zp[keep]
    direct = hk.six_batch(k_p, k_m, rho[:3000], z[:3000], zp[:3000], rtol=1e-12, rho_derivative=True)
    print(f"moist soil k_m = {k_m:.4g}, rho-derivatives; {len(rho)} triples")
    for rtol in rtols:
        def build(drho):
            return hk.SixTable.build(k_p, k_m, **BOX, rtol=rtol, r_floor=R_FLOOR, rho_derivative=drho)
        table, t_build = cpu(lambda: build(False))
        dtable, t_dbuild = cpu(lambda: build(True))
        _, t_eval = cpu(lambda: table(rho, z, zp, n_threads=1))
        both, t_both = cpu(lambda: dtable(rho, z, zp, n_threads=1, rho_derivative=True))
        errors = [relative(v[:3000], d).max() for v, d in zip(both, direct)]
        print(f"  rtol {rtol:.0e}: evaluation both sets {t_both / t_eval:.2f}x the six alone; build CPU "
              f"{t_dbuild / t_build:.2f}x, {dtable.cells} cells against {table.cells}; errors values {errors[0]:.1e}, "
              f"derivatives {errors[1]:.1e} (claimed {dtable.max_error:.1e}, {dtable.drho_max_error:.1e})", flush=True)


def general_mesh(sources=300, observers=300, side=4.5, seed=13):
    """benchmarks/fill.py's mesh (300 sources at depths 0.1 .. 0.5, 300 observers
    at heights 0.05 .. 0.3 over a 4.5 x 4.5 square) in general positions: random
    points instead of grids, so that no two pairs share a triple."""
    rng = np.random.default_rng(seed)
    s = np.column_stack([rng.uniform(0, side, (sources, 2)), -rng.uniform(0.1, 0.5, sources)])
    o = np.column_stack([rng.uniform(0, side, (observers, 2)), rng.uniform(0.05, 0.3, observers)])
    rho = np.hypot(o[:, None, 0] - s[None, :, 0], o[:, None, 1] - s[None, :, 1])
    z, zp = np.broadcast_arrays(o[:, None, 2], s[None, :, 2])
    return 2 * np.pi, 2 * np.pi * np.sqrt(10 - 2j), rho, z, zp


def mesh_figures(rtols):
    k_p, k_m, rho, z, zp = general_mesh()
    flat = np.stack(np.broadcast_arrays(rho, z, zp), axis=-1).reshape(-1, 3)
    unique = np.unique(flat, axis=0)
    box = {name: (float(unique[:, i].min()), float(unique[:, i].max())) for i, name in enumerate(("rho", "z", "zp"))}
    print(f"mesh 300 x 300: {len(flat)} pairs, {len(unique)} unique triples; box {box}")
    direct = hk.six_batch(k_p, k_m, *unique.T, rtol=1e-12)
    for rtol in rtols:
        _, t_batch = cpu(lambda: hk.six_batch(k_p, k_m, *unique.T, rtol=rtol))
        _, t_fill = cpu(lambda: hk.six_fill(k_p, k_m, rho, z, zp, rtol=rtol))
        table, t_build = cpu(lambda: hk.SixTable.build(k_p, k_m, **box, rtol=rtol, r_floor=R_FLOOR))
        values, t_eval = cpu(lambda: table(*unique.T))
        t_table = t_build + t_eval
        print(f"  rtol {rtol:.0e}: table build + evaluation {t_fill / t_table:.2f}x faster than six_fill and "
              f"{t_batch / t_table:.2f}x faster than six_batch on the unique triples (build {t_build / t_table:.0%} "
              f"of it); error {relative(values, direct).max():.1e}, {table.fallbacks} fallbacks", flush=True)


ORDER = r"""
import json, sys, time
import numpy as np
import halfspace_kernels as hk
from halfspace_kernels._table_grid import leaf_cells
threads = int(sys.argv[1])
k_p = 2 * np.pi
table = hk.SixTable.build(k_p, k_p * np.sqrt(10 - 2j), rho=(1e-3, 14.0), z=(0.0, 0.5), zp=(-0.5, 0.0), rtol=1e-8)
rng = np.random.default_rng(3)
n = 400_000
rho, z, zp = rng.uniform(0.05, 14, n), rng.uniform(0, 0.5, n), -rng.uniform(0, 0.5, n)
by_cell = np.argsort(leaf_cells(table._arrays, np.stack([rho, z, -zp], axis=1)), kind="stable")
out = {}
for name, order in (("random", np.arange(n)), ("sorted", by_cell)):
    a, b, c = rho[order], z[order], zp[order]
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        table(a, b, c, n_threads=threads)
        best = min(best, time.perf_counter() - t0)
    out[name] = best / n * 1e9
print(json.dumps(out))
"""


def order_figures(against):
    def run(threads, path=None):
        env = dict(os.environ, OMP_NUM_THREADS=str(threads))
        if path is not None:
            env["PYTHONPATH"] = os.path.abspath(path)
        return json.loads(subprocess.run([sys.executable, "-P", "-c", ORDER, str(threads)], env=env,
                                         capture_output=True, text=True, check=True).stdout)
    print("evaluation, ns of wall time per triple, README's table at rtol 1e-8")
    print(f"{'':8} {'threads':>7} {'random':>8} {'sorted':>8}")
    for threads in (1, 8):
        for name, path in ((("before", against),) if against else ()) + (("after", None),):
            t = run(threads, path)
            print(f"{name:8} {threads:7d} {t['random']:8.0f} {t['sorted']:8.0f}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtol", default="1e-6,1e-8")
    parser.add_argument("--media", default="soil,dense,one")
    parser.add_argument("--no-mesh", action="store_true")
    parser.add_argument("--rho-derivative", action="store_true", help="the rho-derivatives' costs and errors instead")
    parser.add_argument("--order", action="store_true", help="evaluation in random and in cell order instead")
    parser.add_argument("--against", help="with --order: directory whose halfspace_kernels to compare with")
    a = parser.parse_args()
    if a.order:
        order_figures(a.against)
        return
    rtols = [float(v) for v in a.rtol.split(",")]
    print(f"build {hk.build_name()}; times: see the docstring")
    if a.rho_derivative:
        drho_figures(rtols)
        drho_two_media_figures(rtols)
        return
    for name in a.media.split(","):
        medium_figures(name, rtols)
    if not a.no_mesh:
        mesh_figures(rtols)


if __name__ == "__main__":
    main()
