"""One checker for every table of reference values: the special functions'
(data/special_reference.json), the batch entry's (data/batch_reference.json, and
with the rho-derivatives data/drho_reference.json) and the column entry's
(data/column_reference.json), and tables a test builds from closed forms.

A table is a plain record: the points as the function under test takes them,
the reference values, the scale each point's error is measured against and,
where tolerances differ by regime, each point's regime. `check_table` calls the
function once on all points, takes a point's error as its largest component
error over its scale, and fails with the worst offenders first (point, regime,
value, reference, error and bound), so a failure says at once where and by how
much a table is missed. A NaN where a number belongs is an infinite error.
"""

from __future__ import annotations

import dataclasses
import functools
import json
import pathlib
from typing import Callable, Mapping, Sequence, Union

import numpy as np

DATA = pathlib.Path(__file__).parent / "data"
WORST_SHOWN = 8

Tolerance = Union[float, Mapping[str, float], Callable[[object], float]]


@dataclasses.dataclass(frozen=True)
class ReferenceTable:
    points: list  # one entry per point, as the function under test takes them
    values: np.ndarray  # (n, components) complex reference values
    scales: np.ndarray  # (n,) what each point's error is measured against
    regimes: tuple  # (n,) labels, or () when one tolerance serves every point

    def select(self, keep: Callable[[object], bool]) -> "ReferenceTable":
        """The points for which keep(point) holds."""
        rows = [i for i, point in enumerate(self.points) if keep(point)]
        return ReferenceTable([self.points[i] for i in rows], self.values[rows], self.scales[rows],
                              tuple(self.regimes[i] for i in rows) if self.regimes else ())


def reference_table(points: Sequence, values, scales=None, regimes: Sequence[str] = ()) -> ReferenceTable:
    """A table; the scale of a point defaults to its largest reference component."""
    values = np.asarray(values, dtype=complex).reshape(len(points), -1)
    if scales is None:
        scales = np.abs(values).max(axis=1)
    regimes = tuple(regimes)
    assert len(regimes) in (0, len(points))
    return ReferenceTable(list(points), values, np.asarray(scales, dtype=float), regimes)


def point_errors(got, table: ReferenceTable, zeros_below: float | None = None) -> np.ndarray:
    """Each point's largest component error over its scale.

    A point of scale 0 must be met exactly. With `zeros_below`, a computed 0
    where the reference is not 0 passes only if the reference is below it in
    modulus (a value flushed at the bottom of the double range) and fails
    otherwise, however small its error.
    """
    want = table.values
    got = np.asarray(got, dtype=complex).reshape(want.shape)
    scale = table.scales[:, None]
    with np.errstate(all="ignore"):
        err = np.where(scale > 0, np.abs(got - want) / scale, np.where(got == want, 0.0, np.inf))
    if zeros_below is not None:
        flushed = (got == 0) & (want != 0)
        err = np.where(flushed, np.where(np.abs(want) < zeros_below, 0.0, np.inf), err)
    return np.where(np.isnan(err), np.inf, err).max(axis=1)


def bounds(table: ReferenceTable, tolerance: Tolerance) -> np.ndarray:
    """The bound of every point: one number, one per regime, or a function of the point."""
    if isinstance(tolerance, Mapping):
        return np.array([tolerance[r] for r in table.regimes], dtype=float)
    if callable(tolerance):
        return np.array([tolerance(p) for p in table.points], dtype=float)
    return np.full(len(table.points), float(tolerance))


def check_table(function: Callable, table: ReferenceTable, tolerance: Tolerance, *,
                zeros_below: float | None = None) -> np.ndarray:
    """Fails with the worst offenders unless `function(table.points)` meets every
    bound; returns the errors."""
    got = np.asarray(function(table.points), dtype=complex).reshape(table.values.shape)
    errors = point_errors(got, table, zeros_below)
    limit = bounds(table, tolerance)
    failing = np.flatnonzero(~(errors <= limit))
    if failing.size:
        worst = failing[np.argsort(-(errors[failing] / limit[failing]), kind="stable")][:WORST_SHOWN]
        lines = [f"  {table.points[i]!r}{' [' + table.regimes[i] + ']' if table.regimes else ''}: "
                 f"error {errors[i]:.3g} > {limit[i]:.3g}, got {_short(got[i])}, want {_short(table.values[i])}"
                 for i in worst]
        raise AssertionError(f"{failing.size} of {len(errors)} points beyond their bound, worst first:\n"
                             + "\n".join(lines))
    return errors


def _short(row):
    return row[0] if row.size == 1 else row


# --- the stored tables -----------------------------------------------------------------------

@functools.lru_cache(maxsize=None)
def _special_records():
    return tuple(tuple(r) for r in json.loads((DATA / "special_reference.json").read_text()))


def special_table(function: str, kind: int = 0) -> ReferenceTable:
    """The mpmath values of one function ('j0', 'i0', 'k0', 'h' with kind 1 or 2,
    'j0-boundary'), each point labelled with the branch of the routine that
    evaluates it (for 'j0-boundary', the boundary of a pair below and at it)."""
    rows = [r for r in _special_records() if r[0] == function and r[1] == kind]
    assert rows, (function, kind)
    return reference_table([complex(r[3], r[4]) for r in rows], [complex(r[5], r[6]) for r in rows],
                           [r[7] for r in rows], [r[2] for r in rows])


def six_table(name: str, field: str = "values") -> ReferenceTable:
    """The 30-digit mpmath rows of data/<name>_reference.json ('batch' or 'column'):
    points (k_p, k_m, rho, z, zp), six values each, scaled by the largest; with
    field 'drows' (data/drho_reference.json) their rho-derivatives instead."""
    rows = json.loads((DATA / f"{name}_reference.json").read_text())["rows"]
    points = [(r["k_p"], complex(r["k_m"]), r["rho"], r["z"], r["zp"]) for r in rows]
    values = [[complex(float(re), float(im)) for re, im in r[field]] for r in rows]
    return reference_table(points, values)


def block_table(field: str = "values", name: str = "block") -> ReferenceTable:
    """The 30-digit mpmath rows of data/<name>_reference.json ('block', or 'dz' for
    every block's z-derivatives): points (block, k_p, k_m, rho, z, zp), the
    block's six (or with field 'drows' their rho-derivatives)."""
    rows = json.loads((DATA / f"{name}_reference.json").read_text())["rows"]
    points = [(r["block"], r["k_p"], complex(r["k_m"]), r["rho"], r["z"], r["zp"]) for r in rows]
    values = [[complex(float(re), float(im)) for re, im in r[field]] for r in rows]
    return reference_table(points, values)


def one_medium_table(points: Sequence) -> ReferenceTable:
    """Points (k, rho, z, zp) of one medium and its closed forms (Sommerfeld's
    identity): I_0 = e^{-ikR}/R, I_1 = I_0 / k^2, I_2 = I_3 = I_5 = 0. Column 4
    has no closed form and is left out: functions return columns 0, 1, 2, 3, 5."""
    values = []
    for k, rho, z, zp in points:
        r = np.hypot(rho, z - zp)
        i0 = np.exp(-1j * k * r) / r
        values.append([i0, i0 / k**2, 0, 0, 0])
    return reference_table(points, values)


ONE_MEDIUM_COLUMNS = [0, 1, 2, 3, 5]
