"""The entries as a process sees them: a forked child computes like its parent,
Ctrl-C ends a long call of either entry, the interpreter exits at once while
calls run in daemon threads, a thread the system refuses is an exception and
not the end of the interpreter, the thread counts are the ones
promised, and a triple's work limit ends it with the entry's message.

Everything that needs a process of its own runs in a child interpreter with a
timeout, so a hang fails the test instead of stalling the suite.
"""

import os
import select
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from conftest import HANG_TIMEOUT, PROCESSOR_BUILDS, import_build

BUILDS = PROCESSOR_BUILDS
GX, GW = np.polynomial.legendre.leggauss(16)
K_P, K_M = 1.0, 3.0 - 0.5j
CHILD_TIMEOUT = HANG_TIMEOUT

# What every child script starts with: the build named by argv[1], the two
# entries with fixed settings, and a small fill whose rows are compared.
PRELUDE = """
import importlib, os, resource, sys, threading, time
import numpy as np
m = importlib.import_module("halfspace_kernels._halfspace_kernels_" + sys.argv[1])
gx, gw = np.polynomial.legendre.leggauss(16)
K_P, K_M = 1.0, 3.0 - 0.5j

def batch(rho, z, zp, rtol=1e-8, k_p=K_P, k_m=K_M):
    f = lambda a: np.asarray(a, dtype=float)
    return m.near_interface_six_batch(k_p, k_m, f(rho), f(z), f(zp), rtol, 10.0, 40, 0.5, gx, gw)

gx2, gw2 = np.polynomial.legendre.leggauss(2)

def slow_batch(n, rtol):
    # n triples on the interface, short of the far field, on two-point panels:
    # about 0.4 s a triple at rtol 1e-11 and 6 s at 3e-12.
    rho, zero = np.full(n, 5.0), np.zeros(n)
    return m.near_interface_six_batch(K_P, K_M, rho, zero, zero, rtol, 10.0, 40, 0.5, gx2, gw2)

def columns(rho, offsets, z, zp, p=2, n_threads=0):
    f = lambda a: np.asarray(a, dtype=float)
    return m.near_interface_six_columns(K_P, K_M, f(rho), np.asarray(offsets), f(z), f(zp), 10.0, p, 0.5,
                                        n_threads, gx, gw)

def small_fill():
    rng = np.random.default_rng(1)
    rho, z, zp = rng.uniform(0, 5, 8), rng.uniform(0, 0.5, 8), -rng.uniform(0, 0.5, 8)
    return np.concatenate([batch(rho, z, zp).ravel(), columns([1.0, 2.0], [0, 3, 8], z, zp).ravel()])
"""


def small_fill(module):
    """The children's small fill, computed here."""
    rng = np.random.default_rng(1)
    rho, z, zp = rng.uniform(0, 5, 8), rng.uniform(0, 0.5, 8), -rng.uniform(0, 0.5, 8)
    b = module.near_interface_six_batch(K_P, K_M, rho, z, zp, 1e-8, 10.0, 40, 0.5, GX, GW)
    c = module.near_interface_six_columns(K_P, K_M, np.array([1.0, 2.0]), np.array([0, 3, 8]), z, zp, 10.0, 2,
                                          0.5, 0, GX, GW)
    return np.concatenate([b.ravel(), c.ravel()])


def run_child(script, *args, threads="2"):
    env = dict(os.environ, OMP_NUM_THREADS=threads)
    done = subprocess.run([sys.executable, "-c", PRELUDE + script, *args], env=env, capture_output=True,
                          text=True, timeout=CHILD_TIMEOUT)
    assert done.returncode == 0, done.stderr
    return done.stdout


# --- fork -------------------------------------------------------------------------------

FORK_SCRIPT = """
import multiprocessing
parent = small_fill()  # two threads have run in this process
with multiprocessing.get_context("fork").Pool(2) as pool:
    children = [r.get(timeout=600) for r in [pool.apply_async(small_fill) for _ in range(3)]]
assert all(np.array_equal(c, parent) for c in children), "a forked child computed other rows"

# A fork while another thread of the parent is inside a call.
busy = threading.Thread(target=slow_batch, args=(8, 1e-11))
busy.start()
time.sleep(0.05)
pid = os.fork()
if pid == 0:
    os._exit(0 if np.array_equal(small_fill(), parent) else 3)
_, status = os.waitpid(pid, 0)
busy.join()
assert os.waitstatus_to_exitcode(status) == 0, status
print("ok")
"""


