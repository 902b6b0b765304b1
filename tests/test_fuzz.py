"""Hostile and careless calls of both entries and the public API, drawn by
Hypothesis: arrays with NaN, infinities, -0.0, subnormals and 1e+-300, extreme
wavenumbers, every tuning argument in and out of its range, Gauss rules of
1 to 64 points (proper, shuffled, random, poisoned, malformed) and malformed
column layouts.

Every call must end, within a time bound, either with a clear exception
(ValueError or TypeError, RuntimeError with one of the package's messages,
MemoryError) or with rows that are all finite. The calls run in a child
interpreter, so a hang or a crash fails the test with the drawn arguments
instead of taking the suite down. The child's address space is capped, so a
rule too large for it is a MemoryError rather than gigabytes of this machine
(under AddressSanitizer, where a failed allocation is fatal, such a call is
left out instead).

Bisection depths stay at 8 or below: deeper refinement of a request that
cannot converge is bounded only by the work limit, minutes per triple, which
the work-limit tests cover through the probe instead.
"""

import math
import os
import pickle
import re
import select
import subprocess
import sys

import numpy as np
import pytest
from hypothesis import HealthCheck, event, given, settings, strategies as st

from conftest import (DEPTH_RANGE, HANG_TIMEOUT, DETOUR_RANGE, K_M_RANGE, K_M_SIZE, K_P_RANGE, K_P_SIZE, LAM_MULT_RANGE,
                      PHASE_GAP, PHASE_RHO, RTOL_RANGE, RULE_NODES,
                      PROCESSOR_BUILDS, RULE_SHAPE, RULE_WEIGHTS, TINY_DISTANCE)

CALL_TIMEOUT = HANG_TIMEOUT / 3  # seconds; a sane call here takes well under one
ADDRESS_ROOM = 1 << 30  # bytes the child may map beyond what it holds at start
EXAMPLES = int(os.environ.get("HK_FUZZ_EXAMPLES", "250"))

WORKER = r"""
import importlib, os, pickle, resource, sys
import numpy as np
import halfspace_kernels as hk

room = int(sys.argv[1])
# Under AddressSanitizer a failed `new` ends the process instead of throwing,
# so there rules larger than a quarter of the room (its allocations cost
# more) are not built at all; elsewhere the address space is capped and they
# end in MemoryError.
sanitized = "libasan" in os.environ.get("LD_PRELOAD", "")
if sanitized:
    room //= 4
if not sanitized:
    with open("/proc/self/status") as f:
        held = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (held + room, resource.getrlimit(resource.RLIMIT_AS)[1]))

def target(name):
    where, entry = name.split(".")
    if where == "api":
        return getattr(hk, entry)
    module = importlib.import_module("halfspace_kernels._halfspace_kernels_" + where)
    return getattr(module, {"batch": "near_interface_six_batch", "columns": "near_interface_six_columns"}[entry])

def rule_too_large(kwargs):
    from halfspace_kernels._probe import column_rule_size
    from halfspace_kernels._checks import check_columns
    from halfspace_kernels._reference.arguments import COLUMN_SIGNATURE, convert
    gx, gw = np.polynomial.legendre.leggauss(16)  # the API's own rule, near enough for a size
    kwargs = {"gx": gx, "gw": gw, "n_threads": 0, **kwargs}
    try:
        k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, _, gx, gw = convert(
            "six_columns", COLUMN_SIGNATURE, [kwargs[name] for name, _ in COLUMN_SIGNATURE])
        check_columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, gx, gw)
    except (KeyError, TypeError, ValueError):
        return False  # refused before any rule is built
    for c in range(rho.shape[0]):
        first, end = offsets[c], offsets[c + 1]
        if end > first:
            g = float(np.min(z[first:end] - zp[first:end]))
            if not column_rule_size(rho[c], k_p, k_m, g, lam_mult, p, gx.shape[0], room)["fits"]:
                return True
    return False

requests, replies = sys.stdin.buffer, sys.stdout.buffer
while True:
    try:
        name, kwargs = pickle.load(requests)
    except EOFError:
        break
    try:
        if sanitized and name.endswith("columns") and rule_too_large(kwargs):
            reply = ("not built",)
        else:
            out = target(name)(**kwargs)
            reply = ("rows", tuple(out.shape), str(out.dtype), bool(np.isfinite(out).all()))
    except Exception as err:
        reply = ("raised", type(err).__name__, str(err))
    pickle.dump(reply, replies)
    replies.flush()
"""

# --- the child that makes the calls ------------------------------------------------------------


class Worker:
    def __init__(self):
        self.process = None

    def start(self):
        env = dict(os.environ, OMP_NUM_THREADS="2")
        self.process = subprocess.Popen([sys.executable, "-c", WORKER, str(ADDRESS_ROOM)], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def stop(self):
        if self.process is not None:
            self.process.kill()
            self.process.communicate()
            self.process = None

    def call(self, name, kwargs):
        """The reply for one call; a timeout or a dead child fails with the arguments."""
        if self.process is None:
            self.start()
        pickle.dump((name, kwargs), self.process.stdin)
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], CALL_TIMEOUT)
        if not ready:
            self.stop()
            pytest.fail(f"{name} did not end within {CALL_TIMEOUT} s: {kwargs!r}")
        try:
            return pickle.load(self.process.stdout)
        except EOFError:
            err = self.process.stderr.read().decode(errors="replace")
            code = self.process.wait()
            self.process = None
            pytest.fail(f"{name} killed the interpreter (exit {code}): {kwargs!r}\n{err}")


