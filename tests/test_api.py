"""The public API: its fallback to the NumPy reference, NumPy-style arguments,
errors that name the argument, and the build choice."""

import os
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels import _builds, api

from conftest import BEST_BUILD, HANG_TIMEOUT, K_M_SIZE, K_P_SIZE, PHASE_GAP, PHASE_RHO, PROCESSOR_BUILDS

TRIPLES = dict(rho=np.array([0.3, 2.0]), z=np.array([0.1, 0.05]), zp=np.array([-0.2, -0.3]))
COLUMNS = dict(rho=np.array([0.3, 2.0]), offsets=np.array([0, 2, 3]), z=np.array([0.1, 0.3, 0.05]),
               zp=np.array([-0.2, -0.1, -0.3]))
K_P, K_M = 1.0, 3.0 - 0.5j


@pytest.fixture(params=["compiled", "none"])
def backend(request, monkeypatch):
    if request.param == "none":
        monkeypatch.setenv(_builds.ENV_VARIABLE, "none")
    else:
        monkeypatch.delenv(_builds.ENV_VARIABLE, raising=False)
    return request.param


def raw_batch(rho, z, zp, rtol=api.DEFAULT_RTOL):
    gx, gw = hk.gauss_legendre()
    return hk.load().near_interface_six_batch(K_P, K_M, rho, z, zp, rtol, api.DEFAULT_LAM_MULT, api.DEFAULT_DEPTH,
                                              api.DEFAULT_DETOUR, gx, gw)


def test_build_name_follows_the_choice(backend):
    expected = "numpy" if backend == "none" else BEST_BUILD
    assert hk.build_name() == expected


def test_the_build_variable_takes_effect_between_calls(monkeypatch):
    for forced, expected in [("none", "numpy"), *[(b, b) for b in PROCESSOR_BUILDS], ("", BEST_BUILD)]:
        monkeypatch.setenv(_builds.ENV_VARIABLE, forced)
        assert hk.build_name() == expected
    monkeypatch.setenv(_builds.ENV_VARIABLE, "avx512")
    with pytest.raises(ValueError, match="is not one of avx2, sse2, portable, none"):
        hk.load()


def test_defaults_give_the_homogeneous_closed_form(backend):
    k = 1.5
    batch = hk.six_batch(k, complex(k), **TRIPLES)
    fill = hk.six_fill(k, complex(k), **TRIPLES)
    columns = hk.six_columns(k, complex(k), **COLUMNS)
    r = np.hypot(TRIPLES["rho"], TRIPLES["z"] - TRIPLES["zp"])
    exact = np.exp(-1j * k * r) / r
    for rows in (batch, fill):
        assert np.max(np.abs(rows[:, 0] - exact) / np.abs(exact)) < 1e-7
    rc = np.hypot(np.repeat(COLUMNS["rho"], np.diff(COLUMNS["offsets"])), COLUMNS["z"] - COLUMNS["zp"])
    exact_c = np.exp(-1j * k * rc) / rc
    assert np.max(np.abs(columns[:, 0] - exact_c) / np.abs(exact_c)) < 1e-7


def test_both_backends_agree(monkeypatch):
    monkeypatch.delenv(_builds.ENV_VARIABLE, raising=False)
    compiled = hk.six_batch(K_P, K_M, **TRIPLES), hk.six_columns(K_P, K_M, **COLUMNS)
    monkeypatch.setenv(_builds.ENV_VARIABLE, "none")
    numpy = hk.six_batch(K_P, K_M, **TRIPLES), hk.six_columns(K_P, K_M, **COLUMNS)
    for a, b in zip(compiled, numpy):
        assert np.max(np.abs(a - b)) <= 1e-10 * np.max(np.abs(b))


GRID_RHO = np.array([[0.2], [1.0], [3.0]])  # (3, 1)
GRID_Z = np.array([0.05, 0.4])              # (2,)


