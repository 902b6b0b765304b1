"""Shared fixtures and constants: the compiled builds this processor runs, the
probe, the messages the entries refuse with, and the arguments several test
files share."""

import importlib
import math
import os
import pathlib
import platform
import re
import threading

import numpy as np
import pytest

BUILD_NAMES = ("sse2", "avx2", "portable")

# How long a test waits for a child process or a call before it calls it a hang:
# ten times the slowest child (9 s here, 4 times that under the sanitizers), so
# that a busy machine (load 30 on two cores) does not trip it and only a hang does.
HANG_TIMEOUT = 900

# Child interpreters started by the tests must import the installed package,
# not the checkout's folder of the same name (which holds no compiled modules).
os.environ["PYTHONSAFEPATH"] = "1"


def processor_flags():
    """The first flags line of /proc/cpuinfo, read here rather than through the
    package, so that a fault in its build choice cannot shrink the builds tested."""
    text = pathlib.Path("/proc/cpuinfo").read_text(errors="replace") if os.path.exists("/proc/cpuinfo") else ""
    found = re.search(r"^flags\s*:(.*)$", text, re.MULTILINE)
    return frozenset(found.group(1).split()) if found else frozenset()


IS_X86_64 = platform.machine().lower() in ("x86_64", "amd64")


def _builds_this_processor_runs():
    if not IS_X86_64:
        return ("portable",)
    if {"avx2", "fma"} <= processor_flags():
        return ("sse2", "avx2")
    return ("sse2",)


#: The builds a test install must hold on this processor, baseline first: on
#: x86-64 the SSE2 build, and the AVX2 build as well where AVX2 and FMA are
#: reported; elsewhere the portable build. HK_TEST_BUILDS=portable names the
#: portable build's install on x86-64 (tools/portable.sh; a Windows wheel).
PROCESSOR_BUILDS = tuple(os.environ["HK_TEST_BUILDS"].split(",")) if os.environ.get("HK_TEST_BUILDS") \
    else _builds_this_processor_runs()
#: The build the package should pick by default: the last, best one.
BEST_BUILD = PROCESSOR_BUILDS[-1]
#: Why a run tests fewer builds than SSE2 and AVX2, for the tests that compare them.
FEWER_BUILDS = (f"HK_TEST_BUILDS={os.environ['HK_TEST_BUILDS']}: the install holds no AVX2 build"
                if os.environ.get("HK_TEST_BUILDS") else
                "processor reports no AVX2 and FMA" if IS_X86_64 else "off x86-64 the portable build is the only one")
#: Marks a test that compares the SSE2 and AVX2 builds.
needs_avx2 = pytest.mark.skipif("avx2" not in PROCESSOR_BUILDS, reason=FEWER_BUILDS)
#: The baseline build's probe is _probe, whichever build that is.
PROBE_NAMES = {"sse2": "_probe", "avx2": "_probe_avx2", "portable": "_probe"}


def _required(module_name, build):
    try:
        return importlib.import_module(f"halfspace_kernels.{module_name}")
    except ImportError as error:
        pytest.fail(f"halfspace_kernels.{module_name} is missing, but this processor runs the {build.upper()} "
                    f"build and a test install must provide it ({error})", pytrace=False)


def import_build(name):
    """The compiled build `name`; a test fails, never skips, when it is missing."""
    return _required(f"_halfspace_kernels_{name}", name)


def outcome(func, kwargs):
    """(exception type, message) of func(**kwargs), or (None, None) when it returns."""
    try:
        func(**kwargs)
    except Exception as exc:  # noqa: BLE001 - the exception is what is compared
        return type(exc), str(exc)
    return None, None


def turns_while_running(call):
    """Turns of a Python loop on this thread while call() runs on another: many
    only if the call releases the interpreter lock while it computes."""
    worker = threading.Thread(target=call)
    turns = 0
    worker.start()
    while worker.is_alive():
        turns += 1
    worker.join()
    return turns


@pytest.fixture(params=PROCESSOR_BUILDS)
def build(request):
    """Each compiled build the processor can run, in turn."""
    return import_build(request.param)


