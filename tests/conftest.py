"""Shared fixtures: the compiled builds this processor can run, and the probe."""

import importlib
import os
import threading

import numpy as np
import pytest

import halfspace_kernels

BUILD_NAMES = ("sse2", "avx2")

# Child interpreters started by the tests must import the installed package,
# not the checkout's folder of the same name (which holds no compiled modules).
os.environ["PYTHONSAFEPATH"] = "1"


def runnable_build_names():
    runnable = set(halfspace_kernels.runnable_builds())
    return [name for name in BUILD_NAMES if name in runnable]


def import_build(name):
    return importlib.import_module(f"halfspace_kernels._halfspace_kernels_{name}")


def turns_while_running(call):
    """Turns of a Python loop on this thread while call() runs on another: many
    only if the call releases the interpreter lock while it computes."""
    worker = threading.Thread(target=call)
    turns = 0
    worker.start()
    while worker.is_alive():
        turns += 1
    worker.join()
    return turns


@pytest.fixture(params=runnable_build_names())
def build(request):
    """Each compiled build the processor can run, in turn."""
    return import_build(request.param)


@pytest.fixture(scope="session")
def probe():
    return importlib.import_module("halfspace_kernels._probe")


def runnable_probe_names():
    """The probe module of each build this processor can run."""
    names = {"sse2": "_probe", "avx2": "_probe_avx2"}
    return [names[b] for b in runnable_build_names()]


@pytest.fixture(params=runnable_probe_names())
def probe_build(request):
    """The probe built like each compiled build the processor can run, in turn."""
    return importlib.import_module(f"halfspace_kernels.{request.param}")


@pytest.fixture(scope="session")
def gauss16():
    gx, gw = np.polynomial.legendre.leggauss(16)
    return gx, gw
