"""The module face of both builds, build selection, and the binaries themselves."""

import importlib
import pathlib
import shutil
import subprocess
import sys
import types

import pytest

import halfspace_kernels
from halfspace_kernels import _builds

from conftest import BEST_BUILD, BUILD_NAMES, IS_X86_64, PROCESSOR_BUILDS, import_build, processor_flags

#: An install of the portable build alone: off x86-64, or tools/portable.sh's.
PORTABLE_ONLY = PROCESSOR_BUILDS == ("portable",)
#: The compiled modules such an install holds.
INSTALLED = ("portable",) if PORTABLE_ONLY else ("sse2", "avx2")
BASELINE = PROCESSOR_BUILDS[0]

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
    "near_interface_column_errors",
    "near_interface_column_errors_drho",
    "near_interface_table_rows",
    "near_interface_table_rows_drho",
    *(f"near_interface_block_{name}" for name in ("batch", "batch_errors", "batch_drho", "batch_drho_errors",
                                                  "columns", "columns_each", "column_plan", "columns_drho",
                                                  "columns_each_drho", "column_plan_drho", "column_errors",
                                                  "column_errors_drho")),
    "near_interface_table_axes_rows",
    "near_interface_fill_layout",
    "near_interface_scatter_rows",
    "near_interface_table_fit",
}


def test_both_builds_show_exactly_the_module_face(build):
    assert build.__doc__ == DOC
    assert {a for a in vars(build) if not a.startswith("__")} == PUBLIC
    assert build.near_interface_680 is True
    assert build.near_interface_columns_899 is True


@pytest.mark.parametrize("forced, expected", [(BASELINE, BASELINE), (BASELINE.upper(), BASELINE), ("none", None)])
def test_forced_build(monkeypatch, forced, expected):
    monkeypatch.setenv(_builds.ENV_VARIABLE, forced)
    module = halfspace_kernels.load()
    if expected is None:
        assert module is None
    else:
        assert module.__name__.endswith(expected)


def test_runnable_builds_are_those_the_processor_reports():
    # Against the test's own reading of /proc/cpuinfo: AVX2 and FMA reported on
    # x86-64 means both vector builds, best first; any processor runs the portable one.
    vector = ("avx2", "sse2") if {"avx2", "fma"} <= processor_flags() else ("sse2",)
    assert halfspace_kernels.runnable_builds() == (vector + ("portable",) if IS_X86_64 else ("portable",))


def test_default_build_is_the_best_the_processor_runs(monkeypatch):
    monkeypatch.delenv(_builds.ENV_VARIABLE, raising=False)
    module = halfspace_kernels.load()
    assert module is import_build(BEST_BUILD)
    assert module.__name__ == f"halfspace_kernels._halfspace_kernels_{BEST_BUILD}"


@pytest.mark.skipif(PORTABLE_ONLY, reason="an install of the portable build alone")
def test_processor_without_avx2_gets_sse2(monkeypatch):
    monkeypatch.delenv(_builds.ENV_VARIABLE, raising=False)
    monkeypatch.setattr(_builds, "cpu_features", lambda: frozenset({"sse2", "avx"}))
    assert halfspace_kernels.load().__name__.endswith("sse2")
    monkeypatch.setenv(_builds.ENV_VARIABLE, "avx2")
    with pytest.raises(RuntimeError, match="AVX2 build, but this processor cannot run it"):
        halfspace_kernels.load()


