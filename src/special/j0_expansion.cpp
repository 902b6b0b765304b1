// Hankel's asymptotic expansion of order zero: the sums P and Q of
//   J0(z) = sqrt(2/(pi z)) (P cos chi - Q sin chi),  chi = z - pi/4,
//   H0^(1,2)(z) = sqrt(2/(pi z)) (P +- i Q) e^(+-i chi),
// with P = 1 - 9/(2! (8z)^2) + ..., Q = -1/(8z) + ... (Abramowitz and Stegun
// 9.2.5-9.2.10 for nu = 0). Each sum stops at its smallest term or once the
// terms fall below a bound, whichever comes first: 1e-20 for J0, 2e-17 (a
// tenth of an ulp of P) for H0.
//
// Method: Hankel's asymptotic expansion. Used by J0 for |z| >= 25 and by H0
// for |w| >= 20 (hankel_expansion.hpp), one value at a time and on vector
// lanes (hankel_pq_lanes). Accuracy against mpmath
// (tools/special_accuracy.py), relative to the value or its amplitude: J0
// within 5.2e-16, H0 within 7.2e-16 (hankel_expansion.hpp).
// Constants: the term ratios -(2k-1)^2 / (8k), rounded once at compile time
// (special_detail.hpp).
#include <limits>

#include <cstdint>

#include "kernel/lane_math.hpp"
#include "special/block_lanes.hpp"
#include "special/hankel_expansion.hpp"

namespace hk {

namespace {

// Terms enter P or Q with the signs + Q, - P, - Q, + P, ... by k mod 4.
template <class T>
inline void add_term(int k, const T& t, T& p, T& q) {
    switch (k & 3) {
        case 0: p += t; break;
        case 1: q += t; break;
        case 2: p -= t; break;
        default: q -= t; break;
    }
}

}  // namespace

void large_argument_pq_real(double x, double& p, double& q) {
    const double r = 1.0 / x;
    double t = 1.0;
    double t_sq = std::numeric_limits<double>::infinity();
    p = 1.0;
    q = 0.0;
    for (int k = 1; k <= detail::kHankelTerms; ++k) {
        const double tk = t * r * detail::hankel_term_ratio.v[k];
        const double tk_sq = tk * tk;
        if (tk_sq >= t_sq) break;  // past the smallest term: the series diverges from here
        add_term(k, tk, p, q);
        if (tk_sq < detail::kHankelTinyTermSquared) break;
        t = tk;
        t_sq = tk_sq;
    }
}

void large_argument_pq_complex(cplx z, cplx& p, cplx& q) {
    const cplx r = 1.0 / z;
    large_argument_pq_from_reciprocal(r.real(), r.imag(), p, q, detail::kHankelTinyTermSquared);
}

void large_argument_pq_from_reciprocal(double rr, double ri, cplx& p, cplx& q, double tiny_squared) {
    double tr = 1.0, ti = 0.0;
    double t_sq = std::numeric_limits<double>::infinity();
    p = 1.0;
    q = 0.0;
    for (int k = 1; k <= detail::kHankelTerms; ++k) {
        double nr, ni;
        detail::hankel_term(tr, ti, rr, ri, detail::hankel_term_ratio.v[k], nr, ni);
        const double n_sq = nr * nr + ni * ni;
        if (n_sq >= t_sq) break;
        add_term(k, cplx(nr, ni), p, q);
        if (n_sq < tiny_squared) break;
        tr = nr;
        ti = ni;
        t_sq = n_sq;
    }
}

namespace detail {

namespace {

// One group of kLanePad lanes, which stops once all of its lanes have.
// __restrict: with this many arrays the compiler gives up on checking
// overlaps at run time and would not vectorise.
void hankel_pq_group(const double* __restrict rr, const double* __restrict ri, double* __restrict pr,
                     double* __restrict pi, double* __restrict qr, double* __restrict qi, double tiny_squared) {
    constexpr int L = kLanePad;
    alignas(32) double tr[L], ti[L], t_sq[L];
    alignas(32) std::uint64_t live[L];
    for (int i = 0; i < L; ++i) {
        tr[i] = 1.0;
        ti[i] = 0.0;
        t_sq[i] = std::numeric_limits<double>::infinity();
        pr[i] = 1.0;
        pi[i] = 0.0;
        qr[i] = 0.0;
        qi[i] = 0.0;
        live[i] = lane::mask_of(true);
    }
    for (int k = 1; k <= kHankelTerms; ++k) {
        const double ratio = hankel_term_ratio.v[k];
        // the same for all lanes: which sum the term enters, and its sign
        const std::uint64_t to_q = lane::mask_of((k & 1) != 0);
        const double sign = (k & 3) < 2 ? 1.0 : -1.0;
        std::uint64_t any = 0;
        // Left rolled, the loop vectorises; unrolled first, it would not.
#pragma GCC unroll 1
        for (int i = 0; i < L; ++i) {
            double nr, ni;
            hankel_term(tr[i], ti[i], rr[i], ri[i], ratio, nr, ni);
            const double n_sq = nr * nr + ni * ni;
            const std::uint64_t add = live[i] & lane::mask_of(n_sq < t_sq[i]);
            const std::uint64_t add_p = add & ~to_q;
            const std::uint64_t add_q = add & to_q;
            pr[i] = lane::select(add_p, pr[i] + sign * nr, pr[i]);
            pi[i] = lane::select(add_p, pi[i] + sign * ni, pi[i]);
            qr[i] = lane::select(add_q, qr[i] + sign * nr, qr[i]);
            qi[i] = lane::select(add_q, qi[i] + sign * ni, qi[i]);
            const std::uint64_t keep = add & lane::mask_of(!(n_sq < tiny_squared));
            tr[i] = lane::select(keep, nr, tr[i]);
            ti[i] = lane::select(keep, ni, ti[i]);
            t_sq[i] = lane::select(keep, n_sq, t_sq[i]);
            live[i] = keep;
            any |= keep;
        }
        if (any == 0) break;
    }
}

}  // namespace

void hankel_pq_lanes(const double* rr, const double* ri, int m, double* pr, double* pi, double* qr, double* qi,
                     double tiny_squared) {
    for (int g = 0; g < m; g += kLanePad)
        hankel_pq_group(rr + g, ri + g, pr + g, pi + g, qr + g, qi + g, tiny_squared);
}

void hankel_pq_lanes_at(const double* __restrict wr, const double* __restrict wi, int m, double* __restrict pr,
                        double* __restrict pi, double* __restrict qr, double* __restrict qi,
                        double tiny_squared) {
    alignas(32) double rr[kBlockChunk], ri[kBlockChunk];
    for (int i = 0; i < m; ++i) hankel_reciprocal(wr[i], wi[i], rr[i], ri[i]);
    hankel_pq_lanes(rr, ri, m, pr, pi, qr, qi, tiny_squared);
}

}  // namespace detail

}  // namespace hk
