"""A dipole's Hertz potentials in each block, and the fields they give, as sums of
integrals whose errors are carried through.

Every component is a sum Σ a·x of integrals x (a slot of one of six_fill's sets,
or a closed form) with coefficients a: a ``Form``, which gives the sum and its
absolute error (each x's bound times |a|, plus the rounding of the sum). A
``Potential`` is a function of the observer's offset with the derivatives the
fields take (in rho, z, rho z, z z); the horizontal ones in x and y follow from
the rho-derivative and Helmholtz's equation in the observer's medium, whose
integrands all are multiples of J0(λρ) e^{∓γ z}:

    ∂²f/∂ρ² = −(1/ρ) ∂f/∂ρ − (∂_z² + k²) f.

With E = k² Π + ∇(∇·Π) and H = iωε ∇×Π in the observer's medium (wavenumber k,
permittivity ε, iωε = i k²/(ωμ)), a vertical dipole's Π = W ẑ and a horizontal
one's (along x) Π = U x̂ + (∂V/∂x) ẑ, with S = U + ∂V/∂z so that ∇·Π = ∂S/∂x:

    vertical     E = (∂²W/∂x∂z, ∂²W/∂y∂z, (∂_z² + k²) W),   H = iωε (∂W/∂y, −∂W/∂x, 0),
                 that is E_ρ = ∂²W/∂ρ∂z and H_φ = −iωε ∂W/∂ρ
    horizontal   E = (k² U + ∂²S/∂x², ∂²S/∂x∂y, k² ∂V/∂x + ∂²S/∂x∂z),
                 H = iωε (∂²V/∂x∂y, ∂U/∂z − ∂²V/∂x², −∂U/∂y).
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

_EPS = np.finfo(float).eps


@dataclass(frozen=True)
class Set:
    """Six integrals a pair (values shape (..., 6)) and their absolute error, one a
    pair: its relative estimate times its largest component (0 without estimates)."""

    values: np.ndarray
    errors: np.ndarray


class Form:
    """Σ a·x over terms (a, x, |error of x|); a, x and the errors broadcast over the
    pairs. Forms add, negate and scale by numbers or arrays."""

    # An array times a Form is the Form scaled, not an array of Forms.
    __array_ufunc__ = None

    def __init__(self, terms=()):
        self.terms = tuple(terms)

    @staticmethod
    def slot(integrals: Set, c: int) -> "Form":
        return Form([(1.0, integrals.values[..., c], integrals.errors)])

    @staticmethod
    def exact(x) -> "Form":
        """A closed form: its rounding only."""
        return Form([(1.0, x, 0.0)])

    def __add__(self, other: "Form") -> "Form":
        return Form(self.terms + other.terms)

    def __sub__(self, other: "Form") -> "Form":
        return self + (-1.0) * other

    def __rmul__(self, a) -> "Form":
        return Form([(a * b, x, e) for b, x, e in self.terms])

    def __neg__(self) -> "Form":
        return (-1.0) * self

    def value(self):
        return sum(a * x for a, x, _ in self.terms)

    def error(self):
        """Each x's bound times |a|, and 4 eps of the sum of |a x| for its rounding."""
        size = sum(np.abs(a) * np.abs(x) for a, x, _ in self.terms)
        return sum(np.abs(a) * e for a, _, e in self.terms) + 4 * _EPS * size


@dataclass(frozen=True)
class Potential:
    """A potential f and its derivatives by the observer's rho and z; zz is None where
    the integrals that give it were not computed."""

    f: Form
    r: Form
    z: Form
    rz: Form
    zz: Form | None

    def __add__(self, other: "Potential") -> "Potential":
        zz = None if self.zz is None or other.zz is None else self.zz + other.zz
        return Potential(self.f + other.f, self.r + other.r, self.z + other.z, self.rz + other.rz, zz)

    def __rmul__(self, a) -> "Potential":
        return Potential(a * self.f, a * self.r, a * self.z, a * self.rz, None if self.zz is None else a * self.zz)


@dataclass(frozen=True)
class Geometry:
    """The pairs' offsets: cos and sin of the azimuth (0 on the axis), rho, and the
    observer's medium's k²."""

    cos: np.ndarray
    sin: np.ndarray
    rho: np.ndarray
    k2: complex

    @staticmethod
    def of(dx, dy, k2) -> "Geometry":
        rho = np.hypot(dx, dy)
        return Geometry(_over(dx, rho), _over(dy, rho), rho, k2)

    def dx(self, p: Potential) -> Form:
        return self.cos * p.r

    def dy(self, p: Potential) -> Form:
        return self.sin * p.r

    def helmholtz(self, p: Potential) -> Form:
        """(∂_z² + k²) f = −∇_t² f."""
        return p.zz + self.k2 * p.f

    # ∂²f/∂x² = cos² ∂²f/∂ρ² + (sin²/ρ) ∂f/∂ρ with ∂²f/∂ρ² from Helmholtz; on the
    # axis ∂²f/∂x² = ∂²f/∂y² = −(∂_z² + k²) f / 2 and ∂f/∂ρ = 0.
    def dxx(self, p: Potential) -> Form:
        return -self._squared(self.cos) * self.helmholtz(p) + _over(self.sin**2 - self.cos**2, self.rho) * p.r

    def dxy(self, p: Potential) -> Form:
        both = self.sin * self.cos
        return -both * self.helmholtz(p) - 2.0 * _over(both, self.rho) * p.r

    def _squared(self, c):
        return np.where(self.rho > 0, c**2, 0.5)


