"""Closed forms in one medium (k_m = k_p = k), the exact oracle of the values,
rho-derivatives and z-derivatives, with h = z - zp and R = sqrt(rho^2 + h^2):

    I_0 = e^{-ikR}/R,  I_1 = I_0/k^2,  I_4 = -(d^2/dh^2 e^{-ikR}/R)/k^2,  I_2 = I_3 = I_5 = 0,

from the six f_c of halfspace_kernels.api with gamma_m = gamma_p (f_4 = -lambda
gamma e^{-gamma h}/k^2), and the rho- and z-derivatives of each (d/dz = d/dh).
Every derivative comes from g_n = (1/R d/dR)^n e^{-ikR}/R = (-1)^n theta_n(ikR)
e^{-ikR}/R^{2n+1}, theta_n the reverse Bessel polynomials: d/drho of a g_n is
rho g_{n+1}, d/dh of it h g_{n+1}; each integral is kept as a sum of terms
c h^a g_n, which d/dh maps to terms of the same kind.
"""

from __future__ import annotations

import numpy as np

# Coefficients of theta_n(x), highest power first.
_THETA = ([1], [1, 1], [1, 3, 3], [1, 6, 15, 15], [1, 10, 45, 105, 105], [1, 15, 105, 420, 945, 945])

# I_0 and -k^2 I_4 as sums of terms c h^a g_n, keyed (a, n).
_I0 = {(0, 0): 1}
_K2_I4 = {(0, 1): -1, (2, 2): -1}


def _radial(k, r, n):
    return (-1) ** n * np.polyval(_THETA[n], 1j * k * r) * np.exp(-1j * k * r) / r ** (2 * n + 1)


def _d_dh(terms: dict) -> dict:
    """d/dh of sum c h^a g_n: a c h^(a-1) g_n + c h^(a+1) g_(n+1)."""
    out: dict = {}
    for (a, n), c in terms.items():
        if a:
            out[a - 1, n] = out.get((a - 1, n), 0) + a * c
        out[a + 1, n + 1] = out.get((a + 1, n + 1), 0) + c
    return out


def _sum(terms: dict, g, h, shift: int):
    """The terms with every g_n shifted to g_(n + shift)."""
    return sum(c * h**a * g[n + shift] for (a, n), c in terms.items())


def one_medium_rows(k, rho, z, zp, z_derivative=0):
    """(rows, drows), each broadcast(rho, z, zp).shape + (6,); with z_derivative
    1 (True) or 2 their z-derivatives of that order (d^n/dz^n, d^(n+1)/drho dz^n)
    instead."""
    rho, h = np.broadcast_arrays(np.asarray(rho, float), np.asarray(z, float) - np.asarray(zp, float))
    g = [_radial(k, np.hypot(rho, h), n) for n in range(len(_THETA))]
    i0_terms, i4_terms = _I0, _K2_I4
    for _ in range(int(z_derivative)):
        i0_terms, i4_terms = _d_dh(i0_terms), _d_dh(i4_terms)
    i0, d0 = _sum(i0_terms, g, h, 0), rho * _sum(i0_terms, g, h, 1)
    i4, d4 = _sum(i4_terms, g, h, 0) / k**2, rho * _sum(i4_terms, g, h, 1) / k**2
    zero = np.zeros_like(i0)
    return np.stack([i0, i0 / k**2, zero, zero, i4, zero], -1), np.stack([d0, d0 / k**2, zero, zero, d4, zero], -1)


def one_medium(k_p, k_m, rho, z, zp, *, rtol, n_threads=0, rho_derivative=False, z_derivative=0):
    """The closed forms with six_fill's and six_batch's face, as a table build's
    node_values and reference."""
    rows, drows = one_medium_rows(k_p, rho, z, zp, z_derivative)
    return (rows, drows) if rho_derivative else rows


