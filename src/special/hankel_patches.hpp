// H0^(1) on the tail sector, 0 <= arg w <= pi/4 below |w| = 20, where the
// batch integrator and the column rule ask for it (w = lambda rho on the ray
// Xe + s e^(i pi/4); the mirror ray is kind 2, conj H0^(1)(conj w)). Written
// as straight-line arithmetic on doubles, so that hankel_h (one argument) and
// hankel_h_block (one lane per argument) share every operation but the
// gathering of a patch's coefficients. H1^(1) takes the same cells and
// centres with its own coefficients (hankel_h1_patches.inc) and its own
// series (hankel_h1_sector_series).
//
//   1/2 <= |w| < 20: H0^(1)(w) = g(w) e^(iw), g from the Taylor polynomial of
//     the patch (ring of |w|^2, sector of arg w) that holds w: g is smooth
//     there, where H0 itself oscillates with e^(iw);
//   |w| < 1/2: H0^(1)(w) = J0(w) (1 + (2i/pi)(ln(w/2) + gamma)) + (2i/pi) S(u),
//     both power series in u = w^2/4 cut after a fixed number of terms.
//
// Method: Taylor patches of g and the power series of J0 and Y0 (Abramowitz
// and Stegun 9.1.12, 9.1.13); tables by tools/codegen/hankel_patches.py (mpmath at 50
// digits), e^x and sin, cos from lane_math.hpp, ln and arg w from its
// estimates (1.5 and 3 ulp, where they enter H0 at most as |ln(w/2)| and
// 2/pi of |J0|).
// Accuracy against mpmath: the patches' polynomials within 1.3e-16 of |H0|
// (the generator's check along every cell); computed, within 4.3e-16 of |H0|
// (2 ulp) in both builds, one value and blocks, on tests/test_special_internal.py's
// tables of the sector (both sides of every ring and sector edge, |w| from
// 1e-100 to 20), tested to 4 ulp.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/lane_math.hpp"
#include "special/hankel_expansion.hpp"

