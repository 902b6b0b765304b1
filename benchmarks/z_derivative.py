"""What the z-derivatives cost against the values, as CPU-time ratios from one run.

Scene (k_p = 2 pi: lengths in free-space wavelengths; k_m = k_p sqrt(10 - 2j)):
1200 columns of 25 members (30,000 triples), rho = 10^U(-2, 1), heights
10^U(-2, 0) above and below the interface, as benchmarks/fill.py's ordinary
scene. For each rtol: six_fill through the columns (path="columns") and
six_batch on the first 3000 triples, with z_derivative 0, 1 and 2 (the values,
the first and the second z-derivatives), and six_batch with rho_derivative as
well; each figure is the CPU time of the process against the values' call of
the same kind. Run it on one thread:

    OMP_NUM_THREADS=1 PYTHONPATH=$PWD python3 -P benchmarks/z_derivative.py [--rtol 1e-8]
"""

import argparse
import time

import numpy as np

import halfspace_kernels as hk

K_P = 2 * np.pi
K_M = K_P * np.sqrt(10 - 2j)
ORDERS = (0, 1, 2)


def scene(seed=0, columns=1200, members=25):
    rng = np.random.default_rng(seed)
    rho = np.repeat(10 ** rng.uniform(-2, 1, columns), members)
    n = columns * members
    return rho, 10 ** rng.uniform(-2, 0, n), -10 ** rng.uniform(-2, 0, n)


def cpu_seconds(call):
    start = time.process_time()
    call()
    return time.process_time() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtol", default="1e-8", help="comma-separated tolerances")
    args = parser.parse_args()
    rho, z, zp = scene()
    print(f"build {hk.build_name()}, {len(rho)} triples in the fill, 3000 in the batch calls")
    for rtol in map(float, args.rtol.split(",")):
        calls = {
            "six_fill columns": lambda order: hk.six_fill(K_P, K_M, rho, z, zp, rtol=rtol, z_derivative=order,
                                                          path="columns", n_threads=1, return_error=True),
            "six_batch": lambda order: hk.six_batch(K_P, K_M, rho[:3000], z[:3000], zp[:3000], rtol=rtol,
                                                    z_derivative=order, return_error=True),
            "six_batch, rho_derivative": lambda order: hk.six_batch(K_P, K_M, rho[:3000], z[:3000], zp[:3000],
                                                                    rtol=rtol, z_derivative=order,
                                                                    rho_derivative=True, return_error=True),
        }
        for label, call in calls.items():
            seconds = [cpu_seconds(lambda: call(order)) for order in ORDERS]
            ratios = ", ".join(f"z_derivative={order}: {s / seconds[0]:.2f}" for order, s in zip(ORDERS, seconds))
            print(f"rtol {rtol:g} {label}: {ratios}")


if __name__ == "__main__":
    main()