@pytest.mark.parametrize(
    "rho, z, zp, shape",
    [
        (1.0, 0.2, -0.1, ()),
        (GRID_RHO, GRID_Z, -0.3, (3, 2)),
        ([0.2, 1, 3], 0, [-0.1, -0.2, -0.3], (3,)),                          # lists and ints
        (np.float32(0.5), GRID_Z.astype(np.float32), np.float32(-0.25), (2,)),
        (np.ones((2, 1, 3)), GRID_Z[:, None], -0.5, (2, 2, 3)),
        (np.zeros(0), 0.1, -0.1, (0,)),
        (np.arange(1.0, 7.0).reshape(2, 3).T, 0.3, -0.2, (3, 2)),             # not C-contiguous
    ],
)
def test_batch_broadcasts_like_numpy(rho, z, zp, shape):
    out = hk.six_batch(K_P, K_M, rho, z, zp)
    assert out.shape == shape + (6,) and out.dtype == np.complex128
    flat = [np.broadcast_to(np.asarray(a, dtype=np.float64), shape).ravel() for a in (rho, z, zp)]
    assert np.array_equal(out.reshape(-1, 6), raw_batch(*flat))


@pytest.mark.parametrize("function", [hk.six_batch, hk.six_fill])
@pytest.mark.parametrize("name", ["rho", "z", "zp"])
def test_complex_coordinates_are_refused_not_cast(function, name):
    args = dict(rho=0.5, z=0.1, zp=-0.1)
    args[name] = np.array([args[name] + 0j])
    with pytest.raises(TypeError, match=f"^{name} must be real, got complex values"):
        function(K_P, K_M, **args)


def test_options_are_keyword_only():
    rho, offsets, z, zp = COLUMNS.values()
    calls = [lambda: hk.six_batch(K_P, K_M, *TRIPLES.values(), 1e-6),
             lambda: hk.six_columns(K_P, K_M, rho, offsets, z, zp, 1e-6),
             lambda: hk.six_fill(K_P, K_M, *TRIPLES.values(), 3)]
    for call in calls:
        with pytest.raises(TypeError, match="positional arguments but"):
            call()


