"""Far from the source and deep in the ground: the regimes where the real-axis
sum cancels or underflows.

Far away (k rho of hundreds to tens of thousands, small gaps) the batch entry
goes around the branch cuts; the oracles are Sommerfeld's identity in one
medium and 30-digit mpmath values along the real axis and two vertical Hankel
rays (tools/far_reference.py), a contour of their own. Deep sources are held
to the same table, at several units of length.
"""

import numpy as np
import pytest

import halfspace_kernels as hk
from halfspace_kernels import reference

from conftest import GW, GX
from reference_check import ONE_MEDIUM_COLUMNS, check_table, one_medium_table, six_table

RTOLS = (1e-6, 1e-8, 1e-10)
LAM_MULT, DEPTH, DETOUR = 4.0, 40, 0.5


def rows_and_estimates(entry, points, rtol):
    """Rows and error estimates of an errors entry (compiled or twin), one call per point."""
    rows, estimates = [], []
    for k_p, k_m, rho, z, zp in points:
        r, e = entry(k_p, k_m, np.array([rho]), np.array([z]), np.array([zp]), rtol, LAM_MULT, DEPTH, DETOUR, GX, GW)
        rows.append(r[0])
        estimates.append(e[0])
    return np.array(rows), np.array(estimates)


@pytest.fixture(params=["compiled", "twin"])
def errors_entry(request, build):
    return build.near_interface_six_batch_errors if request.param == "compiled" else reference.six_point_errors


# --- one medium: the closed form ---------------------------------------------------------------

ONE_MEDIUM_FAR = [(k, rho, z, zp) for k in (1.0, 2 * np.pi)
                  for rho, z, zp in [(800.0, 0.0, 0.0), (3e3, 0.2, -0.3), (2e4, 0.0, -1.0), (1e5, 0.5, 0.0)]]


@pytest.mark.parametrize("rtol", RTOLS)
def test_one_medium_far_away_meets_rtol_against_the_closed_form(errors_entry, rtol):
    table = one_medium_table(ONE_MEDIUM_FAR)
    points = [(k, complex(k), rho, z, zp) for k, rho, z, zp in ONE_MEDIUM_FAR]
    rows, estimates = rows_and_estimates(errors_entry, points, rtol)
    errors = check_table(lambda _: rows[:, ONE_MEDIUM_COLUMNS], table, rtol)
    assert (estimates >= errors).all(), (estimates, errors)
