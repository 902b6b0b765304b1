"""The three blocks of source and observer media, and the effective heights of
the two image blocks.

"soil-air" is the transmitted six (z >= 0 >= zp). The reflected integrals of
"soil-soil" (z, zp <= 0) and "air-air" (z, zp >= 0) depend on (rho, z + zp)
only, and their image exponent is the transmitted one at effective heights
(z_e, zp_e): (0, z + zp) in the soil, (z + zp, 0) in the air. Those heights
are legal triples of the block themselves, with the same sum, so mapping them
again changes nothing.
"""

from __future__ import annotations

import numpy as np

from ._messages import AIR_AIR_HEIGHTS, BLOCK_NAME, SOIL_SOIL_HEIGHTS

BLOCKS = ("soil-air", "soil-soil", "air-air")
TRANSMITTED = "soil-air"


def checked_block(block) -> str:
    """block if it names one of BLOCKS, else ValueError naming the three."""
    if not isinstance(block, str) or block not in BLOCKS:
        raise ValueError(f"{BLOCK_NAME}, got {block!r}")
    return block


def height_message(block: str) -> str:
    """The message of a triple whose heights lie outside an image block's media."""
    return SOIL_SOIL_HEIGHTS if block == "soil-soil" else AIR_AIR_HEIGHTS


def heights_outside(block: str, z, zp) -> np.ndarray:
    """Where (z, zp) are not heights of an image block's media (NaN included)."""
    with np.errstate(invalid="ignore"):
        if block == "soil-soil":
            return ~((z <= 0) & (zp <= 0))
        return ~((z >= 0) & (zp >= 0))


def effective_heights(block: str, z, zp):
    """(z_e, zp_e) of the block at heights (z, zp): themselves for soil-air."""
    if block == TRANSMITTED:
        return z, zp
    s = np.add(z, zp)
    zero = np.zeros_like(s)
    return (zero, s) if block == "soil-soil" else (s, zero)


def block_keyword(block: str) -> dict:
    """The block keyword of a call to six_batch or six_fill (or a table build's
    hooks): none for soil-air, whose calls stay today's."""
    return {} if block == TRANSMITTED else {"block": block}
