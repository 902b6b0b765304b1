"""The public contract of the column entry near_interface_six_columns: its
registration, checks, their messages and order, empty columns, and accuracy
through the entry against closed forms, the stored mpmath tables and the batch
entry, on both builds. Argument conversion is in test_entry_conversions.py; the
rule, the member sums, the scheduling and the memory guard are internal and have
files of their own (test_columns_*_internal.py)."""

import re

import numpy as np
import pytest

from conftest import GW, GX, K_M, K_P, column_args as args, columns, import_build, needs_avx2, one_column
from reference_check import ONE_MEDIUM_COLUMNS, check_table, one_medium_table, six_table

# --- registration ---------------------------------------------------------------------------

DOC = ("six_columns over CONCATENATED columns -> (n, 6) complex. Column c owns members offsets[c]..offsets[c+1], "
       "all at rho[c]; the answer keeps the members' order. Parallel over columns, and over the MEMBERS of any "
       "column too big to be a unit, so a whole fill's grouping belongs in ONE call. `n_threads` <= 0 takes "
       "OpenMP's own count and is never raised above it. No rtol: the fixed rule's resolution is `p` and its "
       "extents the e^{-60} dead range.")
NAMES = ["k_p", "k_m", "rho", "offsets", "z", "zp", "lam_mult", "p", "detour", "n_threads", "gx", "gw"]


def test_registration_docstring_and_argument_names(build):
    signature, blank, doc = build.near_interface_six_columns.__doc__.split("\n", 2)
    assert blank == "" and doc.strip("\n") == DOC
    assert signature.startswith("near_interface_six_columns(")
    assert signature.endswith(") -> numpy.typing.NDArray[numpy.complex128]")
    listed = [part.split(": ")[0] for part in signature[len("near_interface_six_columns("):].split(", ")
              if ": " in part and "[" not in part.split(": ")[0]]
    assert listed == NAMES
    assert "typing.Annotated[numpy.typing.ArrayLike, numpy.int64]" in signature.split("offsets: ")[1].split(", z:")[0]


# --- checks, their order and their messages -----------------------------------------

EMPTY = np.array([])


