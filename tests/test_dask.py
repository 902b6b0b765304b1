"""halfspace_kernels.dask on a LocalCluster of two worker processes."""

import os
import signal
import time

import numpy as np
import pytest

import halfspace_kernels as hk

# The dask extra is part of the test install: without it this file fails to import.
import dask.array as da
import dask.distributed as distributed

import halfspace_kernels.dask as hkd

from halfspace_kernels._reference.one_medium import one_medium

K_P, K_M = 1.0, 3.0 - 0.5j
KILL_WAIT_SECONDS = 120


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    with distributed.Client(cluster) as client:
        yield client
    cluster.close()


def scene(shape=(12, 20), seed=11):
    rng = np.random.default_rng(seed)
    rho = np.round(rng.uniform(0.05, 6.0, shape), 1)
    return rho, rng.uniform(0.0, 0.5, shape[-1]), -0.3


def scheduler_tasks(client):
    return client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks))


def test_every_worker_runs_the_build_its_processor_supports(client):
    # The client's own choice: the best build, or the one HALFSPACE_KERNELS_BUILD
    # forces in the environment the workers inherit.
    assert set(client.run(hk.build_name).values()) == {hk.build_name()}


@pytest.mark.parametrize("chunked", ["numpy", "dask"])
def test_results_are_bit_identical_to_the_local_call(client, chunked):
    rho, z, zp = scene()
    if chunked == "dask":
        rho = da.from_array(rho, chunks=(5, 7))
    batch = hkd.six_batch(K_P, K_M, rho, z, zp, chunk_triples=40)
    fill = hkd.six_fill(K_P, K_M, rho, z, zp, chunk_triples=40, threads_per_task=1)
    assert isinstance(batch, da.Array) and isinstance(fill, da.Array)
    assert batch.shape == fill.shape == (12, 20, 6) and batch.npartitions > 2
    rho = np.asarray(rho)
    got_batch, got_fill = client.compute([batch, fill], sync=True)
    assert np.array_equal(got_batch, hk.six_batch(K_P, K_M, rho, z, zp))
    assert np.array_equal(got_fill, hk.six_fill(K_P, K_M, rho, z, zp))


def test_rho_derivatives_are_the_bits_of_the_local_pair(client):
    rho, z, zp = scene()
    rho[0, :3] = 0.0  # derivatives exactly 0 there
    batch = hkd.six_batch(K_P, K_M, rho, z, zp, chunk_triples=40, rho_derivative=True)
    fill = hkd.six_fill(K_P, K_M, rho, z, zp, chunk_triples=40, rho_derivative=True)
    assert all(isinstance(part, da.Array) and part.shape == (12, 20, 6) for part in batch + fill)
    got = client.compute(list(batch + fill), sync=True)
    want = hk.six_batch(K_P, K_M, rho, z, zp, rho_derivative=True) + hk.six_fill(K_P, K_M, rho, z, zp,
                                                                                 rho_derivative=True)
    assert all(np.array_equal(g, w) for g, w in zip(got, want))
    assert np.all(got[1][0, :3] == 0) and np.all(got[3][0, :3] == 0)


