"""Choice of the compiled build the processor can run.

The AVX2 build is compiled for AVX2 throughout, its initialisation included, so
it must never be imported just to find out: the processor's features come from
the operating system's own report.
"""

from __future__ import annotations

import importlib
import os
import platform
import sys
from types import ModuleType

ENV_VARIABLE = "HALFSPACE_KERNELS_BUILD"
CHOICES = ("avx2", "sse2", "none")


def cpu_features() -> frozenset[str]:
    """Instruction-set flags the operating system reports for this processor."""
    if sys.platform.startswith("linux"):
        try:
            with open("/proc/cpuinfo", encoding="ascii", errors="replace") as f:
                for line in f:
                    key, _, value = line.partition(":")
                    if key.strip() == "flags":
                        return frozenset(value.split())
        except OSError:
            pass
        return frozenset()
    if sys.platform == "darwin":
        import subprocess

        try:
            out = subprocess.run(
                ["/usr/sbin/sysctl", "-n", "machdep.cpu.features", "machdep.cpu.leaf7_features"],
                capture_output=True, text=True, check=False, timeout=5,
            ).stdout
        except (OSError, subprocess.SubprocessError):
            return frozenset()
        return frozenset(tok.lower().replace("avx2.0", "avx2") for tok in out.split())
    return frozenset()


def _is_x86_64() -> bool:
    return platform.machine().lower() in ("x86_64", "amd64")


def runnable_builds(features: frozenset[str] | None = None) -> tuple[str, ...]:
    """Compiled builds this processor can run, best first."""
    if not _is_x86_64():
        return ()
    if features is None:
        features = cpu_features()
    builds = []
    if {"avx2", "fma"} <= features:
        builds.append("avx2")
    # SSE2 is part of the x86-64 baseline.
    builds.append("sse2")
    return tuple(builds)


def _import_build(name: str) -> ModuleType:
    return importlib.import_module(f"halfspace_kernels._halfspace_kernels_{name}")


def load() -> ModuleType | None:
    """Return the compiled module to use, or None for the NumPy fallback.

    ``HALFSPACE_KERNELS_BUILD`` = ``avx2`` | ``sse2`` | ``none`` forces the choice;
    otherwise the AVX2 build is taken when the processor has AVX2 and FMA, else
    the SSE2 build, else None.
    """
    forced = os.environ.get(ENV_VARIABLE)
    if forced is not None and forced.strip() != "":
        choice = forced.strip().lower()
        if choice not in CHOICES:
            raise ValueError(
                f"{ENV_VARIABLE}={forced!r} is not one of {', '.join(CHOICES)}"
            )
        if choice == "none":
            return None
        if choice not in runnable_builds():
            raise RuntimeError(
                f"{ENV_VARIABLE}={choice} asks for the {choice.upper()} build, "
                f"but this processor cannot run it"
            )
        return _import_build(choice)
    for name in runnable_builds():
        try:
            return _import_build(name)
        except ImportError:
            continue
    return None