@pytest.fixture(scope="session")
def probe():
    return _required(PROBE_NAMES[PROCESSOR_BUILDS[0]], PROCESSOR_BUILDS[0])


@pytest.fixture(params=PROCESSOR_BUILDS)
def probe_build(request):
    """The probe built like each compiled build the processor can run, in turn."""
    return _required(PROBE_NAMES[request.param], request.param)


@pytest.fixture(scope="session")
def gauss16():
    gx, gw = np.polynomial.legendre.leggauss(16)
    return gx, gw


# Messages the entries (compiled and NumPy) refuse settings with.
K_P_RANGE = "need finite k_p > 0"
K_M_RANGE = "need finite k_m with Re k_m >= 0 >= Im k_m"
K_P_SIZE = "need 1e-100 <= k_p <= 1e100, where the kernel's k^2 gamma stays a normal double"
K_M_SIZE = "need |k_m| <= 1e100, where the kernel's k^2 gamma stays a normal double"
TINY_DISTANCE = "need R >= 1e-100, below which the integrals (I_4 grows as 1/R^3) overflow double precision"
PHASE_RHO = ("need max(k_p, |k_m|) rho <= 1e12, beyond which the phases of J0 lose their digits in double "
             "precision")
PHASE_GAP = ("need max(k_p, |k_m|) (z - zp) <= 1e12, beyond which the phases of exp(gamma_m zp - gamma_p z) "
             "lose their digits in double precision")
RTOL_RANGE = "need finite rtol >= 1.1102230246251565e-14"
LAM_MULT_RANGE = "need finite lam_mult > 0"
DEPTH_RANGE = "need depth >= 0"
DETOUR_RANGE = "need finite detour in [0, 4]"
RULE_SHAPE = "bad Gauss rule"
RULE_NODES = "bad Gauss rule: nodes must lie in [-1, 1]"
RULE_WEIGHTS = "bad Gauss rule: weights must sum to 2, the length of [-1, 1]"
TAIL_FAILURE = "rotated tail did not go quiet inside the panel budget"
WORK_LIMIT = "a triple did not converge within the work limit of 134217728 panels"


def depth_limit(depth):
    """The error of a triple whose panels still failed their test at the depth limit."""
    return f"a triple did not converge within the depth limit of {depth} bisections"


# --- arguments several test files share --------------------------------------------------

K_P = 1.0
K_M = 3.0 - 0.5j
GX, GW = np.polynomial.legendre.leggauss(16)


def batch_call(module, rho, z, zp, k_p=K_P, k_m=K_M, rtol=1e-10, lam_mult=40.0, depth=40, detour=0.5, gx=GX,
               gw=GW):
    return module.near_interface_six_batch(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw)


def batch_args(**override):
    """Two triples for the batch entry, by keyword."""
    a = dict(k_p=K_P, k_m=K_M, rho=np.array([0.5, 1.0]), z=np.array([0.1, 0.2]), zp=np.array([-0.1, 0.0]),
             rtol=1e-8, lam_mult=40.0, depth=30, detour=0.5, gx=GX, gw=GW)
    a.update(override)
    return a


def column_args(**override):
    """Three columns for the column entry: 2 members at rho 0.5, 1 at rho 1.0, 3 at rho 0."""
    a = dict(k_p=K_P, k_m=K_M, rho=np.array([0.5, 1.0, 0.0]), offsets=np.array([0, 2, 3, 6]),
             z=np.array([0.1, 0.2, 0.0, 0.3, 0.05, 0.0]), zp=np.array([-0.1, 0.0, -0.3, 0.0, -0.2, -0.4]),
             lam_mult=40.0, p=1, detour=0.5, n_threads=0, gx=GX, gw=GW)
    a.update(override)
    return a


def columns(module, **override):
    return module.near_interface_six_columns(**column_args(**override))


def one_column(module, rho, z, zp, **override):
    z = np.atleast_1d(np.asarray(z, float))
    return columns(module, rho=[rho], offsets=[0, len(z)], z=z, zp=np.atleast_1d(np.asarray(zp, float)), **override)


