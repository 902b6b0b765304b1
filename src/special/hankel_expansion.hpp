// Hankel's asymptotic expansion of H0^(1) for large |w|, written as
// straight-line arithmetic on doubles so that the one-value routine and the
// block form share every operation: one argument per call in hankel_h, one
// lane per argument in hankel_h_block.
//
//   H0^(1)(w) = (pi w)^(-1/2) ((P + Q) - i (P - Q)) e^(i w),
//
// the order-zero sums P and Q (hankel_pq, below), (pi w)^(-1/2) principal
// with arg w = +pi on the negative real axis. Kind 2 follows off the cut from
// H0^(2)(w) = conj H0^(1)(conj w).
//
// Method: Hankel's asymptotic expansion (Abramowitz and Stegun 9.2.7, 9.2.9,
// 9.2.10 for nu = 0), valid for -pi < arg w < 2pi; used on -pi/2 < arg w <= pi,
// short of the Stokes line at -pi/2 past which H0^(1) picks up e^(-i w).
// Accuracy against mpmath: 7.2e-16 relative on tools/accuracy/special_accuracy.py's
// tables; within 4 ulp at 40 digits on tests/test_special_internal.py's (both sides of
// |w| = 20, the tail rays, the real axis, |w| up to 2.2e15).
// Constants: sqrt(1/pi) and e^-elim to 17 digits; the sums' term ratios of
// special_detail.hpp.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/lane_math.hpp"
#include "special/special_detail.hpp"