@pytest.fixture(scope="module")
def worker():
    w = Worker()
    yield w
    w.stop()


# --- what may come back --------------------------------------------------------------------------

ENTRY_VALUE_ERRORS = {
    "rho, z and zp must have the same length", "rho, offsets, z and zp must be 1-D",
    "offsets must have len(rho) + 1 entries", "z and zp must have the same length",
    "offsets must span 0 .. len(z)", "offsets must be non-decreasing", RULE_SHAPE, RULE_NODES, RULE_WEIGHTS,
    "column p out of range", "need z >= 0 >= zp", "need R > 0", "need finite rho", K_P_RANGE, K_M_RANGE, RTOL_RANGE, LAM_MULT_RANGE,
    DEPTH_RANGE, DETOUR_RANGE, K_P_SIZE, K_M_SIZE, PHASE_RHO, PHASE_GAP, TINY_DISTANCE,
}
VALUE_PATTERNS = re.compile(r"array has incorrect number of dimensions: \d+; expected 1"
                        r"|bad Gauss rule: not exact for x\^[123] on \[-1, 1\]")
RUNTIME_ERRORS = re.compile(r"rotated tail did not go quiet inside the panel budget"
                            r"|a triple did not converge within the work limit of \d+ panels"
                            r"|a triple did not converge within the depth limit of \d+ bisections"
                            r"|triple \S+ \(rho = .+\) cannot be computed to rtol .+ in double precision: .+"
                            r"|could not start a worker thread: .+"
                            r"|a row came out non-finite: the arguments are beyond what double precision can evaluate")


def assert_clear_outcome(name, kwargs, reply):
    event(reply[0] if reply[0] != "raised" else f"{reply[1]}: {reply[2][:40]}")
    if reply[0] == "not built":
        return
    raw_entry = not name.startswith("api.")
    if reply[0] == "rows":
        _, shape, dtype, finite = reply
        assert dtype == "complex128" and shape[-1:] == (6,), (reply, kwargs)
        assert finite, f"{name} returned non-finite rows for {kwargs!r}"
        return
    _, kind, message = reply
    if kind == "ValueError" and raw_entry:
        assert message in ENTRY_VALUE_ERRORS or VALUE_PATTERNS.fullmatch(message), (message, kwargs)
    elif kind == "RuntimeError":
        assert RUNTIME_ERRORS.fullmatch(message), (message, kwargs)
    else:
        assert kind in ("ValueError", "TypeError", "MemoryError"), (kind, message, kwargs)


# --- what is drawn -------------------------------------------------------------------------------

NAN, INF = math.nan, math.inf
TINY = [5e-324, 2.2250738585072014e-308, 1e-300]
ODD = [NAN, INF, -INF, -0.0, 0.0, -1.0, -1e-300, -1e300, 1e300] + TINY


def usually(valid, odd=st.sampled_from(ODD)):
    """Nineteen draws in twenty from the accepted range (its extremes included), else anything."""
    return st.integers(0, 19).flatmap(lambda i: odd if i == 0 else valid)


def extremes(values, plain):
    return st.one_of(plain, st.sampled_from(values))


distances = usually(extremes([0.0, -0.0, 1e-3, 38.0, 3e4, 1e300, INF] + TINY, st.floats(0.0, 50.0)))
heights = usually(extremes([0.0, -0.0, 1e3, 1e300, INF] + TINY, st.floats(0.0, 3.0)))
depths = usually(extremes([0.0, -0.0, -1e3, -1e300, -INF] + [-x for x in TINY], st.floats(-3.0, 0.0)))
wavenumbers = usually(extremes(TINY + [1e-8, 2 * math.pi, 1e3, 1e8, 1e300], st.floats(1e-3, 30.0)),
                      st.sampled_from([NAN, INF, -INF, 0.0, -0.0, -1.0]))
k_ms = usually(st.builds(complex, extremes([-0.0, 0.0, 1e-8, 1e3, 1e8, 1e300] + TINY, st.floats(0.0, 30.0)),
                         extremes([-0.0, 0.0, -1e-8, -1e3, -1e300] + [-x for x in TINY], st.floats(-30.0, 0.0))),
               st.builds(complex, st.sampled_from(ODD), st.sampled_from(ODD)))
rtols = usually(extremes([5e-324, 1e-300, 1e-16, 1.1102230246251565e-14, 1e-12, 1e-8, 1e-3, 1.0, 1e300],
                         st.floats(1e-10, 1e-2)),
                st.sampled_from([NAN, INF, -INF, 0.0, -0.0, -1.0]))
