"""sweep: a field function over frequencies, each row bit for bit the separate
call's, whatever the workers; the stacked shapes; refused frequencies and the
field function's own refusals; the caller's OpenMP count left as it was."""

import dataclasses

import numpy as np
import pytest

import halfspace_kernels.fields as hf
from halfspace_kernels.time_domain import sweep

AIR, SOIL = hf.Medium(), hf.Medium(9 - 1.5j, 0.01)
SOURCES = np.array([[0.0, 0.0, -0.2], [0.3, -0.1, -0.5], [1.0, 0.2, -0.05]])
OBSERVERS = np.array([[0.5, 0.0, 0.05], [0.0, 0.0, 0.1], [-0.7, 1.1, 0.0], [2.0, 0.4, 0.3]])
FREQUENCIES = np.array([3e8, 25e6, 1.1e9, 7e8, 3e8])         # unsorted, a repeat


@pytest.mark.parametrize("function", [hf.vertical_dipole_fields, hf.horizontal_dipole_fields])
@pytest.mark.parametrize("workers, options", [
    (1, {}),
    (3, {"return_error": True, "rtol": 1e-6}),
    (8, {"paired": True, "moment": 2 - 1j}),
])
def test_rows_are_the_separate_calls(function, workers, options):
    sources, observers = (SOURCES[:1], OBSERVERS[:2]) if options.get("paired") else (SOURCES, OBSERVERS)
    stacked = sweep(function, FREQUENCIES, AIR, SOIL, sources.tolist(), observers, workers=workers, **options)
    separate = [function(f, AIR, SOIL, sources, observers, **options) for f in FREQUENCIES]
    if not options.get("return_error"):
        stacked, separate = (stacked,), [(one,) for one in separate]
    shape = (len(FREQUENCIES),) + ((2,) if options.get("paired") else (3, 4))
    for records, alone in zip(stacked, zip(*separate)):
        assert type(records) is type(alone[0])
        for field in dataclasses.fields(records):
            rows = getattr(records, field.name)
            assert rows.shape == shape and not np.isnan(rows).any()
            for row, one in zip(rows, alone):
                assert np.array_equal(row, getattr(one, field.name)) and row.dtype == getattr(one, field.name).dtype


@pytest.mark.parametrize("frequencies, message", [
    ([3e8, 0.0], "frequency must be finite and > 0 Hz, got 0.0"),
    ([3e8, np.nan], "frequency must be finite and > 0 Hz, got nan"),
    ([-1e6], "frequency must be finite and > 0 Hz, got -1000000.0"),
    ([[3e8]], r"frequencies must be a non-empty 1-D array of Hz, got shape \(1, 1\)"),
    ([], r"frequencies must be a non-empty 1-D array of Hz, got shape \(0,\)"),
])
def test_bad_frequencies(frequencies, message):
    with pytest.raises(ValueError, match=message):
        sweep(hf.vertical_dipole_fields, frequencies, AIR, SOIL, SOURCES, OBSERVERS)


@pytest.mark.parametrize("error, sources, observers", [
    (ValueError, [0.0, 0.0, 0.1], OBSERVERS),                  # a source above the interface
    (TypeError, SOURCES, OBSERVERS.astype(complex)),           # points that are not real
])
def test_faults_are_the_field_functions(error, sources, observers):
    with pytest.raises(error) as alone:
        hf.vertical_dipole_fields(1e8, AIR, SOIL, sources, observers)
    with pytest.raises(error) as swept:
        sweep(hf.vertical_dipole_fields, [1e8, 2e8], AIR, SOIL, sources, observers, workers=2)
    assert str(swept.value) == str(alone.value)
    with pytest.raises(ValueError, match="workers must be >= 1, got 0"):
        sweep(hf.vertical_dipole_fields, [1e8], AIR, SOIL, SOURCES, OBSERVERS, workers=0)


def test_the_callers_thread_count_stays():
    # The pool's threads give their own calls a smaller OpenMP team; the caller's
    # count is not theirs to change.
    from threadpoolctl import threadpool_info

    def counts():
        return [pool["num_threads"] for pool in threadpool_info() if pool["user_api"] == "openmp"]

    before = counts()
    sweep(hf.vertical_dipole_fields, FREQUENCIES[:3], AIR, SOIL, SOURCES, OBSERVERS, workers=3)
    assert counts() == before