def gamma(lam, k):
    """Vertical wavenumber: product of the principal roots of i(k + lam) and i(k - lam)."""
    return np.sqrt(1j * (k + lam)) * np.sqrt(1j * (k - lam))


RULE_CASES = [
    # rho, k_p, k_m, g, lam_mult, p
    (0.0, 1.0, 3 - 0.5j, 0.5, 40.0, 0),
    (0.0, 1.0, 1 + 0j, 0.2, 40.0, 2),
    (0.7, 1.0, 3 - 0.5j, 0.3, 40.0, 1),
    (5.0, 1.0, 3 - 0.5j, 0.0, 6.0, 0),  # g = 0: no decay cut-off
    (30.0, 2.0, 1.5 - 0.02j, 1e-3, 40.0, 2),
    (0.01, 1.0, 10 - 4j, 2.0, 40.0, 0),
    (2.0, 1.0, 3 - 0.5j, 0.1, 0.5, 1),  # lam_mult S < Xs: no real-axis stretch
    (0.39, 6.283185307179586, 25.79 - 0.5j, 4.0, 10.0, 0),  # deep source in dense ground
]


# --- refusals the NumPy reference and the compiled entries share --------------------------

NAN = math.nan
DIMS_0 = "array has incorrect number of dimensions: 0; expected 1"
DIMS_2 = "array has incorrect number of dimensions: 2; expected 1"
HEIGHTS = "need z >= 0 >= zp"
DISTANCE = "need R > 0"
INF = math.inf