def test_a_killed_worker_does_not_stop_the_computation(client):
    rho, z, zp = scene(shape=(40, 30), seed=12)
    expected = hk.six_batch(K_P, K_M, rho, z, zp)
    future = client.compute(hkd.six_batch(K_P, K_M, rho, z, zp, chunk_triples=30))
    deadline = time.monotonic() + KILL_WAIT_SECONDS
    while not any(client.processing().values()):  # wait until the workers are busy
        assert time.monotonic() < deadline and not future.done()
        time.sleep(0.01)
    busy = next(worker for worker, tasks in client.processing().items() if tasks)
    os.kill(client.run(os.getpid, workers=[busy])[busy], signal.SIGKILL)
    assert not future.done()
    assert np.array_equal(future.result(timeout=KILL_WAIT_SECONDS), expected)
    future.release()
    while scheduler_tasks(client):  # leave the scheduler empty for the next test
        assert time.monotonic() < deadline
        time.sleep(0.01)


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda: hkd.six_batch(K_P, K_M, 0.5, 0.1, -0.1, depth=40.0), TypeError, "depth must be an integer, got float"),
        (lambda: hkd.six_fill(K_P, K_M, da.from_array(np.array([0.5 + 0j])), 0.1, -0.1), TypeError,
         "rho must be real, got a Dask array of dtype complex128"),
        (lambda: hkd.six_batch(K_P, K_M, [0.5, 1.0], [0.1, -0.1], -0.1), ValueError,
         "need z >= 0 >= zp: triple 1 has z = -0.1, zp = -0.1"),
        (lambda: hkd.six_fill(K_P, K_M, 0.5, 0.1, -0.1, p=21), ValueError,
         "column p out of range: p must be in 0 .. 20, got 21"),
        (lambda: hkd.six_batch(K_P, K_M, 0.5, 0.1, -0.1, gx=[], gw=[]), ValueError, "bad Gauss rule"),
        (lambda: hkd.six_batch(K_P, K_M, da.ones(3), da.ones(4), -0.1), ValueError,
         "rho, z and zp cannot be broadcast together: shapes (3,), (4,), ()"),
        (lambda: hkd.six_fill(K_P, K_M, 0.5, 0.1, -0.1, chunk_triples=0), ValueError,
         "chunk_triples must be >= 1, got 0"),
        (lambda: hkd.six_batch(K_P, K_M, 0.5, 0.1, -0.1, threads_per_task=1.5), TypeError,
         "threads_per_task must be an integer, got float"),
    ],
)
def test_bad_arguments_fail_before_anything_is_sent(client, call, exception, message):
    before = scheduler_tasks(client)
    with pytest.raises(exception) as info:
        call()
    assert str(info.value) == message
    assert scheduler_tasks(client) == before


# --- tables ---------------------------------------------------------------------

TABLE_BOX = dict(rho=(0.01, 1.0), z=(0.0, 0.2), zp=(-0.2, 0.0))


@pytest.fixture(scope="module")
def cluster_table(client):
    return hk.SixTable.build(K_P, K_M, **TABLE_BOX, rtol=1e-6, r_floor=0.05, client=client, validation_points=300)


def test_a_table_built_on_the_cluster_is_the_local_table(cluster_table):
    local = hk.SixTable.build(K_P, K_M, **TABLE_BOX, rtol=1e-6, r_floor=0.05, validation_points=300)
    assert cluster_table == local


def test_a_derivative_table_built_on_the_cluster_is_the_local_one(client):
    args = dict(**TABLE_BOX, rtol=1e-4, r_floor=0.05, validation_points=100, rho_derivative=True)
    assert hk.SixTable.build(K_P, K_M, client=client, **args) == hk.SixTable.build(K_P, K_M, **args)


def test_table_fill_gives_the_local_rows(client, cluster_table):
    rng = np.random.default_rng(3)
    rho, z = rng.uniform(0.0, 1.0, (40, 50)), rng.uniform(0.0, 0.2, 50)
    zp = -0.01  # some triples below the R floor: rows from six_batch on the workers
    lazy = hkd.table_fill(cluster_table, rho, z, zp, chunk_triples=500)
    assert lazy.shape == (40, 50, 6) and lazy.numblocks[0] > 1
    assert np.array_equal(lazy.compute(), cluster_table(rho, z, zp))