namespace hk::detail {

#include "special/hankel_patches.inc"
#include "special/hankel_h1_patches.inc"

// The sector's series down to |w| = 1e-100: below it |w|^2 approaches
// underflow and hankel_h's K0 route takes over.
inline constexpr double kSectorFromSquared = 1e-200;

// In the sector and below the expansion's |w| = 20. Inputs are finite; the
// kind-1 frame (wi = -Im w for kind 2).
inline bool hankel1_sector_applies(double wr, double wi) {
    const double s = wr * wr + wi * wi;
    return wi >= 0.0 && wi <= wr && s >= kSectorFromSquared && s < kHankelExpansionFromSquared;
}

// The routines below take a double or a vector of doubles (lane_vector.hpp)
// and do the same operations lane by lane.

// The patch of w (s = |w|^2 >= kPatchFromSquared): its ring from the exponent
// and leading mantissa bits of s, its sector from tan(arg w) = wi / wr.
template <class V>
inline auto hankel1_patch_of(V wr, V wi, V s) {
    const auto ring = (lane::bits_of(s) >> kPatchRingShift) - kPatchRingFirst;
    static_assert(kPatchSectors == 4, "the sector test below names each edge");
    const auto sector = 0 - (lane::mask_of(wi > kPatchSectorTan[0] * wr) +
                                      lane::mask_of(wi > kPatchSectorTan[1] * wr) +
                                      lane::mask_of(wi > kPatchSectorTan[2] * wr));
    return ring * kPatchSectors + sector;
}

// One Horner step of a complex polynomial: p t + a.
template <class V, class A>
inline void patch_step(V pr, V pi, V tr, V ti, A ar, A ai, V& nr, V& ni) {
    nr = (pr * tr - pi * ti) + ar;
    ni = (pr * ti + pi * tr) + ai;
}

// H0^(1) = g e^(iw), e^(iw) = e^(-Im w) (cos Re w + i sin Re w); in the sector
// 0 <= Im w < 20 and |Re w| < 20, within reach of both lane routines.
template <class V>
inline void hankel1_from_g(V wr, V wi, V gr, V gi, V& hr, V& hi) {
    V sn, cs;
    lane::sincos_bounded(wr, sn, cs);
    const V e = lane::exp_clamped(-wi);
    const V er = e * cs, ei = e * sn;
    hr = gr * er - gi * ei;
    hi = gr * ei + gi * er;
}

// H0^(1) (or, with order 1's coefficients, H1^(1)) from its patch,
// 1/2 <= |w| < 20 in the sector. Each lane's coefficients are gathered term
// by term.
template <int kTerms = kPatchTerms, class V>
[[gnu::always_inline]] inline void hankel1_patch(V wr, V wi, V s, V& hr, V& hi, const double* coef_re = kPatchCoefRe,
                                                 const double* coef_im = kPatchCoefIm) {
    const auto p = hankel1_patch_of(wr, wi, s);
    const V tr = wr - lane::gather(kPatchCentreRe, p), ti = wi - lane::gather(kPatchCentreIm, p);
    const auto base = p * kTerms;
    V gr = lane::gather(coef_re + (kTerms - 1), base);
    V gi = lane::gather(coef_im + (kTerms - 1), base);
    for (int k = kTerms - 2; k >= 0; --k)
        patch_step(gr, gi, tr, ti, lane::gather(coef_re + k, base), lane::gather(coef_im + k, base), gr, gi);
    hankel1_from_g(wr, wi, gr, gi, hr, hi);
}

// a + i b = 1 + (2i/pi)(ln(w/2) + gamma), which both orders' series take,
// from the estimates of arg w and ln s.
template <class V>
inline void sector_log_factor(V wr, V wi, V s, V& a, V& b) {
    const V theta = lane::atan2_first_quadrant_estimate(wi, wr);
    a = 1.0 - kTwoOverPi * theta;
    // (2/pi) ln(|w|/2) = (1/pi) ln(s/4)
    b = kTwoEulerOverPi + kInvPi * lane::log_estimate(0.25 * s);
}

// H0^(1) by the series, |w| < 1/2 in the sector (s = |w|^2 >= kSectorFromSquared):
// with J0 = jr + i ji, (2/pi) S = sr + i si and ln(w/2) = l + i theta,
//   H0 = J0 (a + i b) + i (2/pi) S,  a = 1 - (2/pi) theta,  b = (2/pi)(gamma + l).
// In the sector a lies in [1/2, 1] and b below -1/2: nothing cancels there.
template <class V>
inline void hankel1_sector_series(V wr, V wi, V s, V& hr, V& hi) {
    // u = w^2 / 4, its real part as a product so that it keeps its digits near arg w = pi/4
    const V ur = ((wr - wi) * (wr + wi)) * 0.25;
    const V ui = (wr * wi) * 0.5;
    V jr = lane::splat<V>(kSeriesJ0[kSeriesTerms - 1]), ji = lane::splat<V>(0.0);
    V sr = lane::splat<V>(kSeriesS[kSeriesTerms - 1]), si = lane::splat<V>(0.0);
    // Unrolled, so that a loop over lanes around it vectorises.
#pragma GCC unroll 16
    for (int k = kSeriesTerms - 2; k >= 0; --k) {
        patch_step(jr, ji, ur, ui, kSeriesJ0[k], 0.0, jr, ji);
        patch_step(sr, si, ur, ui, kSeriesS[k], 0.0, sr, si);
    }
    V a, b;
    sector_log_factor(wr, wi, s, a, b);
    hr = (jr * a - ji * b) - si;
    hi = (jr * b + ji * a) + sr;
}

// H1^(1) by the series, |w| < 1/2 in the sector: with A = ar + i ai,
// B = br + i bi in u and a, b as for H0,
//   H1 = (w/2) (A (a + i b) - i B) - (2/pi) i / w.
// The last term dominates; the rest is O(|w| ln |w|) and cancels nothing.
template <class V>
inline void hankel_h1_sector_series(V wr, V wi, V s, V& hr, V& hi) {
    const V ur = ((wr - wi) * (wr + wi)) * 0.25;
    const V ui = (wr * wi) * 0.5;
    V ar = lane::splat<V>(kH1SeriesA[kH1SeriesTerms - 1]), ai = lane::splat<V>(0.0);
    V br = lane::splat<V>(kH1SeriesB[kH1SeriesTerms - 1]), bi = lane::splat<V>(0.0);
#pragma GCC unroll 16
    for (int k = kH1SeriesTerms - 2; k >= 0; --k) {
        patch_step(ar, ai, ur, ui, kH1SeriesA[k], 0.0, ar, ai);
        patch_step(br, bi, ur, ui, kH1SeriesB[k], 0.0, br, bi);
    }
    V a, b;
    sector_log_factor(wr, wi, s, a, b);
    // C = A (a + i b) - i B
    const V cr = (ar * a - ai * b) + bi;
    const V ci = (ar * b + ai * a) - br;
    const V hwr = 0.5 * wr, hwi = 0.5 * wi;
    // -(2/pi) i / w = -(2/pi) i conj(w) / s = -(2/pi) (wi + i wr) / s
    const V q = kTwoOverPi / s;
    hr = (hwr * cr - hwi * ci) - q * wi;
    hi = (hwr * ci + hwi * cr) - q * wr;
}

// H0^(1) on the sector (hankel1_sector_applies holds).
inline void hankel1_sector(double wr, double wi, double& hr, double& hi) {
    const double s = wr * wr + wi * wi;
    if (s >= kPatchFromSquared) {
        hankel1_patch(wr, wi, s, hr, hi);
    } else {
        hankel1_sector_series(wr, wi, s, hr, hi);
    }
}

// H1^(1) on the sector (hankel1_sector_applies holds).
inline void hankel_h1_sector(double wr, double wi, double& hr, double& hi) {
    const double s = wr * wr + wi * wi;
    if (s >= kPatchFromSquared) {
        hankel1_patch<kH1PatchTerms>(wr, wi, s, hr, hi, kH1PatchCoefRe, kH1PatchCoefIm);
    } else {
        hankel_h1_sector_series(wr, wi, s, hr, hi);
    }
}

}  // namespace hk::detail
