"""Fills by accuracy: the resolution the error model picks for a column meets
rtol, mixed fills (column rules and the batch entry in one call) agree with the
batch entry and do not depend on threads or chunks, and the arguments are
checked."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels import api

from conftest import HANG_TIMEOUT, PROCESSOR_BUILDS, RTOL_RANGE, import_build
from reference_check import DATA, one_medium_table, six_table

RTOLS = (1e-6, 1e-8, 1e-10)
GX, GW = hk.gauss_legendre()
RULE_BYTES_IN_TESTS = 64 << 20

# The column accuracy grid of tools/accuracy/column_accuracy.py: one medium, k = 1,
# 41 rho from 1e-3 to 2000 at five height pairs (closed form), and every
# stored 30-digit two-media row (batch, column and deep-source tables).
ONE_MEDIUM = one_medium_table([(1.0, rho, z, zp) for rho in np.geomspace(1e-3, 2000.0, 41)
                               for z, zp in [(1e-3, -1e-3), (0.0, -0.02), (0.05, -0.1), (0.3, -0.2), (1.0, -2.0)]])
TWO_MEDIA = [six_table(name) for name in ("batch", "column", "deep")]


def chosen_rows(module, probe, k_p, k_m, rho, z, zp, rtol):
    """The column's row at the resolution the model picks for rtol (cost aside); None
    when it picks none, or its rule would not fit the tests' share of memory."""
    gap = z - zp
    p, _ = probe.rule_resolution(rho, k_p, k_m, gap, gap, api.DEFAULT_LAM_MULT, api.DEFAULT_DETOUR, len(GX), rtol)
    if p < 0:
        return None, p
    size = probe.column_rule_size(rho, k_p, k_m, gap, api.DEFAULT_LAM_MULT, p, len(GX), 1e18)
    if size["bytes"] > RULE_BYTES_IN_TESTS:
        return None, p
    row = module.near_interface_six_columns(k_p, k_m, np.array([rho]), np.array([0, 1]), np.array([z]),
                                            np.array([zp]), api.DEFAULT_LAM_MULT, p, api.DEFAULT_DETOUR, 0, GX, GW)
    return row[0], p


@pytest.mark.parametrize("rtol", RTOLS)
def test_the_chosen_resolution_meets_rtol(build, probe_build, rtol):
    # Every case of the accuracy tables, none of which the model was fitted to.
    errors, resolutions = [], []
    for k, rho, z, zp in ONE_MEDIUM.points:
        row, p = chosen_rows(build, probe_build, k, complex(k), rho, z, zp, rtol)
        resolutions.append(p)
        if row is not None:
            i = ONE_MEDIUM.points.index((k, rho, z, zp))
            want = ONE_MEDIUM.values[i]
            errors.append(np.max(np.abs(row[[0, 1, 2, 3, 5]] - want)) / np.max(np.abs(want)))
    for table in TWO_MEDIA:
        for (k_p, k_m, rho, z, zp), want, scale in zip(table.points, table.values, table.scales):
            row, p = chosen_rows(build, probe_build, k_p, k_m, rho, z, zp, rtol)
            resolutions.append(p)
            if row is not None:
                errors.append(np.max(np.abs(row - want)) / scale)
    print(f"rtol {rtol:.0e}: worst {max(errors):.1e} over {len(errors)} rules, p {np.bincount(np.array(resolutions) + 1)}")
    assert max(errors) <= rtol and len(errors) > 0.8 * len(resolutions)


@pytest.mark.parametrize(
    "k_p, k_m, rho, z, zp",
    [(2 * np.pi, 2 * np.pi + 0j, 1.0, 0.0, -1e5),                # a gap of 1e5: p = 4 was 91 % off
     (2 * np.pi, 2 * np.pi * (3.5 - 0.2j), 5.0, 0.0, -5.0),      # five wavelengths deep
     (2 * np.pi, 2 * np.pi * (8 - 1e-6j), 1.0, 0.1, -1.5)],      # nearly lossless
)
def test_the_model_holds_at_the_edges(probe, k_p, k_m, rho, z, zp):
    # Through the public call: a rule of the model's resolution, or the batch
    # entry where that rule would cost more (the gap of 1e5 needs p = 12).
    if k_m == k_p:
        r = np.hypot(rho, z - zp)
        want = np.exp(-1j * k_p * r) / r
    else:
        want = hk.six_batch(k_p, k_m, rho, z, zp, rtol=1e-12)
    for rtol in RTOLS:
        row = hk.six_columns(k_p, k_m, [rho], [0, 1], [z], [zp], rtol=rtol)[0]
        error = abs(row[0] - want) / abs(want) if k_m == k_p else np.max(np.abs(row - want)) / np.max(np.abs(want))
        assert error <= rtol, (rtol, error)
        rule, p = chosen_rows(hk.load(), probe, k_p, k_m, rho, z, zp, rtol)
        if rule is not None:
            error = (abs(rule[0] - want) / abs(want) if k_m == k_p
                     else np.max(np.abs(rule - want)) / np.max(np.abs(want)))
            assert error <= rtol, (rtol, p, error)


