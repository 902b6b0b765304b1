"""How both compiled entries take their arguments, as one table: keywords in any
order equal the positional call, every argument is required, refused conversions
are a TypeError, and accepted conversions give the plain call's rows bit for bit.
Each entry brings its own argument set and cases; every case runs on each build."""

import numpy as np
import pytest

from conftest import GW, GX, batch_args, column_args

# entry name -> (function name in the module, argument set of a plain call)
ENTRIES = {
    "batch": ("near_interface_six_batch", batch_args),
    "columns": ("near_interface_six_columns", column_args),
}

REFUSED = {
    "batch": [("k_p", 1.0 + 0j), ("k_p", "1"), ("k_m", "3"), ("k_m", None), ("depth", 3.0), ("depth", np.float64(3)),
              ("depth", 2**31), ("depth", -(2**31) - 1), ("depth", "3"), ("rho", [[0.5], [1.0, 2.0]]),
              ("rho", "abc")],
    "columns": [("k_p", 1.0 + 0j), ("k_m", "3"), ("p", 3.0), ("p", np.float64(3)), ("p", 2**31), ("n_threads", 3.0),
                ("n_threads", np.float64(3)), ("n_threads", 2**31), ("offsets", [[0, 2], [3]]), ("rho", "abc")],
}

def misaligned(values):
    """The values in an array whose data start one byte past an aligned
    address: read in place, an entry would load them through misaligned
    pointers (undefined behaviour that the sanitizer run reports)."""
    values = np.asarray(values)
    raw = np.zeros(values.nbytes + 1, dtype=np.uint8)
    view = raw[1:].view(values.dtype)
    view[:] = values
    assert not view.flags.aligned
    return view


# (name, value, the plain value whose call it must equal; None: the value as a contiguous float64 array)
ACCEPTED = {
    "batch": [("k_m", 2.5, 2.5 + 0j), ("depth", True, 1), ("depth", np.int64(7), 7), ("k_p", np.float32(1.0), 1.0),
              ("rho", [0.5, 1.0], None), ("rho", np.array([0, 1], dtype=np.int32), np.array([0.0, 1.0])),
              ("rho", np.array([0.5, 9, 1.0, 9])[::2], None), ("zp", misaligned([-0.1, 0.0]), None),
              ("gw", misaligned(GW), None)],
    "columns": [("k_m", 2.5, 2.5 + 0j), ("p", True, 1), ("p", np.int64(2), 2), ("n_threads", True, 1),
                ("n_threads", np.int64(2), 2), ("rho", [0.5, 1.0, 0.0], None),
                ("rho", np.array([1, 2, 0], dtype=np.int32), np.array([1.0, 2.0, 0.0])),
                ("rho", np.array([0.5, 9, 1.0, 9, 0.0, 9])[::2], None),
                ("offsets", [0.0, 2.7, 3.2, 6.0], [0, 2, 3, 6]),
                ("z", np.repeat([0.1, 0.2, 0.0, 0.3, 0.05, 0.0], 2)[::2], None),
                ("rho", misaligned([0.5, 1.0, 0.0]), None), ("offsets", misaligned([0, 2, 3, 6]), [0, 2, 3, 6]),
                ("gx", misaligned(GX), None)],
}


def entry(build, name):
    function, args = ENTRIES[name]
    return getattr(build, function), args


def cases(table):
    return [pytest.param(name, *case, id=f"{name}-{case[0]}={case[1]!r}") for name in ENTRIES for case in table[name]]


@pytest.mark.parametrize("name", ENTRIES)
def test_keywords_in_any_order_equal_positional(build, name):
    function, args = entry(build, name)
    a = args()
    positional = function(*a.values())
    shuffled = dict(reversed(list(a.items())))
    np.testing.assert_array_equal(function(**shuffled), positional)


@pytest.mark.parametrize("name, missing", [(name, arg) for name in ENTRIES for arg in ENTRIES[name][1]()])
def test_every_argument_is_required(build, name, missing):
    function, args = entry(build, name)
    a = args()
    del a[missing]
    with pytest.raises(TypeError):
        function(**a)


@pytest.mark.parametrize("name, argument, value", cases(REFUSED))
def test_refused_conversions(build, name, argument, value):
    function, args = entry(build, name)
    with pytest.raises(TypeError):
        function(**args(**{argument: value}))


def outcome(function, kwargs):
    """The rows of a call, or the type and message of what it raised."""
    try:
        return function(**kwargs)
    except (ValueError, RuntimeError) as err:
        return type(err), str(err)


@pytest.mark.parametrize("name, argument, value, same_as", cases(ACCEPTED))
def test_accepted_conversions(build, name, argument, value, same_as):
    # depth = True is a depth of 1, too shallow for the plain call's rtol:
    # the converted call must then fail exactly as the plain one does.
    function, args = entry(build, name)
    plain = np.ascontiguousarray(value, dtype=float) if same_as is None else same_as
    expected = outcome(function, args(**{argument: plain}))
    got = outcome(function, args(**{argument: value}))
    if isinstance(expected, tuple):
        assert got == expected
    else:
        np.testing.assert_array_equal(got, expected)
