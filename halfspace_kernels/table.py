"""SixTable: the six integrals over a box of triples, tabulated once and then
interpolated, with an error that the build measures.

Method: the box of (rho, z, depth = -zp) is cut by a binary tree of axis
splits into cells, each a tensor Chebyshev interpolant of degree 12 per axis
of g = I R e^{i k_p R}. Dividing out 1/R and the direct wave's phase leaves a
function that is smooth except at R = 0, so cells are large away from the
corner rho = z = zp = 0 and shrink towards it down to an R floor, below which
triples go to six_batch. Node values come from six_fill at a hundredth of the
table's rtol (one column per rho node, every (z, zp) node of the cells above
it as members). A cell is accepted when its trailing Chebyshev coefficients
are small against its smallest |g|, keeping only the terms up to the total
degree the tolerance needs (a few hundred of the 2197). The build then checks
the table against six_batch at rtol / 1000 on random triples, on the R floor
and between the nodes of every cell, splits the cells that miss rtol / 4, and
repeats until none do; the table claims twice the worst error it found.

A side of the box may be one value (lo == hi): the cells have degree 0 there.
An image block's table (block="soil-soil" or "air-air") is one over the
block's effective heights, whose box has the side 0, with R' for R; its phase
stays k_p, which needed the fewest coefficients of k_p, k_m and none
(benchmarks/table_block_phase.py).

Evaluation is compiled: a tree descent per triple, then the triples are taken
cell by cell in groups (four in the AVX2 build, two in the baseline one) that
share each coefficient row, summing the six complex values in vector
registers; threaded like the entries and stateless (the arrays go in on every
call). A row does not depend on the thread count, the order or the grouping.

Measured (python3 -P benchmarks/table.py, one run, AVX2; box rho 1e-3 .. 10,
z 0 .. 0.5, zp -0.5 .. 0, R floor 0.02; k_p = 2 pi, k_m = k_p sqrt(10 - 2j)):
worst error on 10^4 random triples 1.9e-7 at rtol 1e-6 and 3.4e-9 at 1e-8;
evaluation 127-132 times faster per triple than six_batch at rtol 1e-8; the
rtol 1e-8 table takes 17 MiB and builds in 0.73 times the time six_batch takes
for 10^5 triples.
"""

from __future__ import annotations

import hashlib
import json
import math
import zipfile
from functools import partial
from typing import Callable, Literal, overload

import numpy as np
from numpy.typing import ArrayLike

from . import _args
from ._blocks import BLOCKS, SOIL_AIR, block_keyword, effective_heights
from ._checks import check_triples, wavenumber_scale
from ._errors import flat_triples, located, number, triple_name
from ._version import __version__
from .api import six_batch, six_fill
from ._table_build import (BLOCK_PHASES, CLAIM_FACTOR, DEFAULT_MEMORY_CAP, DEFAULT_VALIDATION_POINTS, PHASES,
                           TableValidation, _checked_parameters, grid_box, grow_table, phase_wavenumber,
                           table_rows)
from ._table_grid import DEGREE, FULL_DEGREES, TableArrays, axis_degrees, leaf_cells

__all__ = ["SixTable", "TableValidation"]

#: Version of the .npz layout of a table of the values; format 2 added the digest.
TABLE_FORMAT = 2
#: The layout of a table that holds the rho-derivatives too (dcoef and their
#: validation); tables without them keep format 2, which older versions read.
DRHO_TABLE_FORMAT = 3
#: The layout of every other table: an image block's, or one whose box has a
#: side of one value (with or without derivatives); the metadata names the block
#: and the phase, which older versions do not know of.
AXES_TABLE_FORMAT = 4
FALLBACKS = ("batch", "raise")
STATUS_WORDS = {1: "below the table's R floor", 2: "outside the table's box"}


def _checked_client(client):
    if client is None:
        return None
    try:
        from distributed import Client
    except ImportError:
        Client = None
    if Client is None or not isinstance(client, Client):
        raise TypeError(f"client must be a dask.distributed Client or None, got {type(client).__name__}"
                        + ("" if Client is not None else " (dask.distributed is not installed)"))
    return client


