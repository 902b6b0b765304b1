"""Inside the column entry: the memory guard. The rule's size and storage known
before it is built and charged against the memory there is, a rule too large
refused with MemoryError in either phase without growing the process, and
absurd inputs that must end in a child interpreter, neither hang nor kill it."""

import pathlib
import subprocess
import sys

import numpy as np
import pytest

from conftest import GW, GX, HANG_TIMEOUT, PROCESSOR_BUILDS, RULE_CASES, columns, one_column

ROOT = pathlib.Path(__file__).resolve().parent.parent


def os_total_memory():
    for line in pathlib.Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal:"):
            return int(line.split()[1]) * 1024
    return float("inf")


def test_available_memory_is_a_plausible_figure(probe):
    assert 0 < probe.available_memory_bytes() <= os_total_memory()



def test_rule_size_respects_its_byte_limit(probe):
    full = probe.column_rule_size(1.0, 1.0, 3 - 0.5j, 0.1, 40.0, 3, 16, 1e12)
    assert not probe.column_rule_size(1.0, 1.0, 3 - 0.5j, 0.1, 40.0, 3, 16, full["bytes"] - 1)["fits"]
    assert probe.column_rule_size(1.0, 1.0, 3 - 0.5j, 0.1, 40.0, 3, 16, full["bytes"])["nodes"] == full["nodes"]
    huge = probe.column_rule_size(1e300, 1.0, 3 - 0.5j, 0.1, 40.0, 0, 16, 1e9)  # 1e300 periods
    assert not huge["fits"]



@pytest.mark.parametrize("rho, k_p, k_m, g, lam_mult, p", RULE_CASES)
def test_storage_is_reserved_exactly_once(probe, rho, k_p, k_m, g, lam_mult, p):
    reserved, built = probe.column_rule_storage(rho, k_p, k_m, g, lam_mult, p, GX, GW)
    assert [cap for _, cap in built] == [cap for _, cap in reserved]  # nothing grew while building
    assert all(size == cap for size, cap in built[4:])  # the rule's arrays are exactly full



def resident_bytes():
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    return 0


@pytest.mark.parametrize("n_threads", [1, 2])
def test_rule_too_large_for_memory_raises_memory_error(build, n_threads):
    # p = 20 and a long column: ~5e8 nodes, ~80 GB. n_threads = 1 builds it in a
    # worker (phase 1), 2 on the calling thread (a big column, phase 2).
    before = resident_bytes()
    z, zp = np.full(40, 0.01), np.full(40, -0.01)
    with pytest.raises(MemoryError):
        one_column(build, 1.0, z, zp, p=20, n_threads=n_threads)
    with pytest.raises(MemoryError):
        columns(build, p=20, n_threads=n_threads)
    assert resident_bytes() - before < 64 * 2**20
    assert np.all(np.isfinite(one_column(build, 1.0, z, zp, p=1)))


HANG_SCRIPT = """
import sys, numpy as np, importlib
m = importlib.import_module("halfspace_kernels._halfspace_kernels_" + sys.argv[1])
gx, gw = np.polynomial.legendre.leggauss(16)
kw = dict(k_p=1.0, k_m=3 - 0.5j, rho=[1.0, 0.0], offsets=[0, 2, 3], z=[0.1, 0.0, 0.2], zp=[-0.1, 0.0, -0.1],
          lam_mult=40.0, p=2, detour=0.5, n_threads=0, gx=gx, gw=gw)
kw.update(eval(sys.argv[2]))
try:
    out = m.near_interface_six_columns(**kw)
    print("returned" if np.isfinite(out).all() else "non-finite", out.shape)
except (MemoryError, RuntimeError, ValueError) as err:
    print(type(err).__name__, err)
"""


@pytest.mark.parametrize(
    "override, outcome",
    [
        ("dict(lam_mult=1e-300)", "returned"),  # first tail step 1e-300
        ("dict(rho=[float('inf'), 0.0])", "ValueError"),  # refused: period 0, J0 of infinity NaN
        ("dict(rho=[1e300, 0.0])", "ValueError"),  # refused: its phases hold no digit
        ("dict(rho=[3e11, 0.0])", "MemoryError"),  # 4e13 periods on the real axis
        ("dict(k_p=1e300)", "ValueError"),  # refused: k^3 overflows
        ("dict(k_p=1e-300, k_m=1e-300)", "ValueError"),  # refused: the squares underflow, 0 / 0
        ("dict(lam_mult=1e300)", "MemoryError"),
        # refused before anything is built: NaN or infinite extents
        ("dict(lam_mult=0.0)", "ValueError"),
        ("dict(lam_mult=float('nan'))", "ValueError"),
        ("dict(k_p=float('inf'))", "ValueError"),
        ("dict(k_m=complex(float('nan'), 0))", "ValueError"),
    ],
)
@pytest.mark.parametrize("name", PROCESSOR_BUILDS[:1])
def test_absurd_inputs_neither_hang_nor_crash(name, override, outcome):
    done = subprocess.run([sys.executable, "-c", HANG_SCRIPT, name, override], capture_output=True, text=True,
                          timeout=HANG_TIMEOUT, cwd=ROOT, check=True)
    assert done.stdout.split()[0] == outcome