def mixed_fill():
    """A fill whose plan puts some columns on rules and leaves others to the batch entry."""
    rng = np.random.default_rng(4)
    rho = np.concatenate([np.repeat(rng.uniform(0.05, 3.0, 6), 20), rng.uniform(0.01, 8.0, 40)])
    return 2 * np.pi, 2 * np.pi * np.sqrt(10 - 2j), rho, rng.uniform(0, 0.5, rho.size), -rng.uniform(0, 0.5, rho.size)


def test_mixed_fills_agree_with_the_batch_entry():
    k_p, k_m, rho, z, zp = mixed_fill()
    rows, info = hk.six_fill(k_p, k_m, rho, z, zp, rtol=1e-10, return_info=True)
    assert info.column_triples > 0 and info.batch_triples > 0, info
    assert info.triples == info.unique == rho.size and info.column_triples + info.batch_triples == rho.size
    assert info.p.shape == rho.shape and np.sum(info.p < 0) == info.batch_triples
    assert sum(info.resolutions.values()) == len(np.unique(rho[info.p >= 0]))
    want = hk.six_batch(k_p, k_m, rho, z, zp, rtol=1e-12)
    assert np.max(np.abs(rows - want) / np.max(np.abs(want), axis=1, keepdims=True)) <= 1e-10


THREADS_SCRIPT = """
import sys, numpy as np, halfspace_kernels as hk
sys.path.insert(0, sys.argv[1])
from test_columns_resolution import mixed_fill
rows = hk.six_fill(*mixed_fill(), rtol=1e-8, progress=sys.argv[2] == "progress")
sys.stdout.write(rows.tobytes().hex())
"""


def test_mixed_fills_are_bit_identical_for_any_thread_count_and_chunks():
    here = os.path.dirname(__file__)
    outputs = set()
    for threads, progress in [("1", "no"), ("2", "no"), ("3", "progress")]:
        env = dict(os.environ, OMP_NUM_THREADS=threads)
        done = subprocess.run([sys.executable, "-c", THREADS_SCRIPT, here, progress], env=env, capture_output=True,
                              text=True, timeout=HANG_TIMEOUT)
        assert done.returncode == 0, done.stderr
        outputs.add(done.stdout)
    assert len(outputs) == 1


def test_the_plan_is_the_same_in_both_builds():
    k_p, k_m, rho, z, zp = mixed_fill()
    order = np.argsort(rho)
    values, starts = np.unique(rho[order], return_index=True)
    offsets = np.append(starts, rho.size).astype(np.int64)
    plans = {name: import_build(name).near_interface_column_plan(k_p, k_m, values, offsets, z[order], zp[order],
                                                                 api.DEFAULT_LAM_MULT, 1e-8, api.DEFAULT_DETOUR,
                                                                 GX, GW)
             for name in PROCESSOR_BUILDS}
    first = next(iter(plans.values()))
    assert all(np.array_equal(plan, first) for plan in plans.values())


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda: hk.six_fill(1.0, 3 - 0.5j, 1.0, 0.1, -0.1, rtol=1e-8, p=3), TypeError,
         "give rtol or p, not both: p fixes the rule, rtol lets each column's rule meet it"),
        (lambda: hk.six_columns(1.0, 3 - 0.5j, [1.0], [0, 1], [0.1], [-0.1], rtol=1e-8, p=3), TypeError,
         "give rtol or p, not both: p fixes the rule, rtol lets each column's rule meet it"),
        (lambda: hk.six_fill(1.0, 3 - 0.5j, 1.0, 0.1, -0.1, rtol=0.0), ValueError, RTOL_RANGE),
        (lambda: hk.six_fill(1.0, 3 - 0.5j, 1.0, 0.1, -0.1, rtol=float("nan")), ValueError, RTOL_RANGE),
        (lambda: hk.six_columns(1.0, 3 - 0.5j, [1.0], [0, 1], [0.1], [-0.1], rtol=-1.0), ValueError, RTOL_RANGE),
        (lambda: hk.six_fill(1.0, 3 - 0.5j, 1.0, 0.1, -0.1, rtol="1e-8"), TypeError,
         "rtol must be a real number, got str"),
        (lambda: hk.six_fill(1.0, 3 - 0.5j, 1.0, 0.1, -0.1, p=21), ValueError,
         "column p out of range: p must be in 0 .. 20, got 21"),
        (lambda: hk.six_columns(1.0, 3 - 0.5j, [1.0], [0, 1], [0.1], [-0.1], p=-1), ValueError,
         "column p out of range: p must be in 0 .. 20, got -1"),
    ],
)
def test_arguments_of_fills_by_accuracy(call, exception, message):
    with pytest.raises(exception) as info:
        call()
    assert str(info.value) == message