@pytest.mark.parametrize("machine, forced, installed, expected", [
    ("aarch64", None, {"portable"}, "portable"),  # off x86-64: the one build
    ("x86_64", None, {"portable"}, "portable"),  # an x86-64 install of the portable build alone
    ("x86_64", None, {"sse2", "portable"}, "sse2"),  # a vector build first
    ("x86_64", "portable", {"sse2", "avx2", "portable"}, "portable"),
    ("x86_64", "Portable", {"portable"}, "portable"),
    ("aarch64", None, set(), "numpy"),  # nothing compiled: the reference, with a warning
])
def test_portable_build_is_picked_when_forced_or_alone(monkeypatch, machine, forced, installed, expected):
    def fake_import(name):
        if name not in installed:
            raise ImportError(f"No module named 'halfspace_kernels._halfspace_kernels_{name}'")
        return types.ModuleType(f"halfspace_kernels._halfspace_kernels_{name}")

    monkeypatch.setattr(_builds, "_import_build", fake_import)
    # New probes: _choose's cache is keyed on them, so the fake is asked.
    monkeypatch.setattr(_builds.platform, "machine", lambda: machine)
    monkeypatch.setattr(_builds, "cpu_features", lambda: frozenset({"sse2", "avx2", "fma"}))
    if forced is None:
        monkeypatch.delenv(_builds.ENV_VARIABLE, raising=False)
    else:
        monkeypatch.setenv(_builds.ENV_VARIABLE, forced)
    if expected == "numpy":
        with pytest.warns(RuntimeWarning, match="PORTABLE build cannot be imported"):
            assert halfspace_kernels.build_name() == "numpy"
    else:
        assert halfspace_kernels.build_name() == expected


@pytest.mark.skipif(PORTABLE_ONLY, reason="an install of the portable build alone")
def test_forcing_the_portable_build_on_a_vector_install_says_how_to_get_it(monkeypatch):
    monkeypatch.setenv(_builds.ENV_VARIABLE, "portable")
    with pytest.raises(ImportError, match="the portable build is installed alone, with python3 -m pip install -C "
                                          "cmake.define.HK_PORTABLE_LANES=ON"):
        halfspace_kernels.load()


def test_unknown_forced_build_is_a_clear_error(monkeypatch):
    monkeypatch.setenv(_builds.ENV_VARIABLE, "avx512")
    with pytest.raises(ValueError, match="HALFSPACE_KERNELS_BUILD='avx512' is not one of avx2, sse2, portable, none"):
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
@pytest.mark.skipif(not IS_X86_64, reason="x86-64 instructions")
def test_baseline_build_has_no_vex_instruction():
    # VEX-encoded instructions are exactly those whose AT&T mnemonic starts with
    # "v" (vmovapd, vfmadd..., vzeroupper); no legacy SSE/x87 mnemonic does.
    instructions = _mnemonics(BASELINE)
    assert len(instructions) > 1000
    vex = [ins for ins in instructions if ins.startswith("v")]
    assert vex == []


@needs_binutils
@pytest.mark.skipif(PORTABLE_ONLY, reason="an install of the portable build alone")
def test_avx2_build_really_uses_avx2_and_fma():
    assert any(ins.startswith(("vfmadd", "vfmsub", "vfnmadd")) for ins in _mnemonics("avx2"))


@needs_binutils
@pytest.mark.parametrize("name", [*INSTALLED, "_probe"])
def test_only_the_initialisation_function_is_exported(name):
    out = subprocess.run(
        ["nm", "-D", "--defined-only", _binary(name)], capture_output=True, text=True, check=True
    ).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    init = "PyInit__halfspace_kernels_" + name if name in BUILD_NAMES else "PyInit_" + name
    assert symbols == [init]


@pytest.mark.parametrize("name", INSTALLED)
def test_checked_in_stubs_match_the_builds(tmp_path, name):
    module = f"halfspace_kernels._halfspace_kernels_{name}"
    subprocess.run([sys.executable, "-m", "pybind11_stubgen", module, "-o", str(tmp_path)], check=True,
                   capture_output=True)
    fresh = (tmp_path / "halfspace_kernels" / f"_halfspace_kernels_{name}.pyi").read_text()
    shipped = (pathlib.Path(halfspace_kernels.__file__).parent / f"_halfspace_kernels_{name}.pyi").read_text()
    assert fresh == shipped, "regenerate with tools/codegen/make_stubs.sh"
