"""Shared fixtures: the compiled builds this processor can run, and the probe."""

import importlib
import os
import threading

import numpy as np
import pytest

import halfspace_kernels

BUILD_NAMES = ("sse2", "avx2")

# How long a test waits for a child process or a call before it calls it a hang:
# ten times the slowest child (9 s here, 4 times that under the sanitizers), so
# that a busy machine (load 30 on two cores) does not trip it and only a hang does.
HANG_TIMEOUT = 900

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


# Messages the entries (compiled and NumPy) refuse settings with.
K_P_RANGE = "need finite k_p > 0"
K_M_RANGE = "need finite k_m with Re k_m >= 0 >= Im k_m"
RTOL_RANGE = "need finite rtol >= 1.1102230246251565e-14"
LAM_MULT_RANGE = "need finite lam_mult > 0"
DEPTH_RANGE = "need depth >= 0"
DETOUR_RANGE = "need finite detour in [0, 4]"
RULE_SHAPE = "bad Gauss rule"
RULE_NODES = "bad Gauss rule: nodes must lie in [-1, 1]"
RULE_WEIGHTS = "bad Gauss rule: weights must sum to 2, the length of [-1, 1]"
TAIL_FAILURE = "rotated tail did not go quiet inside the panel budget"


def depth_limit(depth):
    """The error of a triple whose panels still failed their test at the depth limit."""
    return f"a triple did not converge within the depth limit of {depth} bisections"