def _callables(client, node_values, reference):
    """The node values and the reference a build calls: those given, else the
    local six_fill and six_batch, or with a client their forms on its cluster."""
    for name, value in (("node_values", node_values), ("reference", reference)):
        if value is not None and not callable(value):
            raise TypeError(f"{name} must be callable or None, got {type(value).__name__}")
    if client is None:
        # The columns, not a table of their own: the nodes are the table's.
        local = partial(six_fill, path="columns"), six_batch
    else:
        from ._dask_graphs import on_cluster
        local = on_cluster(client)
    return (local[0] if node_values is None else node_values), (local[1] if reference is None else reference)


class SixTable:
    """The six integrals I_c over a box of triples at one frequency, interpolated.

    I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of the
    docstring of ``halfspace_kernels.api`` (time convention e^{+iωt}; lengths in
    any unit, wavenumbers in its inverse), for a source at zp <= 0 below and an
    observer at z >= 0 above the interface. Build with ``SixTable.build``; then
    ``table(rho, z, zp)`` gives complex128 rows of shape broadcast(rho, z, zp).shape
    + (6,), ``rows[..., c]`` = I_c; ``save`` and ``load`` keep it in a file. A table
    built with ``rho_derivative=True`` holds the six dI_c = ∂I_c/∂rho as well:
    ``table(rho, z, zp, rho_derivative=True)`` gives ``(rows, drows)``.

    A table of ``block="soil-soil"`` or ``"air-air"`` holds that block's reflected
    six instead, and its rows are that block's (``six_batch(..., block=...)``).
    One built with ``z_derivative=True`` holds the six ∂I_c/∂z in place of I_c
    (and ∂²I_c/∂ρ∂z in place of ∂I_c/∂rho), one built with ``z_derivative=2`` the
    second derivatives ∂²I_c/∂z²: its rows are those of
    ``six_batch(..., z_derivative=...)``.

    Attributes
    ----------
    k_p, k_m, rtol, r_floor : the build's arguments (r_floor as used).
    block : the block the table serves; phase : the phase wavenumber of its smooth
        form ('k_p').
    box : dict of (lo, hi) pairs for 'rho', 'z', 'zp'.
    rho_derivative : whether the table holds the rho-derivatives.
    z_derivative : the order of the z-derivatives the table holds in place of the
        six: 0 (the six), 1 or 2.
    max_error, drho_max_error : the errors the table claims for the values and for
        the derivatives (None without them), twice the worst the validation found.
    validation, drho_validation : TableValidation of each set, what the build
        measured against six_batch (drho_validation None without derivatives).
    fallbacks : triples the last call left to six_batch.
    cells, nbytes : cells of the tree, and bytes of the arrays evaluation reads.
    """

    def __init__(self, k_p: float, k_m: complex, box: np.ndarray, rtol: float, r_floor: float,
                 arrays: TableArrays, validation: TableValidation, drho_validation: TableValidation | None = None,
                 block: str = SOIL_AIR, phase: str = "k_p", z_derivative: int = 0):
        self.k_p, self.k_m, self.rtol, self.r_floor = float(k_p), complex(k_m), float(rtol), float(r_floor)
        self.block, self.phase, self.z_derivative = block, phase, int(z_derivative)
        self._box = np.asarray(box, dtype=np.float64)
        self._grid = grid_box(block, self._box)
        self._arrays = arrays
        self.validation = validation
        self.drho_validation = drho_validation
        self.fallbacks = 0

    # -- building ---------------------------------------------------------
    @classmethod
    def build(cls, k_p: float, k_m: complex, rho, z, zp, *,
              rtol: float = 1e-8, r_floor: float | None = None, progress: bool = False, n_threads: int = 0,
              client=None, memory_cap: int = DEFAULT_MEMORY_CAP,
              validation_points: int | None = DEFAULT_VALIDATION_POINTS, node_values: Callable | None = None,
              reference: Callable | None = None, rho_derivative: bool = False,
              block: str = SOIL_AIR, z_derivative: bool | int = False) -> "SixTable":
        """A table of the six integrals I_c over the box rho x z x zp that meets rtol.

        I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of the
        docstring of ``halfspace_kernels.api`` (time convention e^{+iωt}; lengths
        in any unit, wavenumbers in its inverse). Node values come from six_fill
        at rtol / 100; the build then checks the table against six_batch at
        rtol / 1000 and refines it until it meets rtol. With rho_derivative the
        table holds the six dI_c = ∂I_c/∂rho too, each set meeting rtol against
        its own largest component. With block="soil-soil" or "air-air" the table
        holds that block's six reflected integrals instead (functions of rho and
        z + zp: the cells cover rho and the sum).

        Parameters
        ----------
        k_p : float
            Wavenumber of the upper medium, real, 1e-100 <= k_p <= 1e100.
        k_m : complex
            Wavenumber of the lower medium, Re k_m >= 0 >= Im k_m, |k_m| <= 1e100.
        rho, z, zp : pairs (lo, hi) of float
            The box: 0 <= rho, and the block's heights (soil-air: 0 <= z, zp <= 0;
            soil-soil: z, zp <= 0; air-air: z, zp >= 0); lo <= hi on every side, lo
            == hi a side of one value (one antenna height, or the interface),
            along which the cells do not vary. Triples off such a side lie outside
            the box.
        rtol : float
            Relative to the largest of the six at each triple, in [1e-10, 1e-2].
        r_floor : float, optional
            Triples with R = √(rho² + (z − zp)²) below it (for an image block R' =
            √(rho² + (z + zp)²)) are left to six_batch; default 0.02 wavelengths of
            the upper medium.
        progress : bool
            A tqdm bar over the node values.
        n_threads : int
            Threads of the node computations (<= 0: OpenMP's count). With more
            than one, the default node values run up to two six_fill calls at
            once (one's Python beside the other's workers); a given node_values
            is called one call at a time. The table is the same bits for any count.
        client : dask.distributed.Client, optional
            Whose cluster computes the node values and the validation's reference
            (halfspace_kernels.dask's six_fill and six_batch); None: this process.
        memory_cap : int
            Bytes the table and one round of node values may take; a box that
            needs more to meet rtol is refused.
        validation_points : int, optional
            Random triples of the validation, >= 0 (besides 1000 at the R floor and
            26 between the nodes of every cell); None (the default): 32 for every
            cell the growth accepted, from 500 to 4000, and a quarter as many at
            the R floor.
        node_values, reference : callable, optional
            What computes the node values and the validation's reference, called as
            ``node_values(k_p, k_m, rho, z, zp, rtol=..., n_threads=...)`` and
            ``reference(k_p, k_m, rho, z, zp, rtol=...)`` and returning rows as
            six_fill and six_batch do; default six_fill and six_batch (with a
            client, on its cluster). With rho_derivative both are called with
            ``rho_derivative=True`` as well and return ``(rows, drows)``; for an
            image block with ``block=...`` too, at effective heights (soil-soil:
            z = 0, zp = z + zp; air-air: z = z + zp, zp = 0); with z_derivative
            with ``z_derivative=True``.
        rho_derivative : bool
            Tabulate the rho-derivatives as well (about twice the node work, the
            same cells unless the derivatives need finer ones).
        block : {'soil-air', 'soil-soil', 'air-air'}
            Which block the table serves: the transmitted six (the default), or
            the reflected six of a source and an observer both in the soil or both
            in the air.
        z_derivative : {False, True, 2}
            Tabulate the block's z-derivatives ∂I_c/∂z (True) or ∂²I_c/∂z² (2) in
            place of I_c (the table's rows, its validation and its fallback are
            those of ``six_batch(..., z_derivative=...)``).

        Returns
        -------
        SixTable
            The table, its validation measured.

        Raises
        ------
        TypeError
            An argument of a wrong type (named).
        ValueError
            A box, rtol or r_floor out of range, a box that double precision cannot
            tabulate to rtol, a table that would exceed memory_cap or still misses
            rtol after 8 rounds of validation.
        """
        block = _args.block(block)
        phase = BLOCK_PHASES[block]
        k_p, k_m, box, rtol, r_floor = _checked_parameters(k_p, k_m, (rho, z, zp), rtol, r_floor, block, phase)
        memory_cap = _args.integer("memory_cap", memory_cap)
        if memory_cap <= 0:
            raise ValueError(f"need memory_cap > 0 bytes, got {memory_cap}")
        if validation_points is not None:
            validation_points = _args.integer("validation_points", validation_points)
            if validation_points < 0:
                raise ValueError(f"need validation_points >= 0, got {validation_points}")
        n_threads = _args.int32("n_threads", n_threads)
        client = _checked_client(client)
        # The local six_fill may run two calls at once: one's Python beside the other's workers.
        overlap_calls = client is None and node_values is None
        node_values, reference = _callables(client, node_values, reference)

        rho_derivative = _args.flag("rho_derivative", rho_derivative)
        z_derivative = _args.z_order(z_derivative)
        if z_derivative:
            node_values = partial(node_values, z_derivative=z_derivative)
            reference = partial(reference, z_derivative=z_derivative)

        built = grow_table(k_p, k_m, box, rtol, r_floor, block, phase, node_values, reference, n_threads,
                           memory_cap, validation_points, rho_derivative, progress, overlap_calls)
        return cls(k_p, k_m, box, rtol, r_floor, *built, block=block, phase=phase, z_derivative=z_derivative)

    # -- evaluating -------------------------------------------------------
    @overload
    def __call__(self, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, n_threads: int = ..., fallback: str = ...,
                 rho_derivative: Literal[False] = ...) -> np.ndarray: ...
    @overload
    def __call__(self, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, n_threads: int = ..., fallback: str = ...,
                 rho_derivative: Literal[True]) -> tuple[np.ndarray, np.ndarray]: ...
    @overload
    def __call__(self, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, n_threads: int = ..., fallback: str = ...,
                 rho_derivative: bool = ...) -> np.ndarray | tuple[np.ndarray, np.ndarray]: ...

    def __call__(self, rho: ArrayLike, z: ArrayLike, zp: ArrayLike, *, n_threads: int = 0,
                 fallback: str = "batch", rho_derivative: bool = False) -> np.ndarray | tuple[np.ndarray, np.ndarray]:
        """The table's six integrals I_c at triples of its box, and their rho-derivatives.

        I_c = ∫_0^∞ f_c(λ) J0(λ rho) dλ, c = 0 … 5, with the six f_c of the
        docstring of ``halfspace_kernels.api`` (time convention e^{+iωt}; lengths
        in the build's unit), interpolated to the table's rtol; with
        rho_derivative also dI_c = ∂I_c/∂rho, from a table built with them.

        Parameters
        ----------
        rho, z, zp : array_like of float
            Horizontal distance (>= 0), observer height and source height in the
            table's block's media (soil-air: z >= 0 >= zp), broadcast together
            (NumPy rules). Real only.
        n_threads : int
            Threads (<= 0: OpenMP's count); the rows do not depend on it.
        fallback : {'batch', 'raise'}
            Triples below the R floor or outside the box go to six_batch at the
            table's rtol and block ('batch'; ``fallbacks`` counts them for the last call),
            or raise ValueError naming the first of them ('raise').
        rho_derivative : bool
            Return the derivatives as well; the table must hold them.

        Returns
        -------
        rows : ndarray of complex128, shape broadcast(rho, z, zp).shape + (6,)
            ``rows[..., c]`` is I_c of the triple.
        drows : ndarray of complex128, the shape of rows
            With rho_derivative only: ``drows[..., c]`` is dI_c of the triple (0 at rho = 0).

        Raises
        ------
        TypeError
            An argument of a wrong type (named).
        ValueError
            Shapes that do not broadcast, a triple the entries refuse (named), a
            bad fallback, or with fallback='raise' a triple the table cannot give;
            rho_derivative from a table that holds no derivatives.
        """
        if fallback not in FALLBACKS:
            raise ValueError(f"fallback must be 'batch' or 'raise', got {fallback!r}")
        n_threads = _args.int32("n_threads", n_threads)
        rho_derivative = _args.flag("rho_derivative", rho_derivative)
        if rho_derivative and not self.rho_derivative:
            raise ValueError("this table holds no rho-derivatives: build it with SixTable.build(..., "
                             "rho_derivative=True) to evaluate them")
        rho, z, zp, shape = _args.broadcast_triples(rho, z, zp)
        scale = wavenumber_scale(self.k_p, self.k_m)
        with located(triples=lambda: flat_triples(rho, z, zp, shape, scale)):
            check_triples(rho, z, zp, scale, self.block)
        if self.block == SOIL_AIR:
            *sets, status = self._rows(rho, z, zp, n_threads, rho_derivative)
        else:
            # The cells know the sum z + zp only: the box's heights are judged here.
            b = self._box
            outside = ~((z >= b[0, 1]) & (z <= b[1, 1]) & (-zp >= b[0, 2]) & (-zp <= b[1, 2]))
            *sets, status = self._rows(rho, *effective_heights(self.block, z, zp), n_threads, rho_derivative)
            status[outside] = 2
        away = np.flatnonzero(status)
        self.fallbacks = len(away)
        if len(away):
            if fallback == "raise":
                i = int(away[0])
                name = triple_name(shape)(i)
                raise ValueError(f"the table cannot give {name} (rho = {number(rho[i])}, z = {number(z[i])}, "
                                 f"zp = {number(zp[i])}): it is {STATUS_WORDS[int(status[i])]}")
            args = (self.k_p, self.k_m, rho[away], z[away], zp[away])
            more = {**block_keyword(self.block), **({"z_derivative": self.z_derivative} if self.z_derivative else {})}
            direct = six_batch(*args, rtol=self.rtol, rho_derivative=True, **more) if rho_derivative else \
                (six_batch(*args, rtol=self.rtol, **more),)
            for rows, d in zip(sets, direct):
                rows[away] = d
        if not rho_derivative:
            return sets[0].reshape(shape + (6,))
        return tuple(rows.reshape(shape + (6,)) for rows in sets)

    def _rows(self, rho, z, zp, n_threads, rho_derivative=False):
        """(rows, status), or with rho_derivative (rows, drows, status), at the
        grid's coordinates (an image block's effective heights)."""
        return table_rows(phase_wavenumber(self.phase, self.k_p, self.k_m), self.block == SOIL_AIR and
                          self.phase == "k_p", self.r_floor, self._grid, self._arrays, rho, z, zp, n_threads,
                          rho_derivative)

    @property
    def _uniform(self) -> bool:
        """Whether the table is of the first kind: the transmitted six, phase k_p,
        every axis of full degree (formats 2 and 3, the first two entries)."""
        return (self.block == SOIL_AIR and self.phase == "k_p" and axis_degrees(self._grid) == FULL_DEGREES
                and not self.z_derivative)

    def _cells_of(self, rho, z, zp) -> np.ndarray:
        return leaf_cells(self._arrays, np.stack([rho, z, -zp], axis=1))

    # -- describing -------------------------------------------------------
    @property
    def max_error(self) -> float:
        """The error the table claims: CLAIM_FACTOR times the worst relative error
        the build's validation found."""
        return CLAIM_FACTOR * self.validation.max_error

    @property
    def drho_max_error(self) -> float | None:
        """The error the table claims for the rho-derivatives, as max_error does for
        the values; None without derivatives."""
        return None if self.drho_validation is None else CLAIM_FACTOR * self.drho_validation.max_error

    @property
    def rho_derivative(self) -> bool:
        """Whether the table holds the rho-derivatives."""
        return self._arrays.dcoef is not None

    @property
    def box(self) -> dict:
        """The box as rho, z, zp pairs."""
        b = self._box
        return {"rho": (float(b[0, 0]), float(b[1, 0])), "z": (float(b[0, 1]), float(b[1, 1])),
                "zp": (float(-b[1, 2]), float(-b[0, 2]))}

    @property
    def cells(self) -> int:
        return len(self._arrays.cut)

    @property
    def nbytes(self) -> int:
        return self._arrays.nbytes

    def __repr__(self) -> str:
        drho = f", drho_max_error={self.drho_max_error:.2g}" if self.rho_derivative else ""
        block = ("" if self.block == SOIL_AIR else f", block={self.block!r}") + \
            (f", z_derivative={_z_field(self.z_derivative)!r}" if self.z_derivative else "")
        return (f"SixTable(k_p={self.k_p!r}, k_m={self.k_m!r}{block}, box={self.box}, rtol={self.rtol:g}, "
                f"r_floor={self.r_floor:g}, cells={self.cells}, nbytes={self.nbytes}, max_error={self.max_error:.2g}"
                f"{drho})")

    # -- storing ----------------------------------------------------------
    def save(self, path) -> None:
        """Write the table to an .npz file.

        Parameters
        ----------
        path : str or path-like
            The file: the wavenumbers, box, rtol, validation and arrays, and a
            sha256 digest of them all that ``load`` checks. A table without
            derivatives is written in format 2, one with them in format 3; an image
            block's table, a z-derivatives' or one with a side of one value, in
            format 4, whose metadata names the block, the phase and which
            z-derivatives it holds (false, true or 2).
        """
        fields = {"format": self._format, "version": __version__,
                  "k_p": self.k_p, "k_m": [self.k_m.real, self.k_m.imag], "rtol": self.rtol, "r_floor": self.r_floor,
                  "degree": DEGREE, "validation": list(self.validation)}
        if self.rho_derivative:
            fields["drho_validation"] = list(self.drho_validation)
        if self._format == AXES_TABLE_FORMAT:
            fields.update(block=self.block, phase=self.phase, rho_derivative=self.rho_derivative,
                          z_derivative=_z_field(self.z_derivative))
        meta = json.dumps(fields)
        arrays = _stored(self._arrays)
        np.savez(path, meta=np.array(meta), box=self._box, **arrays,
                 digest=np.array(_digest(meta, self._box, arrays)))

    @property
    def _format(self) -> int:
        if not self._uniform:
            return AXES_TABLE_FORMAT
        return DRHO_TABLE_FORMAT if self.rho_derivative else TABLE_FORMAT

    @classmethod
    def load(cls, path) -> "SixTable":
        """Read a table written by ``save``.

        Parameters
        ----------
        path : str or path-like
            An .npz file written by ``SixTable.save``.

        Returns
        -------
        SixTable
            The table as saved: its rows are bit for bit those of the saved one.

        Raises
        ------
        ValueError
            A file of another format or degree, inconsistent arrays or values, or a
            file changed after it was saved (its digest does not match).
        """
        try:
            with np.load(path, allow_pickle=False) as f:
                text = str(f["meta"])
                meta = json.loads(text)
                formats = (TABLE_FORMAT, DRHO_TABLE_FORMAT, AXES_TABLE_FORMAT)
                if meta.get("format") not in formats or meta.get("degree") != DEGREE:
                    raise _Format(f"{path}: a SixTable of format {meta.get('format')!r} and degree "
                                  f"{meta.get('degree')!r}; this package reads formats "
                                  f"{', '.join(map(str, formats))} and degree {DEGREE}: rebuild it")
                block, phase, drho, dz = _kind(path, meta)
                box = f["box"]
                names = TableArrays._fields if drho else TableArrays._fields[:-1]
                arrays = TableArrays(*(f[name] for name in names))
                digest = str(f["digest"])
            validation = _read_validation(meta["validation"])
            drho_validation = _read_validation(meta["drho_validation"]) if drho else None
            k_p, k_m, rtol, r_floor = float(meta["k_p"]), complex(*meta["k_m"]), float(meta["rtol"]), float(meta["r_floor"])
        except _Format as err:
            raise ValueError(str(err)) from None
        except (KeyError, IndexError, ValueError, TypeError, AttributeError, OSError, EOFError, zipfile.BadZipFile) as err:
            raise ValueError(f"{path}: not a SixTable file of this package ({err})") from None
        _check_layout(path, box, arrays)
        try:
            _checked_parameters(k_p, k_m, ((box[0, 0], box[1, 0]), (box[0, 1], box[1, 1]), (-box[1, 2], -box[0, 2])),
                                rtol, r_floor, block, phase)
        except (TypeError, ValueError) as err:
            raise ValueError(f"{path}: bad table: {err}") from None
        _check_contents(path, grid_box(block, box), r_floor, arrays, (validation, drho_validation)[:1 + drho])
        if digest != _digest(text, box, _stored(arrays)):
            raise ValueError(f"{path}: bad table file: its digest does not match its contents: the file was changed "
                             f"after it was saved; rebuild it")
        table = cls(k_p, k_m, box, rtol, r_floor, arrays, validation, drho_validation, block=block, phase=phase,
                    z_derivative=dz)
        if table._format != meta["format"]:
            raise ValueError(f"{path}: bad table: format {meta['format']} holds no table of block {block!r}, phase "
                             f"{phase!r} and this box; rebuild it")
        try:
            table._rows(np.zeros(0), np.zeros(0), np.zeros(0), 1, drho)
        except ValueError as err:
            raise ValueError(f"{path}: {err}") from None
        return table

    def __eq__(self, other) -> bool:
        if not isinstance(other, SixTable):
            return NotImplemented
        return (self.k_p, self.k_m, self.rtol, self.r_floor, self.validation, self.drho_validation, self.block,
                self.phase, self.z_derivative) == \
            (other.k_p, other.k_m, other.rtol, other.r_floor, other.validation, other.drho_validation, other.block,
             other.phase, other.z_derivative) and \
            np.array_equal(self._box, other._box) and \
            _stored(self._arrays).keys() == _stored(other._arrays).keys() and \
            all(np.array_equal(x, y) for x, y in zip(_stored(self._arrays).values(), _stored(other._arrays).values()))

    __hash__ = None


