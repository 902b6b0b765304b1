"""The three blocks of source and observer media, and where their integrals
are taken.

"soil-air" is the transmitted set (z >= 0 >= zp). "soil-soil" (z, zp <= 0) and
"air-air" (z, zp >= 0) are the reflected parts beside the primary wave, whose
integrands depend on rho and s = z + zp only: their image exponent is the
transmitted one, exp(gamma_m zp - gamma_p z), at the effective heights (0, s)
below and (s, 0) above. Every plan and check of the transmitted set then runs
on those heights, its gap z - zp becoming |z + zp|.

z enters every block's integrands through the exponent alone, so the
z-derivatives of a block's six are its six times one factor, -gamma_p for
"soil-air" and "air-air", +gamma_m for "soil-soil", and their second
z-derivatives the six times its square: another block for every plan, whose
code for the raw entries is the block's name with "/dz" or "/dz2" appended
("soil-air/dz", "soil-air/dz2").
"""

from __future__ import annotations

import numpy as np

from ._messages import BLOCK_HEIGHTS, BLOCK_NAME, BLOCKS

SOIL_AIR, SOIL_SOIL, AIR_AIR = BLOCKS


def check_block(block) -> str:
    """The block, or ValueError naming the three."""
    if block not in BLOCKS:
        raise ValueError(f"{BLOCK_NAME}, got {block!r}")
    return block


#: The suffix of a block's code for each order of z-derivative.
Z_SUFFIXES = {1: "/dz", 2: "/dz2"}


def block_code(block: str, z_order: int) -> str:
    """The raw entries' block argument: the block (order 0), or the code of its
    first or second z-derivatives."""
    return block + Z_SUFFIXES[z_order] if z_order else block


def z_order(code: str) -> int:
    """How many times a code's six are differentiated in z: 0, 1 or 2."""
    for order, suffix in Z_SUFFIXES.items():
        if code.endswith(suffix):
            return order
    return 0


def base_block(code: str) -> str:
    """The block whose six a code's are (or are the z-derivatives of)."""
    order = z_order(code)
    return code[: -len(Z_SUFFIXES[order])] if order else code


def check_block_code(code) -> str:
    """A raw entry's block argument, or ValueError naming the three blocks."""
    check_block(base_block(code) if isinstance(code, str) else code)
    return code


def heights_refused(block: str, z, zp):
    """Where (z, zp) is not in the block's media (NaN heights included), and the message."""
    block = base_block(block)
    with np.errstate(invalid="ignore"):
        if block == SOIL_SOIL:
            return ~(z <= 0) | ~(zp <= 0), BLOCK_HEIGHTS[block]
        if block == AIR_AIR:
            return ~(z >= 0) | ~(zp >= 0), BLOCK_HEIGHTS[block]
        return ~(z >= 0) | (zp > 0), BLOCK_HEIGHTS[block]


def effective_heights(block: str, z, zp):
    """(z_e, zp_e) whose transmitted exponent is the block's: (z, zp) itself for
    "soil-air", (0, z + zp) for "soil-soil", (z + zp, 0) for "air-air" (and
    their z-derivatives' codes)."""
    block = base_block(block)
    if block == SOIL_AIR:
        return z, zp
    s = z + zp
    zero = np.zeros_like(s) if isinstance(s, np.ndarray) else 0.0
    return (zero, s) if block == SOIL_SOIL else (s, zero)


def block_keyword(block: str) -> dict:
    """The block keyword of a call a table build makes to its node values and
    reference: none for soil-air, so that callables written for the transmitted
    set (SixTable.build's node_values= and reference=) keep their face."""
    return {} if block == SOIL_AIR else {"block": block}