@pytest.mark.parametrize("name", BUILDS)
def test_forked_children_compute_the_parents_rows(name):
    assert run_child(FORK_SCRIPT, name).split() == ["ok"]


# --- Ctrl-C -------------------------------------------------------------------------------

# Each call would run for minutes; only the interrupt can end it inside the timeout.
LONG_CALLS = {
    # seconds a triple
    "batch": "lambda: slow_batch(64, 3e-12)",
    # whole columns, one worker each (phase 1)
    "unit columns": "lambda: columns(np.linspace(0.5, 30, 2000), np.arange(2001), np.full(2000, 1e-3), "
                    "np.full(2000, -1e-3), p=6, n_threads=1)",
    # one column's members shared out (phase 2)
    "column members": "lambda: columns([20.0], [0, 20000], np.full(20000, 1e-3), np.full(20000, -1e-3), p=8, "
                      "n_threads=2)",
}

INTERRUPT_SCRIPT = """
import signal
# Python leaves SIGINT ignored when it starts with it ignored (a background job
# of a shell without job control, nohup); Ctrl-C is what is under test here.
signal.signal(signal.SIGINT, signal.default_int_handler)
before = small_fill()
call = eval(sys.argv[2])
print("ready", flush=True)
try:
    call()
    print("finished")
except KeyboardInterrupt:
    print("interrupted", flush=True)
print("same rows" if np.array_equal(small_fill(), before) else "other rows")
"""