_DTYPES = {"axis": np.int32, "split": np.float64, "child": np.int32, "leaf": np.int32, "cell_lo": np.float64,
           "cell_hi": np.float64, "cut": np.int32, "offset": np.int64, "coef": np.complex128, "dcoef": np.complex128}


def _stored(arrays: TableArrays) -> dict:
    """The arrays a file holds, by name: dcoef only where the table has derivatives."""
    return {name: a for name, a in arrays._asdict().items() if a is not None}


def _z_field(order: int) -> bool | int:
    """A z-derivative order as a file's metadata and a repr say it: False, True
    or 2 (the files of the first derivatives predate the second)."""
    return order if order == 2 else bool(order)


def _kind(path, meta: dict) -> tuple[str, str, bool, int]:
    """(block, phase, rho_derivative, z-derivative order) of a file's metadata;
    formats 2 and 3 are the transmitted six at phase k_p, and so is a file of
    format 4 that does not say it holds the z-derivatives."""
    if meta["format"] != AXES_TABLE_FORMAT:
        return SOIL_AIR, "k_p", meta["format"] == DRHO_TABLE_FORMAT, 0
    block, phase, drho, dz = meta["block"], meta["phase"], meta["rho_derivative"], meta.get("z_derivative", False)
    if block not in BLOCKS or phase not in PHASES or not isinstance(drho, bool):
        raise _Format(f"{path}: bad table: block {block!r}, phase {phase!r} or rho_derivative {drho!r} is none "
                      f"this package knows ({', '.join(BLOCKS)}; {', '.join(PHASES)})")
    if not (isinstance(dz, bool) or (type(dz) is int and dz == 2)):
        raise _Format(f"{path}: bad table: z_derivative {dz!r} is none of false, true and 2")
    return block, phase, drho, int(dz)


