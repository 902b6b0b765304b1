"""Peer benchmark: empymod's digital linear filters and QWE on the six kernels.

Every method integrates the same six kernels (halfspace_kernels' NumPy kernel,
evaluated vectorised over all triples of one k_m) and is scored against the
mpmath references of benchmarks/data/peer_reference.json
(tools/reference/peer_reference.py). empymod is used as a black box: its J0 filters with
its DLF routine, and its QWE routine over the zeros of J0 (Key 2012) with its
default settings. Time per triple is the best of --repeat runs over a fill of
--copies copies of the table, in CPU time on one thread (OMP_NUM_THREADS=1 and
n_threads=1), every method in this one run; columns are the fill's triples
grouped by rho (--copies members each).

    PYTHONPATH=$PWD python3 benchmarks/peer.py [--copies 16] [--repeat 3] [--list]
"""

import os

os.environ["OMP_NUM_THREADS"] = "1"  # before OpenMP starts: one thread for every method

import argparse
import json
import pathlib
import time
from typing import Callable, NamedTuple

import numpy as np
import scipy.special as sps

import empymod
from empymod import transform

import halfspace_kernels
from halfspace_kernels import api
from halfspace_kernels._reference.kernel import make_kernel_context, six_kernel

DATA = pathlib.Path(__file__).resolve().parent / "data" / "peer_reference.json"
FILTERS = ("key_101_2009", "key_201_2009", "key_401_2009", "wer_201_2018", "wer_2001_2018", "anderson_801_1982")
THRESHOLDS = (1e-2, 1e-6)
# six_batch on the 200-wavelength triple: 0.04 s at rtol 1e-11, not done in 30 s
# at 3e-12, nor in 15 minutes at 1e-12 (0.7 s there with depth 20 instead of 40).
BATCH_RTOLS = (1e-8, 1e-10)
COLUMN_PS = (2, 4)

# empymod's QWE defaults (empymod.utils.check_hankel("qwe", {}, 0)).
QWE_RTOL, QWE_ATOL, QWE_NQUAD, QWE_MAXINT = 1e-12, 1e-30, 51, 100


class Table(NamedTuple):
    regime: np.ndarray     # (n,) str
    k_p: float
    k_m: np.ndarray        # (n,) complex
    rho: np.ndarray
    z: np.ndarray
    zp: np.ndarray
    ref: np.ndarray        # (n, 6) complex


class Method(NamedTuple):
    name: str
    run: Callable          # (k_p, k_m, rho, z, zp) -> (n, 6), one k_m at a time


def load_table(path=DATA) -> Table:
    rows = json.loads(path.read_text())["rows"]
    (k_p,) = {r["k_p"] for r in rows}
    ref = np.array([[complex(float(re), float(im)) for re, im in r["values"]] for r in rows])
    col = lambda key, kind: np.array([kind(r[key]) for r in rows])
    return Table(col("regime", str), k_p, col("k_m", complex), col("rho", float), col("z", float),
                 col("zp", float), ref)


def kernels(k_p, k_m, z, zp, lam):
    """The six kernels at lam (n, m) for triple i's z[i], zp[i]: shape (6, n, m)."""
    return six_kernel(make_kernel_context(k_p, k_m, z[:, None], zp[:, None]), lam)


# --- empymod -------------------------------------------------------------------------

def empymod_dlf(name):
    filt = getattr(empymod.filters.Hankel(), name)

    def run(k_p, k_m, rho, z, zp):
        lam = filt.base[None, :] / rho[:, None]
        return transform.dlf((kernels(k_p, k_m, z, zp, lam), None, None), lam, rho, filt, 0).T

    return Method(f"empymod DLF {name}", run)


