"""Every message the entries refuse arguments or report a failed triple with,
in one table: the NumPy twins raise these, the public API recognises them to
say where the fault is, and the compiled builds raise the same texts
(src/module/messages.hpp; the tests hold the two to each other).
"""

from __future__ import annotations

import re

import numpy as np

#: 50 eps, QUADPACK's floor: below it the panels' error estimates are rounding noise.
SMALLEST_RTOL = 50 * float(np.finfo(np.float64).eps)
#: The range of a column rule's resolution p.
P_LIMITS = (0, 20)

# The layout of the arrays.
BATCH_LENGTHS = "rho, z and zp must have the same length"
COLUMN_DIMS = "rho, offsets, z and zp must be 1-D"
OFFSET_COUNT = "offsets must have len(rho) + 1 entries"
MEMBER_LENGTHS = "z and zp must have the same length"
OFFSET_SPAN = "offsets must span 0 .. len(z)"
OFFSET_ORDER = "offsets must be non-decreasing"
RESOLUTION_COUNT = "p must have one entry per column"


def dimensions(ndim: int) -> str:
    """pybind11's words for an array of the wrong dimension."""
    return f"array has incorrect number of dimensions: {ndim}; expected 1"


# The Gauss rule.
RULE_SHAPE = "bad Gauss rule"
RULE_NODES = "bad Gauss rule: nodes must lie in [-1, 1]"
RULE_WEIGHTS = "bad Gauss rule: weights must sum to 2, the length of [-1, 1]"


def rule_degree(d: int) -> str:
    return f"bad Gauss rule: not exact for x^{d} on [-1, 1]"


# The scalar settings, in argument order.
P_RANGE = "column p out of range"
K_P_RANGE = "need finite k_p > 0"
K_P_SIZE = "need 1e-100 <= k_p <= 1e100, where the kernel's k^2 gamma stays a normal double"
K_M_RANGE = "need finite k_m with Re k_m >= 0 >= Im k_m"
K_M_SIZE = "need |k_m| <= 1e100, where the kernel's k^2 gamma stays a normal double"
RTOL_RANGE = f"need finite rtol >= {SMALLEST_RTOL!r}"
LAM_MULT_RANGE = "need finite lam_mult > 0"
DEPTH_RANGE = "need depth >= 0"
DETOUR_RANGE = "need finite detour in [0, 4]"

# The blocks: which media the observer and the source lie in.
BLOCKS = ("soil-air", "soil-soil", "air-air")
BLOCK_NAME = "block must be one of 'soil-air', 'soil-soil', 'air-air'"

# One triple, in the order of the tests.
HEIGHTS = "need z >= 0 >= zp"
SOIL_SOIL_HEIGHTS = "need z <= 0 and zp <= 0 for block 'soil-soil'"
AIR_AIR_HEIGHTS = "need z >= 0 and zp >= 0 for block 'air-air'"
#: Each block's message for heights outside it.
BLOCK_HEIGHTS = {"soil-air": HEIGHTS, "soil-soil": SOIL_SOIL_HEIGHTS, "air-air": AIR_AIR_HEIGHTS}
IMAGE_DISTANCE = "need R' > 0: the image point rho = 0, z + zp = 0 is singular"
DISTANCE = "need R > 0"
FINITE_RHO = "need finite rho"
TINY_DISTANCE = "need R >= 1e-100, below which the integrals (I_4 grows as 1/R^3) overflow double precision"
PHASE_RHO = ("need max(k_p, |k_m|) rho <= 1e12, beyond which the phases of J0 lose their digits in double "
             "precision")
PHASE_GAP = ("need max(k_p, |k_m|) (z - zp) <= 1e12, beyond which the phases of exp(gamma_m zp - gamma_p z) "
             "lose their digits in double precision")
TRIPLE_MESSAGES = (HEIGHTS, SOIL_SOIL_HEIGHTS, AIR_AIR_HEIGHTS, DISTANCE, IMAGE_DISTANCE, FINITE_RHO, TINY_DISTANCE,
                   PHASE_RHO, PHASE_GAP)

# The blocks: which one, and the triples of the two image blocks.
BLOCK_NAME = "block must be one of 'soil-air', 'soil-soil', 'air-air'"
SOIL_SOIL_HEIGHTS = "need z <= 0 and zp <= 0 for block 'soil-soil'"
AIR_AIR_HEIGHTS = "need z >= 0 and zp >= 0 for block 'air-air'"
IMAGE_DISTANCE = "need R' > 0: the image point rho = 0, z + zp = 0 is singular"

# The public API's z_derivative keyword: the order of the z-derivative.
Z_ORDERS = (0, 1, 2)


def z_order_range(order: int) -> str:
    return f"z_derivative must be 0, 1 or 2 (False, True or 2), got {order}"


# What a call that passed every check can still end in.
TAIL_FAILURE = "rotated tail did not go quiet inside the panel budget"
NON_FINITE = "a row came out non-finite: the arguments are beyond what double precision can evaluate"


def work_limit(panel_limit: int) -> str:
    return f"a triple did not converge within the work limit of {panel_limit} panels"


#: What every rounding-floor message says, however its triple comes to be named.
ROUNDING_FLOOR_MARK = "cannot be computed to rtol"


def rounding_floor(triple: int, rho: float, z: float, zp: float, rtol: float, estimate: float,
                   far: bool = True) -> str:
    """The entries' message for a triple that rounding keeps from rtol, far from the
    source or where its z-derivatives cancel; the coordinates exactly, so that the
    public functions can find the triple."""
    why = ("far from the source its phases and sums are good to about" if far else
           "its z-derivatives are far smaller than the terms they are summed from, whose rounding leaves them good "
           "to about")
    return (f"triple {triple} (rho = {rho:.17g}, z = {z:.17g}, zp = {zp:.17g}) {ROUNDING_FLOOR_MARK} "
            f"{rtol:.1e} in double precision: {why} {estimate:.1e} of its largest component; "
            f"return_error=True returns such rows with their estimates")


def depth_limit(depth: int) -> str:
    return f"a triple did not converge within the depth limit of {depth} bisections"


def p_range(p: int) -> str:
    """The public API's fuller form of P_RANGE, naming the range and the p given."""
    return f"{P_RANGE}: p must be in {P_LIMITS[0]} .. {P_LIMITS[1]}, got {p}"

#: The triple of a rounding-floor message: its index in the entry's call and its coordinates.
ROUNDING_FLOOR_TRIPLE = re.compile(r"^triple \d+ \(rho = (\S+), z = (\S+), zp = (\S+)\)")

