"""Accuracy of halfspace_kernels.fields in one medium, against the free-space dipole.

Two sources and observers from a centimetre to 40 wavelengths (300 MHz), in air and
in a dielectric (eps_r = 4, mu_r = 1.5), at rtol 1e-6, 1e-8 and 1e-10: for the
vertical dipole's E_z, E_rho and H_phi and the horizontal one's E_x, E_y, E_z, H_y and H_z
(its H_x is 0 in one medium), the worst relative
error against the closed form and the largest estimate return_error gives.

    PYTHONPATH=$PWD python3 -P tools/accuracy/fields_accuracy.py
"""

import numpy as np

import halfspace_kernels.fields as hf
from halfspace_kernels._reference.one_medium import free_space_dipole

FREQUENCY = 300e6
SOURCES = np.array([[0.0, 0.0, -0.3], [0.2, -0.1, -0.02]])
_X = np.concatenate([[0.0, 0.01], np.geomspace(0.05, 40.0, 9)])
OBSERVERS = np.stack([_X, 0.6 * _X, np.full_like(_X, 0.1)], -1)
MEDIA = {"air": hf.Medium(), "dielectric": hf.Medium(4.0, mu_r=1.5)}


def worst(medium: hf.Medium, rtol: float) -> dict[str, tuple[float, float]]:
    """component -> (worst relative error, largest estimate) where the component is not 0."""
    vertical, vertical_errors = hf.vertical_dipole_fields(FREQUENCY, medium, medium, SOURCES, OBSERVERS, rtol=rtol,
                                                          return_error=True)
    horizontal, horizontal_errors = hf.horizontal_dipole_fields(FREQUENCY, medium, medium, SOURCES, OBSERVERS,
                                                                rtol=rtol, return_error=True)
    offsets = OBSERVERS[None] - SOURCES[:, None]
    exact = free_space_dipole(complex(medium.wavenumber(FREQUENCY)).real, 2 * np.pi * FREQUENCY * hf.MU_0 * medium.mu_r,
                              1.0, offsets[..., 0], offsets[..., 1], offsets[..., 2])
    got = {"E_z": (vertical.E_z, vertical_errors.E_z), "E_rho": (vertical.E_rho, vertical_errors.E_rho),
           "H_phi": (vertical.H_phi, vertical_errors.H_phi),
           "E_x horizontal": (horizontal.E_x, horizontal_errors.E_x),
           "E_y horizontal": (horizontal.E_y, horizontal_errors.E_y),
           "E_z horizontal": (horizontal.E_z, horizontal_errors.E_z),
           "H_y horizontal": (horizontal.H_y, horizontal_errors.H_y), "H_z": (horizontal.H_z, horizontal_errors.H_z)}
    found = {}
    for name, (value, estimate) in got.items():
        nonzero = exact[name] != 0
        error = np.abs(value - exact[name])[nonzero] / np.abs(exact[name])[nonzero]
        found[name] = (float(error.max()), float(estimate[nonzero].max()))
    return found


def main() -> None:
    names = ("E_z", "E_rho", "H_phi", "E_x horizontal", "E_y horizontal", "E_z horizontal", "H_y horizontal", "H_z")
    print("rtol   medium      " + "".join(f"{name:>26s}" for name in names))
    print(" " * 19 + "      worst error  estimate" * len(names))
    for rtol in (1e-6, 1e-8, 1e-10):
        for label, medium in MEDIA.items():
            found = worst(medium, rtol)
            cells = "".join(f"{found[name][0]:17.1e} {found[name][1]:8.1e}" for name in names)
            print(f"{rtol:.0e}  {label:10s}{cells}")


if __name__ == "__main__":
    main()
