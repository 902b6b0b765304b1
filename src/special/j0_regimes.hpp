// The regimes of J0 and J1, written once for a double (bessel_j0.cpp, one
// value) and for a vector of doubles (j0_block.cpp, one lane per argument), so that
// both forms pick the same branch for every argument and perform the same
// operations; they differ only where a vector of lanes runs past one lane's
// own stopping point (the power series, below), in the rounding of FMA
// contractions, and for arguments the vector forms do not take (bessel_j0's
// libm fallbacks at |Re z| > kFastPhaseBound and |Im z| >= 700).
//
// Regimes on s = |z|^2: two-term series below 1e-12, power series below 64
// (|z| < 8), Miller's backward recurrence below 625 (|z| < 25), Hankel's
// expansion beyond. The real path (Im z = 0) stays in real arithmetic; the
// complex path takes Re z >= 0 (J0 is even, J1 odd). J1 takes the same
// regimes, so that one recurrence serves both where a caller wants both.
//
// Methods: the power series sum (-z^2/4)^k / (k!)^2 and its order-one
// sibling (z/2) sum (-z^2/4)^k / (k! (k+1)!); Miller's backward
// recurrence J_(n-1) = (2n/z) J_n - J_(n+1) from a tiny seed, normalised on
// the real axis by J0 + 2 (J2 + J4 + ...) = 1 and off it by the generating
// function at t = -+i, e^(-+iz) = J0 + 2 sum (-+i)^n J_n (Abramowitz and
// Stegun 9.1.41, 9.1.87), whose last two values are J1 and J0 under the
// same normalisation; Hankel's expansion (hankel_expansion.hpp) with the
// sums of order 0 or 1 (A&S 9.2.5, chi = z - (2 nu + 1) pi/4). e^x,
// e^x - 1, sin and cos from lane_math.hpp.
#pragma once

#include <cmath>

#include "kernel/lane_math.hpp"
#include "special/hankel_expansion.hpp"
#include "special/special_detail.hpp"

