"""What a field call costs over the integrals it needs.

A GPR scene: 60 buried sources (0.1 .. 0.5 m deep) against 80 receivers 5 cm above
the ground, 1 GHz, soil eps_r 9 - 1.5i, 0.01 S/m. The vertical dipole's fields need
two six_fill calls (the values and the z-derivatives, both with rho_derivative), the
horizontal one's a third (the second z-derivatives, without theirs); the figure is the CPU time of
the field call over that of its calls made directly, the best of three runs each, in
one process.

    OMP_NUM_THREADS=1 python3 -P benchmarks/field_cost.py
"""

import time

import numpy as np

import halfspace_kernels as hk
from halfspace_kernels import fields

FREQUENCY = 1e9


def scene(seed=1, sources=60, receivers=80):
    rng = np.random.default_rng(seed)
    src = np.column_stack([rng.uniform(0, 2, sources), rng.uniform(0, 2, sources), -rng.uniform(0.1, 0.5, sources)])
    obs = np.column_stack([rng.uniform(0, 2, receivers), rng.uniform(0, 2, receivers), np.full(receivers, 0.05)])
    return src, obs


def best_cpu(call, runs=3):
    best = float("inf")
    for _ in range(runs):
        start = time.process_time()
        call()
        best = min(best, time.process_time() - start)
    return best


def main():
    air, soil = fields.Medium(1.0), fields.Medium(9 - 1.5j, 0.01)
    src, obs = scene()
    k_p, k_m = float(air.wavenumber(FREQUENCY).real), complex(soil.wavenumber(FREQUENCY))
    rho = np.hypot(obs[None, :, 0] - src[:, None, 0], obs[None, :, 1] - src[:, None, 1])
    z, zp = np.broadcast_to(obs[None, :, 2], rho.shape), np.broadcast_to(src[:, None, 2], rho.shape)

    def integrals(orders):
        for order in orders:
            hk.six_fill(k_p, k_m, rho, z, zp, rho_derivative=order < 2, z_derivative=order)

    for name, function, orders in (("vertical", fields.vertical_dipole_fields, (0, 1)),
                                   ("horizontal", fields.horizontal_dipole_fields, (0, 1, 2))):
        ratio = best_cpu(lambda: function(FREQUENCY, air, soil, src, obs)) / best_cpu(lambda: integrals(orders))
        print(f"{name}_dipole_fields / its {len(orders)} six_fill calls, CPU: {ratio:.2f}")


if __name__ == "__main__":
    main()
