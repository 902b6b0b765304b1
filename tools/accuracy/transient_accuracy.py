"""Accuracy of halfspace_kernels.time_domain in one medium, against the closed-form
transient dipole field.

A z-directed current element 0.1 m deep in one lossless medium (eps_r = 4) above and
below, four observers 0.3 to 1.04 m away (one on the axis), times 0 to 16 ns; a
Ricker pulse and a Gaussian derivative, both of 400 MHz, at rtol 1e-8 and 1e-10: for
E_z, H_phi and H_y, the worst |error| over the times and observers relative to the
component's peak, and the causality check's quiet level (the field before R/c,
relative to its peak). The window is the default, twice the latest time.

    PYTHONPATH=$PWD python3 -P tools/accuracy/transient_accuracy.py
"""

import numpy as np

import halfspace_kernels.fields as hf
from halfspace_kernels._media import EPSILON_0, SPEED_OF_LIGHT
from halfspace_kernels._reference.one_medium import free_space_transient, gaussian_derivative_moments, ricker_moments
from halfspace_kernels.time_domain import gaussian_derivative, pulse_fields, ricker

PEAK = 400e6
MEDIUM = hf.Medium(4.0)
SPEED, EPS = SPEED_OF_LIGHT / 2, 4 * EPSILON_0
SOURCE = np.array([0.0, 0.0, -0.1])
OBSERVERS = np.array([[0.3, 0.0, 0.05], [0.6, 0.2, 0.3], [1.0, 0.0, 0.0], [0.0, 0.0, 0.4]])
TIMES = np.linspace(0, 16e-9, 801)
PULSES = {"Ricker": (ricker, ricker_moments), "Gaussian derivative": (gaussian_derivative, gaussian_derivative_moments)}


def main():
    offset = OBSERVERS - SOURCE
    r, rho = np.linalg.norm(offset, axis=-1), np.hypot(offset[:, 0], offset[:, 1])
    cos_phi = np.divide(offset[:, 0], rho, out=np.zeros_like(rho), where=rho > 0)
    print("| pulse | rtol | frequencies | E_z | H_phi | H_y | quiet level |\n|---|---|---|---|---|---|---|")
    for name, (make, moments) in PULSES.items():
        pulse = make(PEAK)
        e_z, h_phi = free_space_transient(SPEED, EPS, *moments(PEAK, TIMES[:, None] - pulse.delay - r / SPEED),
                                          *offset.T)
        for rtol in (1e-8, 1e-10):
            fields, info = pulse_fields(hf.vertical_dipole_fields, TIMES, MEDIUM, MEDIUM, SOURCE, OBSERVERS,
                                        pulse=pulse, rtol=rtol, return_info=True)
            errors = [np.max(np.abs(got - want)) / np.max(np.abs(want))
                      for got, want in ((fields.E_z, e_z), (fields.H_phi, h_phi), (fields.H_y, cos_phi * h_phi))]
            print(f"| {name} | {rtol:g} | {len(info.frequencies)} | " + " | ".join(f"{e:.1e}" for e in errors)
                  + f" | {info.quiet_level:.1e} |")


if __name__ == "__main__":
    main()