namespace hk::detail {

inline constexpr double kJ0TwoTermBelow = 1e-12;
inline constexpr double kJ0SeriesBelow = 64.0;
inline constexpr double kJ0MillerBelow = 625.0;
inline constexpr int kJ0SeriesMaxTerms = 79;
// The power series stops once a squared term is below 1e-38 of the largest
// squared term (a term below 1e-19 of the largest).
inline constexpr double kJ0SeriesRelStop = 1e-38;
// Miller's recurrence starts at the even index 2 trunc(0.75 |z| + 16), from a
// seed far below 1, and rescales everything once a value passes kJ0MillerBig.
inline constexpr double kJ0MillerSeed = 1e-280;
inline constexpr double kJ0MillerBig = 1e250;
inline constexpr double kJ0MillerRescale = 1e-250;
inline int j0_miller_start(double s) { return 2 * static_cast<int>(0.75 * std::sqrt(s) + 16.0); }
// cosh and sinh of Im z through one expm1 below this |Im z|.
inline constexpr double kJ0CoshSinhDirectBelow = 700.0;

// The power series at z = a + ib (b = 0 and real arithmetic for kReal).
// Each lane's own test stops it once its term is below 1e-19 of its largest;
// a vector runs until every lane has stopped. Past its largest term a lane's
// terms only shrink, so the extra terms a lane takes (at most those of the
// group's slowest lane) change its sum below that bound.
// kOrder 0: J0; kOrder 1: the sum behind J1 = (z/2) sum.
template <int kOrder, bool kReal, class V>
[[gnu::always_inline]] inline void bessel_series_sum(V a, V b, V& sr, V& si) {
    const V wr = -(a * a - b * b) * 0.25;
    const V wi = -a * b * 0.5;
    V tr = lane::splat<V>(1.0), ti = lane::splat<V>(0.0), big = tr;
    sr = tr;
    si = ti;
    for (int k = 1; k <= kJ0SeriesMaxTerms; ++k) {
        const double rk = reciprocal_table.v[k];
        const double rk2 = rk * reciprocal_table.v[k + kOrder];
        V t_sq;
        if constexpr (kReal) {
            tr = tr * wr * rk2;
            sr += tr;
            t_sq = tr * tr;
        } else {
            const V nr = (tr * wr - ti * wi) * rk2;
            const V ni = (tr * wi + ti * wr) * rk2;
            tr = nr;
            ti = ni;
            sr += tr;
            si += ti;
            t_sq = tr * tr + ti * ti;
        }
        big = lane::larger_of(big, t_sq);
        if (!lane::any(~lane::mask_of(t_sq <= kJ0SeriesRelStop * big))) break;
    }
}

template <bool kReal, class V>
[[gnu::always_inline]] inline void j0_series(V a, V b, V& sr, V& si) {
    bessel_series_sum<0, kReal>(a, b, sr, si);
}

template <bool kReal, class V>
[[gnu::always_inline]] inline void j1_series(V a, V b, V& vr, V& vi) {
    V sr, si;
    bessel_series_sum<1, kReal>(a, b, sr, si);
    const V hr = 0.5 * a, hi = 0.5 * b;
    if constexpr (kReal) {
        vr = hr * sr;
        vi = si;
    } else {
        vr = hr * sr - hi * si;
        vi = hr * si + hi * sr;
    }
}

// Miller's recurrence on the real axis from the even index start. A vector
// starts all its lanes at the largest of their start indices: a start
// further up only makes the recurrence's error smaller. Rescaling is rare:
// the lanes that need it are rescaled by a blend. J0 and J1.
template <class V>
[[gnu::always_inline]] inline void j0_j1_miller_real(V x, double start, V& j0, V& j1) {
    const V two_over_x = 2.0 / x;
    V j_next = lane::splat<V>(0.0), j = lane::splat<V>(kJ0MillerSeed), sum = j_next;
    for (int n = static_cast<int>(start); n >= 1; --n) {
        if ((n & 1) == 0) sum += 2.0 * j;
        V j_prev = double(n) * two_over_x * j - j_next;
        const auto big = lane::mask_of(lane::abs_of(j_prev) > kJ0MillerBig);
        if (lane::any(big)) {
            const V scale = lane::select(big, lane::splat<V>(kJ0MillerRescale), lane::splat<V>(1.0));
            j_prev *= scale;
            j *= scale;
            sum *= scale;
        }
        j_next = j;
        j = j_prev;
    }
    const V norm = j + sum;
    j0 = j / norm;
    j1 = j_next / norm;
}

template <class V>
[[gnu::always_inline]] inline V j0_miller_real(V x, double start) {
    V j0, j1;
    j0_j1_miller_real(x, start, j0, j1);
    return j0;
}

// Miller's recurrence off the real axis (Re z >= 0, 8 <= |z| < 25), from
// the even index start as on the real axis. The normalisation
// J0 + 2 (J2 + J4 + ...) = 1 would add terms of size e^|Im z| to get 1. The
// sum behind
//   e^(sigma i z) = J0 + 2 sum_(n>=1) (sigma i)^n J_n,   sigma = -sign(Im z),
// has modulus e^|Im z|, the size of its terms, so nothing cancels. The
// recurrence runs on K_n = (sigma i)^n J_n directly,
//   K_(n-1) = (2n/z) (-sigma i) K_n + K_(n+1),
// which makes the sum a plain one; K_0 = J0, K_1 = sigma i J1.
template <class V>
[[gnu::always_inline]] inline void j0_j1_miller_complex(V a, V b, double start, V& vr, V& vi, V& wr, V& wi) {
    const V inv = 1.0 / (a * a + b * b);
    const V tzr = (2.0 * a) * inv, tzi = (-2.0 * b) * inv;  // 2/z
    const V sigma = lane::select(lane::mask_of(b >= 0.0), lane::splat<V>(-1.0), lane::splat<V>(1.0));
    const V fr1 = sigma * tzi, fi1 = -sigma * tzr;  // (2/z)(-sigma i): exact
    V nr = lane::splat<V>(0.0), ni = nr;            // K_(n+1)
    V kr = lane::splat<V>(kJ0MillerSeed), ki = nr;  // K_n
    V sr = nr, si = nr;                             // K_n + K_(n+1) + ...
    for (int n = static_cast<int>(start); n >= 1; --n) {
        sr += kr;
        si += ki;
        const V fr = double(n) * fr1, fi = double(n) * fi1;
        V pr = fr * kr - fi * ki + nr;
        V pi = fi * kr + fr * ki + ni;
        const auto big = lane::mask_of(lane::larger_of(lane::abs_of(pr), lane::abs_of(pi)) > kJ0MillerBig);
        if (lane::any(big)) {
            const V scale = lane::select(big, lane::splat<V>(kJ0MillerRescale), lane::splat<V>(1.0));
            pr *= scale;
            pi *= scale;
            kr *= scale;
            ki *= scale;
            sr *= scale;
            si *= scale;
        }
        nr = kr;
        ni = ki;
        kr = pr;
        ki = pi;
    }
    // K_0 over the normalising sum, both scaled down by its size first (the
    // recurrence leaves them anywhere up to 1e250), then times the target
    // e^(sigma i z) = e^(-sigma Im z) (cos Re z + i sigma sin Re z).
    const V dr = kr + 2.0 * sr, di = ki + 2.0 * si;
    const V adr = lane::abs_of(dr), adi = lane::abs_of(di);
    const V size_inv = 1.0 / lane::select(lane::mask_of(adr > adi), adr, adi);
    const V ur = kr * size_inv, ui = ki * size_inv, er = dr * size_inv, ei = di * size_inv;
    const V q_inv = 1.0 / (er * er + ei * ei);
    const V qr = (ur * er + ui * ei) * q_inv, qi = (ui * er - ur * ei) * q_inv;
    const V e = lane::exp_clamped(-sigma * b);
    V sn, cs;
    lane::sincos_bounded(a, sn, cs);
    const V tr = e * cs, ti = e * (sigma * sn);
    vr = qr * tr - qi * ti;
    vi = qr * ti + qi * tr;
    // J1 = -sigma i K_1, normalised the same way
    const V u1r = nr * size_inv, u1i = ni * size_inv;
    const V q1r = (u1r * er + u1i * ei) * q_inv, q1i = (u1i * er - u1r * ei) * q_inv;
    wr = sigma * (q1r * ti + q1i * tr);
    wi = -sigma * (q1r * tr - q1i * ti);
}

template <class V>
[[gnu::always_inline]] inline void j0_miller_complex(V a, V b, double start, V& vr, V& vi) {
    V wr, wi;
    j0_j1_miller_complex(a, b, start, vr, vi, wr, wi);
}

// sqrt(1/(pi x)) ((P + Q) cos x + (P - Q) sin x) on the real axis (order
// 0), sqrt(1/(pi x)) ((P + Q) sin x - (P - Q) cos x) (order 1).
template <int kOrder = 0, class V>
inline V j_expansion_real_from(V x, V p, V q, V sn, V cs) {
    const V c = lane::sqrt_of(kInvPi / x);
    if constexpr (kOrder == 0) return c * ((p + q) * cs + (p - q) * sn);
    else return c * ((p + q) * sn - (p - q) * cs);
}

// Hankel's expansion on the real axis, 25 <= x <= kFastPhaseBound.
template <int kOrder = 0, class V>
[[gnu::always_inline]] inline V j_expansion_real(V x) {
    V p, pi, q, qi;
    hankel_pq<true, kOrder>(1.0 / x, lane::splat<V>(0.0), p, pi, q, qi, kHankelTinyTermSquared);
    V sn, cs;
    lane::sincos_bounded(x, sn, cs);
    return j_expansion_real_from<kOrder>(x, p, q, sn, cs);
}

// c ((P + Q) cos z + (P - Q) sin z) from sin z, cos z and c = (pi z)^(-1/2);
// for order 1, c ((P + Q) sin z - (P - Q) cos z).
template <int kOrder = 0, class V>
inline void j_expansion_combine(V pr, V pi, V qr, V qi, V sin_r, V sin_i, V cos_r, V cos_i, V cr, V ci, V& vr,
                                V& vi) {
    if constexpr (kOrder == 1) {
        j_expansion_combine<0>(pr, pi, qr, qi, -cos_r, -cos_i, sin_r, sin_i, cr, ci, vr, vi);
        return;
    }
    const V ar = pr + qr, ai = pi + qi;
    const V dr = pr - qr, di = pi - qi;
    const V ur = (ar * cos_r - ai * cos_i) + (dr * sin_r - di * sin_i);
    const V ui = (ar * cos_i + ai * cos_r) + (dr * sin_i + di * sin_r);
    vr = cr * ur - ci * ui;
    vi = cr * ui + ci * ur;
}

// Hankel's expansion off the real axis: Re z >= 0, |z| >= 25,
// Re z <= kFastPhaseBound and |Im z| < kJ0CoshSinhDirectBelow.
template <int kOrder = 0, class V>
[[gnu::always_inline]] inline void j_expansion_complex(V a, V b, V& vr, V& vi) {
    V rr, ri, pr, pi, qr, qi;
    hankel_reciprocal(a, b, rr, ri);
    hankel_pq<false, kOrder>(rr, ri, pr, pi, qr, qi, kHankelTinyTermSquared);
    V sa, ca;
    lane::sincos_bounded(a, sa, ca);
    // cosh and sinh of b from one e^|b| - 1, which keeps sinh accurate for small |b|
    const V em = lane::expm1_nonnegative(lane::abs_of(b));
    const V e = em + 1.0;
    const V inv_e = 1.0 / e;
    const V ch = 0.5 * (e + inv_e);
    const V sh = lane::copysign_of(0.5 * em * (1.0 + inv_e), b);
    V cr, ci;
    inverse_sqrt_pi_w(a, b, cr, ci);
    j_expansion_combine<kOrder>(pr, pi, qr, qi, sa * ch, ca * sh, ca * ch, -sa * sh, cr, ci, vr, vi);
}

}  // namespace hk::detail
