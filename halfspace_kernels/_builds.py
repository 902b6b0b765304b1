"""Choice of the compiled build the processor can run, and its raw entries.

On x86-64 with GCC the package builds two modules, SSE2 and AVX2; elsewhere
(other processors, Clang, MSVC, or when built with
``-C cmake.define.HK_PORTABLE_LANES=ON``) one, on portable lanes, which any
processor runs. The AVX2 build is compiled for AVX2 throughout, its
initialisation included, so it must never be imported just to find out: the
processor's features come from the operating system's own report.

The choice is made once per process: reading ``/proc/cpuinfo`` costs tens of
microseconds, far more than a small call of an entry. It is a function of the
value of ``HALFSPACE_KERNELS_BUILD`` and of the two probes of the processor
(``cpu_features`` and ``platform.machine``) and is cached under all three, so
that changing the variable, or replacing a probe as a test does, takes effect
at the next call.
"""

from __future__ import annotations

import functools
import importlib
import importlib.machinery
import os
import platform
import sys
import warnings
from pathlib import Path
from types import ModuleType
from typing import Callable, NamedTuple

ENV_VARIABLE = "HALFSPACE_KERNELS_BUILD"
CHOICES = ("avx2", "sse2", "portable", "none")
PACKAGE = "halfspace_kernels"

@functools.lru_cache(maxsize=None)
def cpu_features() -> frozenset[str]:
    """Instruction-set flags the operating system reports for this processor.

    Read from Linux's /proc/cpuinfo; elsewhere this is empty, and an x86-64
    processor is taken for the x86-64 baseline (SSE2).
    """
    if not sys.platform.startswith("linux"):
        return frozenset()
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "flags":
                    return frozenset(value.split())
    except OSError:
        pass
    return frozenset()

def _is_x86_64() -> bool:
    return platform.machine().lower() in ("x86_64", "amd64")

def runnable_builds(features: frozenset[str] | None = None) -> tuple[str, ...]:
    """Compiled builds this processor can run, best first: an install holds
    the x86-64 ones or the portable one."""
    if not _is_x86_64():
        return ("portable",)
    if features is None:
        features = cpu_features()
    builds = []
    if {"avx2", "fma"} <= features:
        builds.append("avx2")
    # SSE2 is part of the x86-64 baseline.
    builds.append("sse2")
    builds.append("portable")
    return tuple(builds)

def _module_name(build: str) -> str:
    return f"{PACKAGE}._halfspace_kernels_{build}"

def _holds_build(folder: Path, build: str) -> bool:
    stem = f"_halfspace_kernels_{build}"
    return any((folder / (stem + suffix)).is_file() for suffix in importlib.machinery.EXTENSION_SUFFIXES)

def _other_copies(own_folder: Path) -> list[Path]:
    """Other folders named halfspace_kernels on sys.path, in its order."""
    found = []
    for entry in sys.path:
        folder = Path(entry or ".").resolve() / PACKAGE
        if folder != own_folder and folder not in found:
            found.append(folder)
    return found

def _installed_copies_with(build: str, own_folder: Path) -> list[Path]:
    """Other folders named halfspace_kernels on sys.path that hold the build."""
    return [folder for folder in _other_copies(own_folder) if _holds_build(folder, build)]

def import_failure_advice(build: str, error: ImportError) -> str:
    """Why the build did not import, and what to do about it."""
    own_folder = Path(__file__).resolve().parent
    text = f"the {build.upper()} build cannot be imported ({error})"
    if _holds_build(own_folder, build):
        return f"{text}; reinstall the package (python3 -m pip install .) or rebuild it (./tools/dev_build.sh)"
    held = [name for name in CHOICES[:-1] if _holds_build(own_folder, name)]
    if held:
        return (f"{text}: {own_folder} holds the {', '.join(name.upper() for name in held)} build only; the "
                f"portable build is installed alone, with python3 -m pip install -C "
                f"cmake.define.HK_PORTABLE_LANES=ON .")
    others = _installed_copies_with(build, own_folder)
    if others:
        return (f"{text}: {PACKAGE} was imported from {own_folder}, a folder without compiled modules "
                f"(a source checkout?), which hides the installed copy in {others[0]}. Run Python with -P "
                f"(python3 -P ...) or from outside the checkout")
    return (f"{text}: {own_folder} holds no compiled modules. An install without them could not compile "
            f"them (it needs a C++17 compiler and the Python headers): install those and reinstall from the "
            f"source with python3 -m pip install --no-cache-dir -v . (-v shows why a compile fails); in a "
            f"source checkout, build in place (./tools/dev_build.sh)")

