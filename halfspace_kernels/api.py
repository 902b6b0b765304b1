"""One-call API: the compiled build the processor runs, or the NumPy reference."""

from __future__ import annotations

from functools import lru_cache
import numpy as np

from ._builds import load

#: Defaults of the optional arguments (the compiled entries themselves have none).
DEFAULT_RTOL = 1e-8
DEFAULT_LAM_MULT = 10.0
DEFAULT_DEPTH = 40
DEFAULT_DETOUR = 0.5
DEFAULT_P = 4
DEFAULT_N_THREADS = 0
DEFAULT_GAUSS_POINTS = 16


@lru_cache(maxsize=8)
def gauss_legendre(points: int = DEFAULT_GAUSS_POINTS) -> tuple[np.ndarray, np.ndarray]:
    """Gauss-Legendre nodes and weights on [-1, 1] (read-only arrays)."""
    gx, gw = np.polynomial.legendre.leggauss(points)
    gx.setflags(write=False)
    gw.setflags(write=False)
    return gx, gw


def _entries():
    """(batch, columns) of the build load() picks, or of the NumPy reference."""
    module = load()
    if module is not None:
        return module.near_interface_six_batch, module.near_interface_six_columns
    from . import reference

    return reference.six_point, reference.six_columns


def build_name() -> str:
    """'avx2', 'sse2' or 'numpy': what six_batch and six_columns run on."""
    module = load()
    if module is None:
        return "numpy"
    return module.__name__.rsplit("_", 1)[-1]


def _rule(gx, gw):
    if gx is None and gw is None:
        return gauss_legendre()
    if gx is None or gw is None:
        raise ValueError("give both gx and gw, or neither")
    return gx, gw


def six_batch(k_p, k_m, rho, z, zp, rtol=DEFAULT_RTOL, lam_mult=DEFAULT_LAM_MULT,
              depth=DEFAULT_DEPTH, detour=DEFAULT_DETOUR, gx=None, gw=None) -> np.ndarray:
    """The six integrals for n unrelated triples (rho[i], z[i], zp[i]) -> (n, 6) complex128.

    Each triple is integrated adaptively: a lifted detour and the real axis up
    to ``lam_mult`` times max(|k_m|, k_p) (or the e^-60 decay point), then two
    rotated Hankel rays.

    k_p : float, upper (real) wavenumber.   k_m : complex, lower wavenumber.
    rho, z, zp : 1-D arrays, horizontal distance >= 0, observer height z >= 0,
        source height zp <= 0, with (z - zp) + rho > 0.
    rtol : relative tolerance of every adaptive test (joint over the six values).
    lam_mult : end of the real-axis stretch in units of max(|k_m|, k_p).
    depth : bisection depth limit of a panel.
    detour : lift of the detour is detour / rho (clamped to [1e-6, 0.35] * 1.1 * max(|k_m|, k_p)).
    gx, gw : Gauss rule on [-1, 1]; default 16-point Gauss-Legendre.

    Raises ValueError for malformed arguments and RuntimeError when a tail ray
    does not converge within its panel budget.
    """
    gx, gw = _rule(gx, gw)
    batch, _ = _entries()
    return batch(k_p, k_m, rho, z, zp, rtol, lam_mult, depth, detour, gx, gw)


def six_columns(k_p, k_m, rho, offsets, z, zp, lam_mult=DEFAULT_LAM_MULT, p=DEFAULT_P,
                detour=DEFAULT_DETOUR, n_threads=DEFAULT_N_THREADS, gx=None, gw=None) -> np.ndarray:
    """The six integrals for members grouped in columns of one rho -> (n, 6) complex128.

    Column c owns members offsets[c] .. offsets[c+1]-1 of z and zp, all at
    rho[c]; every column gets one fixed rule reused by all its members.

    p : resolution, 0..20: every interval of the rule carries 2**p Gauss panels.
    n_threads : thread count; <= 0 takes OpenMP's own count, never raised above it.
    Other arguments as for six_batch.
    """
    gx, gw = _rule(gx, gw)
    _, columns = _entries()
    return columns(k_p, k_m, rho, offsets, z, zp, lam_mult, p, detour, n_threads, gx, gw)