# Values no plan is defined for, refused by both entries alike: (id, overrides, message).
SETTING_REFUSALS = [
    ("k_p zero", dict(k_p=0.0), K_P_RANGE),
    ("k_p negative", dict(k_p=-1.0), K_P_RANGE),
    ("k_p NaN", dict(k_p=NAN), K_P_RANGE),
    ("k_p infinite", dict(k_p=INF), K_P_RANGE),
    ("k_m NaN", dict(k_m=complex(NAN, -0.7)), K_M_RANGE),
    ("k_m infinite loss", dict(k_m=complex(3.0, -INF)), K_M_RANGE),
    ("k_m active", dict(k_m=3.0 + 0.7j), K_M_RANGE),
    ("k_m active by a hair", dict(k_m=complex(3.0, 5e-324)), K_M_RANGE),
    ("k_m negative real part", dict(k_m=-3.0 - 0.7j), K_M_RANGE),
    ("k_p whose cube overflows", dict(k_p=1e300), K_P_SIZE),
    ("k_p beyond 1e100", dict(k_p=1.0000000000000002e100), K_P_SIZE),
    ("k_p below 1e-100", dict(k_p=9.999999999999999e-101), K_P_SIZE),
    ("k_p subnormal", dict(k_p=5e-324), K_P_SIZE),
    ("|k_m| whose square overflows", dict(k_m=1e155 - 1j), K_M_SIZE),
    ("|k_m| beyond 1e100 by its loss", dict(k_m=complex(1.0, -1e101)), K_M_SIZE),
    ("|k_m| beyond double precision", dict(k_m=complex(1.7e308, -1.7e308)), K_M_SIZE),
    ("k_p's size before k_m", dict(k_p=1e300, k_m=NAN), K_P_SIZE),
    ("k_m before its size", dict(k_m=complex(1e300, 1.0)), K_M_RANGE),
    ("k_m's size before lam_mult", dict(k_m=1e101, lam_mult=0.0), K_M_SIZE),
    ("lam_mult zero", dict(lam_mult=0.0), LAM_MULT_RANGE),
    ("lam_mult negative", dict(lam_mult=-1.0), LAM_MULT_RANGE),
    ("lam_mult NaN", dict(lam_mult=NAN), LAM_MULT_RANGE),
    ("lam_mult infinite", dict(lam_mult=INF), LAM_MULT_RANGE),
    ("detour negative", dict(detour=-0.5), DETOUR_RANGE),
    ("detour NaN", dict(detour=NAN), DETOUR_RANGE),
    ("detour infinite", dict(detour=INF), DETOUR_RANGE),
    ("detour beyond 4", dict(detour=4.5), DETOUR_RANGE),
    ("rule on [0, 1]", dict(gx=(GX + 1) / 2, gw=GW / 2), RULE_WEIGHTS),
    ("rule of NaN nodes", dict(gx=np.full(16, NAN)), RULE_NODES),
    ("rule nodes beyond 1", dict(gx=2 * GX, gw=GW), RULE_NODES),
    ("shuffled rule", dict(gx=GX[np.random.default_rng(1).permutation(16)]), "bad Gauss rule: not exact for x^1 on [-1, 1]"),
    ("trapezoid rule", dict(gx=np.linspace(-1, 1, 5), gw=np.array([0.25, 0.5, 0.5, 0.5, 0.25])),
     "bad Gauss rule: not exact for x^2 on [-1, 1]"),
    ("k_p before k_m", dict(k_p=NAN, k_m=NAN), K_P_RANGE),
    ("k_m before lam_mult", dict(k_m=1j, lam_mult=0.0), K_M_RANGE),
    ("lam_mult before detour", dict(lam_mult=0.0, detour=NAN), LAM_MULT_RANGE),
    ("rule before settings", dict(gx=[], k_p=NAN), RULE_SHAPE),
]
POINT_SETTING_REFUSALS = [
    ("rtol zero", dict(rtol=0.0), RTOL_RANGE),
    ("rtol negative", dict(rtol=-1.0), RTOL_RANGE),
    ("rtol NaN", dict(rtol=NAN), RTOL_RANGE),
    ("rtol infinite", dict(rtol=INF), RTOL_RANGE),
    ("rtol below 50 eps", dict(rtol=1e-15), RTOL_RANGE),
    ("depth negative", dict(depth=-1), DEPTH_RANGE),
    ("k_m before rtol", dict(k_m=NAN, rtol=NAN), K_M_RANGE),
    ("rtol before lam_mult", dict(rtol=0.0, lam_mult=0.0), RTOL_RANGE),
    ("lam_mult before depth", dict(lam_mult=NAN, depth=-1), LAM_MULT_RANGE),
    ("depth before detour", dict(depth=-1, detour=NAN), DEPTH_RANGE),
    ("settings before triples", dict(rtol=NAN, z=[-1.0]), RTOL_RANGE),
    ("no triples, still checked", dict(rho=[], z=[], zp=[], detour=-1.0), DETOUR_RANGE),
]
COLUMN_SETTING_REFUSALS = [
    ("p before settings", dict(p=21, k_p=NAN), "column p out of range"),
    ("settings before members", dict(detour=NAN, z=[-1.0, 0.1, 0.0]), DETOUR_RANGE),
    ("layout before settings", dict(offsets=[0, 3], k_m=1j), "offsets must have len(rho) + 1 entries"),
    ("no members, still checked", dict(rho=[], offsets=[0], z=[], zp=[], lam_mult=NAN), LAM_MULT_RANGE),
]

POINT_BASE = dict(
    k_p=1.0, k_m=3.0 - 0.7j, rho=[1.0], z=[0.3], zp=[-0.2],
    rtol=1e-10, lam_mult=20.0, depth=40, detour=0.5, gx=GX, gw=GW,
)
COLUMN_BASE = dict(
    k_p=1.0, k_m=3.0 - 0.7j, rho=[1.0, 0.5], offsets=[0, 2, 3], z=[0.3, 0.1, 0.0], zp=[-0.2, -0.4, -0.3],
    lam_mult=20.0, p=4, detour=0.5, n_threads=0, gx=GX, gw=GW,
)