def test_table_fill_gives_the_local_pair_with_derivatives(client):
    k = 2 * np.pi
    table = hk.SixTable.build(k, complex(k), rho=(0.0, 1.0), z=(0.0, 0.2), zp=(-0.2, 0.0), rtol=1e-4,
                              validation_points=100, node_values=one_medium, reference=one_medium,
                              rho_derivative=True)
    rng = np.random.default_rng(4)
    rho, z = rng.uniform(0.0, 1.0, (30, 40)), rng.uniform(0.1, 0.2, 40)
    rows, drows = hkd.table_fill(table, rho, z, -0.1, chunk_triples=400, rho_derivative=True)
    assert rows.shape == drows.shape == (30, 40, 6) and rows.numblocks[0] > 1
    for lazy, local in zip(da.compute(rows, drows), table(rho, z, -0.1, rho_derivative=True)):
        assert np.array_equal(lazy, local)
    assert np.array_equal(hkd.table_fill(table, rho, z, -0.1).compute(), table(rho, z, -0.1))
    with pytest.raises(ValueError, match="^this table holds no rho-derivatives"):
        hkd.table_fill(hk.SixTable.build(k, complex(k), rho=(0.0, 1.0), z=(0.0, 0.2), zp=(-0.2, 0.0), rtol=1e-4,
                                         validation_points=100, node_values=one_medium, reference=one_medium),
                       rho, z, -0.1, rho_derivative=True)


def test_table_fill_of_a_block_table_gives_the_local_rows(client):
    from test_table_blocks import block_table
    table = block_table("air-air", rtol=1e-4)
    rng = np.random.default_rng(5)
    rho, z = rng.uniform(0.1, 2.0, (20, 30)), rng.uniform(0.0, 0.3, 30)
    assert np.array_equal(hkd.table_fill(table, rho, z, 0.1, chunk_triples=200).compute(), table(rho, z, 0.1))
    assert table.fallbacks == 0
    with pytest.raises(ValueError, match="^need z >= 0 and zp >= 0 for block 'air-air'"):
        hkd.table_fill(table, rho, z, -0.1)


def test_the_graphs_pass_the_block_on(monkeypatch):
    # In this process (the synchronous scheduler), with the entries replaced by
    # recorders: six_batch's tasks and six_fill's plan and columns get the block.
    import dask
    from types import SimpleNamespace
    import halfspace_kernels._builds as builds
    import halfspace_kernels.api as api
    seen = []

    def batch(k_p, k_m, rho, z, zp, **options):
        seen.append(("six_batch", options.get("block")))
        return np.zeros(np.shape(rho) + (6,), complex)

    def plan(block, k_p, k_m, rho, offsets, *rest):
        seen.append(("column_plan", block))
        return np.full(len(rho), 6, dtype=np.int32)

    def columns(block, k_p, k_m, rho, offsets, z, *rest):
        seen.append(("columns_each", block))
        return np.zeros((len(z), 6), complex)
    monkeypatch.setattr(api, "six_batch", batch)
    monkeypatch.setattr(builds, "block_entries", lambda: SimpleNamespace(
        batch=batch, batch_drho=batch, columns_each=columns, columns_each_drho=columns, column_plan=plan,
        column_plan_drho=plan), raising=False)
    rho, z, zp = np.linspace(0.1, 1.0, 6), np.full(6, -0.1), np.full(6, -0.2)
    with dask.config.set(scheduler="synchronous"):
        hkd.six_batch(K_P, K_M, rho, z, zp, block="soil-soil").compute()
        hkd.six_fill(K_P, K_M, rho, z, zp, block="soil-soil").compute()
    assert set(seen) == {("six_batch", "soil-soil"), ("column_plan", "soil-soil"), ("columns_each", "soil-soil")}
    for call in (hkd.six_batch, hkd.six_fill):
        with pytest.raises(ValueError, match="^need z <= 0 and zp <= 0 for block 'soil-soil'"):
            call(K_P, K_M, rho, -z, zp, block="soil-soil")
        with pytest.raises(ValueError, match="^block must be one of 'soil-air', 'soil-soil', 'air-air'"):
            call(K_P, K_M, rho, z, zp, block="soil")


# --- faults named globally, graphs without arrays ---------------------------------

