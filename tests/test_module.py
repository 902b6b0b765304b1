"""The module face of both builds, build selection, and the binaries themselves."""

import importlib
import pathlib
import shutil
import subprocess
import sys

import pytest

import halfspace_kernels
from halfspace_kernels import _builds

from conftest import BEST_BUILD, BUILD_NAMES, PROCESSOR_BUILDS, import_build

DOC = (
    "vantrel#680 U2 and #899 item 1: the C++ twins of _near_interface.six_point and "
    "_near_interface.six_columns. Optional; _near_interface falls back to the numpy "
    "walks without it."
)
PUBLIC = {
    "near_interface_680",
    "near_interface_columns_899",
    "near_interface_six_batch",
    "near_interface_six_batch_errors",
    "near_interface_six_batch_drho",
    "near_interface_six_batch_drho_errors",
    "near_interface_six_columns",
    "near_interface_six_columns_each",
    "near_interface_column_plan",
    "near_interface_six_columns_drho",
    "near_interface_six_columns_each_drho",
    "near_interface_column_plan_drho",
    "near_interface_table_rows",
    "near_interface_table_rows_drho",
}


def test_both_builds_show_exactly_the_module_face(build):
    assert build.__doc__ == DOC
    assert {a for a in vars(build) if not a.startswith("__")} == PUBLIC
    assert build.near_interface_680 is True
    assert build.near_interface_columns_899 is True


@pytest.mark.parametrize("forced, expected", [("sse2", "sse2"), ("SSE2", "sse2"), ("none", None)])
def test_forced_build(monkeypatch, forced, expected):
    monkeypatch.setenv(_builds.ENV_VARIABLE, forced)
    module = halfspace_kernels.load()
    if expected is None:
        assert module is None
    else:
        assert module.__name__.endswith(expected)


def test_runnable_builds_are_those_the_processor_reports(monkeypatch):
    # Against the test's own reading of /proc/cpuinfo: AVX2 and FMA reported on
    # x86-64 means both builds, best first.
    assert halfspace_kernels.runnable_builds() == tuple(reversed(PROCESSOR_BUILDS))


def test_default_build_is_the_best_the_processor_runs(monkeypatch):
    monkeypatch.delenv(_builds.ENV_VARIABLE, raising=False)
    module = halfspace_kernels.load()
    assert module is import_build(BEST_BUILD)
    assert module.__name__ == f"halfspace_kernels._halfspace_kernels_{BEST_BUILD}"


def test_processor_without_avx2_gets_sse2(monkeypatch):
    monkeypatch.delenv(_builds.ENV_VARIABLE, raising=False)
    monkeypatch.setattr(_builds, "cpu_features", lambda: frozenset({"sse2", "avx"}))
    assert halfspace_kernels.load().__name__.endswith("sse2")
    monkeypatch.setenv(_builds.ENV_VARIABLE, "avx2")
    with pytest.raises(RuntimeError, match="AVX2 build, but this processor cannot run it"):
        halfspace_kernels.load()


def test_non_x86_processor_falls_back_to_numpy(monkeypatch):
    monkeypatch.delenv(_builds.ENV_VARIABLE, raising=False)
    monkeypatch.setattr(_builds.platform, "machine", lambda: "aarch64")
    assert halfspace_kernels.runnable_builds() == ()
    assert halfspace_kernels.load() is None


def test_unknown_forced_build_is_a_clear_error(monkeypatch):
    monkeypatch.setenv(_builds.ENV_VARIABLE, "avx512")
    with pytest.raises(ValueError, match="HALFSPACE_KERNELS_BUILD='avx512' is not one of avx2, sse2, none"):
        halfspace_kernels.load()


def _binary(name):
    module = import_build(name) if name in BUILD_NAMES else importlib.import_module(f"halfspace_kernels.{name}")
    return module.__file__


needs_binutils = pytest.mark.skipif(
    shutil.which("objdump") is None or shutil.which("nm") is None, reason="binutils not installed"
)


def _mnemonics(name):
    """The instruction mnemonics objdump lists for a module's binary."""
    listing = subprocess.run(
        ["objdump", "-d", "--no-show-raw-insn", _binary(name)],
        capture_output=True, text=True, check=True,
    ).stdout
    return [line.split("\t")[1] for line in listing.splitlines() if line.count("\t") >= 1 and ":" in line.split("\t")[0]]


@needs_binutils
def test_baseline_build_has_no_vex_instruction():
    # VEX-encoded instructions are exactly those whose AT&T mnemonic starts with
    # "v" (vmovapd, vfmadd..., vzeroupper); no legacy SSE/x87 mnemonic does.
    instructions = _mnemonics("sse2")
    assert len(instructions) > 1000
    vex = [ins for ins in instructions if ins.startswith("v")]
    assert vex == []


@needs_binutils
def test_avx2_build_really_uses_avx2_and_fma():
    assert any(ins.startswith(("vfmadd", "vfmsub", "vfnmadd")) for ins in _mnemonics("avx2"))


@needs_binutils
@pytest.mark.parametrize("name", ["sse2", "avx2", "_probe"])
def test_only_the_initialisation_function_is_exported(name):
    out = subprocess.run(
        ["nm", "-D", "--defined-only", _binary(name)], capture_output=True, text=True, check=True
    ).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    init = "PyInit__halfspace_kernels_" + name if name in BUILD_NAMES else "PyInit_" + name
    assert symbols == [init]


@pytest.mark.parametrize("name", BUILD_NAMES)
def test_checked_in_stubs_match_the_builds(tmp_path, name):
    module = f"halfspace_kernels._halfspace_kernels_{name}"
    subprocess.run([sys.executable, "-m", "pybind11_stubgen", module, "-o", str(tmp_path)], check=True,
                   capture_output=True)
    fresh = (tmp_path / "halfspace_kernels" / f"_halfspace_kernels_{name}.pyi").read_text()
    shipped = (pathlib.Path(halfspace_kernels.__file__).parent / f"_halfspace_kernels_{name}.pyi").read_text()
    assert fresh == shipped, "regenerate with tools/codegen/make_stubs.sh"