# (id, overrides, exception, message or None)
POINT_REFUSALS = [
    ("scalar rho", dict(rho=1.0), ValueError, DIMS_0),
    ("2-D rho before bad z", dict(rho=[[1.0]], z=[[0.3]]), ValueError, DIMS_2),
    ("2-D zp", dict(zp=[[-0.2]]), ValueError, DIMS_2),
    ("lengths", dict(z=[0.3, 0.4]), ValueError, "rho, z and zp must have the same length"),
    ("lengths before rule", dict(z=[0.3, 0.4], gx=[]), ValueError, "rho, z and zp must have the same length"),
    ("rule as a column", dict(gx=GX[:, None]), ValueError, RULE_SHAPE),
    ("rule lengths", dict(gw=GW[:-1]), ValueError, RULE_SHAPE),
    ("empty rule, no triples", dict(rho=[], z=[], zp=[], gx=[], gw=[]), ValueError, RULE_SHAPE),
    ("z negative", dict(z=[-0.1]), ValueError, HEIGHTS),
    ("zp positive", dict(zp=[0.1]), ValueError, HEIGHTS),
    ("rho negative", dict(rho=[-1.0]), ValueError, DISTANCE),
    ("all at the origin", dict(rho=[0.0], z=[0.0], zp=[0.0]), ValueError, DISTANCE),
    ("NaN z", dict(z=[NAN]), ValueError, HEIGHTS),
    ("NaN zp", dict(zp=[NAN]), ValueError, DISTANCE),
    ("NaN rho", dict(rho=[NAN]), ValueError, DISTANCE),
    ("infinite rho", dict(rho=[INF]), ValueError, "need finite rho"),
    ("index order wins", dict(rho=[1.0, -1.0, 1.0, 1.0], z=[0.3, 0.3, 0.3, -0.1], zp=[-0.2] * 4),
     ValueError, DISTANCE),
    ("test order wins", dict(rho=[-1.0], z=[-0.1]), ValueError, HEIGHTS),
    ("rho of 1e300", dict(rho=[1e300]), ValueError, PHASE_RHO),
    ("rho of an int64 slip", dict(rho=[2**63 - 1]), ValueError, PHASE_RHO),
    ("k rho past 1e12", dict(rho=[1e12 / abs(3.0 - 0.7j) * (1 + 1e-15)]), ValueError, PHASE_RHO),
    ("z of 1e300", dict(z=[1e300]), ValueError, PHASE_GAP),
    ("zp of -1e300", dict(zp=[-1e300]), ValueError, PHASE_GAP),
    ("infinite z", dict(z=[INF]), ValueError, PHASE_GAP),
    ("infinite zp", dict(zp=[-INF]), ValueError, PHASE_GAP),
    ("phase of rho before the gap's", dict(rho=[1e300], z=[1e300]), ValueError, PHASE_RHO),
    ("finite rho before its phase", dict(rho=[INF], z=[1e300]), ValueError, "need finite rho"),
    ("phases in index order", dict(rho=[1.0, 1e300], z=[1e300, 0.3], zp=[-0.2, -0.2]), ValueError, PHASE_GAP),
    ("subnormal rho is 0: at the origin", dict(rho=[5e-324], z=[0.0], zp=[0.0]), ValueError, DISTANCE),
    ("negative subnormal rho", dict(rho=[-5e-324]), ValueError, DISTANCE),
    # I_4 ~ 1/R^3 past the double range; it once ended in the tail failure
    ("R of 1e-300 on the axis", dict(rho=[0.0], z=[1e-300], zp=[0.0]), ValueError, TINY_DISTANCE),
    ("R just below 1e-100", dict(rho=[0.0], z=[0.0], zp=[-9.999999999999999e-101]), ValueError, TINY_DISTANCE),
    ("index order between the distance tests", dict(rho=[0.0, 0.0], z=[1e-300, 0.0], zp=[0.0, 0.0]), ValueError,
     TINY_DISTANCE),
    # I_1 ~ 1 / (k^2 R) = 1e320: once a non-finite row
    ("I_1 beyond double precision", dict(k_p=1e-100, k_m=1e-100 - 1e-101j, rho=[1e-120], z=[1e-120], zp=[0.0]),
     ValueError, TINY_DISTANCE),
    ("complex k_p", dict(k_p=1.0 + 0j), TypeError, None),
    ("string k_m", dict(k_m="1"), TypeError, None),
    ("None rtol", dict(rtol=None), TypeError, None),
    ("float depth", dict(depth=3.0), TypeError, None),
    ("numpy float depth", dict(depth=np.float64(3.0)), TypeError, None),
    ("depth beyond 32 bits", dict(depth=2**31), TypeError, None),
    ("string rho", dict(rho="abc"), TypeError, None),
    ("ragged rho", dict(rho=[[1.0], [1.0, 2.0]]), TypeError, None),
] + [(name, over, ValueError, msg) for name, over, msg in SETTING_REFUSALS + POINT_SETTING_REFUSALS]

