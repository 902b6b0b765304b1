"""Write the tables of H0^(1), or with --order 1 of H1^(1), on the tail sector
0 <= arg w <= pi/4 as C++ initialisers (src/special/hankel_patches.inc and
src/special/hankel_h1_patches.inc, read by hankel_patches.hpp).

Patches, for 1/2 <= |w| < 20: Taylor polynomials of g(w) = H0^(1)(w) e^(-iw),
which is smooth there (about w^(-1/2)). A patch is one cell of rings and
sectors: rings on s = |w|^2 split by the exponent and the leading mantissa
bit of s (so that the ring is a shift of the bits of s), sectors of equal
angle. Each patch is expanded about the point of its cell nearest, relative
to its own modulus, to the whole cell, since g's singularity at w = 0 sets
the radius of convergence. Coefficients come from the Taylor recurrence of
Bessel's equation, w y'' + y' + w y = 0, started from H0 and -H1 at the
centre, times the series of e^(-iw), all at 50 digits, each rounded once to
the nearest double. Order 1 takes the same cells and centres (the
singularity at w = 0 is the same) and writes only its coefficients: the
recurrence of w^2 y'' + w y' + (w^2 - 1) y = 0 started from H1 and
H1' = H0 - H1/w.

Series, for |w| < 1/2: H0^(1)(w) = J0(w) (1 + (2i/pi)(ln(w/2) + gamma))
+ (2i/pi) S(u), u = w^2/4, J0 = sum (-u)^k / (k!)^2 and
S = sum (-1)^(k+1) H_k u^k / (k!)^2 (Abramowitz and Stegun 9.1.13), cut
after kSeriesTerms terms; the coefficients of (2/pi) S are stored. Order 1 (A and S 9.1.10, 9.1.11):
H1^(1)(w) = (w/2) (A(u) (1 + (2i/pi)(ln(w/2) + gamma)) - i B(u)) - 2i/(pi w),
A = sum (-u)^k / (k! (k+1)!), B = (1/pi) sum (-u)^k (H_k + H_(k+1)) / (k! (k+1)!).

The error of each patch, truncation and rounded coefficients together, is
measured against mpmath along its cell's boundary (the error is analytic in
the cell, so its modulus peaks there) and printed to stderr.

    PYTHONPATH=$PWD python3 -P tools/codegen/hankel_patches.py > src/special/hankel_patches.inc
    PYTHONPATH=$PWD python3 -P tools/codegen/hankel_patches.py --order 1 > src/special/hankel_h1_patches.inc
"""

from __future__ import annotations

import math
import struct
import sys

import mpmath as mp
import numpy as np
from scipy.optimize import minimize

mp.mp.dps = 50

FROM_SQUARED = 0.25  # |w| >= 1/2; below it the series
BELOW_SQUARED = 400.0  # |w| < 20, where Hankel's expansion takes over
RING_BITS = 1  # mantissa bits of |w|^2 beyond the exponent that pick the ring
SECTORS = 4
SECTOR_SPAN = math.pi / 4
TERMS = 18
SERIES_TERMS = 8
EDGE_SAMPLES = 16
ORDER = 1 if "--order" in sys.argv and sys.argv[sys.argv.index("--order") + 1] == "1" else 0


def bits(x: float) -> int:
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def rings() -> list[tuple[float, float]]:
    """[lo, hi) in |w|^2 of each ring, in the order of their index."""
    shift = 52 - RING_BITS
    first, last = bits(FROM_SQUARED) >> shift, bits(math.nextafter(BELOW_SQUARED, 0.0)) >> shift
    out = []
    for key in range(first, last + 1):
        lo = struct.unpack("<d", struct.pack("<Q", key << shift))[0]
        hi = struct.unpack("<d", struct.pack("<Q", (key + 1) << shift))[0]
        out.append((max(lo, FROM_SQUARED), min(hi, BELOW_SQUARED)))
    return out


def sector_tangents() -> list[float]:
    return [math.tan(SECTOR_SPAN * j / SECTORS) for j in range(1, SECTORS)]


def cells():
    """(r0, r1, t0, t1) of every patch, ring-major."""
    return [(math.sqrt(lo), math.sqrt(hi), SECTOR_SPAN * j / SECTORS, SECTOR_SPAN * (j + 1) / SECTORS)
            for lo, hi in rings() for j in range(SECTORS)]


