"""Inside the column entry: how it shares the work. The partition into unit and
big columns, the thread count it takes, rows bit-identical whatever the thread
count, the schedule or the column's other members (but the smallest gap), and
the interpreter lock released in both phases."""

import os
import subprocess
import sys

import numpy as np
import pytest
from threadpoolctl import threadpool_limits

from conftest import HANG_TIMEOUT, columns, one_column, turns_while_running


@pytest.mark.parametrize(
    "sizes, threads, units, bigs",
    [
        ([25, 26, 49], 4, [0], [1, 2]),  # n = 100, U = 25
        ([25, 0, 26, 24, 25], 4, [0, 3, 4], [2]),
        ([10, 0, 90], 1, [0, 2], []),  # one thread: every non-empty column is a unit
        ([3, 3, 3], 2, [0, 1, 2], []),  # U = 5
        ([], 4, [], []),
        ([0, 0], 3, [], []),
        ([1, 7], 2, [0], [1]),  # U = 4
    ],
)
def test_partition(probe, sizes, threads, units, bigs):
    assert probe.column_partition(sizes, threads) == (units, bigs)


REQUESTS = [1, 2, 4, 0, -3, 1000, 2**31 - 1]


def child_column_threads(env, before=""):
    """column_threads of each request in a child interpreter with env, after
    the statement `before`."""
    script = (f"from halfspace_kernels import _probe\nimport os\n{before}\n"
              f"print(*(_probe.column_threads(r) for r in {REQUESTS}))")
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                         timeout=HANG_TIMEOUT)
    assert out.returncode == 0, out.stderr
    return [int(t) for t in out.stdout.split()]


def counts_under_limit(probe, limit):
    """column_threads of each request with the runtime's count set to limit as
    a caller sets it: through OpenMP's own interface where the build links it,
    else by OMP_NUM_THREADS, which the fallback reads when it loads."""
    if probe.links_openmp:
        with threadpool_limits(limits=limit, user_api="openmp"):
            return [probe.column_threads(r) for r in REQUESTS]
    return child_column_threads(dict(os.environ, OMP_NUM_THREADS=str(limit)))


@pytest.mark.parametrize("limit", [1, 3, 5])
def test_thread_count_is_bounded_by_the_runtime(probe, limit):
    # A request of 1 .. limit is taken as it is, anything else gets the limit.
    assert counts_under_limit(probe, limit) == [r if 1 <= r <= limit else limit for r in REQUESTS]


def test_a_later_omp_num_threads_leaves_the_team_alone():
    # OpenMP reads the variable once at start, and so does the fallback: a
    # process that sets it afterwards (Dask's nanny sets 1 in its own process
    # when it starts workers) keeps its team of 3.
    env = dict(os.environ, OMP_NUM_THREADS="3")
    assert child_column_threads(env, "os.environ['OMP_NUM_THREADS'] = '1'") == [1, 2, 3, 3, 3, 3, 3]


def hardware_count(probe):
    """The team without a usable OMP_NUM_THREADS: OpenMP's is the processors this
    process may run on, the fallback's std::thread::hardware_concurrency, the
    processors online."""
    if probe.links_openmp and hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count()


@pytest.mark.parametrize("variable, count", [("3", 3), ("2,1", 2), (" 5", 5), (None, None), ("", None)])
def test_default_thread_count_follows_omp_num_threads(probe, variable, count):
    # OpenMP's reading of the variable where the build links it, the
    # fallback's where it does not (the portable run of tools/portable.sh):
    # the first count of the list is the team's; unset or empty, the hardware's.
    env = {name: value for name, value in os.environ.items() if name != "OMP_NUM_THREADS"}
    if variable is not None:
        env["OMP_NUM_THREADS"] = variable
    assert child_column_threads(env)[REQUESTS.index(0)] == (count or hardware_count(probe))


def mixed_fill(n_big=51):
    """A big column (more than ceil(n/2) members), units, an empty column and rho = 0."""
    rng = np.random.default_rng(7)
    sizes = [n_big, 20, 0, 17, 12]
    rho = [0.7, 0.0, -1.0, 3.0, 12.0]
    n = sum(sizes)
    z, zp = rng.uniform(0, 0.5, n), -rng.uniform(0, 0.5, n)
    return dict(rho=rho, offsets=np.concatenate([[0], np.cumsum(sizes)]), z=z, zp=zp)


def test_rows_are_identical_for_every_thread_count_and_run(build):
    fill = mixed_fill()
    runs = [columns(build, n_threads=t, **fill) for t in (1, 2, 3, 0, -1, 1000, 2, 1)]
    for out in runs[1:]:
        np.testing.assert_array_equal(out, runs[0])
    assert np.all(np.isfinite(runs[0]))


def test_big_and_unit_columns_give_the_same_rows_as_single_columns(build):
    fill = mixed_fill()
    together = columns(build, n_threads=2, **fill)
    off = fill["offsets"]
    for c, rho in enumerate(fill["rho"]):
        if off[c + 1] > off[c]:
            alone = one_column(build, rho, fill["z"][off[c]:off[c + 1]], fill["zp"][off[c]:off[c + 1]], n_threads=1)
            np.testing.assert_array_equal(together[off[c]:off[c + 1]], alone)


def test_interpreter_lock_is_released_during_both_phases(build):
    rng = np.random.default_rng(2)
    sizes = [120, 20, 20]  # one big column (phase 2) and two units (phase 1)
    n = sum(sizes)
    kw = dict(rho=[20.0, 5.0, 9.0], offsets=np.concatenate([[0], np.cumsum(sizes)]), z=rng.uniform(0, 1e-3, n),
              zp=-rng.uniform(0, 1e-3, n), p=3, n_threads=2)
    assert turns_while_running(lambda: columns(build, **kw)) > 10000


def test_member_depends_on_its_column_only_through_the_smallest_gap(build):
    z, zp = [0.3, 0.05, 1.0], [-0.1, 0.0, -0.2]
    together = one_column(build, 2.0, z, zp)
    alone = np.vstack([one_column(build, 2.0, [z[i], 0.05], [zp[i], 0.0])[0] for i in (0, 2)])
    np.testing.assert_array_equal(together[[0, 2]], alone)