def _read_validation(v) -> TableValidation:
    return TableValidation(int(v[0]), float(v[1]), float(v[2]), tuple(float(x) for x in v[3]), float(v[4]))


class _Format(Exception):
    """A file of another format or degree."""


def _digest(meta: str, box: np.ndarray, arrays: dict) -> str:
    """sha256 of the metadata text and of every array's dtype, shape and bytes."""
    h = hashlib.sha256(meta.encode())
    for name, a in [("box", box), *arrays.items()]:
        a = np.ascontiguousarray(a)
        h.update(f"\n{name} {a.dtype.str} {a.shape}\n".encode())
        h.update(a.tobytes())
    return h.hexdigest()


def _bad(path, what):
    raise ValueError(f"{path}: bad table: {what}")


def _check_layout(path, box, arrays: TableArrays) -> None:
    if box.shape != (2, 3) or box.dtype != np.float64:
        _bad(path, "the box must be 2 x 3 floats")
    for name, a in _stored(arrays).items():
        if a.dtype != _DTYPES[name]:
            _bad(path, f"{name} has dtype {a.dtype}, not {np.dtype(_DTYPES[name])}")
    nodes, cells = len(arrays.axis), len(arrays.cut)
    if not (arrays.split.shape == arrays.child.shape == arrays.leaf.shape == (nodes,)):
        _bad(path, "the tree's arrays differ in length")
    if nodes < 1 or not ((arrays.leaf >= -1) & (arrays.leaf < cells)).all():
        _bad(path, "the tree is empty or a leaf names no cell")
    if arrays.cell_lo.shape != (cells, 3) or arrays.cell_hi.shape != (cells, 3) or arrays.offset.shape != (cells + 1,):
        _bad(path, "the cell arrays differ in length")
    if any(c.ndim != 2 or c.shape[1] != 6 or c.shape[0] != arrays.offset[-1] for c in arrays.sets):
        _bad(path, "the coefficients do not match the offsets")