@pytest.mark.parametrize(
    "override, message",
    [
        (dict(rho=np.ones((3, 1))), "rho, offsets, z and zp must be 1-D"),
        (dict(offsets=np.array([[0, 2, 3, 6]])), "rho, offsets, z and zp must be 1-D"),
        (dict(z=0.1), "rho, offsets, z and zp must be 1-D"),
        (dict(zp=np.zeros((6, 1)), offsets=[0, 6]), "rho, offsets, z and zp must be 1-D"),
        (dict(offsets=[0, 2, 6]), "offsets must have len(rho) + 1 entries"),
        (dict(offsets=[0, 2, 6], zp=[0.0], gx=EMPTY), "offsets must have len(rho) + 1 entries"),
        (dict(zp=[-0.1, 0.0]), "z and zp must have the same length"),
        (dict(zp=[-0.1], offsets=[1, 2, 3, 6]), "z and zp must have the same length"),
        (dict(offsets=[1, 2, 3, 6]), "offsets must span 0 .. len(z)"),
        (dict(offsets=[0, 2, 3, 5]), "offsets must span 0 .. len(z)"),
        (dict(rho=[0.5, 1.0], offsets=[0, 5, 3], z=[0.1] * 3, zp=[0.0] * 3), "offsets must be non-decreasing"),
        (dict(offsets=[0, 3, 2, 6], gx=EMPTY), "offsets must be non-decreasing"),
        (dict(gx=EMPTY, gw=EMPTY), "bad Gauss rule"),
        (dict(gw=GW[:-1]), "bad Gauss rule"),
        (dict(gx=GX[:, None]), "bad Gauss rule"),
        (dict(gw=GW[None, :]), "bad Gauss rule"),
        (dict(gx=EMPTY, p=-1, z=[-1.0] * 6), "bad Gauss rule"),
        (dict(p=-1), "column p out of range"),
        (dict(p=21), "column p out of range"),
        (dict(p=-(2**31)), "column p out of range"),
        (dict(p=21, z=[-1.0] * 6), "column p out of range"),
        (dict(z=[0.1, 0.2, 0.0, 0.3, -0.05, 0.0]), "need z >= 0 >= zp"),
        (dict(zp=[-0.1, 0.0, -0.3, 0.1, -0.2, -0.4]), "need z >= 0 >= zp"),
        (dict(z=[0.1, np.nan, 0.0, 0.3, 0.05, 0.0]), "need z >= 0 >= zp"),
        (dict(zp=[-0.1, np.nan, -0.3, 0.0, -0.2, -0.4]), "need R > 0"),
        (dict(rho=[0.5, -1.0, 0.0]), "need R > 0"),
        (dict(rho=[np.nan, 1.0, 0.0]), "need R > 0"),
        (dict(z=[0.1, 0.2, 0.0, 0.0, 0.05, 0.0]), "need R > 0"),  # rho = 0, z = zp = 0
        # columns in order: column 1 (rho < 0) comes before the z < 0 of column 2
        (dict(rho=[0.5, -1.0, 0.0], z=[0.1, 0.2, 0.0, 0.3, -0.05, 0.0]), "need R > 0"),
        # test order inside one member: z < 0 is reported before rho < 0
        (dict(rho=[0.5, -1.0, 0.0], z=[0.1, 0.2, -1.0, 0.3, 0.05, 0.0]), "need z >= 0 >= zp"),
    ],
)
def test_checks(build, override, message):
    with pytest.raises(ValueError) as info:
        columns(build, **override)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "override",
    [
        dict(rho=EMPTY, offsets=[0], z=EMPTY, zp=EMPTY),  # m = 0
        dict(rho=[-1.0, np.nan], offsets=[0, 0, 0], z=EMPTY, zp=EMPTY),  # n = 0: no rho is tested
        dict(rho=[-1.0], offsets=[0, 0], z=EMPTY, zp=EMPTY, p=20),
        dict(rho=[np.nan], offsets=[0, 0], z=EMPTY, zp=EMPTY, p=0, gx=[0.0], gw=[2.0]),
    ],
)
def test_no_members_gives_an_empty_result(build, override):
    out = columns(build, **override)
    assert out.shape == (0, 6) and out.dtype == np.complex128


@pytest.mark.parametrize("bad_rho", [-1.0, np.nan])
def test_empty_column_in_the_middle_is_skipped(build, bad_rho):
    with_empty = columns(build, rho=[0.5, bad_rho, 1.0, 0.0], offsets=[0, 2, 2, 3, 6])
    np.testing.assert_array_equal(with_empty, columns(build))


@pytest.mark.parametrize("value", [-0.0, 0.0])
def test_signed_zero_heights_pass(build, value):
    out = one_column(build, 0.5, [value], [value])
    assert out.shape == (1, 6)


# --- accuracy through the entry: closed forms and the mpmath tables ----------------------------

HOMOGENEOUS = [
    # k, rho, z, zp
    (1.0, 0.5, [0.1, 0.4, 1.0], [-0.2, 0.0, -2.0]),
    (1.0, 3.0, [0.02, 0.0], [-0.01, -0.5]),
    (2.5, 0.0, [0.3, 0.0], [-0.1, -0.05]),
    (0.7, 10.0, [0.5, 0.0, 3.0], [0.0, -1e-3, -3.0]),
    (1.0, 0.01, [0.0], [-0.05]),
]


@pytest.mark.parametrize("k, rho, z, zp", HOMOGENEOUS)
def test_homogeneous_medium_closed_form(build, k, rho, z, zp):
    out = one_column(build, rho, z, zp, k_p=k, k_m=complex(k), p=4)
    r = np.hypot(rho, np.subtract(z, zp))
    exact = np.exp(-1j * k * r) / r
    # Zero up to rounding: the two media's terms cancel exactly unless the
    # compiler contracts one side into an FMA and not the other.
    assert np.all(np.abs(out[:, [2, 3, 5]]) <= 1e-13 * np.abs(exact)[:, None])
    assert np.all(np.abs(out[:, 0] - exact) <= 1e-11 * np.abs(exact))
    assert np.all(np.abs(out[:, 1] - exact / k**2) <= 1e-11 * np.abs(exact) / k**2)