namespace hk::detail {

// |w|^2 from which the expansion replaces K0 (|w| >= 20). Its smallest term,
// about e^(-2|w|), and the Stokes line at arg w = -pi/2 set how far down it
// keeps a few ulp; 20 leaves a margin (the tests check both sides).
inline constexpr double kHankelExpansionFromSquared = 400.0;
// J0's sums stop once a squared term falls below this (a term below 1e-20).
inline constexpr double kHankelTinyTermSquared = 1e-40;
// H0's stop once a term is below 2e-17, a tenth of an ulp of P ~ 1: near
// |w| = 20 that takes 25 terms where J0's rule runs to the smallest term (40).
inline constexpr double kH0TinyTermSquared = 4e-34;
// e^-elim: K0's underflow guard, below which H0^(1) = (2/pi) K0(-i w) is
// returned as exactly 0.
inline constexpr double kHankelUnderflowGuard = 3.9222272510442504e-305;
inline constexpr double kInvSqrtPi = 0.5641895835477563;

// The routines below take a double or a vector of doubles (lane_vector.hpp)
// and do the same operations lane by lane.

// Where the expansion of H0^(1) serves: the upper half-plane (arg w up to +pi,
// a zero imaginary part of either sign counting as +0) and the lower right
// quadrant down to Im w = -elim, beyond which the value overflows; e^(i w) is
// then at most e^elim. Inputs are finite.
inline bool hankel1_expansion_applies(double wr, double wi, double elim) {
    const double s = wr * wr + wi * wi;
    return s >= kHankelExpansionFromSquared && (wi >= 0.0 || (wr > 0.0 && wi >= -elim));
}

// The factors of H0^(1)(w) that do not depend on the sums:
// c = (pi w)^(-1/2) = conj(sqrt w) / (sqrt(pi) |w|), e = e^(-Im w), and the
// modulus e / sqrt(pi |w|) that decides underflow. wi must be +0 on the cut.
// (pi w)^(-1/2) = conj(sqrt w) / (sqrt(pi) |w|) for moderate |w| (no overflow
// in |w|^2), principal; returns |w|.
template <class V>
inline V inverse_sqrt_pi_w(V wr, V wi, V& cr, V& ci) {
    const V m = lane::sqrt_of(wr * wr + wi * wi);
    // principal sqrt(w) = (t, wi / 2t) for wr >= 0, (|wi| / 2t, +-t) otherwise
    const V t = lane::sqrt_of(0.5 * (m + lane::abs_of(wr)));
    const V half_wi_over_t = 0.5 * wi / t;
    const V other = lane::abs_of(half_wi_over_t);
    const V signed_t = lane::copysign_of(t, wi);
    const auto right = lane::mask_of(wr >= 0.0);
    const V sr = lane::select(right, t, other);
    const V si = lane::select(right, half_wi_over_t, signed_t);
    const V scale = kInvSqrtPi / m;
    cr = sr * scale;
    ci = -si * scale;
    return m;
}

template <class V>
inline void hankel1_prefactor(V wr, V wi, V& cr, V& ci, V& e, V& size) {
    const V m = inverse_sqrt_pi_w(wr, wi, cr, ci);
    // e^-Im w
    e = lane::exp_clamped(lane::clamp_exponent(-wi));
    size = e * (kInvSqrtPi / lane::sqrt_of(m));
}

// One term of the sums: t_k = t_(k-1) r ratio_k, r = 1/w.
template <class V>
inline void hankel_term(V tr, V ti, V rr, V ri, double ratio, V& nr, V& ni) {
    nr = (tr * rr - ti * ri) * ratio;
    ni = (tr * ri + ti * rr) * ratio;
}

// 1/w for |w| >= 20 (no overflow or underflow in |w|^2 below 2^51).
template <class V>
inline void hankel_reciprocal(V wr, V wi, V& rr, V& ri) {
    const V inv = 1.0 / (wr * wr + wi * wi);
    rr = wr * inv;
    ri = -wi * inv;
}

// H0^(1) from the sums, the prefactor, e^(-Im w) and (cos Re w, sin Re w).
template <class V>
inline void hankel1_combine(V pr, V pi, V qr, V qi, V cr, V ci, V e, V cs, V sn, V& hr, V& hi) {
    // A = (P + Q) - i (P - Q)
    const V ar = (pr + qr) + (pi - qi);
    const V ai = (pi + qi) - (pr - qr);
    const V br = cr * ar - ci * ai;
    const V bi = cr * ai + ci * ar;
    const V er = e * cs, ei = e * sn;
    hr = br * er - bi * ei;
    hi = br * ei + bi * er;
}

// Order 1: H1^(1)(w) = (pi w)^(-1/2) (-(P - Q) - i (P + Q)) e^(i w), the
// order-zero form turned by e^(-i pi/2), with order 1's sums.
template <class V>
inline void hankel1_order1_combine(V pr, V pi, V qr, V qi, V cr, V ci, V e, V cs, V sn, V& hr, V& hi) {
    // -i A = (Q - P) - i (P + Q) = -i ((P + Q) - i (P - Q))
    const V ar = (qr - pr) + (pi + qi);
    const V ai = (qi - pi) - (pr + qr);
    const V br = cr * ar - ci * ai;
    const V bi = cr * ai + ci * ar;
    const V er = e * cs, ei = e * sn;
    hr = br * er - bi * ei;
    hi = br * ei + bi * er;
}

// Hankel's sums P and Q of order kOrder (0 or 1) from r = 1/z, each lane stopping by its
// own test: at the smallest term (a term larger than the one before is not
// added, the series diverging from there), or once a squared term falls
// below tiny_squared; ratio holds the term ratios of the order (order 0 unless
// named). A vector of lanes runs until all of them have stopped,
// blending only once some have. Terms enter P or Q with the signs + Q, - P,
// - Q, + P, ... by k mod 4. kReal: z real (ri = 0), the sums in real
// arithmetic (pi, qi set to 0).
template <bool kReal = false, int kOrder = 0, class V>
[[gnu::always_inline]] inline void hankel_pq(V rr, V ri, V& pr, V& pi, V& qr, V& qi, double tiny_squared) {
    const V zero = lane::splat<V>(0.0);
    V tr = lane::splat<V>(1.0), ti = zero;
    V t_sq = lane::splat<V>(HUGE_VAL);
    pr = tr;
    pi = zero;
    qr = zero;
    qi = zero;
    auto live = lane::mask_of(t_sq == t_sq);
    for (int k = 1; k <= kHankelTerms; ++k) {
        const double ratio = (kOrder == 0 ? hankel_term_ratio : hankel_term_ratio_order1).v[k];
        V nr, ni = zero, n_sq;
        if constexpr (kReal) {
            nr = tr * rr * ratio;
            n_sq = nr * nr;
        } else {
            hankel_term(tr, ti, rr, ri, ratio, nr, ni);
            n_sq = nr * nr + ni * ni;
        }
        const auto add = live & ~lane::mask_of(n_sq >= t_sq);
        const auto keep = add & ~lane::mask_of(n_sq < tiny_squared);
        // the same for all lanes: which sum the term enters, and its sign
        const bool to_q = (k & 1) != 0;
        const V sn_r = ((k & 3) < 2 ? 1.0 : -1.0) * nr, sn_i = ((k & 3) < 2 ? 1.0 : -1.0) * ni;
        V& sum_r = to_q ? qr : pr;
        V& sum_i = to_q ? qi : pi;
        if (lane::all(keep)) {  // every lane adds its term and goes on
            sum_r += sn_r;
            if constexpr (!kReal) sum_i += sn_i;
        } else {
            if (!lane::any(add)) break;
            sum_r = lane::select(add, sum_r + sn_r, sum_r);
            if constexpr (!kReal) sum_i = lane::select(add, sum_i + sn_i, sum_i);
            if (!lane::any(keep)) break;
            nr = lane::select(keep, nr, tr);
            if constexpr (!kReal) ni = lane::select(keep, ni, ti);
            n_sq = lane::select(keep, n_sq, t_sq);
        }
        tr = nr;
        ti = ni;
        t_sq = n_sq;
        live = keep;
    }
}

// H_order^(1), order 0 or 1, from its sums, the prefactor and
// (cos Re w, sin Re w).
template <int kOrder, class V>
[[gnu::always_inline]] inline void hankel1_expansion_sum(V wr, V wi, V cr, V ci, V e, V cs, V sn, V& hr, V& hi) {
    static_assert(kOrder == 0 || kOrder == 1, "orders 0 and 1");
    V rr, ri, pr, pi, qr, qi;
    hankel_reciprocal(wr, wi, rr, ri);
    hankel_pq<false, kOrder>(rr, ri, pr, pi, qr, qi, kH0TinyTermSquared);
    if constexpr (kOrder == 0) {
        hankel1_combine(pr, pi, qr, qi, cr, ci, e, cs, sn, hr, hi);
    } else {
        hankel1_order1_combine(pr, pi, qr, qi, cr, ci, e, cs, sn, hr, hi);
    }
}

// One value of H_order^(1) where the expansion applies (wi already +0 on the
// cut); 0 once e^(-Im w) / sqrt(pi |w|) is below K0's underflow guard.
template <int kOrder>
inline bool hankel1_expansion_value(double wr, double wi, cplx& value) {
    if (!hankel1_expansion_applies(wr, wi, BesselTolerances::elim)) return false;
    double cr, ci, e, size;
    hankel1_prefactor(wr, wi, cr, ci, e, size);
    if (size < kHankelUnderflowGuard) {
        value = 0.0;
        return true;
    }
    double sn, cs;
    if (std::fabs(wr) <= kFastPhaseBound) {
        lane::sincos_bounded(wr, sn, cs);
    } else {
        sin_cos(wr, sn, cs);
    }
    double hr, hi;
    hankel1_expansion_sum<kOrder>(wr, wi, cr, ci, e, cs, sn, hr, hi);
    value = cplx(hr, hi);
    return true;
}

// The same on vector lanes that the expansion applies to, |Re w| within
// kFastPhaseBound.
template <int kOrder, class V>
[[gnu::always_inline]] inline void hankel1_expansion_vector(V wr, V wi, V& hr, V& hi) {
    V cr, ci, e, size, sn, cs;
    hankel1_prefactor(wr, wi, cr, ci, e, size);
    lane::sincos_bounded(wr, sn, cs);
    hankel1_expansion_sum<kOrder>(wr, wi, cr, ci, e, cs, sn, hr, hi);
    const auto underflow = lane::mask_of(size < kHankelUnderflowGuard);
    hr = lane::select(underflow, lane::splat<V>(0.0), hr);
    hi = lane::select(underflow, lane::splat<V>(0.0), hi);
}

}  // namespace hk::detail