def _check_contents(path, box, r_floor, arrays: TableArrays, validations) -> None:
    """What a file's numbers must satisfy beyond their layout: finite coefficients,
    plausible validation figures (of each set), and a tree whose leaves cut the box
    into its cells, each cell being its leaf's box, every cell used once."""
    for v in validations:
        if not (v.points >= 0 and all(math.isfinite(x) and x >= 0 for x in (v.max_error, v.median_error)) and
                v.median_error <= v.max_error and 0 < v.reference_rtol < 1 and
                (len(v.worst) == 3 and all(math.isfinite(x) for x in v.worst) if v.points else v.worst == ())):
            _bad(path, f"the validation figures are not those of a validation: {tuple(v)}")
    if not all(np.isfinite(c).all() for c in arrays.sets):
        _bad(path, "coefficients are not finite")
    t, nodes, cells = arrays, len(arrays.axis), len(arrays.cut)
    seen = np.zeros(nodes, dtype=bool)
    used = np.zeros(cells, dtype=np.int64)
    node, lo, hi = np.zeros(1, dtype=np.int64), box[:1].copy(), box[1:].copy()
    while len(node):
        seen[node] = True
        leaf = t.axis[node] < 0
        cell = t.leaf[node[leaf]]
        has = cell >= 0
        if not (np.array_equal(t.cell_lo[cell[has]], lo[leaf][has]) and np.array_equal(t.cell_hi[cell[has]], hi[leaf][has])):
            _bad(path, "a cell's box is not the box of its tree leaf")
        if not (np.hypot(hi[leaf][~has, 0], hi[leaf][~has, 1] + hi[leaf][~has, 2]) < r_floor).all():
            _bad(path, "a tree leaf without a cell reaches above the R floor")
        np.add.at(used, cell[has], 1)
        node, lo, hi = node[~leaf], lo[~leaf], hi[~leaf]
        axis, child = t.axis[node].astype(np.int64), t.child[node].astype(np.int64)
        if not ((axis <= 2) & (child > node) & (child < nodes - 1)).all():
            _bad(path, "a tree node's axis or children are out of range")
        at = t.split[node]
        rows = np.arange(len(node))
        if not ((lo[rows, axis] < at) & (at < hi[rows, axis])).all():
            _bad(path, "a split lies outside its node's box")
        children = np.concatenate([child, child + 1])
        if seen[children].any() or len(np.unique(children)) != len(children):
            _bad(path, "a tree node has two parents")
        left_hi, right_lo = hi.copy(), lo.copy()
        left_hi[rows, axis] = right_lo[rows, axis] = at
        node, lo, hi = children, np.concatenate([lo, right_lo]), np.concatenate([left_hi, hi])
    if not (used == 1).all():
        _bad(path, "a cell is the cell of no tree leaf, or of several")

