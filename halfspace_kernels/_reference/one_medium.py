"""Closed forms in one medium (k_m = k_p = k), the exact oracle of the values
and rho-derivatives, with h = z - zp and R = sqrt(rho^2 + h^2):

    I_0 = e^{-ikR}/R,  I_1 = I_0/k^2,  I_4 = -(d^2/dh^2 e^{-ikR}/R)/k^2,  I_2 = I_3 = I_5 = 0,

from the six f_c of halfspace_kernels.api with gamma_m = gamma_p (f_4 = -lambda
gamma e^{-gamma h}/k^2), and the rho-derivative of each.
"""

from __future__ import annotations

import numpy as np


def one_medium_rows(k, rho, z, zp):
    """(rows, drows), each broadcast(rho, z, zp).shape + (6,)."""
    rho, h = np.broadcast_arrays(np.asarray(rho, float), np.asarray(z, float) - np.asarray(zp, float))
    r = np.hypot(rho, h)
    e = np.exp(-1j * k * r)
    i0 = e / r
    d0 = -rho * e * (1 + 1j * k * r) / r**3
    i4 = e * (1j * k * r**3 + k**2 * h**2 * r**2 + r**2 - 3j * k * r * h**2 - 3 * h**2) / (k**2 * r**5)
    d4 = -1j * rho * e * (1j * k**2 * r**4 + k**3 * h**2 * r**3 + 3 * k * r**3 - 6j * k**2 * h**2 * r**2
                          - 3j * r**2 - 15 * k * r * h**2 + 15j * h**2) / (k**2 * r**7)
    zero = np.zeros_like(i0)
    return np.stack([i0, i0 / k**2, zero, zero, i4, zero], -1), np.stack([d0, d0 / k**2, zero, zero, d4, zero], -1)


def one_medium(k_p, k_m, rho, z, zp, *, rtol, n_threads=0, rho_derivative=False):
    """The closed forms with six_fill's and six_batch's face, as a table build's
    node_values and reference."""
    rows, drows = one_medium_rows(k_p, rho, z, zp)
    return (rows, drows) if rho_derivative else rows


def free_space_dipole(k, omega_mu, moment, dx, dy, dz):
    """A current element's fields in one unbounded medium, in closed form: vertical
    E_z and H_phi, horizontal (along x) H_z, at the offset (dx, dy, dz) from it.

    With G = e^{-ikR}/R and its R-derivatives G', G'', and the potential
    Π = moment ωμ/(4π i k²) G along the dipole (docs/fields.md),

        E_z = (moment ωμ/(4π i k²)) (∂_z² + k²) G,  ∂_z² G = G'' dz²/R² + G' (1/R − dz²/R³),
        H_phi = −(moment/4π) (ρ/R) G',              H_z = −(moment/4π) (dy/R) G'.

    Returns the dict {"E_z", "H_phi", "H_z"}.
    """
    rho = np.hypot(dx, dy)
    r = np.hypot(rho, dz)
    g = np.exp(-1j * k * r) / r
    dg = -(1 + 1j * k * r) * g / r
    d2g = (2 + 2j * k * r - (k * r) ** 2) * g / r**2
    g_zz = d2g * (dz / r) ** 2 + dg * (1 / r - dz**2 / r**3)
    return {"E_z": moment * omega_mu / (4j * np.pi * k**2) * (g_zz + k**2 * g),
            "H_phi": -moment / (4 * np.pi) * (rho / r) * dg,
            "H_z": -moment / (4 * np.pi) * (dy / r) * dg}