def _failure_to_explain(failures: list[tuple[str, ImportError]]) -> tuple[str, ImportError]:
    """Of the builds that did not import, best first, the one that should have:
    the build this copy holds, else the one a copy it hides holds (first on the
    path: an x86-64 install of the portable build alone holds no AVX2 build to
    name), else the best."""
    own_folder = Path(__file__).resolve().parent
    for name, error in failures:
        if _holds_build(own_folder, name):
            return name, error
    for folder in _other_copies(own_folder):
        for name, error in failures:
            if _holds_build(folder, name):
                return name, error
    return failures[0]

def _import_build(name: str) -> ModuleType:
    return importlib.import_module(_module_name(name))

@functools.lru_cache(maxsize=16)
def _choose(forced: str | None, features_probe, machine_probe) -> ModuleType | None:
    if forced is not None and forced.strip() != "":
        choice = forced.strip().lower()
        if choice not in CHOICES:
            raise ValueError(f"{ENV_VARIABLE}={forced!r} is not one of {', '.join(CHOICES)}")
        if choice == "none":
            return None
        if choice not in runnable_builds():
            raise RuntimeError(
                f"{ENV_VARIABLE}={choice} asks for the {choice.upper()} build, but this processor cannot run it"
            )
        try:
            return _import_build(choice)
        except ImportError as error:
            raise ImportError(f"{ENV_VARIABLE}={choice}: {import_failure_advice(choice, error)}") from error
    failures = []
    for name in runnable_builds():
        try:
            return _import_build(name)
        except ImportError as error:
            failures.append((name, error))
    if failures:
        name, error = _failure_to_explain(failures)
        warnings.warn(f"{PACKAGE} runs on its NumPy reference, many times slower than a compiled build: "
                      f"{import_failure_advice(name, error)}.", RuntimeWarning, stacklevel=2)
    return None

def load() -> ModuleType | None:
    """The compiled module the entries run on, or None for the NumPy reference.

    ``HALFSPACE_KERNELS_BUILD`` = ``avx2`` | ``sse2`` | ``portable`` | ``none``
    forces the choice; otherwise the AVX2 build is taken when the processor has
    AVX2 and FMA, else the SSE2 build, else the portable build (the one module
    of an install off x86-64), else None. When no build the processor could run
    imports, a RuntimeWarning (once) says why and how to fix it.

    Returns
    -------
    module or None
        ``halfspace_kernels._halfspace_kernels_avx2``, ``..._sse2`` or
        ``..._portable``, whose raw
        entries (``near_interface_six_batch``, ...) return the six integrals
        I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ with the six f_c of the docstring of
        ``halfspace_kernels.api`` (time convention e^{+iωt}) as (n, 6) complex128
        rows; None where the NumPy reference runs instead.

    Raises
    ------
    ValueError
        HALFSPACE_KERNELS_BUILD names no build.
    RuntimeError
        It names a build this processor cannot run.
    ImportError
        It names a build that does not import (the message says how to fix it).
    """
    return _choose(os.environ.get(ENV_VARIABLE), cpu_features, platform.machine)


def openmp_runtimes() -> list[dict]:
    """The OpenMP runtimes of this process as threadpoolctl reports them (the
    build in use is loaded first, so that its runtime is among them)."""
    if load() is None:
        return []
    from threadpoolctl import threadpool_info

    return [pool for pool in threadpool_info() if pool.get("user_api") == "openmp"]