def empymod_qwe():
    """QWE on the intervals between zeros of J0(lambda rho), one row per
    (triple, component) so that each of the six converges on its own."""
    gx, gw = np.polynomial.legendre.leggauss(QWE_NQUAD)
    zeros = np.r_[0.0, sps.jn_zeros(0, QWE_MAXINT)]

    def run(k_p, k_m, rho, z, zp):
        n = len(rho)
        intervals = np.repeat(zeros[None, :] / rho[:, None], 6, axis=0)   # row = 6 * triple + component

        def interval_sum(i, _lambd, _off, rows):
            rows = rows.astype(np.int64)
            triples, inverse = np.unique(rows // 6, return_inverse=True)
            a, b = intervals[6 * triples, i], intervals[6 * triples, i + 1]
            lam = (b - a)[:, None] / 2 * gx + (a + b)[:, None] / 2
            f = kernels(k_p, k_m, z[triples], zp[triples], lam) * sps.j0(lam * rho[triples, None])
            return f[rows % 6, inverse] @ gw

        values, _, _ = transform.qwe(QWE_RTOL, QWE_ATOL, QWE_MAXINT, interval_sum, intervals,
                                     lambd=np.zeros((6 * n, 1)), off=np.repeat(rho, 6),
                                     ang_fact=np.arange(6 * n, dtype=float))
        return values.reshape(n, 6)

    return Method(f"empymod QWE ({QWE_NQUAD} pts, rtol {QWE_RTOL:g})", run)


# --- halfspace_kernels ---------------------------------------------------------------

def ours_batch(module, rtol):
    gx, gw = api.gauss_legendre()

    def run(k_p, k_m, rho, z, zp):
        return module.near_interface_six_batch(k_p, k_m, rho, z, zp, rtol, api.DEFAULT_LAM_MULT,
                                               api.DEFAULT_DEPTH, api.DEFAULT_DETOUR, gx, gw)

    return Method(f"six_batch rtol {rtol:g}", run)


def ours_columns(module, p):
    """Triples grouped by rho into columns, results put back in input order."""
    gx, gw = api.gauss_legendre()

    def run(k_p, k_m, rho, z, zp):
        order = np.argsort(rho, kind="stable")
        col_rho, counts = np.unique(rho[order], return_counts=True)
        offsets = np.r_[0, np.cumsum(counts)].astype(np.int64)
        out = module.near_interface_six_columns(k_p, k_m, col_rho, offsets, z[order], zp[order],
                                                api.DEFAULT_LAM_MULT, p, api.DEFAULT_DETOUR, 1, gx, gw)
        back = np.empty_like(out)
        back[order] = out
        return back

    return Method(f"six_columns p {p}", run)


# --- measuring -----------------------------------------------------------------------

def evaluate(method, t: Table):
    """All triples, one call per k_m; NaN rows where a call raised."""
    out = np.full(t.ref.shape, np.nan, dtype=complex)
    for k_m in np.unique(t.k_m):
        sel = np.flatnonzero(t.k_m == k_m)
        try:
            out[sel] = method.run(t.k_p, k_m, t.rho[sel], t.z[sel], t.zp[sel])
        except (RuntimeError, ValueError, FloatingPointError):
            for i in sel:
                try:
                    out[i] = method.run(t.k_p, k_m, t.rho[i:i + 1], t.z[i:i + 1], t.zp[i:i + 1])[0]
                except (RuntimeError, ValueError, FloatingPointError):
                    pass
    return out


def triple_errors(values, ref):
    """Largest componentwise relative error of each triple; inf where not finite."""
    err = np.max(np.abs(values - ref) / np.abs(ref), axis=1)
    return np.where(np.isfinite(err), err, np.inf)


def subset(t: Table, keep) -> Table:
    return Table(t.regime[keep], t.k_p, t.k_m[keep], t.rho[keep], t.z[keep], t.zp[keep], t.ref[keep])


def replicate(t: Table, copies) -> Table:
    return subset(t, np.tile(np.arange(len(t.rho)), copies))


def regime_names(t: Table):
    return list(dict.fromkeys(t.regime))


def regime_seconds(method, fill: Table, repeat):
    """Best of `repeat` runs over each regime's part of the fill, in CPU time
    of this one-thread process: other work on a shared machine then only
    costs cache, not the whole time slice it takes."""
    out = {}
    for regime in regime_names(fill):
        part = subset(fill, fill.regime == regime)
        best = np.inf
        for _ in range(repeat):
            t0 = time.process_time()
            evaluate(method, part)
            best = min(best, time.process_time() - t0)
        out[regime] = best
    return out


class Result(NamedTuple):
    err: np.ndarray        # per triple of the table
    values: np.ndarray     # (n, 6)
    seconds: dict          # regime -> best time over that part of the fill


def row(name, cells, width=13):
    return f"{name:34}" + "".join(f" {c:>{width}}" for c in cells)


def print_summary(results, fill: Table, anchors):
    n = len(fill.rho)
    total = {name: sum(r.seconds.values()) for name, r in results.items()}
    print(row("method", ["worst", "median", "us/triple", "vs batch", "vs columns"], 10))
    for name, r in results.items():
        cells = [f"{np.max(r.err):.1e}", f"{np.median(r.err):.1e}", f"{total[name] / n * 1e6:.1f}"]
        cells += [f"{total[name] / total[a]:.3f}" for a in anchors]
        print(row(name, cells, 10))
    print(f"(vs batch / vs columns: time over that of {anchors[0]} / {anchors[1]})")


def print_regime_times(results, fill: Table):
    regimes = regime_names(fill)
    counts = {g: int(np.sum(fill.regime == g)) for g in regimes}
    print("\nus per triple by regime")
    print(row("method", regimes))
    for name, r in results.items():
        print(row(name, [f"{r.seconds[g] / counts[g] * 1e6:.1f}" for g in regimes]))


def print_silent_failures(results):
    """Rows that came back all zero or not finite: a method that says nothing
    looks better in a median than one that is merely inaccurate."""
    for name, r in results.items():
        zero = int(np.sum(np.all(r.values == 0, axis=1)))
        bad = int(np.sum(~np.all(np.isfinite(r.values), axis=1)))
        if zero or bad:
            print(f"{name}: {zero} triple(s) returned all zeros, {bad} raised or returned NaN/inf")


def print_failures(results, t: Table):
    regimes = regime_names(t)
    counts = {g: int(np.sum(t.regime == g)) for g in regimes}
    print("\ntriples whose error exceeds 1e-2 / 1e-6, by regime (of " +
          ", ".join(f"{counts[g]} {g}" for g in regimes) + ")")
    print(row("method", regimes))
    for name, r in results.items():
        print(row(name, [f"{np.sum(r.err[t.regime == g] > THRESHOLDS[0])}/{np.sum(r.err[t.regime == g] > THRESHOLDS[1])}"
                         for g in regimes]))
    print("\nworst error by regime")
    print(row("method", regimes))
    for name, r in results.items():
        print(row(name, [f"{np.max(r.err[t.regime == g]):.1e}" for g in regimes]))


def print_triples(results, t: Table):
    print("\nerror of every triple")
    names = list(results)
    print(f"{'regime':13} {'k_m':>12} {'rho':>9} {'z':>6} {'zp':>7}" + "".join(f" {i:>8}" for i in range(len(names))))
    for i in range(len(t.rho)):
        cells = "".join(f" {results[n].err[i]:8.1e}" for n in names)
        print(f"{t.regime[i]:13} {t.k_m[i]:12.4g} {t.rho[i]:9.3g} {t.z[i]:6.3g} {t.zp[i]:7.3g}{cells}")
    for i, n in enumerate(names):
        print(f"  {i}: {n}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--copies", type=int, default=16, help="copies of the table in the timing fill")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--filters", nargs="+", default=list(FILTERS))
    parser.add_argument("--no-qwe", action="store_true", help="leave out QWE (the slowest method)")
    parser.add_argument("--list", action="store_true", help="print every triple's error")
    parser.add_argument("--data", type=pathlib.Path, default=DATA, help="reference table")
    a = parser.parse_args()

    module = halfspace_kernels.load()
    if module is None:
        raise SystemExit("no compiled build: run ./tools/dev_build.sh (or install the package)")
    table = load_table(a.data)
    fill = replicate(table, a.copies)
    ours = [ours_batch(module, r) for r in BATCH_RTOLS] + [ours_columns(module, p) for p in COLUMN_PS]
    peers = [empymod_dlf(f) for f in a.filters] + ([] if a.no_qwe else [empymod_qwe()])
    anchors = [ours[0].name, ours[len(BATCH_RTOLS)].name]

    print(f"empymod {empymod.__version__}, halfspace_kernels build {module.__name__.rsplit('_', 1)[-1]}, one thread")
    print(f"accuracy: {len(table.rho)} triples against mpmath references (largest componentwise relative"
          f" error per triple); time: CPU, best of {a.repeat} over {len(fill.rho)} triples ({a.copies} copies),"
          f" columns grouped by rho\n")
    results = {}
    with np.errstate(all="ignore"):
        for method in peers + ours:
            values = evaluate(method, table)
            results[method.name] = Result(triple_errors(values, table.ref), values,
                                          regime_seconds(method, fill, a.repeat))
    print_summary(results, fill, anchors)
    print_regime_times(results, fill)
    print()
    print_silent_failures(results)
    print_failures(results, table)
    if a.list:
        print_triples(results, table)


if __name__ == "__main__":
    main()
