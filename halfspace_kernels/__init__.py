"""Sommerfeld-type spectral integrals for a source below and an observer above
the plane interface of two half-spaces."""

from ._builds import cpu_features, load, runnable_builds

__all__ = ["cpu_features", "load", "runnable_builds"]
__version__ = "0.1.0"