def boundary(cell, m=EDGE_SAMPLES):
    r0, r1, t0, t1 = cell
    pts = []
    for r in np.linspace(r0, r1, m):
        pts += [r * np.exp(1j * t0), r * np.exp(1j * t1)]
    for t in np.linspace(t0, t1, m)[1:-1]:
        pts += [r0 * np.exp(1j * t), r1 * np.exp(1j * t)]
    return pts


def centre(cell) -> complex:
    """The centre that minimises the largest |w - c| / |c| over the cell, to double."""
    edge = np.array(boundary(cell, 8))

    def worst(x):
        c = x[0] * np.exp(1j * x[1])
        return np.max(np.abs(edge - c)) / abs(c)

    r0, r1, t0, t1 = cell
    res = minimize(worst, [math.sqrt(r0 * r1), 0.5 * (t0 + t1)], method="Nelder-Mead",
                   options={"xatol": 1e-9, "fatol": 1e-12})
    return complex(res.x[0] * np.exp(1j * res.x[1]))


def g(w):
    w = mp.mpc(w)
    return mp.hankel1(ORDER, w) * mp.exp(-1j * w)


def taylor(c: complex, n: int) -> list:
    """Taylor coefficients of g about c."""
    c = mp.mpc(c)
    if ORDER == 0:
        b = [mp.hankel1(0, c), -mp.hankel1(1, c)]
        for k in range(n - 2):
            before = b[k - 1] if k >= 1 else 0
            b.append(-((k + 1) ** 2 * b[k + 1] + c * b[k] + before) / (c * (k + 2) * (k + 1)))
    else:
        h1 = mp.hankel1(1, c)
        b = [h1, mp.hankel1(0, c) - h1 / c]
        for k in range(n - 2):
            b1 = b[k - 1] if k >= 1 else 0
            b2 = b[k - 2] if k >= 2 else 0
            b.append(-(c * (k + 1) * (2 * k + 1) * b[k + 1] + (k * k - 1 + c * c) * b[k] + 2 * c * b1 + b2)
                     / (c * c * (k + 2) * (k + 1)))
    e = [mp.exp(-1j * c) * (-1j) ** k / mp.factorial(k) for k in range(n)]
    return [mp.fsum(b[j] * e[k - j] for j in range(k + 1)) for k in range(n)]


def patch_error(cell, c: complex, coefficients: list[complex]) -> float:
    """Largest |g - polynomial| / |g| on the cell's boundary, the polynomial
    with the stored (double) coefficients evaluated exactly."""
    worst = 0.0
    a = [mp.mpc(x) for x in reversed(coefficients)]
    for p in boundary(cell):
        ref = g(p)
        worst = max(worst, float(abs(mp.polyval(a, mp.mpc(p) - mp.mpc(c)) - ref) / abs(ref)))
    return worst


def series_coefficients():
    j0 = [float((-1) ** k / mp.factorial(k) ** 2) for k in range(SERIES_TERMS)]
    s = [0.0] + [float(2 / mp.pi * (-1) ** (k + 1) * mp.harmonic(k) / mp.factorial(k) ** 2)
                 for k in range(1, SERIES_TERMS)]
    return j0, s


def series_h1_coefficients():
    def d(k):
        return mp.factorial(k) * mp.factorial(k + 1)

    a = [float((-1) ** k / d(k)) for k in range(SERIES_TERMS)]
    b = [float((-1) ** k * (mp.harmonic(k) + mp.harmonic(k + 1)) / (mp.pi * d(k))) for k in range(SERIES_TERMS)]
    return a, b


def series_truncation() -> float:
    """The first omitted terms at |u| = FROM_SQUARED / 4, relative to the smallest |H_order| there."""
    u = mp.mpf(FROM_SQUARED) / 4
    k = SERIES_TERMS
    if ORDER == 0:
        first = u ** k / mp.factorial(k) ** 2 * (1 + 2 / mp.pi * (mp.harmonic(k) + 3))
    else:
        first = mp.sqrt(u) * u ** k / (mp.factorial(k) * mp.factorial(k + 1)) * (
            1 + 2 / mp.pi * (mp.harmonic(k + 1) + 3))
    smallest = abs(mp.hankel1(ORDER, mp.sqrt(FROM_SQUARED) * mp.exp(1j * SECTOR_SPAN)))
    return float(first / smallest)


