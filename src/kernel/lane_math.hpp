// Elementary functions written as straight-line double arithmetic, so that a
// loop over a block of nodes vectorises at the build's width (2 lanes on SSE2,
// 4 on AVX2): e^x, e^x - 1, sin and cos, and the block product
// e^x (cos phi + i sin phi), plus estimates of ln and atan2. e^x agrees with
// libm to about 1 ulp (subnormals included), sin and cos to about 1e-16
// absolute. Arguments outside the ranges they are written for go to libm,
// block by block.
//
// The argument reductions and the minimax coefficients of e^x (e_exp.c) and
// of sin and cos (k_sin.c, k_cos.c) are fdlibm's, under this notice:
//
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//
//   Developed at SunPro, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this
//   software is freely granted, provided that this notice
//   is preserved.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernel/lane_vector.hpp"
#include "kernel/numbers.hpp"

namespace hk {

// Beyond this |phi| the three-part reduction by pi/2 is no longer exact
// (n * kPio2Hi must stay representable: n < 2^20), so the block goes to libm.
constexpr double kFastPhaseBound = 1.0e6;

namespace lane {

inline std::uint64_t bits_of(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

inline double from_bits(std::uint64_t u) {
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// All ones where c holds, else 0: a lane mask.
inline std::uint64_t mask_of(bool c) { return std::uint64_t(0) - std::uint64_t(c); }

// a where mask is all ones, b where it is 0. Written on the bits, this keeps
// both values formed and the loop body free of branches: for a ternary the
// compiler may move an arm's arithmetic under a branch, which then stops the
// loop from vectorising (the arithmetic might trap).
inline double select(std::uint64_t mask, double a, double b) {
    return from_bits((bits_of(a) & mask) | (bits_of(b) & ~mask));
}

// Adding then subtracting 1.5 * 2^52 rounds to the nearest integer, which then
// sits in the low mantissa bits of the sum in two's complement.
constexpr double kShifter = 6755399441055744.0;

constexpr double kInvLn2 = 1.4426950408889634074;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kSqrt2Mantissa = detail::kSqrt2;
constexpr double kTanPiOver8 = 0.41421356237309503;
constexpr double kPiOver4 = detail::kQuarterPi;
constexpr double kPiOver2 = detail::kHalfPi;
// ln 2 split so that k * kLn2Hi is exact for |k| < 2^11.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;

constexpr double kTwoOverPi = detail::kTwoOverPi;
// pi/2 in three 33-bit parts plus a tail: n * part is exact for |n| < 2^20.
constexpr double kPio2Hi = 1.57079632673412561417e+00;
constexpr double kPio2Mid = 6.07710050630396597660e-11;
constexpr double kPio2Lo = 2.02226624871116645580e-21;

// fdlibm e_exp.c, P1 .. P5
constexpr double kExpP1 = 1.66666666666666019037e-01;
constexpr double kExpP2 = -2.77777777770155933842e-03;
constexpr double kExpP3 = 6.61375632143793436117e-05;
constexpr double kExpP4 = -1.65339022054652515390e-06;
constexpr double kExpP5 = 4.13813679705723846039e-08;

// e^r = 1 + r + r^2 q(r) on |r| <= ln2/2, q of degree 9 interpolated at the
// Chebyshev nodes (mpmath, 50 digits): 1.6e-17 relative with these doubles.
// No division, unlike the rational form of expm1_reduced.
constexpr double kExpQ0 = 0.5000000000000001;
constexpr double kExpQ1 = 0.16666666666666669;
constexpr double kExpQ2 = 0.041666666666624164;
constexpr double kExpQ3 = 0.008333333333330065;
constexpr double kExpQ4 = 0.0013888888917196719;
constexpr double kExpQ5 = 0.00019841269863040545;
constexpr double kExpQ6 = 2.4801521322368692e-05;
constexpr double kExpQ7 = 2.7557268480310024e-06;
constexpr double kExpQ8 = 2.7620075879983367e-07;
constexpr double kExpQ9 = 2.5100375832561234e-08;

// fdlibm k_sin.c, S1 .. S6
constexpr double kSin1 = -1.66666666666666324348e-01;
constexpr double kSin2 = 8.33333333332248946124e-03;
constexpr double kSin3 = -1.98412698298579493134e-04;
constexpr double kSin4 = 2.75573137070700676789e-06;
constexpr double kSin5 = -2.50507602534068634195e-08;
constexpr double kSin6 = 1.58969099521155010221e-10;

// fdlibm k_cos.c, C1 .. C6
constexpr double kCos1 = 4.16666666666666019037e-02;
constexpr double kCos2 = -1.38888888888741095749e-03;
constexpr double kCos3 = 2.48015872894767294178e-05;
constexpr double kCos4 = -2.75573143513906633035e-07;
constexpr double kCos5 = 2.08757232129817482790e-09;
constexpr double kCos6 = -1.13596475577881948265e-11;

// The routines below take a double or a vector of doubles (lane_vector.hpp)
// and perform the same operations lane by lane.

// 2^k for an integer k in [-1022, 1023] held as the low bits of shifted + kShifter.
template <class V>
inline V pow2_from_shifted(V shifted) {
    return from_bits((bits_of(shifted) + 1023u) << 52);
}

// e^r - 1 for |r| <= ln2/2 in the rational form e^r = 1 + r + r c / (2 - c)
// with a degree-10 minimax c(r), under 2^-59 relative; the even part is
// evaluated in pairs to keep the dependency chain short.
template <class V>
inline V expm1_reduced(V r) {
    const V rr = r * r;
    const V r4 = rr * rr;
    const V pa = kExpP1 + rr * kExpP2;
    const V pb = kExpP3 + rr * kExpP4;
    const V c = r - rr * (pa + r4 * (pb + r4 * kExpP5));
    return r + (r * c) / (2.0 - c);
}

// Below kExpDead e^x rounds to 0 and beyond kExpOverflow it overflows, so
// clamping an exponent to [kExpDead, kExpOverflow] changes no e^x; NaN fails
// both tests and stays NaN.
constexpr double kExpDead = -746.0;
constexpr double kExpOverflow = 710.0;

template <class V>
inline V clamp_exponent(V x) {
    if constexpr (std::is_same_v<V, double>) {
        // Plain comparisons: a loop of them vectorises on SSE2 too, which has
        // no 64-bit integer masks.
        const double low = x < kExpDead ? kExpDead : x;
        return low > kExpOverflow ? kExpOverflow : low;
    } else {
        const V low = select(mask_of(x < kExpDead), splat<V>(kExpDead), x);
        return select(mask_of(low > kExpOverflow), splat<V>(kExpOverflow), low);
    }
}

// e^r for x = k ln2 + r, |r| <= ln2/2, with k and its shifted form kt.
template <class V>
struct ExpReduced {
    V kt, k, er;
};

template <class V>
[[gnu::always_inline]] inline ExpReduced<V> exp_reduced(V x) {
    const V kt = x * kInvLn2 + kShifter;
    const V k = kt - kShifter;
    const V r = (x - k * kLn2Hi) - k * kLn2Lo;
    const V rr = r * r;
    const V r4 = rr * rr;
    const V q = ((kExpQ0 + r * kExpQ1) + rr * (kExpQ2 + r * kExpQ3)) +
                r4 * (((kExpQ4 + r * kExpQ5) + rr * (kExpQ6 + r * kExpQ7)) + r4 * (kExpQ8 + r * kExpQ9));
    return {kt, k, 1.0 + (r + rr * q)};
}

// e^x for x already clamped (clamp_exponent), within about 1 ulp: on the
// clamped range k stays inside what two normal scale factors cover.
// Straight-line and division-free.
template <class V>
inline V exp_clamped(V x) {
    const ExpReduced<V> e = exp_reduced(x);
    // 2^k as 2^k1 * 2^k2, both normal, so subnormal results round once.
    const V k1t = e.k * 0.5 + kShifter;
    const V k2t = (e.k - (k1t - kShifter)) + kShifter;
    return (e.er * pow2_from_shifted(k1t)) * pow2_from_shifted(k2t);
}

// On [kExpNormalLow, kExpNormalHigh] both e^x and 2^k are normal doubles, so
// one scale factor gives exactly what exp_clamped gives.
constexpr double kExpNormalLow = -708.0;
constexpr double kExpNormalHigh = 709.0;

template <class V>
inline V exp_normal(V x) {
    const ExpReduced<V> e = exp_reduced(x);
    return e.er * pow2_from_shifted(e.kt);
}

// e^x - 1 for 0 <= x <= 709 (the caller checks the range), within 2 ulp
// (1.5 measured, just above ln2/2): e^r - 1 directly while k = 0, else
// (2^k - 1) + 2^k (e^r - 1), whose two parts cancel at most a little.
template <class V>
inline V expm1_nonnegative(V x) {
    const V kt = x * kInvLn2 + kShifter;
    const V k = kt - kShifter;
    const V r = (x - k * kLn2Hi) - k * kLn2Lo;
    const V em = expm1_reduced(r);
    const V two_k = pow2_from_shifted(kt);
    const V scaled = (two_k - 1.0) + two_k * em;
    return select(mask_of(k == 0.0), em, scaled);
}

// phi = n pi/2 + t, |t| <= pi/4 (up to rounding of n), for |phi| <=
// kFastPhaseBound; n sits in the low bits of nt.
template <class V>
struct QuarterTurns {
    V nt, t;
};

template <class V>
[[gnu::always_inline]] inline QuarterTurns<V> quarter_turns(V phi) {
    const V nt = phi * kTwoOverPi + kShifter;
    const V n = nt - kShifter;
    return {nt, ((phi - n * kPio2Hi) - n * kPio2Mid) - n * kPio2Lo};
}

// Minimax polynomials for sin (degree 13) and cos (degree 14) on |t| <= pi/4,
// under 2^-58, of t and z = t^2; evaluated in pairs to keep the dependency
// chain short.
template <class V>
inline V sin_reduced(V t, V z, V z2) {
    const V sp = (kSin1 + z * kSin2) + z2 * ((kSin3 + z * kSin4) + z2 * (kSin5 + z * kSin6));
    return t + (t * z) * sp;
}

template <class V>
inline V cos_reduced(V z, V z2) {
    const V cp = (kCos1 + z * kCos2) + z2 * ((kCos3 + z * kCos4) + z2 * (kCos5 + z * kCos6));
    const V half_z = 0.5 * z;
    const V w = 1.0 - half_z;
    // The rounding lost in 1 - z/2 is added back with the tail.
    return w + (((1.0 - w) - half_z) + z2 * cp);
}

// sin and cos of phi from those of t: quadrant n mod 4 from the low bits of
// nt; odd swaps sin and cos, and sin changes sign for n mod 4 in {2, 3},
// cos for {1, 2}.
template <class V>
inline void turn_quadrant(V nt, V sin_t, V cos_t, V& sin_out, V& cos_out) {
    const auto q = bits_of(nt);
    const auto swap = std::uint64_t(0) - (q & 1u);
    const auto sb = bits_of(sin_t), cb = bits_of(cos_t);
    // Both swapped at once: d is their difference where n is odd, 0 elsewhere.
    const auto d = (sb ^ cb) & swap;
    sin_out = from_bits((sb ^ d) ^ ((q & 2u) << 62));
    cos_out = from_bits((cb ^ d) ^ (((q + 1u) & 2u) << 62));
}

// sin and cos of |phi| <= kFastPhaseBound, each within about 1e-16.
template <class V>
inline void sincos_bounded(V phi, V& sin_out, V& cos_out) {
    const QuarterTurns<V> r = quarter_turns(phi);
    const V z = r.t * r.t;
    const V z2 = z * z;
    turn_quadrant(r.nt, sin_reduced(r.t, z, z2), cos_reduced(z, z2), sin_out, cos_out);
}

// sin t, and cos t = sqrt(1 - sin^2 t), of a reduced |t| <= pi/4: within a
// few ulp (cos t >= 0.7 there, so the root loses nothing). For loops whose
// multiplier ports are the bottleneck while the square-root unit idles.
template <class V>
[[gnu::always_inline]] inline void sincos_reduced_by_root(V t, V& sin_t, V& cos_t) {
    const V z = t * t;
    sin_t = sin_reduced(t, z, z * z);
    cos_t = sqrt_of(1.0 - sin_t * sin_t);
}

// Below this |phi| the reduction takes n = 0 and t = phi: sincos_bounded_by_root
// and sincos_reduced_by_root(phi) give the same bits.
constexpr double kWithinQuarterTurn = 0.78;

// sin and cos of |phi| <= kFastPhaseBound through sincos_reduced_by_root.
template <class V>
[[gnu::always_inline]] inline void sincos_bounded_by_root(V phi, V& sin_out, V& cos_out) {
    const QuarterTurns<V> r = quarter_turns(phi);
    V sin_t, cos_t;
    sincos_reduced_by_root(r.t, sin_t, cos_t);
    turn_quadrant(r.nt, sin_t, cos_t, sin_out, cos_out);
}

// ln x for normal x > 0, within about 1e-15 relative: x = 2^e m with m in
// [sqrt(1/2), sqrt(2)), ln m = 2 atanh f, f = (m - 1)/(m + 1), |f| <= 0.172,
// from the first ten odd terms. For quantities that need a good estimate,
// not a correctly rounded one (a recurrence's start index).
template <class V>
inline V log_estimate(V x) {
    const auto u = bits_of(x);
    const auto mantissa_bits = (u & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
    V m = from_bits(mantissa_bits);  // [1, 2)
    // the biased exponent as a double through the bits of 2^52 + it (a
    // conversion from 64-bit integers has no AVX2 form and would keep a
    // loop around this from vectorising)
    V e = (from_bits((u >> 52) | 0x4330000000000000ULL) - 4503599627370496.0) - 1023.0;
    const auto high = mask_of(m > kSqrt2Mantissa);
    m = select(high, 0.5 * m, m);
    e = select(high, e + 1.0, e);
    const V f = (m - 1.0) / (m + 1.0);
    const V f2 = f * f;
    V sum = splat<V>(1.0 / 19.0);
#pragma GCC unroll 9
    for (int k = 8; k >= 0; --k) sum = sum * f2 + 1.0 / (2 * k + 1);
    return e * kLn2 + 2.0 * f * sum;
}

// atan2(y, x) for x >= 0, y >= 0 (not both 0), within about 1e-15: the
// ratio of the smaller to the larger part, then atan t = pi/4 + atan u,
// u = (t - 1)/(t + 1) for t above tan(pi/8), |u| <= 0.4143, from twenty
// odd terms. For estimates, as log_estimate.
template <class V>
inline V atan2_first_quadrant_estimate(V y, V x) {
    const auto steep = mask_of(y > x);
    const V t = select(steep, x, y) / select(steep, y, x);  // [0, 1]
    const auto upper = mask_of(t > kTanPiOver8);
    const V u = select(upper, (t - 1.0) / (t + 1.0), t);
    const V u2 = u * u;
    V sum = splat<V>(1.0 / 41.0);
#pragma GCC unroll 20
    for (int k = 19; k >= 0; --k) sum = sum * u2 + ((k & 1) != 0 ? -1.0 : 1.0) / (2 * k + 1);
    const V a = select(upper, kPiOver4 + u * sum, u * sum);
    return select(steep, kPiOver2 - a, a);
}

}  // namespace lane

// True when every phase of the block is finite and within kFastPhaseBound.
inline bool phases_in_fast_range(const double* phi, int len) {
    std::int64_t outside = 0;
    for (int i = 0; i < len; ++i) outside += std::fabs(phi[i]) <= kFastPhaseBound ? 0 : 1;
    return outside == 0;
}

// The same products through libm, for blocks with a phase out of reach.
inline void exp_cis_libm(const double* x, const double* phi, double* er, double* ei, int len) {
    for (int i = 0; i < len; ++i) {
        const double e = std::exp(x[i]);
        er[i] = e * std::cos(phi[i]);
        ei[i] = e * std::sin(phi[i]);
    }
}

}  // namespace hk
