"""The demo scene and the info report behind ``python -m halfspace_kernels``."""

from __future__ import annotations

import os
import platform
import time

import numpy as np

from ._demo_plot import PLOT_DEPTH, FieldCurves, write_demo_plot
from ._builds import ENV_VARIABLE, cpu_features, load, openmp_runtimes, runnable_builds
from ._reference.one_medium import free_space_dipole
from ._version import __version__
from .api import (DEFAULT_DEPTH, DEFAULT_DETOUR, DEFAULT_LAM_MULT, DEFAULT_RTOL, build_name, gauss_legendre,
                  six_batch, six_columns)
from .fields import MU_0, SPEED_OF_LIGHT, Medium, vertical_dipole_fields

# 300 MHz over wet soil: free-space wavelength 1 m, relative permittivity 10 - 2j.
# With the e^{+i omega t} convention of the closed form e^{-ikR}/R the lossy
# wavenumber has a negative imaginary part.
K_P = 2 * np.pi
K_M = K_P * np.sqrt(10 - 2j)
HEIGHTS = (0.02, 0.1, 0.3, 1.0)        # observation heights z
DEPTHS = (-0.05, -0.15, -0.3, -0.6, -1.0, -2.0)  # source depths zp
# The same scene in SI units: 1 m free-space wavelength, a 1 A·m vertical dipole at
# PLOT_DEPTH and receivers along x at RECEIVER_HEIGHT.
FREQUENCY = SPEED_OF_LIGHT / 1.0
AIR, SOIL = Medium(), Medium(10 - 2j)
RECEIVER_HEIGHT = 0.1


def openmp_threads() -> int | None:
    """OpenMP's default team size in the runtime the build in use links, or None."""
    runtimes = openmp_runtimes()
    return int(runtimes[0]["num_threads"]) if runtimes else None


# The team of a build without OpenMP (src/module/thread_count.hpp), in words:
# the count is the entries' own and no runtime reports it.
FALLBACK_TEAM = "the first count of OMP_NUM_THREADS, else one per hardware thread"


def default_team() -> str:
    """The threads a call of the build in use runs on, as the demo prints them."""
    if load() is None:
        return "1"
    threads = openmp_threads()
    return str(threads) if threads else f"{FALLBACK_TEAM} (no OpenMP)"


def info() -> int:
    import scipy

    features = cpu_features()
    print(f"halfspace_kernels {__version__}")
    print(f"build in use      {build_name()}"
          + (f" (forced by {ENV_VARIABLE}={os.environ[ENV_VARIABLE]})" if os.environ.get(ENV_VARIABLE) else ""))
    print(f"runnable builds   {', '.join(runnable_builds()) or 'none'}")
    print(f"processor         {platform.machine()}, "
          + ", ".join(f"{f}: {'yes' if f in features else 'no'}" for f in ("sse2", "avx", "avx2", "fma")))
    omp_env = f"OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', 'unset')}"
    runtimes = openmp_runtimes()
    if load() is None:
        print(f"OpenMP threads    n/a: no compiled build in use ({omp_env})")
    elif not runtimes:
        print(f"OpenMP threads    none: the {build_name()} build links no OpenMP; its entries take "
              f"{FALLBACK_TEAM} ({omp_env})")
    for pool in runtimes:
        print(f"OpenMP threads    {pool['num_threads']} ({omp_env}), {pool['prefix']} at {pool['filepath']} "
              f"(threadpoolctl)")
    print(f"Python            {platform.python_version()}")
    print(f"NumPy / SciPy     {np.__version__} / {scipy.__version__}")
    return 0


def scene(points: int):
    """Columns of one rho each: a line of observers, every height against every depth."""
    rho = np.geomspace(0.01, 20.0, points)
    z_one = np.repeat(HEIGHTS, len(DEPTHS))
    zp_one = np.tile(DEPTHS, len(HEIGHTS))
    members = len(z_one)
    offsets = np.arange(points + 1, dtype=np.int64) * members
    return rho, offsets, np.tile(z_one, points), np.tile(zp_one, points)


def _timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - t0


def _relative(a, b):
    return float(np.max(np.abs(a - b)) / np.max(np.abs(b)))