def columns_call(**options):
    return lambda: hk.six_columns(K_P, K_M, **COLUMNS, **options)


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda: hk.six_batch(K_P, K_M, 0.5, 0.1, 0.0, depth=40.0), TypeError, "depth must be an integer, got float"),
        (lambda: hk.six_batch(1.0 + 0j, K_M, 0.5, 0.1, 0.0), TypeError, "k_p must be a real number, got complex"),
        (lambda: hk.six_batch(K_P, "3-1j", 0.5, 0.1, 0.0), TypeError, "k_m must be a number, got str"),
        (lambda: hk.six_batch(K_P, K_M, 0.5, 0.1, 0.0, rtol="1e-8"), TypeError, "rtol must be a real number, got str"),
        (lambda: hk.six_batch(K_P, K_M, 0.5, 0.1, 0.0, depth=2**40), ValueError,
         "depth must fit in 32 bits, got 1099511627776"),
        (lambda: hk.six_batch(K_P, K_M, 0.5, 0.1, 0.0, progress=1), TypeError,
         "progress must be True or False, got int"),
        (lambda: hk.six_batch(K_P, K_M, ["a"], 0.1, 0.0), TypeError, "rho must hold real numbers, got array of dtype <U1"),
        (columns_call(p=3.0), TypeError, "p must be an integer, got float"),
        (columns_call(n_threads=np.float64(2)), TypeError, "n_threads must be an integer, got numpy.float64"),
        (lambda: hk.six_columns(K_P, K_M, [0.5], [0.0, 1.0], [0.1], [0.0]), TypeError,
         "offsets must hold integers, got array of dtype float64"),
        (lambda: hk.six_fill(K_P, K_M, 0.5, 0.1, 0.0, lam_mult=1j), TypeError,
         "lam_mult must be a real number, got complex"),
        (lambda: hk.six_fill(K_P, K_M, 0.5, 0.1, 0.0, rho_rtol=-1e-3), ValueError,
         "rho_rtol must be finite and >= 0, got -0.001"),
        (lambda: hk.six_batch(K_P, K_M, [0.5, 1.0], [0.1, 0.2, 0.3], 0.0), ValueError,
         "rho, z and zp cannot be broadcast together: shapes (2,), (3,), ()"),
    ],
)
def test_wrong_arguments_are_named(call, exception, message):
    with pytest.raises(exception) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda **kw: hk.six_batch(1.0, 2.0, [0.5], [-0.1], [0.0], **kw), ValueError,
         "need z >= 0 >= zp: triple 0 has z = -0.1, zp = 0.0"),
        (lambda **kw: hk.six_fill(1.0, 2.0, [0.5, 0.0], [0.1, 0.0], [0.0, 0.0], **kw), ValueError,
         "need R > 0: triple 1 has rho = 0.0, z = 0.0, zp = 0.0"),
        (lambda **kw: hk.six_batch(1.0, 2.0, [0.5], [0.1], [0.0], gx=np.array([]), gw=np.array([]), **kw),
         ValueError, "bad Gauss rule"),
        (lambda **kw: hk.six_batch(1.0, 2.0, [0.0], [1e-300], [0.0], **kw), ValueError,
         "need R >= 1e-100, below which the integrals (I_4 grows as 1/R^3) overflow double precision: triple 0 has "
         "rho = 0.0, z = 1e-300, zp = 0.0"),
        (lambda **kw: hk.six_batch(1.0, 2.0, [0.5], [0.1], [0.0], rtol=-1.0, **kw), ValueError,
         "need finite rtol >= 1.1102230246251565e-14"),
        (lambda **kw: hk.six_columns(1.0, 2.0, [0.5], [0, 1], [0.1], [0.0], p=21, **kw), ValueError,
         "column p out of range: p must be in 0 .. 20, got 21"),
        (lambda **kw: hk.six_fill(1.0, 2.0, [0.5], [0.1], [0.0], p=21, **kw), ValueError,
         "column p out of range: p must be in 0 .. 20, got 21"),
        (lambda **kw: hk.six_columns(1.0, 2.0, [0.5], [1, 1], [0.1], [0.0], **kw), ValueError,
         "offsets must span 0 .. len(z)"),
        (lambda **kw: hk.six_columns(1.0, 2.0, [[0.5]], [0, 1], [0.1], [0.0], **kw), ValueError,
         "rho, offsets, z and zp must be 1-D"),
        (lambda **kw: hk.six_batch(1.0, 2.0, [0.5], [0.1], [0.0], gx=np.ones(3), **kw), ValueError,
         "give both gx and gw, or neither"),
    ],
)
@pytest.mark.parametrize("progress", [False, True])
def test_entry_errors_come_through_the_same_everywhere(backend, call, exception, message, progress):
    # progress=True checks everything before the first chunk; the errors are the same.
    with pytest.raises(exception) as info:
        call(progress=progress)
    assert str(info.value) == message


GRID = np.zeros((3, 4))