def emit(name, values, per_line=3, align=False):
    head = "alignas(64) " if align else ""
    lines = [f"{head}inline constexpr double {name}[{len(values)}] = {{"]
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(repr(float(v)) for v in values[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def emit_order_one(worst, coef_re, coef_im):
    a, b = series_h1_coefficients()
    print("// Generated by tools/codegen/hankel_patches.py --order 1; do not edit by hand. Regenerate with")
    print("//     PYTHONPATH=$PWD python3 -P tools/codegen/hankel_patches.py --order 1 "
          "> src/special/hankel_h1_patches.inc")
    print("// H1^(1) on the cells and about the centres of hankel_patches.inc.")
    print(f"// Largest error of a patch against mpmath along its cell: {worst:.2e} of |H1|;")
    print(f"// the first term the series leaves out, at |w| = 1/2: {series_truncation():.2e} of |H1|.")
    print(f"inline constexpr int kH1PatchTerms = {TERMS};")
    print("// coefficient k of patch p at p * kH1PatchTerms + k")
    print(emit("kH1PatchCoefRe", coef_re, align=True))
    print(emit("kH1PatchCoefIm", coef_im, align=True))
    print(f"inline constexpr int kH1SeriesTerms = {SERIES_TERMS};")
    print("// (-1)^k / (k! (k+1)!), the terms of A in u = w^2/4")
    print(emit("kH1SeriesA", a))
    print("// (1/pi) (-1)^k (H_k + H_(k+1)) / (k! (k+1)!), the terms of B in u")
    print(emit("kH1SeriesB", b))


def main():
    all_cells = cells()
    centres, coef_re, coef_im, worst = [], [], [], 0.0
    for n, cell in enumerate(all_cells):
        c = centre(cell)
        a = [complex(x) for x in taylor(c, TERMS)]
        err = patch_error(cell, c, a)
        worst = max(worst, err)
        print(f"patch {n:3d}: |w| {cell[0]:7.4f} .. {cell[1]:7.4f}, arg {math.degrees(cell[2]):5.2f} .. "
              f"{math.degrees(cell[3]):5.2f} deg: error {err:.2e}", file=sys.stderr)
        centres.append(c)
        coef_re += [x.real for x in a]
        coef_im += [x.imag for x in a]
    print(f"largest patch error {worst:.2e}; series truncation {series_truncation():.2e}", file=sys.stderr)
    if ORDER == 1:
        emit_order_one(worst, coef_re, coef_im)
        return
    j0, s = series_coefficients()
    shift = 52 - RING_BITS
    print("// Generated by tools/codegen/hankel_patches.py; do not edit by hand. Regenerate with")
    print("//     PYTHONPATH=$PWD python3 -P tools/codegen/hankel_patches.py > src/special/hankel_patches.inc")
    print(f"// Largest error of a patch against mpmath along its cell: {worst:.2e} of |H0|;")
    print(f"// the first term the series leaves out, at |w| = 1/2: {series_truncation():.2e} of |H0|.")
    print(f"inline constexpr double kPatchFromSquared = {FROM_SQUARED!r};")
    print(f"inline constexpr int kPatchRingShift = {shift};")
    print(f"inline constexpr std::uint64_t kPatchRingFirst = {bits(FROM_SQUARED) >> shift};")
    print(f"inline constexpr int kPatchRings = {len(rings())};")
    print(f"inline constexpr int kPatchSectors = {SECTORS};")
    print(f"inline constexpr int kPatchTerms = {TERMS};")
    print("// tan of the angles between sectors")
    print(emit("kPatchSectorTan", sector_tangents()))
    print("// centre of patch p = ring * kPatchSectors + sector")
    print(emit("kPatchCentreRe", [c.real for c in centres], align=True))
    print(emit("kPatchCentreIm", [c.imag for c in centres], align=True))
    print("// coefficient k of patch p at p * kPatchTerms + k")
    print(emit("kPatchCoefRe", coef_re, align=True))
    print(emit("kPatchCoefIm", coef_im, align=True))
    print(f"inline constexpr double kTwoEulerOverPi = {float(2 * mp.euler / mp.pi)!r};")
    print(f"inline constexpr int kSeriesTerms = {SERIES_TERMS};")
    print("// (-1)^k / (k!)^2, the terms of J0 in u = w^2/4")
    print(emit("kSeriesJ0", j0))
    print("// (2/pi) (-1)^(k+1) H_k / (k!)^2, the terms of (2/pi) S in u")
    print(emit("kSeriesS", s))


if __name__ == "__main__":
    main()
