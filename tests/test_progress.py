"""progress=True: chunks of whole rows or whole columns, the same bits as one call."""

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels import _paths, _progress

K_P, K_M = 1.0, 3.0 - 0.5j


def scattered_triples(n=60, seed=3):
    rng = np.random.default_rng(seed)
    rho = np.round(10 ** rng.uniform(-2, 1, n), 1)  # rounding makes columns of several members
    return rho, rng.uniform(0, 1, n), -rng.uniform(0, 1, n)


@pytest.fixture
def one_row_chunks(monkeypatch):
    """Chunks as small as they get: one row (or one column) each."""
    monkeypatch.setattr(_progress, "FIRST_CHUNK_ROWS", 1)
    monkeypatch.setattr(_progress, "TARGET_CHUNK_SECONDS", 1e-12)


@pytest.fixture
def column_calls(monkeypatch):
    """Every call of the column entry, recorded as (rho, member counts)."""
    calls = []
    real = _paths.entries

    def recording():
        found = real()

        def recorder(entry):
            def recorded(k_p, k_m, rho, offsets, *rest):
                calls.append((np.array(rho), np.diff(offsets)))
                return entry(k_p, k_m, rho, offsets, *rest)
            return recorded

        return found._replace(columns=recorder(found.columns), columns_each=recorder(found.columns_each))

    monkeypatch.setattr(_paths, "entries", recording)
    return calls


def test_chunked_batch_is_bit_identical(one_row_chunks, capsys):
    rho, z, zp = scattered_triples()
    grid = (rho.reshape(6, 10), z.reshape(6, 10), zp.reshape(6, 10))
    assert np.array_equal(hk.six_batch(K_P, K_M, *grid, progress=True), hk.six_batch(K_P, K_M, *grid))
    bar = capsys.readouterr().err
    assert "six_batch" in bar and "100%" in bar and "60.0/60.0" in bar


def test_chunked_columns_never_split_a_column(one_row_chunks, column_calls):
    rho, z, zp = scattered_triples()
    order = np.argsort(rho, kind="stable")
    column_rho, counts = np.unique(rho[order], return_counts=True)
    offsets = np.concatenate(([0], np.cumsum(counts)))
    args = (K_P, K_M, column_rho, offsets, z[order], zp[order])
    one_call = hk.six_columns(*args, p=4)
    column_calls.clear()
    assert np.array_equal(hk.six_columns(*args, p=4, progress=True), one_call)
    # The checks call the entry on no columns first; then one column a chunk, whole.
    chunks = [call for call in column_calls if len(call[0])]
    assert len(chunks) == len(column_rho)
    for (chunk_rho, chunk_counts), c in zip(chunks, range(len(column_rho))):
        assert chunk_rho.tolist() == [column_rho[c]] and chunk_counts.tolist() == [counts[c]]


@pytest.mark.parametrize("path", [dict(p=2), dict(rtol=1e-8)])
def test_chunked_fill_is_bit_identical(one_row_chunks, column_calls, path):
    rho, z, zp = scattered_triples(n=40)
    rho, z, zp = np.tile(rho, 3), np.tile(z, 3), np.tile(zp, 3)  # every triple three times
    one_call = hk.six_fill(K_P, K_M, rho, z, zp, **path)
    column_calls.clear()
    assert np.array_equal(hk.six_fill(K_P, K_M, rho, z, zp, progress=True, **path), one_call)
    chunks = [call for call in column_calls if len(call[0])]
    # one whole column a chunk (with rtol, the columns the plan keeps on a rule)
    assert all(len(rho) == 1 for rho, _ in chunks)
    if "p" in path:
        assert len(chunks) == len(np.unique(rho))


@pytest.mark.parametrize(
    "rows, seconds, expected",
    [
        (64, 0.01, 64 * _progress.MAX_GROWTH),                    # quick: grows at most MAX_GROWTH-fold
        (1000, 4 * _progress.TARGET_CHUNK_SECONDS, 250),          # slow: shrinks to the target time
        (1000, _progress.TARGET_CHUNK_SECONDS / 2, 2000),
        (3, 1e6, 1),                                              # never below one row
        (10, 0.0, 10 * _progress.MAX_GROWTH),                     # a clock that did not move
    ],
)
def test_chunk_size_follows_the_measured_rate(rows, seconds, expected):
    assert _progress.next_chunk_rows(rows, seconds) == expected