lam_mults = usually(extremes([5e-324, 1e-300, 1e-3, 1.05, 1e3, 1e300], st.floats(0.5, 50.0)),
                    st.sampled_from([NAN, INF, -INF, 0.0, -1.0]))
bisection_depths = usually(st.sampled_from([0, 1, 2, 4, 8]), st.sampled_from([-1, -(2**31)]))
detours = usually(extremes([-0.0, 0.0, 5e-324, 1e-300, 0.05, 4.0, 5.0, 1e300], st.floats(0.0, 5.0)),
                  st.sampled_from([NAN, INF, -INF, -1.0]))
resolutions = usually(st.sampled_from([0, 1, 2, 3]), st.sampled_from([-(2**31), -1, 21, 2**31 - 1]))
thread_requests = st.sampled_from([-(2**31), -1, 0, 1, 2, 3, 1000, 2**31 - 1])


@st.composite
def gauss_rules(draw):
    n = draw(st.integers(1, 64))
    gx, gw = np.polynomial.legendre.leggauss(n)
    kind = draw(st.sampled_from(["proper"] * 12 + ["shuffled", "random", "poisoned"] * 2 + ["lengths", "empty", "2-D"]))
    if kind == "shuffled":
        gx = np.random.default_rng(n).permutation(gx)
    elif kind == "random":
        gx = np.array(draw(st.lists(st.floats(-1.0, 1.0), min_size=n, max_size=n)))
        gw = np.array(draw(st.lists(st.floats(0.0, 2.0), min_size=n, max_size=n)))
    elif kind == "poisoned":
        which = draw(st.sampled_from(["gx", "gw"]))
        arr = gx if which == "gx" else gw
        arr[draw(st.integers(0, n - 1))] = draw(st.sampled_from(ODD))
    elif kind == "lengths":
        gw = gw[:-1] if n > 1 else np.append(gw, 1.0)
    elif kind == "empty":
        gx, gw = gx[:0], gw[:0]
    elif kind == "2-D":
        gx = gx[:, None]
    return gx, gw


def arrays(draw, values, n):
    return np.array(draw(st.lists(values, min_size=n, max_size=n)), dtype=float)


@st.composite
def triples(draw):
    n = draw(st.integers(0, 4))
    lengths = [n, n, n] if draw(st.integers(0, 19)) else [draw(st.integers(0, 4)) for _ in range(3)]
    return {name: arrays(draw, values, k) for name, values, k in zip(("rho", "z", "zp"), (distances, heights, depths),
                                                                      lengths)}


@st.composite
def column_layouts(draw):
    sizes = draw(st.lists(st.integers(0, 3), min_size=0, max_size=4))
    offsets = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)
    n = int(offsets[-1])
    layout = dict(rho=arrays(draw, distances, len(sizes)), offsets=offsets, z=arrays(draw, heights, n),
                  zp=arrays(draw, depths, n))
    flaw = draw(st.sampled_from([None] * 36 + ["decreasing", "span", "count", "members"]))
    if flaw == "decreasing" and len(sizes) > 1:
        layout["offsets"] = offsets.copy()
        layout["offsets"][1] = n + 1
    elif flaw == "span":
        layout["offsets"] = offsets + 1
    elif flaw == "count":
        layout["offsets"] = offsets[:-1]
    elif flaw == "members":
        layout["zp"] = layout["zp"][:-1]
    return layout


@st.composite
def batch_calls(draw):
    gx, gw = draw(gauss_rules())
    return dict(k_p=draw(wavenumbers), k_m=draw(k_ms), **draw(triples()), rtol=draw(rtols),
                lam_mult=draw(lam_mults), depth=draw(bisection_depths), detour=draw(detours), gx=gx, gw=gw)


@st.composite
def column_calls(draw):
    gx, gw = draw(gauss_rules())
    return dict(k_p=draw(wavenumbers), k_m=draw(k_ms), **draw(column_layouts()), lam_mult=draw(lam_mults),
                p=draw(resolutions), detour=draw(detours), n_threads=draw(thread_requests), gx=gx, gw=gw)


FUZZ = settings(max_examples=EXAMPLES, deadline=None, suppress_health_check=[HealthCheck.too_slow])
BUILDS = PROCESSOR_BUILDS


@FUZZ
@given(call=batch_calls(), build=st.sampled_from(BUILDS))
def test_batch_entry_ends_clearly(worker, call, build):
    name = f"{build}.batch"
    assert_clear_outcome(name, call, worker.call(name, call))


@FUZZ
@given(call=column_calls(), build=st.sampled_from(BUILDS))
def test_column_entry_ends_clearly(worker, call, build):
    name = f"{build}.columns"
    assert_clear_outcome(name, call, worker.call(name, call))


@FUZZ
@given(entry=st.sampled_from(["six_batch", "six_columns"]), data=st.data())
def test_public_api_ends_clearly(worker, entry, data):
    call = data.draw(batch_calls() if entry == "six_batch" else column_calls())
    if data.draw(st.booleans()):
        del call["gx"], call["gw"]  # the API's own rule
    name = f"api.{entry}"
    assert_clear_outcome(name, call, worker.call(name, call))