def test_two_media_against_mpmath_quadrature(build):
    def rows(points):
        return [one_column(build, rho, z, zp, k_p=k_p, k_m=k_m, p=4)[0] for k_p, k_m, rho, z, zp in points]

    check_table(rows, six_table("batch"), 1e-11)


# --- the API's default resolution ------------------------------------------------------------

def default_columns(module, k_p, k_m, rho, z, zp, p=None):
    """One member on a column of its own, with the API's defaults (p too, unless given)."""
    from halfspace_kernels import api

    gx, gw = api.gauss_legendre()
    return module.near_interface_six_columns(k_p, k_m, np.array([rho], float), np.array([0, 1]), np.array([z], float),
                                             np.array([zp], float), api.DEFAULT_LAM_MULT,
                                             api.DEFAULT_P if p is None else p, api.DEFAULT_DETOUR, 1, gx, gw)[0]


def two_media_rows(module, p=None):
    return lambda points: [default_columns(module, k_p, k_m, rho, z, zp, p) for k_p, k_m, rho, z, zp in points]


# The rules a test builds stay well within what a busy machine has to spare
# (the memory guard refuses a rule the system cannot hold, and once refused
# the table's rho = 700 .. 2000 rows, 156 .. 446 MB each, while other work ran).
RULE_BYTES_IN_TESTS = 64 << 20


def fits(p):
    """Keeps the table points whose rule at resolution p (API defaults otherwise) fits the tests' share."""
    from halfspace_kernels import _probe, api

    def keep(point):
        k_p, k_m, rho, z, zp = point
        size = _probe.column_rule_size(rho, k_p, k_m, z - zp, api.DEFAULT_LAM_MULT, p, api.DEFAULT_GAUSS_POINTS, 1e18)
        return size["bytes"] <= RULE_BYTES_IN_TESTS

    return keep


# k, rho, z, zp: across rho 1e-3 .. 2000, small gaps, and the large-rho band where
# the lifted detour's closeness to the branch point at k limits the rule
DEFAULT_ONE_MEDIUM = one_medium_table([
    (1.0, 1e-3, 1e-3, -1e-3),
    (1.0, 0.4, 0.0, -0.02),
    (1.0, 7.0, 0.05, -0.1),
    (1.0, 63.0, 1e-3, -1e-3),
    (2 * np.pi, 22.2, 0.05, -0.1),
    (1.0, 300.0, 0.0, -1e-3),  # 22 MB at p = 4
])


def test_default_resolution_one_medium_within_1e_9(build):
    def rows(points):
        return [default_columns(build, k, complex(k), rho, z, zp)[ONE_MEDIUM_COLUMNS] for k, rho, z, zp in points]

    check_table(rows, DEFAULT_ONE_MEDIUM, 1e-9)


def test_default_resolution_two_media_within_1e_9(build):
    check_table(two_media_rows(build), six_table("column").select(fits(4)), 1e-9)


def test_default_resolution_deep_sources_within_1e_9(build):
    # The column rule shares the batch plan's stretch ends: with the decay
    # cut-off below Re k_m its lower tail ray crossed the cut of gamma_m too.
    check_table(two_media_rows(build), six_table("deep"), 1e-9)


@pytest.mark.parametrize("lam_mult", [0.5, 1.0])
def test_short_real_stretch_ends_past_the_branch_point(build, lam_mult):
    # With lam_mult 1 the tail started on the branch point k: off by 5.8e-4.
    k = 2 * np.pi
    out = one_column(build, 1.0, [0.2, 0.0], [-0.1, -0.5], k_p=k, k_m=complex(k), p=4, lam_mult=lam_mult)
    r = np.hypot(1.0, [0.3, 0.5])
    np.testing.assert_allclose(out[:, 0], np.exp(-1j * k * r) / r, rtol=1e-9)


# Resolutions p = 0 .. 6 on the table's points whose finest rule fits the tests'
# share of memory (rho up to 60 here): the error never rises above the coarser resolution's but
# by rounding, and the finest rule is a hundred times closer than the coarsest,
# or at rounding.
CONVERGENCE_RESOLUTIONS = range(0, 7)
ROUNDING_FLOOR = 1e-12