@pytest.mark.parametrize("call", list(LONG_CALLS))
def test_ctrl_c_ends_a_long_call(call):
    env = dict(os.environ, OMP_NUM_THREADS="2")
    child = subprocess.Popen([sys.executable, "-c", PRELUDE + INTERRUPT_SCRIPT, BUILDS[0], LONG_CALLS[call]],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    def next_line():
        # Bounded, so that a call the signal fails to stop fails the test
        # instead of hanging the suite.
        readable, _, _ = select.select([child.stdout], [], [], CHILD_TIMEOUT)
        return child.stdout.readline().strip() if readable else "no line within the timeout"

    try:
        assert next_line() == "ready"
        time.sleep(1.0)  # well inside the call
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        first = next_line()
        latency = time.monotonic() - sent
        rest, err = child.communicate(timeout=CHILD_TIMEOUT)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    print(f"{call}: KeyboardInterrupt {latency:.3f} s after SIGINT")
    assert [first] + rest.split("\n")[:1] == ["interrupted", "same rows"], err
    assert child.returncode == 0, err


# --- exit while calls run in other threads ----------------------------------------------------

# Calls that would run for hours, in threads the interpreter does not wait
# for: the process ends before the test's hang timeout only if every call is
# stopped at exit. Each then returns its error to its thread (which Python may
# or may not get to print), with nothing left running and no abort (a call's
# worker threads were once torn down unjoined: std::terminate, SIGABRT).
EXIT_SCRIPT = """
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)
n = 10000
long_batch = lambda: slow_batch(n, 3e-12)
long_columns = lambda: columns([20.0], [0, 20 * n], np.full(20 * n, 1e-3), np.full(20 * n, -1e-3), p=10)
for call in (long_batch, long_columns, long_batch):
    threading.Thread(target=call, daemon=True).start()
time.sleep(1.0)
print("ready", flush=True)
how = sys.argv[2]
if how == "fork":  # a child forked while the calls run has none of them to wait for
    pid = os.fork()
    if pid == 0:
        sys.exit(0)  # a normal exit: the atexit functions run
    assert os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
elif how == "interrupt":
    time.sleep(600)  # until SIGINT
print("leaving", flush=True)
"""


@pytest.mark.parametrize("how", ["return", "fork", "interrupt"])
def test_the_interpreter_exits_while_calls_run_in_daemon_threads(how):
    env = dict(os.environ, OMP_NUM_THREADS="2")
    child = subprocess.Popen([sys.executable, "-c", PRELUDE + EXIT_SCRIPT, BUILDS[0], how], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        readable, _, _ = select.select([child.stdout], [], [], CHILD_TIMEOUT)
        assert readable and child.stdout.readline().strip() == "ready"
        if how == "interrupt":
            child.send_signal(signal.SIGINT)
        start = time.monotonic()
        out, err = child.communicate(timeout=CHILD_TIMEOUT)
        seconds = time.monotonic() - start
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    print(f"{how}: exited {seconds:.2f} s after the calls were running")
    # An uncaught KeyboardInterrupt ends the interpreter by SIGINT, as Python does.
    assert child.returncode == (-signal.SIGINT if how == "interrupt" else 0), err
    assert "terminate called" not in err and "Fatal Python error" not in err, err


# --- threads the system refuses ---------------------------------------------------------------

REFUSED_THREADS_SCRIPT = """
def vm_size():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))

soft, hard = resource.getrlimit(resource.RLIMIT_AS)
# A few MiB of room: enough for small allocations, not for a thread's stack.
resource.setrlimit(resource.RLIMIT_AS, (vm_size() + (4 << 20), hard))
outcomes = []
for call in (lambda: batch([0.5, 1.0], [0.1, 0.2], [-0.1, 0.0]),
             lambda: columns([0.5, 1.0], [0, 1, 2], [0.1, 0.2], [-0.1, 0.0], n_threads=2)):
    try:
        call()
        outcomes.append("returned")
    except (RuntimeError, MemoryError) as err:
        outcomes.append(f"{type(err).__name__}: {err}")
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(repr(outcomes))
print(small_fill().tobytes().hex())
"""


@pytest.mark.parametrize("name", BUILDS)
def test_refused_threads_raise_and_the_interpreter_lives_on(name):
    lines = run_child(REFUSED_THREADS_SCRIPT, name).split("\n")
    outcomes = eval(lines[0])
    for outcome in outcomes:
        assert outcome.startswith(("RuntimeError: could not start a worker thread: ", "MemoryError")), outcome
    module = import_build(name)
    assert lines[1] == small_fill(module).tobytes().hex()


# --- thread counts -----------------------------------------------------------------------------

THREAD_COUNT_SCRIPT = """
def tasks():
    return len(os.listdir("/proc/self/task"))

# The process's own threads (NumPy's pools and the like), none of ours.
BASE = tasks()

def settle():
    # A joined Python thread can stay listed for a moment while it exits.
    deadline = time.monotonic() + 10
    while tasks() > BASE and time.monotonic() < deadline:
        time.sleep(0.001)
    return tasks()

# Threads a call adds at its peak, over three runs: a sample can miss the
# peak, never exceed it.
def workers_of(call):
    peaks = []
    for _ in range(3):
        base = settle()
        done = threading.Event()
        peak = [0]
        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], tasks())
                time.sleep(0.001)
        sampler = threading.Thread(target=sample)
        sampler.start()
        caller = threading.Thread(target=call)
        caller.start()
        caller.join()
        done.set()
        sampler.join()
        peaks.append(peak[0] - base - 2)  # less the sampler and the calling thread
    return max(peaks)

# Triples of about 0.4 s and unit columns of about 0.1 s each: long enough
# for the sampler to see every worker on a loaded machine.
units = (np.linspace(1.0, 30.0, 12), np.arange(13), np.full(12, 1e-3), np.full(12, -1e-3))
print(workers_of(lambda: slow_batch(12, 1e-11)),
      workers_of(lambda: slow_batch(2, 1e-11)),
      *(workers_of(lambda: columns(*units, p=6, n_threads=t)) for t in (2, 0, 7)))
"""


def test_thread_counts_are_the_promised_ones():
    # OMP_NUM_THREADS=3: the batch entry takes three workers, or one per
    # triple when there are fewer; the column entry takes n_threads up to three.
    counts = run_child(THREAD_COUNT_SCRIPT, BUILDS[0], threads="3").split()
    assert counts == ["3", "2", "2", "3", "3"]


# --- the work limit of one triple ----------------------------------------------------------------

@pytest.mark.parametrize("one_by_one", [False, True])
@pytest.mark.parametrize("triple", [(0.5, 0.1, -0.1), (0.0, 0.3, 0.0), (38.0, 0.0, 0.0)])
def test_work_limit_is_exact_and_changes_nothing_below_it(probe, triple, one_by_one):
    def point(limit):
        return probe.integrate_point(K_P, K_M, *triple, 1e-10, 10.0, 40, 0.5, GX, GW, one_by_one, limit)

    full = point(2**40)
    low, high = 1, 2**20  # the triple fails at `low` and succeeds at `high`
    while high - low > 1:
        mid = (low + high) // 2
        try:
            point(mid)
            high = mid
        except RuntimeError as err:
            assert str(err) == f"a triple did not converge within the work limit of {mid} panels"
            low = mid
    assert 10 < high < 10**5
    np.testing.assert_array_equal(point(high), full)
    np.testing.assert_array_equal(point(high + 1000), full)