def nan_at(index, shape=(300, 10)):
    rng = np.random.default_rng(6)
    rho = rng.uniform(0.05, 1.0, shape)
    rho[index] = np.nan
    return rho, rng.uniform(0.0, 0.2, shape[-1]), -0.1


@pytest.mark.parametrize("name", ["six_batch", "six_fill", "table_fill"])
def test_a_fault_in_a_dask_chunk_is_named_as_the_local_call_names_it(client, cluster_table, name):
    rho, z, zp = nan_at((250, 7))
    local = {"six_batch": lambda *t: hk.six_batch(K_P, K_M, *t), "six_fill": lambda *t: hk.six_fill(K_P, K_M, *t),
             "table_fill": cluster_table}[name]
    lazy = {"six_batch": lambda *t: hkd.six_batch(K_P, K_M, *t), "six_fill": lambda *t: hkd.six_fill(K_P, K_M, *t),
            "table_fill": lambda *t: hkd.table_fill(cluster_table, *t)}[name]
    with pytest.raises(ValueError) as want:
        local(rho, z, zp)
    assert "triple (250, 7)" in str(want.value)
    with pytest.raises(ValueError) as got:
        dask_rho = da.from_array(rho, chunks=(100, 5))  # the NaN is at (50, 2) of its chunk
        client.compute(lazy(dask_rho, z, zp), sync=True)
    assert str(got.value) == str(want.value)


def test_a_chunk_message_names_its_triple_in_the_whole_input():
    from halfspace_kernels._errors import in_whole
    assert in_whole("need x: triple (50, 7) has", [(200, 300), (5, 10)], (300, 20)) == "need x: triple (250, 12) has"
    assert in_whole("need x: triple 50 has", [(200, 300)], (300,)) == "need x: triple 250 has"
    assert in_whole("need x: the triple has", [], ()) == "need x: the triple has"


def graph_bytes(lazy) -> int:
    import pickle
    return len(pickle.dumps(dict(lazy.__dask_graph__())))


def test_graphs_on_a_cluster_carry_no_large_arrays(client, cluster_table):
    # 2000 columns of 100 members, 4.8 MB of coordinates.
    rng = np.random.default_rng(7)
    rho = np.repeat(rng.uniform(0.05, 1.0, 2000), 100)
    z, zp = rng.uniform(0.0, 0.2, rho.size), -rng.uniform(0.0, 0.2, rho.size)
    fill = hkd.six_fill(K_P, K_M, rho, z, zp, rtol=1e-6)
    table = hkd.table_fill(cluster_table, rho, z, zp)
    batch = hkd.six_batch(K_P, K_M, rho, z, zp)
    assert max(graph_bytes(lazy) for lazy in (fill, table, batch)) < 64 * 2**10
    got_fill, got_table = client.compute([fill, table], sync=True)
    assert np.array_equal(got_fill, hk.six_fill(K_P, K_M, rho, z, zp, rtol=1e-6))
    assert np.array_equal(got_table, cluster_table(rho, z, zp))


@pytest.mark.parametrize("order", [True, 2])
def test_z_derivatives_are_the_bits_of_the_local_calls(client, order):
    rho, z, zp = scene((6, 10))
    batch = hkd.six_batch(K_P, K_M, rho, z, zp, chunk_triples=20, z_derivative=order)
    fill = hkd.six_fill(K_P, K_M, rho, z, zp, chunk_triples=20, z_derivative=order, rho_derivative=True)
    got = client.compute([batch, *fill], sync=True)
    want = [hk.six_batch(K_P, K_M, rho, z, zp, z_derivative=order),
            *hk.six_fill(K_P, K_M, rho, z, zp, z_derivative=order, rho_derivative=True)]
    assert all(np.array_equal(g, w) for g, w in zip(got, want))
    args = dict(**TABLE_BOX, rtol=1e-4, r_floor=0.05, validation_points=100, z_derivative=order)
    assert hk.SixTable.build(K_P, K_M, client=client, **args) == hk.SixTable.build(K_P, K_M, **args)