def free_space_dipole(k, omega_mu, moment, dx, dy, dz):
    """A current element's fields in one unbounded medium, in closed form: vertical
    E_z, E_rho and H_phi, horizontal (along x) E_z, H_y and H_z, at the offset
    (dx, dy, dz) from it.

    With G = e^{-ikR}/R and its R-derivatives G', G'', and the potential
    Π = moment ωμ/(4π i k²) G along the dipole (docs/fields.md),

        E_z = (moment ωμ/(4π i k²)) (∂_z² + k²) G,  ∂_z² G = G'' dz²/R² + G' (1/R − dz²/R³),
        H_phi = −(moment/4π) (ρ/R) G',              H_z = −(moment/4π) (dy/R) G',
        E_rho = (moment ωμ/(4π i k²)) ∂²G/∂ρ∂z,     ∂²G/∂ρ∂z = (ρ dz/R²) (G'' − G'/R),
        horizontal E_z = (moment ωμ/(4π i k²)) (dx/ρ) ∂²G/∂ρ∂z,  H_y = (moment/4π) (dz/R) G',
        horizontal E_x = (moment ωμ/(4π i k²)) (k² G + ∂²G/∂x²),  E_y likewise with ∂²G/∂x∂y.

    Returns the dict {"E_z", "E_rho", "H_phi", "E_x horizontal", "E_y horizontal", "E_z horizontal",
    "H_y horizontal", "H_z"}.
    """
    rho = np.hypot(dx, dy)
    r = np.hypot(rho, dz)
    g = np.exp(-1j * k * r) / r
    dg = -(1 + 1j * k * r) * g / r
    d2g = (2 + 2j * k * r - (k * r) ** 2) * g / r**2
    g_zz = d2g * (dz / r) ** 2 + dg * (1 / r - dz**2 / r**3)
    g_xz = (dx * dz / r**2) * (d2g - dg / r)                 # ∂²G/∂x∂z
    e_scale = moment * omega_mu / (4j * np.pi * k**2)
    return {"E_z": e_scale * (g_zz + k**2 * g),
            "E_rho": e_scale * (rho * dz / r**2) * (d2g - dg / r),
            "H_phi": -moment / (4 * np.pi) * (rho / r) * dg,
            "E_x horizontal": e_scale * (k**2 * g + d2g * (dx / r) ** 2 + dg * (1 / r - dx**2 / r**3)),
            "E_y horizontal": e_scale * (dx * dy / r**2) * (d2g - dg / r),
            "E_z horizontal": e_scale * g_xz,
            "H_y horizontal": moment / (4 * np.pi) * (dz / r) * dg,
            "H_z": -moment / (4 * np.pi) * (dy / r) * dg}


def free_space_transient(speed, permittivity, charge, moment, moment_rate, dx, dy, dz):
    """A z-directed current element's transient E_z and H_phi in one unbounded
    medium (speed c, permittivity ε), at the offset (dx, dy, dz) from it, given at
    the retarded time τ = t − R/c its current moment p(τ) (A·m), the moment's rate
    p'(τ) and its charge moment m(τ) = ∫_{−∞}^τ p:

        E_z   = [(3 cos²θ − 1) (m/R³ + p/(c R²)) − sin²θ p'/(c² R)] / (4π ε)
        H_phi = sin θ (p/R² + p'/(c R)) / (4π),      cos θ = dz/R, sin θ = ρ/R,

    ``free_space_dipole``'s E_z and H_phi with ik → ∂_t/c and 1/(iω) → ∫dt.
    Returns (E_z, H_phi)."""
    r = np.sqrt(dx**2 + dy**2 + dz**2)
    cos, sin = dz / r, np.hypot(dx, dy) / r
    e_z = ((3 * cos**2 - 1) * (charge / r**3 + moment / (speed * r**2))
           - sin**2 * moment_rate / (speed**2 * r)) / (4 * np.pi * permittivity)
    return e_z, sin * (moment / r**2 + moment_rate / (speed * r)) / (4 * np.pi)


def ricker_moments(peak_frequency, tau):
    """(m, p, p') of the Ricker pulse p(τ) = (1 − 2a τ²) e^{−a τ²}, a = π² f_p², at
    τ from its centre: p is the second derivative of −e^{−a τ²}/(2a), m = ∫p the
    first."""
    a = np.pi**2 * peak_frequency**2
    g = np.exp(-a * tau**2)
    return tau * g, (1 - 2 * a * tau**2) * g, (4 * a**2 * tau**3 - 6 * a * tau) * g


def gaussian_derivative_moments(peak_frequency, tau):
    """(m, p, p') of the Gaussian derivative p(τ) = −√(2a e) τ e^{−a τ²},
    a = 2π² f_p², at τ from its centre: m = √(e/(2a)) e^{−a τ²}."""
    a = 2 * np.pi**2 * peak_frequency**2
    g, s = np.exp(-a * tau**2), np.sqrt(2 * a * np.e)
    return s / (2 * a) * g, -s * tau * g, -s * (1 - 2 * a * tau**2) * g