def received_field(points: int) -> tuple[FieldCurves, float]:
    """E_z along the receivers over the soil, and in air alone against the closed form;
    the curves and the worst relative error of the latter."""
    x = np.geomspace(0.05, 20.0, points)
    receivers = np.stack([x, np.zeros_like(x), np.full_like(x, RECEIVER_HEIGHT)], -1)
    source = [0.0, 0.0, PLOT_DEPTH]
    soil = vertical_dipole_fields(FREQUENCY, AIR, SOIL, source, receivers, paired=True).E_z
    air, estimate = vertical_dipole_fields(FREQUENCY, AIR, AIR, source, receivers, paired=True, return_error=True)
    exact = free_space_dipole(complex(AIR.wavenumber(FREQUENCY)).real, 2 * np.pi * FREQUENCY * MU_0, 1.0, x, 0.0,
                              RECEIVER_HEIGHT - PLOT_DEPTH)["E_z"]
    error = np.abs(air.E_z - exact) / np.abs(exact)
    title = (f"E_z of a buried vertical dipole (Il = 1 A·m, zp = {PLOT_DEPTH} m, receivers at z = "
             f"{RECEIVER_HEIGHT} m, f = {FREQUENCY / 1e6:.1f} MHz)")
    return FieldCurves(x, soil, air.E_z, error, estimate.E_z, title), float(np.max(error))


def demo(points: int = 120, plot: str | None = "halfspace_demo.png", reference_triples: int = 24) -> int:
    if plot:
        plot = os.path.abspath(plot)
    rho, offsets, z, zp = scene(points)
    n = len(z)
    rho_members = np.repeat(rho, np.diff(offsets))
    batch, t_batch = _timed(lambda: six_batch(K_P, K_M, rho_members, z, zp))
    columns, t_columns = _timed(lambda: six_columns(K_P, K_M, rho, offsets, z, zp))

    # Homogeneous check: one medium, where column 0 is e^{-ikR}/R exactly.
    check_rho, check_z, check_zp = np.array([0.3, 2.0, 7.0]), np.array([0.1, 0.5, 0.02]), np.array([-0.2, -0.1, -1.0])
    r = np.hypot(check_rho, check_z - check_zp)
    exact = np.exp(-1j * K_P * r) / r
    homogeneous = six_batch(K_P, complex(K_P), check_rho, check_z, check_zp)[:, 0]

    pick = np.linspace(0, n - 1, min(reference_triples, n)).astype(int)
    speedup = None
    if build_name() != "numpy":
        from . import reference

        gx, gw = gauss_legendre()
        ref, t_ref = _timed(lambda: reference.six_point(K_P, K_M, rho_members[pick], z[pick], zp[pick], DEFAULT_RTOL,
                                                        DEFAULT_LAM_MULT, DEFAULT_DEPTH, DEFAULT_DETOUR, gx, gw))
        _, t_same = _timed(lambda: six_batch(K_P, K_M, rho_members[pick], z[pick], zp[pick]))
        speedup = (t_ref / t_same, _relative(batch[pick], ref))

    field, field_error = received_field(points)

    print("Buried sources under lossy soil (k_p = 2*pi, eps_r = 10 - 2j)")
    print(f"  build                       {build_name()}")
    print(f"  threads                     {default_team()}")
    print(f"  triples                     {n} in {points} columns of {n // points}")
    print(f"  batch entry                 {t_batch:8.3f} s  {n / t_batch:10.0f} triples/s")
    print(f"  column entry                {t_columns:8.3f} s  {n / t_columns:10.0f} triples/s")
    print(f"  batch vs columns            {_relative(columns, batch):.1e} (max |difference| / max |value|)")
    print(f"  homogeneous closed form     {float(np.max(np.abs(homogeneous - exact) / np.abs(exact))):.1e} (relative)")
    print(f"  E_z of a dipole in air      {field_error:.1e} (relative, against its closed form)")
    if speedup:
        print(f"  speed-up over NumPy         {speedup[0]:8.1f}x on {len(pick)} triples "
              f"(agreement {speedup[1]:.1e})")
    if plot:
        title = (f"Source at zp = {PLOT_DEPTH} m under wet soil (k_p = 2π, ε_r = 10 − 2j, time e^(+iωt)): "
                 f"batch (lines) and columns (circles)")
        written = write_demo_plot(plot, rho, HEIGHTS, DEPTHS, batch, columns, title, field)
        print(f"  plot                        {written}")
    return 0
