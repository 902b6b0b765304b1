"""The one-call API, its fallback to the NumPy reference, and the command line."""

import os
import subprocess
import sys

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels import _builds

TRIPLES = dict(rho=np.array([0.3, 2.0]), z=np.array([0.1, 0.05]), zp=np.array([-0.2, -0.3]))
COLUMNS = dict(rho=np.array([0.3, 2.0]), offsets=np.array([0, 2, 3]), z=np.array([0.1, 0.3, 0.05]),
               zp=np.array([-0.2, -0.1, -0.3]))


@pytest.fixture(params=["compiled", "none"])
def backend(request, monkeypatch):
    if request.param == "none":
        monkeypatch.setenv(_builds.ENV_VARIABLE, "none")
    else:
        monkeypatch.delenv(_builds.ENV_VARIABLE, raising=False)
    return request.param


def test_build_name_follows_the_choice(backend):
    expected = "numpy" if backend == "none" else hk.runnable_builds()[0]
    assert hk.build_name() == expected


def test_defaults_give_the_homogeneous_closed_form(backend):
    k = 1.5
    batch = hk.six_batch(k, complex(k), **TRIPLES)
    columns = hk.six_columns(k, complex(k), **COLUMNS)
    r = np.hypot(TRIPLES["rho"], TRIPLES["z"] - TRIPLES["zp"])
    exact = np.exp(-1j * k * r) / r
    assert np.max(np.abs(batch[:, 0] - exact) / np.abs(exact)) < 1e-7
    rc = np.hypot(np.repeat(COLUMNS["rho"], np.diff(COLUMNS["offsets"])), COLUMNS["z"] - COLUMNS["zp"])
    exact_c = np.exp(-1j * k * rc) / rc
    assert np.max(np.abs(columns[:, 0] - exact_c) / np.abs(exact_c)) < 1e-7


def test_both_backends_agree():
    os.environ.pop(_builds.ENV_VARIABLE, None)
    compiled = hk.six_batch(1.0, 3 - 0.5j, **TRIPLES), hk.six_columns(1.0, 3 - 0.5j, **COLUMNS)
    os.environ[_builds.ENV_VARIABLE] = "none"
    try:
        numpy = hk.six_batch(1.0, 3 - 0.5j, **TRIPLES), hk.six_columns(1.0, 3 - 0.5j, **COLUMNS)
    finally:
        del os.environ[_builds.ENV_VARIABLE]
    for a, b in zip(compiled, numpy):
        assert np.max(np.abs(a - b)) <= 1e-10 * np.max(np.abs(b))


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda: hk.six_batch(1.0, 2.0, [0.5], [-0.1], [0.0]), ValueError, "need z >= 0 >= zp"),
        (lambda: hk.six_batch(1.0, 2.0, 0.5, [0.1], [0.0]), ValueError,
         "array has incorrect number of dimensions: 0; expected 1"),
        (lambda: hk.six_batch(1.0, 2.0, [0.5], [0.1], [0.0], gx=np.array([]), gw=np.array([])), ValueError,
         "bad Gauss rule"),
        (lambda: hk.six_batch(1.0, 2.0, [0.0], [1e-300], [0.0], rtol=1e-300, depth=0), RuntimeError,
         "rotated tail did not go quiet inside the panel budget"),
        (lambda: hk.six_batch(1.0, 2.0, [0.5], [0.1], [0.0], rtol=-1.0), ValueError, "need finite rtol > 0"),
        (lambda: hk.six_columns(1.0, 2.0, [0.5], [0, 1], [0.1], [0.0], p=21), ValueError, "column p out of range"),
        (lambda: hk.six_columns(1.0, 2.0, [0.5], [1, 1], [0.1], [0.0]), ValueError,
         "offsets must span 0 .. len(z)"),
        (lambda: hk.six_batch(1.0 + 0j, 2.0, [0.5], [0.1], [0.0]), TypeError, None),
        (lambda: hk.six_columns(1.0, 2.0, [0.5], [0, 1], [0.1], [0.0], p=3.0), TypeError, None),
        (lambda: hk.six_batch(1.0, 2.0, [0.5], [0.1], [0.0], gx=np.ones(3)), ValueError,
         "give both gx and gw, or neither"),
    ],
)
def test_bad_input_raises_the_same_everywhere(backend, call, exception, message):
    with pytest.raises(exception) as info:
        call()
    if message is not None:
        assert str(info.value) == message


def run_cli(*args, **env):
    return subprocess.run([sys.executable, "-m", "halfspace_kernels", *args], capture_output=True, text=True,
                          env=dict(os.environ, **env), timeout=600)


def test_demo_prints_its_table_even_when_the_plot_cannot_be_written(tmp_path):
    out = run_cli("demo", "--points", "6", "--reference-triples", "4", "--plot", str(tmp_path / "no" / "dir.png"))
    assert out.returncode == 0, out.stderr
    for line in ("build", "threads", "triples", "batch entry", "column entry", "batch vs columns",
                 "homogeneous closed form", "speed-up over NumPy"):
        assert line in out.stdout
    assert "plot" in out.stdout and ("not written" in out.stdout or "skipped" in out.stdout)


def test_demo_writes_its_plot(tmp_path):
    pytest.importorskip("matplotlib")
    target = tmp_path / "demo.png"
    out = run_cli("demo", "--points", "6", "--reference-triples", "2", "--plot", str(target))
    assert out.returncode == 0, out.stderr
    assert target.stat().st_size > 1000


def test_info_and_help():
    out = run_cli("info")
    assert out.returncode == 0 and "build in use" in out.stdout and "OpenMP threads" in out.stdout
    for args in (("--help",), ("demo", "--help"), ("info", "--help")):
        assert run_cli(*args).returncode == 0
    forced = run_cli("info", HALFSPACE_KERNELS_BUILD="none")
    assert "build in use      numpy" in forced.stdout