@pytest.mark.parametrize(
    "call, message",
    [
        # the first offending triple in the input's own index form, with its values
        (lambda: hk.six_batch(K_P, K_M, 1.0, np.where(np.arange(12).reshape(3, 4) == 6, -0.1, 0.2), -0.3),
         "need z >= 0 >= zp: triple (1, 2) has z = -0.1, zp = -0.3"),
        (lambda: hk.six_fill(K_P, K_M, 1.0, 0.2, np.array([[-0.1], [0.2]])),
         "need z >= 0 >= zp: triple (1, 0) has z = 0.2, zp = 0.2"),
        (lambda: hk.six_batch(K_P, K_M, 1.0, 0.2, np.nan), "need R > 0: the triple has rho = 1.0, z = 0.2, zp = NaN"),
        (lambda: hk.six_batch(K_P, K_M, [1.0, np.inf], 0.2, -0.1), "need finite rho: triple 1 has rho = inf"),
        (lambda: hk.six_columns(K_P, K_M, [0.3, -2.0], [0, 2, 3], [0.1, 0.3, 0.05], [-0.2, -0.1, -0.3]),
         "need R > 0: member 2 (column 1) has rho = -2.0, z = 0.05, zp = -0.3"),
        # the range of p, whatever the integer
        (lambda: hk.six_fill(K_P, K_M, 1.0, 0.2, -0.1, p=2**40),
         "column p out of range: p must be in 0 .. 20, got 1099511627776"),
        (lambda: hk.six_columns(K_P, K_M, **COLUMNS, p=-1), "column p out of range: p must be in 0 .. 20, got -1"),
        # a lossy k_m of the e^{-iwt} convention
        (lambda: hk.six_batch(K_P, 3.0 + 0.5j, 1.0, 0.2, -0.1),
         "need finite k_m with Re k_m >= 0 >= Im k_m: this package uses e^{+iωt}: pass conj(k_m) = (3-0.5j)"),
        (lambda: hk.six_batch(K_P, -3.0 - 0.5j, 1.0, 0.2, -0.1), "need finite k_m with Re k_m >= 0 >= Im k_m"),
        # what double precision cannot evaluate, refused at once instead of minutes into the work limit
        (lambda: hk.six_batch(K_P, K_M, [1.0, 1e300], 0.2, -0.1), f"{PHASE_RHO}: triple 1 has rho = 1e+300"),
        (lambda: hk.six_fill(K_P, K_M, np.array([[1], [2**63 - 1]]), 0.2, -0.1),
         f"{PHASE_RHO}: triple (1, 0) has rho = 9.223372036854776e+18"),
        (lambda: hk.six_batch(K_P, K_M, 1.0, [0.2, 1e300], -0.1, progress=True),
         f"{PHASE_GAP}: triple 1 has z = 1e+300, zp = -0.1"),
        (lambda: hk.six_columns(K_P, K_M, [0.3, 1.0], [0, 2, 3], [0.1, 0.3, 0.05], [-0.2, -0.1, -1e300]),
         f"{PHASE_GAP}: member 2 (column 1) has z = 0.05, zp = -1e+300"),
        (lambda: hk.six_fill(K_P, K_M, 1e-310, 0.0, 0.0), "need R > 0: the triple has rho = 1e-310, z = 0.0, zp = 0.0"),
        (lambda: hk.six_batch(1e300, K_M, 1.0, 0.2, -0.1), K_P_SIZE),
        (lambda: hk.six_fill(K_P, 1e155 - 1j, 1.0, 0.2, -0.1), K_M_SIZE),
        (lambda: hk.six_columns(5e-324, K_M, **COLUMNS, p=2), K_P_SIZE),
    ],
)
def test_errors_say_where_the_fault_is(backend, call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


FAR_RHO = np.where(np.arange(6).reshape(2, 3) == 4, 4e5, 1.0)  # k rho 1.2e6 at (1, 1)


@pytest.mark.parametrize("progress", [False, True])
@pytest.mark.parametrize("call", [
    lambda **kw: hk.six_batch(K_P, K_M, FAR_RHO, 0.0, -0.1, rtol=1e-10, **kw),
    lambda **kw: hk.six_fill(K_P, K_M, FAR_RHO, 0.0, -0.1, rtol=1e-10, **kw),
])
def test_rows_rounding_keeps_from_rtol_are_refused_by_their_triple(backend, call, progress):
    # Far from the source the phases are good to about eps k rho: at rtol 1e-10
    # and k rho 1.2e6 no plan reaches rtol, and the call says which triple and
    # what it can have, in the caller's index form, chunked or not.
    with pytest.raises(RuntimeError) as info:
        call(progress=progress)
    head, _, tail = str(info.value).partition(" in double precision: ")
    assert head == "triple (1, 1) (rho = 400000.0, z = 0.0, zp = -0.1) cannot be computed to rtol 1.0e-10"
    found = re.fullmatch(r"far from the source its phases and sums are good to about (\S+) of its largest "
                         r"component; return_error=True returns such rows with their estimates", tail)
    estimate = float(found.group(1))
    rows, errors = hk.six_batch(K_P, K_M, FAR_RHO, 0.0, -0.1, rtol=1e-10, return_error=True)
    assert np.isfinite(rows).all() and errors[1, 1] > 1e-10 and f"{errors[1, 1]:.1e}" == f"{estimate:.1e}"
    assert (np.delete(errors.ravel(), 4) <= 1e-10).all()


def test_a_shadowed_build_warns_once_and_says_how_to_fix_it(tmp_path):
    # A folder of the package's Python files only, first on the path, as a
    # source checkout is when Python runs from inside it without -P.
    shadow = tmp_path / "halfspace_kernels"
    shadow.mkdir()
    package = os.path.dirname(hk.__file__)
    for folder, _, names in os.walk(package):
        for name in names:
            if name.endswith(".py"):
                target = shadow / os.path.relpath(folder, package) / name
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_bytes(open(os.path.join(folder, name), "rb").read())
    script = textwrap.dedent("""
        import warnings
        warnings.simplefilter("always")
        import halfspace_kernels as hk
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            for _ in range(3):
                hk.six_batch(1.0, 3 - 0.5j, 0.5, 0.1, -0.1)
        print(hk.build_name(), len(caught), caught[0].category.__name__)
        print(caught[0].message)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path), os.path.dirname(package)]))
    env.pop(_builds.ENV_VARIABLE, None)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                         timeout=HANG_TIMEOUT)
    assert out.returncode == 0, out.stderr
    first, message = out.stdout.split("\n", 1)
    assert first == "numpy 1 RuntimeWarning"
    # It names a build the hidden copy holds: in tools/portable.sh's run the portable one, not AVX2.
    assert f"the {BEST_BUILD.upper()} build cannot be imported" in message and "-P" in message and package in message


def test_threadpool_limits_caps_the_batch_entry(probe):
    # The most threads this process holds while a call runs, capped and free:
    # a call starts its workers and joins them before it returns. A build
    # without OpenMP (tools/portable.sh's) gives threadpoolctl no runtime to
    # limit: its team is OMP_NUM_THREADS's count, capped or not.
    script = textwrap.dedent("""
        import os, threading
        import numpy as np
        import halfspace_kernels as hk
        from threadpoolctl import threadpool_limits
        hk.load()
        def busiest(call):
            most, done = [0], threading.Event()
            def sample():
                while not done.is_set():
                    most[0] = max(most[0], len(os.listdir("/proc/self/task")))
            sampler = threading.Thread(target=sample)
            sampler.start()
            call()
            done.set()
            sampler.join()
            return most[0]
        rho = np.linspace(0.1, 8.0, 600)
        call = lambda: hk.six_batch(1.0, 3 - 0.5j, rho, 0.1, -0.1, rtol=1e-10)
        idle = busiest(lambda: None)
        with threadpool_limits(limits=1, user_api="openmp"):
            capped = busiest(call)
        print(idle, capped, busiest(call))
    """)
    if not sys.platform.startswith("linux"):
        pytest.skip("counts threads in /proc")
    env = dict(os.environ, OMP_NUM_THREADS="3")
    env.pop(_builds.ENV_VARIABLE, None)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env,
                         timeout=HANG_TIMEOUT)
    assert out.returncode == 0, out.stderr
    idle, capped, free = map(int, out.stdout.split())
    # (a thread of the previous call may still be on its way out: at least 3)
    assert capped == idle + (1 if probe.links_openmp else 3) and free >= idle + 3


def run_cli(*args, cwd=None, **env):
    return subprocess.run([sys.executable, "-m", "halfspace_kernels", *args], capture_output=True, text=True,
                          env=dict(os.environ, **env), timeout=HANG_TIMEOUT, cwd=cwd)


def test_demo_prints_its_table_even_when_the_plot_cannot_be_written(tmp_path):
    out = run_cli("demo", "--points", "6", "--reference-triples", "4", "--plot", str(tmp_path / "no" / "dir.png"))
    assert out.returncode == 0, out.stderr
    for line in ("build", "threads", "triples", "batch entry", "column entry", "batch vs columns",
                 "homogeneous closed form", "E_z of a dipole in air", "speed-up over NumPy"):
        assert line in out.stdout
    assert "plot                        not written" in out.stdout


def test_demo_draws_its_plot_in_the_working_folder(tmp_path):
    out = run_cli("demo", "--points", "6", "--reference-triples", "2", cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    target = tmp_path / "halfspace_demo.png"
    assert f"plot                        {target}" in out.stdout
    assert target.read_bytes().startswith(b"\x89PNG") and target.stat().st_size > 10_000


def test_info_and_help(probe):
    out = run_cli("info")
    assert out.returncode == 0 and f"build in use      {BEST_BUILD}\n" in out.stdout
    openmp = [line for line in out.stdout.splitlines() if line.startswith("OpenMP threads")]
    # A build without OpenMP (tools/portable.sh's) says so, and how its entries count.
    absent = (f"OpenMP threads    none: the {BEST_BUILD} build links no OpenMP; its entries take the first count "
              "of OMP_NUM_THREADS, else one per hardware thread")
    assert len(openmp) == 1 and ("(threadpoolctl)" in openmp[0] if probe.links_openmp else openmp[0].startswith(absent))
    three = "OpenMP threads    3 (OMP_NUM_THREADS=3)" if probe.links_openmp else f"{absent} (OMP_NUM_THREADS=3)"
    assert run_cli("info", OMP_NUM_THREADS="3").stdout.count(three) == 1
    for args in (("--help",), ("demo", "--help"), ("info", "--help")):
        assert run_cli(*args).returncode == 0
    forced = run_cli("info", HALFSPACE_KERNELS_BUILD="none")
    assert "build in use      numpy" in forced.stdout and "OpenMP threads    n/a" in forced.stdout


# --- units, conventions, meaning ------------------------------------------------------------

# How each of I_0 .. I_5 scales when every length is multiplied by s.
LENGTH_POWERS = np.array([-1, 1, 0, -1, -1, -1])


@pytest.mark.parametrize("s", [1e-3, 0.3, 2.0**5])
def test_lengths_in_any_unit(s):
    k_p, k_m = 2 * np.pi, 2 * np.pi * np.sqrt(10 - 2j)
    rho, z, zp = np.array([0.0, 0.3, 2.0, 9.0]), np.array([0.1, 0.0, 0.3, 0.02]), np.array([-0.2, -0.05, 0.0, -1.0])
    for call in (hk.six_batch, hk.six_fill):
        plain = call(k_p, k_m, rho, z, zp)
        scaled = call(k_p / s, k_m / s, rho * s, z * s, zp * s) * s ** (-LENGTH_POWERS)
        assert np.max(np.abs(scaled - plain)) <= 1e-13 * np.max(np.abs(plain))


def test_integrals_are_related_as_documented():
    # Differentiation under the integral: each factor's gamma_p or gamma_m is a
    # derivative in z or zp of e^(gamma_m zp - gamma_p z). Central differences
    # of step h agree to O((k_m h)^2).
    k_p, k_m, rho, z, zp, h = 2 * np.pi, 2 * np.pi * np.sqrt(10 - 2j), 0.7, 0.2, -0.15, 1e-3

    def at(dz, dzp):
        return hk.six_batch(k_p, k_m, rho, z + dz, zp + dzp, rtol=1e-13)

    i = at(0, 0)
    d_z, d_zp = (at(h, 0) - at(-h, 0)) / (2 * h), (at(0, h) - at(0, -h)) / (2 * h)
    d_z_zp = (at(h, h) - at(h, -h) - at(-h, h) + at(-h, -h)) / (4 * h * h)
    deviations = [i[2] + d_z[1] + d_zp[1], i[3] - d_z[2], i[5] - d_zp[2], i[4] - d_z_zp[1]]
    assert np.max(np.abs(deviations)) <= 1e-3 * np.max(np.abs(i))


def test_version_on_the_command_line():
    done = subprocess.run([sys.executable, "-m", "halfspace_kernels", "--version"], capture_output=True, text=True)
    assert done.returncode == 0 and done.stdout.strip() == f"halfspace_kernels {hk.__version__}"


# --- error estimates -------------------------------------------------------------------------

def test_error_estimates_come_in_the_triples_shape(backend):
    k_p, k_m = 2 * np.pi, 2 * np.pi * np.sqrt(10 - 2j)
    rho = np.array([[0.5], [3.0]])
    rows, errors = hk.six_batch(k_p, k_m, rho, [0.1, 0.0, 0.3], -0.2, return_error=True)
    assert rows.shape == (2, 3, 6) and errors.shape == (2, 3) and errors.dtype == np.float64
    np.testing.assert_array_equal(rows, hk.six_batch(k_p, k_m, rho, [0.1, 0.0, 0.3], -0.2))
    assert np.all((errors > 0) & (errors <= api.DEFAULT_RTOL))
    chunked = hk.six_batch(k_p, k_m, rho, [0.1, 0.0, 0.3], -0.2, return_error=True, progress=True)
    np.testing.assert_array_equal(chunked[0], rows)
    np.testing.assert_array_equal(chunked[1], errors)


def test_error_estimates_of_the_twins_agree():
    k_p, k_m = 2 * np.pi, 2 * np.pi * np.sqrt(10 - 2j)
    args = (k_p, k_m, [0.5, 3.0, 30.0, 1.0], [0.1, 0.0, 0.02, 0.2], [-0.2, -0.1, 0.0, -0.1])
    _, compiled = hk.six_batch(*args, return_error=True)
    from halfspace_kernels import reference

    gx, gw = hk.gauss_legendre()
    _, twin = reference.six_point_errors(*args, api.DEFAULT_RTOL, api.DEFAULT_LAM_MULT, api.DEFAULT_DEPTH,
                                         api.DEFAULT_DETOUR, gx, gw)
    # the same panels; the rounding of their sums differs, and with it the rounding term
    assert np.all(np.abs(np.log(twin / compiled)) <= np.log(1.5))


# --- inputs that once went wrong quietly or late ----------------------------------------

@pytest.mark.parametrize("entry", ["six_batch", "six_fill"])
def test_a_subnormal_distance_is_the_row_at_zero(backend, entry):
    rows = getattr(hk, entry)(K_P, K_M, [5e-324, 1e-310, 0.0], 0.2, -0.1)
    assert np.all(np.isfinite(rows)) and np.array_equal(rows[0], rows[2]) and np.array_equal(rows[1], rows[2])
    columns = hk.six_columns(K_P, K_M, [5e-324, 0.0], [0, 1, 2], [0.2, 0.2], [-0.1, -0.1])
    assert np.array_equal(columns[0], columns[1])


@pytest.mark.parametrize("entry", ["six_batch", "six_fill"])
def test_a_broadcast_beyond_memory_is_refused_before_it_is_allocated(entry):
    # A (10^6, 1) x (10^6,) broadcast: 10^12 triples. six_batch once allocated the
    # flat copies first (7.5 GiB at 10^9 triples) and refused only then.
    rho, z = np.ones((10**6, 1)), np.full(10**6, 0.2)
    with pytest.raises(MemoryError) as info:
        getattr(hk, entry)(K_P, K_M, rho, z, -0.1)
    assert str(info.value).startswith("rho, z and zp broadcast to shape (1000000, 1000000), 1000000000000 triples: "
                                      "their coordinates and rows need 1.2e+14 bytes, more than the ")
    assert str(info.value).endswith(" bytes of this machine's memory")


@pytest.mark.parametrize(
    "call",
    [lambda m: hk.six_batch(K_P, K_M, m, 0.2, -0.1), lambda m: hk.six_fill(K_P, K_M, 1.0, m, -0.1),
     lambda m: hk.six_columns(K_P, K_M, [1.0], [0, 2], m, [-0.1, -0.2]),
     lambda m: hk.six_columns(K_P, K_M, [1.0], np.ma.masked_array([0, 2], [False, False]), [0.1, 0.2], [-0.1, -0.2])],
)
def test_masked_arrays_are_refused(call):
    # Their masks were dropped: the masked entries were computed as whatever lay under them.
    masked = np.ma.masked_array([0.1, 0.2], mask=[False, True])
    with pytest.raises(TypeError, match=r"is a masked array, whose mask would be lost: pass \w+\.filled\(\.\.\.\)"):
        call(masked)
