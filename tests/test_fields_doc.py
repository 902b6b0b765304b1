"""The field formulas of docs/fields.md against the free-space dipole's closed forms,
and the second ρ-derivative of I_1 against differences of the first."""

import numpy as np
import pytest

import halfspace_kernels as hk


def documented_fields(k_p, k_m, x, y, z, zp, rtol):
    """The components docs/fields.md forms from the values and the ρ-derivatives (Il = 1, ω μ = 1)."""
    C = 1 / (4j * np.pi * k_m**2)
    rho = np.hypot(x, y)
    I, dI = hk.six_batch(k_p, k_m, rho, z, zp, rtol=rtol, rho_derivative=True)
    L_1 = ((k_p**2 + k_m**2) * I[..., 1] - I[..., 3] - 2 * I[..., 4] - I[..., 5]) / 2
    return {
        "E_z vertical": C * k_m**2 * L_1,
        "H_phi vertical": -k_p**2 * dI[..., 1] / (4 * np.pi),
        "div Pi horizontal": C * k_m**2 / k_p**2 * (x / rho) * (dI[..., 0] + dI[..., 3]),
        "H_z horizontal": -(y / rho) * dI[..., 0] / (4 * np.pi),
    }


def free_space_fields(k, x, y, z, zp):
    """The same components of a unit current element in one medium, in closed form."""
    C = 1 / (4j * np.pi * k**2)
    d = z - zp
    rho = np.hypot(x, y)
    R = np.hypot(rho, d)
    G = np.exp(-1j * k * R) / R
    dG = -(1 + 1j * k * R) * G / R                                  # dG/dR
    d2G = (2 + 2j * k * R - (k * R) ** 2) * G / R**2                # d²G/dR²
    G_zz = d2G * (d / R) ** 2 + dG * (1 / R - d**2 / R**3)
    return {
        "E_z vertical": C * (G_zz + k**2 * G),
        "H_phi vertical": -(rho / R) * dG / (4 * np.pi),
        "div Pi horizontal": C * (x / R) * dG,
        "H_z horizontal": -(y / R) * dG / (4 * np.pi),
    }


@pytest.mark.parametrize("rtol", [1e-6, 1e-10])
@pytest.mark.parametrize("k", [2 * np.pi, 0.3])
def test_documented_fields_are_the_free_space_dipole_in_one_medium(k, rtol):
    x = np.array([0.05, 0.4, 1.5, 6.0])
    y, z, zp = 0.3, 0.1, -0.25
    got = documented_fields(k, complex(k), x, y, z, zp, rtol)
    want = free_space_fields(k, x, y, z, zp)
    for name in want:
        scale = np.abs(want[name])
        assert np.all(np.isfinite(got[name])), name
        assert np.all(np.abs(got[name] - want[name]) <= 20 * rtol * scale), name


@pytest.mark.parametrize("rho, z, zp", [(0.7, 0.2, -0.1), (2.5, 0.0, -0.05), (0.15, 0.3, 0.0)])
def test_second_rho_derivative_of_I1_from_the_six(rho, z, zp):
    # -dI_1/rho - L_1 is exact; a five-point difference of the computed derivative
    # agrees to the difference's own truncation (h^4) and rounding.
    k_p, k_m = 2 * np.pi, 2 * np.pi * np.sqrt(10 - 2j)
    h = 1e-3 * rho
    at = rho + h * np.array([-2, -1, 0, 1, 2])
    I, dI = hk.six_batch(k_p, k_m, at, z, zp, rtol=1e-13, rho_derivative=True)
    d1 = dI[:, 1]
    difference = (d1[0] - 8 * d1[1] + 8 * d1[3] - d1[4]) / (12 * h)
    I0, I1, I2, I3, I4, I5 = I[2]
    L_1 = ((k_p**2 + k_m**2) * I1 - I3 - 2 * I4 - I5) / 2
    exact = -d1[2] / rho - L_1
    assert abs(difference - exact) <= 1e-7 * abs(exact)