def build_name() -> str:
    """The build six_batch, six_columns, six_fill and SixTable run on in this process.

    Returns
    -------
    str
        'avx2', 'sse2', 'portable' or 'numpy' (the NumPy reference, without a
        compiled build).
    """
    module = load()
    if module is None:
        return "numpy"
    return module.__name__.rsplit("_", 1)[-1]

class Entries(NamedTuple):
    batch: Callable
    batch_errors: Callable
    columns: Callable
    columns_each: Callable  # a resolution per column
    column_plan: Callable   # the resolution each column needs for an rtol, -1 for the batch entry
    columns_drho: Callable       # columns, and the rho-derivatives beside the rows
    columns_each_drho: Callable  # columns_each, likewise
    column_plan_drho: Callable   # column_plan for both sets
    batch_drho: Callable         # the batch entry's rows and their rho-derivatives
    batch_drho_errors: Callable  # and each set's error estimates
    column_errors: Callable      # each column's predicted error at its own p
    column_errors_drho: Callable # and its derivative set's
    fill_layout: Callable        # a fill's triples sorted, grouped into columns and deduplicated
    scatter_rows: Callable       # a layout's rows copied to the input triples they stand for

@functools.lru_cache(maxsize=1)
def _reference_entries() -> Entries:
    from . import reference

    return Entries(reference.six_point, reference.six_point_errors, reference.six_columns,
                   reference.six_columns_each, reference.column_plan,
                   columns_drho=reference.six_columns_drho, columns_each_drho=reference.six_columns_each_drho,
                   column_plan_drho=reference.column_plan_drho, batch_drho=reference.six_point_drho,
                   batch_drho_errors=reference.six_point_drho_errors, column_errors=reference.column_errors,
                   column_errors_drho=reference.column_errors_drho, fill_layout=reference.fill_layout,
                   scatter_rows=reference.scatter_rows)

def entries() -> Entries:
    """The raw entries of the build load() picks, or the NumPy reference's."""
    module = load()
    if module is None:
        return _reference_entries()
    return Entries(module.near_interface_six_batch, module.near_interface_six_batch_errors,
                   module.near_interface_six_columns, module.near_interface_six_columns_each,
                   module.near_interface_column_plan,
                   columns_drho=module.near_interface_six_columns_drho,
                   columns_each_drho=module.near_interface_six_columns_each_drho,
                   column_plan_drho=module.near_interface_column_plan_drho,
                   batch_drho=module.near_interface_six_batch_drho,
                   batch_drho_errors=module.near_interface_six_batch_drho_errors,
                   column_errors=module.near_interface_column_errors,
                   column_errors_drho=module.near_interface_column_errors_drho,
                   fill_layout=module.near_interface_fill_layout,
                   scatter_rows=module.near_interface_scatter_rows)

class BlockEntries(NamedTuple):
    """The raw entries of every block, the block their first argument."""
    batch: Callable
    batch_errors: Callable
    batch_drho: Callable
    batch_drho_errors: Callable
    columns: Callable
    columns_each: Callable
    column_plan: Callable
    columns_drho: Callable
    columns_each_drho: Callable
    column_plan_drho: Callable
    column_errors: Callable
    column_errors_drho: Callable

BLOCK_ENTRY_NAMES = tuple(f"near_interface_block_{name}" for name in BlockEntries._fields)

@functools.lru_cache(maxsize=1)
def _reference_block_entries() -> BlockEntries:
    from . import reference

    return BlockEntries(*(getattr(reference, f"block_{name}") for name in BlockEntries._fields))

def block_entries() -> BlockEntries:
    """The block entries of the build load() picks, or the NumPy reference's."""
    module = load()
    if module is None:
        return _reference_block_entries()
    return BlockEntries(*(getattr(module, name) for name in BLOCK_ENTRY_NAMES))