def _over(a, rho):
    """a / rho, 0 on the axis, where every rho-derivative is exactly 0."""
    return np.divide(a, rho, out=np.zeros(np.broadcast(a, rho).shape), where=rho > 0)


@dataclass(frozen=True)
class Integrals:
    """One block's sets at its pairs: values I and their rho-derivatives Ir; the
    z-derivatives Iz and Irz; the second z-derivatives Izz when computed."""

    I: Set
    Ir: Set
    Iz: Set
    Irz: Set
    Izz: Set | None = None


def transmitted(s: Integrals, k_p: float, k_m: complex):
    """A buried source's potentials W, U, V, S in the upper medium, in units of
    C = −iωμ Il/(4π k_m²): W = k_m² I_1, U = (k_m²/k_p²) I_0, V = (k_m²/k_p²) I_2,
    with ∂I_2/∂z = I_3 (so S = (k_m²/k_p²)(I_0 + I_3)) and, from the six alone,
    (∂_z² + k_p²) I_1 = [(k_p² + k_m²) I_1 − I_3 − 2 I_4 − I_5] / 2."""
    def f(integrals, c):
        return Form.slot(integrals, c)

    second = None if s.Izz is None else (f(s.Izz, 0), f(s.Izz, 3))
    i1_zz = (0.5 * (k_m**2 - k_p**2)) * f(s.I, 1) - 0.5 * f(s.I, 3) - f(s.I, 4) - 0.5 * f(s.I, 5)
    W = Potential(f(s.I, 1), f(s.Ir, 1), f(s.Iz, 1), f(s.Irz, 1), i1_zz)
    U = Potential(f(s.I, 0), f(s.Ir, 0), f(s.Iz, 0), f(s.Irz, 0), None if second is None else second[0])
    V = Potential(f(s.I, 2), f(s.Ir, 2), f(s.I, 3), f(s.Ir, 3), f(s.Iz, 3))
    V_z = Potential(f(s.I, 3), f(s.Ir, 3), f(s.Iz, 3), f(s.Irz, 3), None if second is None else second[1])
    a = k_m**2 / k_p**2
    return k_m**2 * W, a * U, a * V, a * (U + V_z)


def reflected(s: Integrals, primary: Potential):
    """A source's potentials W, U, V, S in its own medium, in units of
    C = −iωμ Il/(4π k²): the primary G = e^{−ikR}/R plus the reflected block, whose
    slots 3 … 5 are ∂/∂z of 0 … 2: W = G + I_1, U = G + I_0, V = I_2 (the horizontal
    dipole's Π_z = ∂I_2/∂x), S = U + I_5."""
    def f(integrals, c):
        return Form.slot(integrals, c)

    def chain(c, zz):
        # slot c, its rho-derivative, its z-derivative (slot c + 3) and theirs
        return Potential(f(s.I, c), f(s.Ir, c), f(s.I, c + 3), f(s.Ir, c + 3), zz)

    W = primary + chain(1, f(s.Iz, 4))
    U = primary + chain(0, f(s.Iz, 3))
    V = chain(2, f(s.Iz, 5))
    V_z = Potential(f(s.I, 5), f(s.Ir, 5), f(s.Iz, 5), f(s.Irz, 5), None if s.Izz is None else f(s.Izz, 5))
    return W, U, V, U + V_z


def primary(k: complex, rho, dz) -> Potential:
    """G = e^{−ikR}/R of the offset (rho, dz = z − zp) and its derivatives by the
    observer's rho and z, in closed form: with G' = dG/dR = −(1 + ikR) G/R and
    G'' = (2 + 2ikR − (kR)²) G/R², ∂G/∂ρ = (ρ/R) G', ∂²G/∂ρ∂z = (ρ dz/R²)(G'' − G'/R),
    ∂²G/∂z² = (dz/R)² G'' + (1/R − dz²/R³) G'."""
    r = np.hypot(rho, dz)
    g = np.exp(-1j * k * r) / r
    dg = -(1 + 1j * k * r) * g / r
    d2g = (2 + 2j * k * r - (k * r) ** 2) * g / r**2
    return Potential(Form.exact(g), Form.exact((rho / r) * dg), Form.exact((dz / r) * dg),
                     Form.exact((rho * dz / r**2) * (d2g - dg / r)),
                     Form.exact(d2g * (dz / r) ** 2 + dg * (1 / r - dz**2 / r**3)))


def vertical_fields(W: Potential, at: Geometry, c, i_omega_eps) -> dict:
    """A vertical dipole's components (Forms), Π = c W ẑ: E_z, and E_rho, H_phi,
    whose Cartesian parts are (cos, sin) E_rho and (−sin, cos) H_phi."""
    return {"E_z": c * at.helmholtz(W), "E_rho": c * W.rz, "H_phi": -(c * i_omega_eps) * W.r}


def horizontal_fields(U: Potential, V: Potential, S: Potential, at: Geometry, c, i_omega_eps) -> dict:
    """A horizontal (x) dipole's components (Forms), Π = c (U x̂ + ∂V/∂x ẑ); E_x and
    E_y only where S's second z-derivative was computed."""
    h = c * i_omega_eps
    out = {"E_z": c * (at.cos * (at.k2 * V.r + S.rz)), "H_x": h * at.dxy(V), "H_y": h * (U.z - at.dxx(V)),
           "H_z": -h * at.dy(U)}
    if S.zz is not None:
        out["E_x"] = c * (at.k2 * U.f + at.dxx(S))
        out["E_y"] = c * at.dxy(S)
    return out
