"""The interface conditions that tie the soil-soil and air-air blocks to the
transmitted six, checked at 30 digits (values and rho-derivatives alike).

Source in the soil at zp = d < 0, observer at z = 0 (six at (rho, 0, d)), P the
primary e^(-i k_m R)/R; continuity of k^2 Pi_z (VED), k^2 Pi_x, k^2 Pi_z and div Pi
(HED), with Pi_z^+ = k_m^2 I_1, Pi_x^+ = (k_m^2/k_p^2) I_0, Pi_z^+ = (k_m^2/k_p^2) d_x I_2:
    P + S_1 = k_p^2 I_1,   P + S_0 = I_0,   S_2 = I_2,
    P + S_0 + S_5 = (k_m^2/k_p^2)(I_0 + I_3).
Source in the air at zp = h > 0, observer at z = 0, P = e^(-i k_p R)/R: the field
the source sends into the soil is, by the same conditions, k_p^2 I_1, (k_p^2/k_m^2)
I_0 and -(k_p^2/k_m^2) d_x I_2 of the six with the two points swapped (observer at
h, source at z), so with the six at (rho, h, 0):
    P + A_1 = k_m^2 I_1,   P + A_0 = I_0,   A_2 = I_2,
    P + A_0 + A_5 = (k_p^2/k_m^2)(I_0 + I_5);
the air-air slot 2 carries 2 lambda (gamma_m - gamma_p)/D, so the HED's Pi_z in the
air is -d_x of it. Continuity of d_z Pi_z gives P_z + S_4 = k_m^2 d_z I_1 below and
P_z + A_4 = k_p^2 d_zp I_1 above, derivatives the six do not hold; at d = h = 0 (P_z
= 0 for rho > 0) their sum is, with I_2 = -(d_z + d_zp) I_1 and S_4 = A_4 there,
    S_4 (1/k_m^2 + 1/k_p^2) = -I_2   (both points on the interface).

Printed: per identity and point, max |lhs - rhs| / max |lhs| over values and derivatives.

    PYTHONPATH=$PWD python3 -P tools/reference/block_identities.py
"""

from multiprocessing import Pool

import mpmath as mp

from tools.reference import far_reference as far
from tools.reference.block_reference import AIR_AIR, DENSE, LOSSY, SOIL, SOIL_SOIL, TWO_PI, BlockCase
from tools.reference.drho_reference import REACH, each_set
from tools.reference.far_reference import Case, gauss_legendre, method_a

# (k_p, k_m, rho, height of the source: d < 0 in the soil, h > 0 in the air, 0 for both)
POINTS = [(1.0, DENSE, 1.0, -0.3), (1.0, LOSSY, 5.0, -0.1), (TWO_PI, SOIL, 0.5, -0.05),
          (1.0, DENSE, 1.0, 0.3), (1.0, LOSSY, 5.0, 0.1), (TWO_PI, SOIL, 0.5, 0.05),
          (1.0, DENSE, 1.0, 0.0), (1.0, LOSSY, 3.0, 0.0)]


def both(case):
    rules = [gauss_legendre(n) for n in far.ORDERS]
    values = method_a(case, rules, measure=each_set, reach=REACH)[0]
    return values[:6], values[6:]


def primary(k, rho, gap):
    """e^(-ikR)/R and its rho-derivative."""
    r = mp.sqrt(rho**2 + gap**2)
    value = mp.exp(-1j * k * r) / r
    return value, -rho * value * (1 + 1j * k * r) / r**2


def residual(lhs, rhs):
    return max(abs(a - b) for a, b in zip(lhs, rhs)) / max(abs(a) for a in lhs)


def identities(point):
    mp.mp.dps = far.DPS
    k_p, k_m, rho, height = point
    kp2, km2 = mp.mpf(k_p)**2, mp.mpc(complex(k_m))**2
    out = []
    if height < 0:  # the source in the soil
        six = both(Case(k_p, k_m, rho, 0.0, height, orders=(0, 1)))
        blk = both(BlockCase(SOIL_SOIL, k_p, k_m, rho, 0.0, height, orders=(0, 1)))
        prim = primary(mp.mpc(complex(k_m)), mp.mpf(rho), mp.mpf(height))
        air = blk
        pairs = {
            "P + S1 = k_p^2 I1": lambda p, s, i, a: (p + s[1], kp2 * i[1]),
            "P + S0 = I0": lambda p, s, i, a: (p + s[0], i[0]),
            "S2 = I2": lambda p, s, i, a: (s[2], i[2]),
            "P + S0 + S5 = (k_m^2/k_p^2)(I0 + I3)": lambda p, s, i, a: (p + s[0] + s[5], km2 / kp2 * (i[0] + i[3])),
        }
    elif height > 0:  # the source in the air; the six at the swapped points
        six = both(Case(k_p, k_m, rho, height, 0.0, orders=(0, 1)))
        blk = both(BlockCase(AIR_AIR, k_p, k_m, rho, 0.0, height, orders=(0, 1)))
        prim = primary(mp.mpf(k_p), mp.mpf(rho), mp.mpf(height))
        air = blk
        pairs = {
            "P + A1 = k_m^2 I1(swapped)": lambda p, a, i, _: (p + a[1], km2 * i[1]),
            "P + A0 = I0(swapped)": lambda p, a, i, _: (p + a[0], i[0]),
            "A2 = I2(swapped)": lambda p, a, i, _: (a[2], i[2]),
            "P + A0 + A5 = (k_p^2/k_m^2)(I0 + I5)(swapped)": lambda p, a, i, _: (p + a[0] + a[5], kp2 / km2 * (i[0] + i[5])),
        }
    else:  # both on the interface
        six = both(Case(k_p, k_m, rho, 0.0, 0.0, orders=(0, 1)))
        blk = both(BlockCase(SOIL_SOIL, k_p, k_m, rho, 0.0, 0.0, orders=(0, 1)))
        air = both(BlockCase(AIR_AIR, k_p, k_m, rho, 0.0, 0.0, orders=(0, 1)))
        prim = (0, 0)
        pairs = {
            "S4 (1/k_m^2 + 1/k_p^2) = -I2": lambda p, s, i, a: (s[4] * (1 / km2 + 1 / kp2), -i[2]),
            "S4 = A4": lambda p, s, i, a: (s[4], a[4]),
        }
    for name, sides in pairs.items():
        lhs, rhs = zip(*(sides(*sets) for sets in zip(prim, blk, six, air)))
        out.append((name, residual(lhs, rhs)))
    return point, out


def main():
    with Pool(6) as pool:
        for point, out in pool.imap(identities, POINTS):
            for name, res in out:
                print(f"k_p={point[0]:.6g} k_m={complex(point[1]):.6g} rho={point[2]} source at "
                      f"{point[3]}: {name}: {mp.nstr(res, 3)}", flush=True)


if __name__ == "__main__":
    main()
