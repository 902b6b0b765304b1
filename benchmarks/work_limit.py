"""How long the slowest legal request of the batch entry runs before its work
limit ends it: rtol at its floor (50 eps) for a triple on the interface, 20
wavelengths away (just short of the far field, which goes around the branch
cuts), where the phases lambda rho are good to about 1e-12 only, so the
panels' error estimates stay noisy and bisection never settles.

    python3 -P benchmarks/work_limit.py          # one thread (OMP_NUM_THREADS=1 is set here)

Prints the build, the outcome and the wall and CPU time of the call.
"""

import os

os.environ.setdefault("OMP_NUM_THREADS", "1")

import time  # noqa: E402

import numpy as np  # noqa: E402

import halfspace_kernels as hk  # noqa: E402

K_P = 2 * np.pi
K_M = K_P * np.sqrt(10 - 2j)
SMALLEST_RTOL = 50 * float(np.finfo(np.float64).eps)
RHO = 20.0


def main():
    wall, cpu = time.perf_counter(), time.process_time()
    try:
        hk.six_batch(K_P, K_M, RHO, 0.0, 0.0, rtol=SMALLEST_RTOL)
        outcome = "converged"
    except RuntimeError as err:
        outcome = str(err)
    print(f"{hk.build_name()}: rtol {SMALLEST_RTOL!r}, rho {RHO}, z = zp = 0: {outcome}")
    print(f"wall {time.perf_counter() - wall:.1f} s, CPU {time.process_time() - cpu:.1f} s")


if __name__ == "__main__":
    main()
