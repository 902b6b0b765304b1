// Hankel's asymptotic expansion of H0^(1) for large |w|, written as
// straight-line arithmetic on doubles so that the one-value routine and the
// block form share every operation: one argument per call in hankel_h, one
// lane per argument in hankel_h_block.
//
//   H0^(1)(w) = (pi w)^(-1/2) ((P + Q) - i (P - Q)) e^(i w),
//
// the order-zero sums P and Q of j0_expansion.cpp, (pi w)^(-1/2) principal
// with arg w = +pi on the negative real axis. Kind 2 follows off the cut from
// H0^(2)(w) = conj H0^(1)(conj w).
//
// Method: Hankel's asymptotic expansion (Abramowitz and Stegun 9.2.7, 9.2.9,
// 9.2.10 for nu = 0), valid for -pi < arg w < 2pi; used on -pi/2 < arg w <= pi,
// short of the Stokes line at -pi/2 past which H0^(1) picks up e^(-i w).
// Accuracy against mpmath: 7.2e-16 relative on tools/special_accuracy.py's
// tables; within 4 ulp at 40 digits on tests/test_special.py's (both sides of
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
inline double inverse_sqrt_pi_w(double wr, double wi, double& cr, double& ci) {
    const double m = std::sqrt(wr * wr + wi * wi);
    // principal sqrt(w) = (t, wi / 2t) for wr >= 0, (|wi| / 2t, +-t) otherwise
    const double t = std::sqrt(0.5 * (m + std::fabs(wr)));
    const double half_wi_over_t = 0.5 * wi / t;
    const double other = std::fabs(half_wi_over_t);
    const double signed_t = std::copysign(t, wi);
    const std::uint64_t right = lane::mask_of(wr >= 0.0);
    const double sr = lane::select(right, t, other);
    const double si = lane::select(right, half_wi_over_t, signed_t);
    const double scale = kInvSqrtPi / m;
    cr = sr * scale;
    ci = -si * scale;
    return m;
}

inline void hankel1_prefactor(double wr, double wi, double& cr, double& ci, double& e, double& size) {
    const double m = inverse_sqrt_pi_w(wr, wi, cr, ci);
    // e^-Im w, clamped where e^x is exact at both ends (0 below -746)
    const double low = lane::select(lane::mask_of(-wi < -746.0), -746.0, -wi);
    const double x = lane::select(lane::mask_of(low > 710.0), 710.0, low);
    e = lane::exp_clamped(x);
    size = e * (kInvSqrtPi / std::sqrt(m));
}

// One term of the sums: t_k = t_(k-1) r ratio_k, r = 1/w.
inline void hankel_term(double tr, double ti, double rr, double ri, double ratio, double& nr, double& ni) {
    nr = (tr * rr - ti * ri) * ratio;
    ni = (tr * ri + ti * rr) * ratio;
}

// 1/w for |w| >= 20 (no overflow or underflow in |w|^2 below 2^51).
inline void hankel_reciprocal(double wr, double wi, double& rr, double& ri) {
    const double inv = 1.0 / (wr * wr + wi * wi);
    rr = wr * inv;
    ri = -wi * inv;
}

// H0^(1) from the sums, the prefactor, e^(-Im w) and (cos Re w, sin Re w).
inline void hankel1_combine(double pr, double pi, double qr, double qi, double cr, double ci, double e,
                            double cs, double sn, double& hr, double& hi) {
    // A = (P + Q) - i (P - Q)
    const double ar = (pr + qr) + (pi - qi);
    const double ai = (pi + qi) - (pr - qr);
    const double br = cr * ar - ci * ai;
    const double bi = cr * ai + ci * ar;
    const double er = e * cs, ei = e * sn;
    hr = br * er - bi * ei;
    hi = br * ei + bi * er;
}

}  // namespace hk::detail
