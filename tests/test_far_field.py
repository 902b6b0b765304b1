"""Far from the source and deep in the ground: the regimes where the real-axis
sum cancels or underflows.

Far away (k rho of hundreds to tens of thousands, small gaps) the batch entry
goes around the branch cuts; the oracles are Sommerfeld's identity in one
medium and 30-digit mpmath values along the real axis and two vertical Hankel
rays (tools/reference/far_reference.py), a contour of their own. Deep sources are held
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


# --- two media: 30-digit references ------------------------------------------------------------

FAR = six_table("far")


@pytest.mark.parametrize("rtol", RTOLS)
def test_far_and_deep_rows_meet_rtol_against_the_references(errors_entry, rtol):
    # Before the cut wrap the far rows missed rtol 1e-10 by up to 43 times,
    # returned as success, and the deep ones were refused.
    rows, estimates = rows_and_estimates(errors_entry, FAR.points, rtol)
    errors = check_table(lambda _: rows, FAR, rtol)
    assert (estimates >= errors).all(), [(p, e, x) for p, e, x in zip(FAR.points, estimates, errors) if e < x]


DEEP = FAR.select(lambda point: point[4] in (-10.0, -15.0))  # the rows of sources 10 and 15 deep
POWERS = np.array([-1, 1, 0, -1, -1, -1])  # I_0 .. I_5 scale as s**POWERS with the lengths


@pytest.mark.parametrize("unit", [1.0, 0.1, 0.01, 1e-3])
def test_deep_sources_in_any_unit_on_every_path(unit):
    # Lengths in a unit `unit` times the table's, wavenumbers in its inverse:
    # once failing from k_p of 63 on. Batch, fill, columns and a table's
    # fallback all take the same plan.
    assert len(DEEP.points) == 4
    for (k_p, k_m, rho, z, zp), want, scale in zip(DEEP.points, DEEP.values, DEEP.scales):
        args = (k_p / unit, k_m / unit, rho * unit, z * unit, zp * unit)
        back = unit ** -POWERS
        for got in (hk.six_batch(*args), hk.six_fill(*args, rtol=1e-8),
                    hk.six_columns(*args[:2], [args[2]], [0, 1], [args[3]], [args[4]], p=4)[0]):
            assert np.abs(got * back - want).max() <= 1e-8 * scale


@pytest.mark.parametrize("rtol", [1e-6, 1e-8])
def test_far_columns_go_around_the_cuts_and_meet_rtol(rtol):
    # A column rule far away spans thousands of periods of J0 and carries
    # their rounding floor (at rtol 1e-6 the plan once picked rules that missed
    # it sevenfold); the plan sends such columns to the batch entry, whose rows
    # meet rtol (its own rows at 1e-10 are within 1e-11 of the references above).
    k_p, k_m = 2 * np.pi, 2 * np.pi * np.sqrt(4 - 0.01j)
    rng = np.random.default_rng(11)
    rho = np.repeat(rng.uniform(500.0, 2500.0, 3), 20)
    z, zp = rng.uniform(0.0, 0.1, rho.size), -rng.uniform(0.0, 0.1, rho.size)
    rows, info = hk.six_fill(k_p, k_m, rho, z, zp, rtol=rtol, return_info=True)
    assert info.batch_triples == rho.size and info.column_triples == 0
    exact = hk.six_batch(k_p, k_m, rho, z, zp, rtol=1e-10)
    assert (np.abs(rows - exact).max(axis=1) <= rtol * np.abs(exact).max(axis=1)).all()
