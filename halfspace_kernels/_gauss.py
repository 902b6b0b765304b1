"""The Gauss rule of every panel: 16-point Gauss-Legendre unless gx, gw say otherwise."""

from __future__ import annotations

from functools import lru_cache

import numpy as np

from . import _args

DEFAULT_GAUSS_POINTS = 16


@lru_cache(maxsize=8)
def gauss_legendre(points: int = DEFAULT_GAUSS_POINTS) -> tuple[np.ndarray, np.ndarray]:
    """Gauss-Legendre nodes and weights on [-1, 1].

    Parameters
    ----------
    points : int
        Number of nodes; the rule integrates polynomials of degree 2 points - 1 exactly.

    Returns
    -------
    gx, gw : ndarray
        Nodes (ascending) and weights, float64 of shape (points,), read-only; the
        default rule of every entry (their gx, gw).
    """
    gx, gw = np.polynomial.legendre.leggauss(points)
    gx.setflags(write=False)
    gw.setflags(write=False)
    return gx, gw


def gauss_rule(gx, gw) -> tuple[np.ndarray, np.ndarray]:
    """A call's gx and gw converted, or the default rule when neither is given."""
    if gx is None and gw is None:
        return gauss_legendre()
    if gx is None or gw is None:
        raise ValueError("give both gx and gw, or neither")
    return _args.real_array("gx", gx), _args.real_array("gw", gw)