COLUMN_REFUSALS = [
    ("2-D offsets", dict(offsets=[[0, 2, 3]]), ValueError, "rho, offsets, z and zp must be 1-D"),
    ("scalar rho", dict(rho=1.0), ValueError, "rho, offsets, z and zp must be 1-D"),
    ("offset count", dict(offsets=[0, 3]), ValueError, "offsets must have len(rho) + 1 entries"),
    ("member lengths", dict(zp=[-0.2, -0.4]), ValueError, "z and zp must have the same length"),
    ("span start", dict(offsets=[1, 2, 3]), ValueError, "offsets must span 0 .. len(z)"),
    ("span end", dict(offsets=[0, 2, 2]), ValueError, "offsets must span 0 .. len(z)"),
    ("decreasing", dict(offsets=[0, 5, 3]), ValueError, "offsets must be non-decreasing"),
    ("rule before members", dict(gx=[], z=[-1.0, 0.1, 0.0]), ValueError, RULE_SHAPE),
    ("p below range", dict(p=-1), ValueError, "column p out of range"),
    ("p above range", dict(p=21), ValueError, "column p out of range"),
    ("p before members", dict(p=21, z=[-1.0, 0.1, 0.0]), ValueError, "column p out of range"),
    ("column order wins", dict(rho=[-1.0, 0.5], z=[0.3, 0.1, -0.3]), ValueError, DISTANCE),
    ("test order wins", dict(rho=[-1.0, 0.5], z=[-0.3, 0.1, 0.0]), ValueError, HEIGHTS),
    ("zero distance", dict(rho=[1.0, 0.0], z=[0.3, 0.1, 0.0], zp=[-0.2, -0.4, 0.0]), ValueError, DISTANCE),
    ("NaN zp", dict(zp=[-0.2, NAN, -0.3]), ValueError, DISTANCE),
    ("infinite rho", dict(rho=[INF, 0.5]), ValueError, "need finite rho"),
    ("negative before infinite", dict(rho=[-INF, 0.5]), ValueError, DISTANCE),
    ("rho of 1e300", dict(rho=[1.0, 1e300]), ValueError, PHASE_RHO),
    ("z of 1e300", dict(z=[0.3, 1e300, 0.0]), ValueError, PHASE_GAP),
    ("subnormal rho is 0: at the origin", dict(rho=[1.0, 1e-310], z=[0.3, 0.1, 0.0], zp=[-0.2, -0.4, 0.0]),
     ValueError, DISTANCE),
    ("I_1 beyond double precision", dict(k_p=1e-100, k_m=1e-100 - 1e-101j, rho=[1e-120, 0.5],
                                         z=[1e-120, 0.1, 0.0], zp=[0.0, -0.4, -0.3]), ValueError, TINY_DISTANCE),
    ("complex k_p", dict(k_p=1.0 + 0j), TypeError, None),
    ("float p", dict(p=2.0), TypeError, None),
    ("float n_threads", dict(n_threads=1.5), TypeError, None),
    ("n_threads beyond 32 bits", dict(n_threads=-(2**31) - 1), TypeError, None),
    ("string offsets", dict(offsets="abc"), TypeError, None),
] + [(name, over, ValueError, msg) for name, over, msg in SETTING_REFUSALS + COLUMN_SETTING_REFUSALS]

