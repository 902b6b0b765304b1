"""Peer benchmark: empymod's digital linear filters and QWE on the six kernels.

Every method integrates the same six kernels (halfspace_kernels' NumPy kernel,
evaluated vectorised over all triples of one k_m) and is scored against the
mpmath references of benchmarks/data/peer_reference.json
(tools/peer_reference.py). empymod is used as a black box: its J0 filters with
its DLF routine, and its QWE routine over the zeros of J0 (Key 2012) with its
default settings. Time per triple is the best of --repeat runs over a fill of
--copies copies of the table, all on one thread (OMP_NUM_THREADS=1 and
n_threads=1), every method in this one run.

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
from halfspace_kernels._reference_kernel import make_kernel_context, six_kernel

DATA = pathlib.Path(__file__).resolve().parent / "data" / "peer_reference.json"
FILTERS = ("key_101_2009", "key_201_2009", "key_401_2009", "wer_201_2018", "wer_2001_2018", "anderson_801_1982")
THRESHOLDS = (1e-2, 1e-6)
BATCH_RTOLS = (1e-8, 1e-12)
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


def replicate(t: Table, copies) -> Table:
    return Table(np.tile(t.regime, copies), t.k_p, np.tile(t.k_m, copies), np.tile(t.rho, copies),
                 np.tile(t.z, copies), np.tile(t.zp, copies), np.tile(t.ref, (copies, 1)))


def seconds(method, fill: Table, repeat):
    best = np.inf
    for _ in range(repeat):
        t0 = time.perf_counter()
        evaluate(method, fill)
        best = min(best, time.perf_counter() - t0)
    return best


def regime_names(t: Table):
    return list(dict.fromkeys(t.regime))


def print_summary(results, n_fill, anchors):
    head = f"{'method':34} {'worst':>8} {'median':>8} {'us/triple':>10}" + "".join(f" {'x ' + a:>20}" for a in anchors)
    print(head)
    for name, (err, sec) in results.items():
        us = sec / n_fill * 1e6
        ratios = "".join(f" {sec / results[a][1]:20.2f}" for a in anchors)
        print(f"{name:34} {np.max(err):8.1e} {np.median(err):8.1e} {us:10.1f}{ratios}")


def print_silent_failures(outputs):
    """Rows that came back all zero or not finite: a method that says nothing
    looks better in a median than one that is merely inaccurate."""
    for name, values in outputs.items():
        zero = int(np.sum(np.all(values == 0, axis=1)))
        bad = int(np.sum(~np.all(np.isfinite(values), axis=1)))
        if zero or bad:
            print(f"{name}: {zero} triple(s) returned all zeros, {bad} raised or returned NaN/inf")


def print_failures(results, t: Table):
    regimes = regime_names(t)
    counts = {r: int(np.sum(t.regime == r)) for r in regimes}
    print("\ntriples whose error exceeds 1e-2 / 1e-6, by regime (of " +
          ", ".join(f"{counts[r]} {r}" for r in regimes) + ")")
    print(f"{'method':34}" + "".join(f" {r:>13}" for r in regimes))
    for name, (err, _) in results.items():
        cells = [f"{np.sum(err[t.regime == r] > THRESHOLDS[0])}/{np.sum(err[t.regime == r] > THRESHOLDS[1])}"
                 for r in regimes]
        print(f"{name:34}" + "".join(f" {c:>13}" for c in cells))
    print("\nworst error by regime")
    print(f"{'method':34}" + "".join(f" {r:>13}" for r in regimes))
    for name, (err, _) in results.items():
        print(f"{name:34}" + "".join(f" {np.max(err[t.regime == r]):13.1e}" for r in regimes))


def print_triples(results, t: Table):
    print("\nerror of every triple")
    names = list(results)
    print(f"{'regime':13} {'k_m':>12} {'rho':>9} {'z':>6} {'zp':>7}" + "".join(f" {i:>8}" for i in range(len(names))))
    for i in range(len(t.rho)):
        cells = "".join(f" {results[n][0][i]:8.1e}" for n in names)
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
    print(f"accuracy: {len(table.rho)} triples against 30-digit mpmath (largest componentwise relative error"
          f" per triple); time: best of {a.repeat} over {len(fill.rho)} triples ({a.copies} copies),"
          f" columns grouped by rho\n")
    results, outputs = {}, {}
    with np.errstate(all="ignore"):
        for method in peers + ours:
            outputs[method.name] = evaluate(method, table)
            err = triple_errors(outputs[method.name], table.ref)
            results[method.name] = (err, seconds(method, fill, a.repeat))
    print_summary(results, len(fill.rho), anchors)
    print()
    print_silent_failures(outputs)
    print_failures(results, table)
    if a.list:
        print_triples(results, table)


if __name__ == "__main__":
    main()