def test_rows_converge_to_the_mpmath_values_as_p_grows(build):
    table = six_table("column").select(fits(max(CONVERGENCE_RESOLUTIONS)))
    errors = np.array([check_table(two_media_rows(build, p), table, 1e-7) for p in CONVERGENCE_RESOLUTIONS])
    assert np.all(errors[1:] <= np.maximum(errors[:-1], ROUNDING_FLOOR)), errors
    assert np.all(errors[-1] <= np.maximum(errors[0] / 100, ROUNDING_FLOOR)), errors


# --- agreement between entry points and builds ---------------------------------------------

def triples(n=24, seed=5):
    rng = np.random.default_rng(seed)
    rho = np.repeat([0.0, 0.3, 2.0, 9.0], n // 4)
    return rho, rng.uniform(0, 0.6, n), -rng.uniform(0, 0.6, n)


def grouped(module, rho, z, zp, **override):
    values, starts = np.unique(rho, return_index=True)
    offsets = np.concatenate([starts, [len(rho)]])
    return columns(module, rho=values, offsets=offsets, z=z, zp=zp, **override)


def test_columns_agree_with_the_batch_entry(build):
    rho, z, zp = triples()
    col = grouped(build, rho, z, zp, p=4)
    batch = build.near_interface_six_batch(K_P, K_M, rho, z, zp, 1e-10, 40.0, 40, 0.5, GX, GW)
    err = np.max(np.abs(col - batch), axis=1) / np.max(np.abs(batch), axis=1)
    assert np.all(err <= 1e-9)


@needs_avx2
def test_sse2_and_avx2_agree_to_rounding():
    rho, z, zp = triples()
    a = grouped(import_build("sse2"), rho, z, zp, p=3)
    b = grouped(import_build("avx2"), rho, z, zp, p=3)
    assert np.all(np.max(np.abs(a - b), axis=1) <= 1e-12 * np.max(np.abs(a), axis=1))


# --- a subnormal rho is rho = 0 ----------------------------------------------------------

@pytest.mark.parametrize("tiny", [5e-324, 1e-310])
def test_subnormal_distance_is_the_column_at_zero(build, tiny):
    # It once ended in "a row came out non-finite": the rule divides by rho.
    from halfspace_kernels import reference

    kw = args(rho=np.array([tiny, 0.0]), offsets=np.array([0, 2, 4]), z=np.array([0.1, 0.3, 0.1, 0.3]),
              zp=np.array([-0.2, 0.0, -0.2, 0.0]), p=2)
    for entry in (build.near_interface_six_columns, reference.six_columns):
        rows = entry(**kw)
        assert np.all(np.isfinite(rows)) and np.array_equal(rows[:2], rows[2:])
    each = build.near_interface_six_columns_each(**{**kw, "p": np.array([2, 2], dtype=np.int32)})
    assert np.array_equal(each, build.near_interface_six_columns(**kw))
    plan_kw = {k: v for k, v in kw.items() if k not in ("p", "n_threads")}
    plan = build.near_interface_column_plan(**plan_kw, rtol=1e-8)
    assert plan[0] == plan[1]


# --- a rule too large for memory says which column and how much --------------------------

def test_rule_too_large_names_its_column(build):
    # It once said only "std::bad_alloc". Column 1 at p = 20: 2^20 panels an interval.
    z, zp = np.full(3, 0.01), np.full(3, -0.01)
    with pytest.raises(MemoryError) as info:
        build.near_interface_six_columns_each(**args(rho=np.array([0.0, 12.5]), offsets=np.array([0, 1, 3]), z=z,
                                                     zp=zp, p=np.array([0, 20], dtype=np.int32), n_threads=1))
    message = str(info.value)
    assert re.fullmatch(r"column 1 \(rho = 12\.5\) needs [0-9.e+]+ bytes for its rule at p = 20; "
                        r"[0-9.e+]+ bytes were left of the memory this call may use", message), message
    needed = float(message.split(" needs ")[1].split(" bytes")[0])
    left = float(message.split("; ")[1].split(" bytes")[0])
    assert needed > left > 0
