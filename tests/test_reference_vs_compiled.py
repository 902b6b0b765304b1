"""The NumPy reference against the compiled builds: the same refusals with the
same messages, and the same rows to about 1e-10 of each row's largest value.

Every build the processor can run takes part; one that cannot be imported, or
that gives a non-finite value where a number belongs, fails.
"""

import numpy as np
import pytest

from halfspace_kernels.reference import six_columns, six_point
from conftest import COLUMN_BASE, COLUMN_REFUSALS, POINT_BASE, POINT_REFUSALS, outcome

ROW_TOLERANCE = 1e-10


@pytest.fixture
def batch_entry(build):
    return build.near_interface_six_batch


@pytest.fixture
def columns_entry(build):
    return build.near_interface_six_columns


def _assert_same_refusal(reference, compiled, kwargs, exc):
    ref_type, ref_message = outcome(reference, kwargs)
    got_type, got_message = outcome(compiled, kwargs)
    assert ref_type is exc
    assert got_type is exc
    if exc is not TypeError:  # pybind11 words its own conversion failures
        assert got_message == ref_message


@pytest.mark.parametrize(
    ("overrides", "exc"), [pytest.param(over, exc, id=name) for name, over, exc, _ in POINT_REFUSALS]
)
def test_batch_refusals_match(batch_entry, overrides, exc):
    _assert_same_refusal(six_point, batch_entry, {**POINT_BASE, **overrides}, exc)


@pytest.mark.parametrize(
    ("overrides", "exc"), [pytest.param(over, exc, id=name) for name, over, exc, _ in COLUMN_REFUSALS]
)
def test_columns_refusals_match(columns_entry, overrides, exc):
    _assert_same_refusal(six_columns, columns_entry, {**COLUMN_BASE, **overrides}, exc)


@pytest.mark.parametrize(
    "overrides",
    [pytest.param(dict(depth=0), id="no refinement"),
     pytest.param(dict(depth=3, rtol=1e-12, rho=[0.0, 5.0]), id="shallow refinement"),
     # k rho of 1.2e6 and 6e5: phases good to about 1e-9; the first of them is named.
     pytest.param(dict(rtol=1e-10, rho=[1.0, 4e5, 2e5], z=[0.0], zp=[-0.1]), id="rounding far away")],
)
def test_batch_numerical_failures_match(batch_entry, overrides):
    kwargs = {**POINT_BASE, **overrides}
    kwargs.update({k: kwargs[k] * len(kwargs["rho"]) for k in ("z", "zp") if len(kwargs[k]) < len(kwargs["rho"])})
    _assert_same_refusal(six_point, batch_entry, kwargs, RuntimeError)


MEDIA = [
    pytest.param(1.0, 3.0 - 0.7j, id="dense lossy"),
    pytest.param(2.0, 0.6 - 0.05j, id="thin"),
    pytest.param(1.3, 1.3 + 0j, id="one medium"),
    pytest.param(0.5, 10.0 - 10.0j, id="conducting"),
]

TRIPLES = np.array(
    [
        (1.0, 0.3, -0.2),
        (0.0, 0.5, -0.1),
        (3.0, 0.0, 0.0),
        (0.05, 0.01, -0.02),
        (10.0, 2.0, -1.0),
        (0.001, 0.0, -0.001),
        (25.0, 0.0, -0.05),
        (0.5, 40.0, 0.0),
        (2.0, 0.0, -25.0),  # deep: the decay cut-off would fall below Re k_m
    ]
)

PLAN_VARIANTS = [
    pytest.param({}, id="plain"),
    pytest.param(dict(lam_mult=1.05), id="no real-axis stretch"),
    pytest.param(dict(detour=0.0), id="flat detour"),
    pytest.param(dict(detour=4.0), id="highest lift"),
]


def _assert_rows_close(got, expected):
    assert got.shape == expected.shape and got.dtype == np.complex128
    assert np.isfinite(got).all() and np.isfinite(expected).all()
    for g, e in zip(got, expected):
        assert np.abs(g - e).max() <= ROW_TOLERANCE * np.abs(e).max()


@pytest.mark.parametrize("variant", PLAN_VARIANTS)
@pytest.mark.parametrize(("k_p", "k_m"), MEDIA)
def test_batch_rows_match(batch_entry, k_p, k_m, variant):
    rho, z, zp = TRIPLES.T
    kwargs = {**POINT_BASE, "k_p": k_p, "k_m": k_m, "rho": rho, "z": z, "zp": zp, "rtol": 1e-12, **variant}
    _assert_rows_close(batch_entry(**kwargs), six_point(**kwargs))


# (rho, members (z, zp)): a column of several members, the axis, the interface
# itself, a far member that sets no cut-off of its own, a large gap.
# Media on the edge of the accepted range: no loss at all (its branch point on
# the real axis), and k_m on the imaginary axis (a real pole at 2/sqrt(3)).
EDGE_MEDIA = [
    pytest.param(complex(3.0, -0.0), id="lossless"),
    pytest.param(complex(-0.0, -2.0), id="imaginary"),
]


@pytest.mark.parametrize("k_m", EDGE_MEDIA)
def test_edge_media_rows_match(batch_entry, k_m):
    rho, z, zp = TRIPLES.T
    kwargs = {**POINT_BASE, "k_m": k_m, "rho": rho, "z": z, "zp": zp, "rtol": 1e-12}
    _assert_rows_close(batch_entry(**kwargs), six_point(**kwargs))


COLUMNS = [
    (1.0, [(0.3, -0.2), (0.0, -0.01), (1.5, -0.5), (8.0, -3.0)]),
    (0.0, [(0.5, -0.1), (0.0, -2.0)]),
    (3.0, [(0.0, 0.0), (0.2, 0.0)]),
    (0.02, [(0.0, -0.03)]),
    (12.0, [(40.0, 0.0)]),
]

COLUMN_VARIANTS = [
    pytest.param({}, id="plain"),
    pytest.param(dict(p=0), id="one panel per interval"),
    pytest.param(dict(lam_mult=1.05, detour=0.0), id="no real-axis stretch, flat"),
    pytest.param(dict(lam_mult=5e-324), id="subnormal lam_mult"),
]


@pytest.mark.parametrize("variant", COLUMN_VARIANTS)
@pytest.mark.parametrize(("k_p", "k_m"), MEDIA)
def test_columns_rows_match(columns_entry, k_p, k_m, variant):
    members = [m for _, ms in COLUMNS for m in ms]
    kwargs = {
        **COLUMN_BASE, "k_p": k_p, "k_m": k_m, "rho": [c[0] for c in COLUMNS],
        "offsets": np.cumsum([0] + [len(ms) for _, ms in COLUMNS]),
        "z": [m[0] for m in members], "zp": [m[1] for m in members], "p": 3, **variant,
    }
    _assert_rows_close(columns_entry(**kwargs), six_columns(**kwargs))
