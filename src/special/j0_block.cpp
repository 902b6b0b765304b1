// J0 over a block of arguments (the nodes of a Gauss panel). The regimes
// that carry most calls run in vector lanes: the power series (|z| < 8) and
// Hankel's expansion (|z| >= 25), on the real path (Im z = +-0) and the
// complex one. Each lane keeps bessel_j0's branch and its own stopping test;
// the expansion takes sin, cos and e^x - 1 from lane_math.hpp instead of libm,
// so results agree with bessel_j0 to a few ulp. The two-term branch, Miller's
// recurrence, non-finite arguments, |Re z| > kFastPhaseBound and
// |Im z| >= 700 take bessel_j0 itself.
//
// Methods: those of bessel_j0.cpp and j0_expansion.cpp. Accuracy, measured by
// tests/test_special.py: within 8 ulp of the arithmetic's scale of bessel_j0
// (I0(|z|) for the series, whose terms cancel near |z| = 8; the value or its
// amplitude elsewhere), and within the one-value routine's bounds of mpmath.
#include <cmath>
#include <cstdint>

#include "kernel/lane_complex.hpp"
#include "kernel/lane_math.hpp"
#include "special/block_lanes.hpp"
#include "special/hankel_expansion.hpp"
#include "special/j0_regimes.hpp"

namespace hk {

namespace {

using detail::kBlockChunk;
using detail::LaneSet;

// The power series of bessel_j0 on one group of kLanePad lanes (one AVX2
// vector), which stops once all of its lanes have; on the real path (b = 0)
// the operations reduce to those of the real series, imaginary terms being 0.
void series_group(const double* __restrict a, const double* __restrict b, double* __restrict sr,
                  double* __restrict si) {
    constexpr int L = detail::kLanePad;
    alignas(32) double wr[L], wi[L], tr[L], ti[L], big[L];
    alignas(32) std::uint64_t live[L];
    for (int i = 0; i < L; ++i) {
        wr[i] = -(a[i] * a[i] - b[i] * b[i]) * 0.25;
        wi[i] = -a[i] * b[i] * 0.5;
        tr[i] = 1.0;
        ti[i] = 0.0;
        sr[i] = 1.0;
        si[i] = 0.0;
        big[i] = 1.0;
        live[i] = lane::mask_of(true);
    }
    for (int k = 1; k <= detail::kJ0SeriesMaxTerms; ++k) {
        const double rk = detail::reciprocal_table.v[k];
        const double rk2 = rk * rk;
        std::uint64_t any = 0;
        // Left rolled, the loop vectorises; unrolled first, it would not.
#pragma GCC unroll 1
        for (int i = 0; i < L; ++i) {
            const double nr = (tr[i] * wr[i] - ti[i] * wi[i]) * rk2;
            const double ni = (tr[i] * wi[i] + ti[i] * wr[i]) * rk2;
            const double t_sq = nr * nr + ni * ni;
            const double nbig = big[i] < t_sq ? t_sq : big[i];
            const std::uint64_t on = live[i];
            tr[i] = lane::select(on, nr, tr[i]);
            ti[i] = lane::select(on, ni, ti[i]);
            sr[i] = lane::select(on, sr[i] + nr, sr[i]);
            si[i] = lane::select(on, si[i] + ni, si[i]);
            big[i] = lane::select(on, nbig, big[i]);
            const std::uint64_t more = on & lane::mask_of(!(t_sq <= detail::kJ0SeriesRelStop * nbig));
            live[i] = more;
            any |= more;
        }
        if (any == 0) break;
    }
}

// Groups of neighbouring nodes need similar numbers of terms, so a group
// rarely runs far past what its lanes need one by one.
void series_lanes(const double* a, const double* b, int m, double* sr, double* si) {
    for (int g = 0; g < m; g += detail::kLanePad) series_group(a + g, b + g, sr + g, si + g);
}

// Miller's recurrence of bessel_j0 on one group of kLanePad lanes, each lane
// from its own start index: a lane stays at its seeds until the common index
// n comes down to its start. Rescaling multiplies by 1 where it is not due,
// which changes nothing, so a lane does exactly the one-value operations.
void miller_real_group(const double* __restrict x, const double* __restrict start, double* __restrict v) {
    constexpr int L = detail::kLanePad;
    alignas(32) double two_over_x[L], j_next[L], j[L], sum[L];
    int top = 0;
    for (int i = 0; i < L; ++i) {
        two_over_x[i] = 2.0 / x[i];
        j_next[i] = 0.0;
        j[i] = detail::kJ0MillerSeed;
        sum[i] = 0.0;
        top = top > int(start[i]) ? top : int(start[i]);
    }
    for (int n = top; n >= 1; --n) {
        const double fn = n, even = (n & 1) == 0 ? 2.0 : 0.0;
#pragma GCC unroll 1
        for (int i = 0; i < L; ++i) {
            const std::uint64_t on = lane::mask_of(fn <= start[i]);
            const double s = sum[i] + even * j[i];
            double jp = fn * two_over_x[i] * j[i] - j_next[i];
            const double scale =
                lane::select(lane::mask_of(std::fabs(jp) > detail::kJ0MillerBig), detail::kJ0MillerRescale, 1.0);
            jp *= scale;
            sum[i] = lane::select(on, s * scale, sum[i]);
            j_next[i] = lane::select(on, j[i] * scale, j_next[i]);
            j[i] = lane::select(on, jp, j[i]);
        }
    }
    for (int i = 0; i < L; ++i) v[i] = j[i] / (j[i] + sum[i]);
}

// The complex recurrence on K_n = (sigma i)^n J_n, normalised by
// e^(sigma i z) = K_0 + 2 (K_1 + K_2 + ...), sigma = -sign(Im z).
void miller_complex_group(const double* __restrict a, const double* __restrict b,
                          const double* __restrict start, double* __restrict vr, double* __restrict vi) {
    constexpr int L = detail::kLanePad;
    alignas(32) double fr1[L], fi1[L], nr[L], ni[L], kr[L], ki[L], sr[L], si[L], sigma[L];
    int top = 0;
    for (int i = 0; i < L; ++i) {
        double tzr, tzi;
        lane::divide_direct(2.0, 0.0, a[i], b[i], tzr, tzi);
        sigma[i] = b[i] >= 0.0 ? -1.0 : 1.0;
        fr1[i] = sigma[i] * tzi;  // (2/z)(-sigma i)
        fi1[i] = -sigma[i] * tzr;
        nr[i] = ni[i] = 0.0;
        kr[i] = detail::kJ0MillerSeed;
        ki[i] = 0.0;
        sr[i] = si[i] = 0.0;
        top = top > int(start[i]) ? top : int(start[i]);
    }
    for (int n = top; n >= 1; --n) {
        const double fn = n;
#pragma GCC unroll 1
        for (int i = 0; i < L; ++i) {
            const std::uint64_t on = lane::mask_of(fn <= start[i]);
            const double s_r = sr[i] + kr[i], s_i = si[i] + ki[i];
            const double fr = fn * fr1[i], fi = fn * fi1[i];
            double pr = fr * kr[i] - fi * ki[i] + nr[i];
            double pi = fi * kr[i] + fr * ki[i] + ni[i];
            const double m = lane::select(lane::mask_of(std::fabs(pr) > std::fabs(pi)), std::fabs(pr), std::fabs(pi));
            const double scale =
                lane::select(lane::mask_of(m > detail::kJ0MillerBig), detail::kJ0MillerRescale, 1.0);
            pr *= scale;
            pi *= scale;
            sr[i] = lane::select(on, s_r * scale, sr[i]);
            si[i] = lane::select(on, s_i * scale, si[i]);
            nr[i] = lane::select(on, kr[i] * scale, nr[i]);
            ni[i] = lane::select(on, ki[i] * scale, ni[i]);
            kr[i] = lane::select(on, pr, kr[i]);
            ki[i] = lane::select(on, pi, ki[i]);
        }
    }
    for (int i = 0; i < L; ++i) {
        // K_0 over the normalising sum, both scaled down by its size first
        // (the recurrence leaves them anywhere up to 1e250), then times the
        // target e^(sigma i z) = e^(-sigma Im z) (cos Re z + i sigma sin Re z).
        const double dr = kr[i] + 2.0 * sr[i], di = ki[i] + 2.0 * si[i];
        const double size = std::fabs(dr) > std::fabs(di) ? std::fabs(dr) : std::fabs(di);
        const double inv = 1.0 / size;
        double qr, qi;
        lane::divide_direct(kr[i] * inv, ki[i] * inv, dr * inv, di * inv, qr, qi);
        const double e = lane::exp_clamped(-sigma[i] * b[i]);
        double sn, cs;
        lane::sincos_bounded(a[i], sn, cs);
        const double tr = e * cs, ti = e * (sigma[i] * sn);
        vr[i] = qr * tr - qi * ti;
        vi[i] = qr * ti + qi * tr;
    }
}

void miller_real_lanes(const double* x, const double* start, int m, double* v) {
    for (int g = 0; g < m; g += detail::kLanePad) miller_real_group(x + g, start + g, v + g);
}

void miller_complex_lanes(const double* a, const double* b, const double* start, int m, double* vr, double* vi) {
    for (int g = 0; g < m; g += detail::kLanePad)
        miller_complex_group(a + g, b + g, start + g, vr + g, vi + g);
}

// sqrt(1/(pi x)) ((P + Q) cos x + (P - Q) sin x) for 25 <= x <= kFastPhaseBound.
void expansion_real_lanes(const double* __restrict x, int m, double* __restrict v) {
    alignas(32) double r[kBlockChunk], pr[kBlockChunk], pi[kBlockChunk], qr[kBlockChunk], qi[kBlockChunk];
    for (int i = 0; i < m; ++i) r[i] = 1.0 / x[i];
    detail::hankel_pq_lanes(r, detail::kZeroLanes, m, pr, pi, qr, qi, detail::kHankelTinyTermSquared);
    for (int i = 0; i < m; ++i) {
        const double p = pr[i], q = qr[i];
        const double c = std::sqrt(detail::kInvPi / x[i]);
        double sn, cs;
        lane::sincos_bounded(x[i], sn, cs);
        v[i] = c * ((p + q) * cs + (p - q) * sn);
    }
}

// (pi z)^(-1/2) ((P + Q) cos z + (P - Q) sin z) for Re z >= 0, |z| >= 25,
// Re z <= kFastPhaseBound and |Im z| < kJ0CoshSinhDirectBelow.
void expansion_complex_lanes(const double* __restrict a, const double* __restrict b, int m, double* __restrict vr,
                             double* __restrict vi) {
    alignas(32) double pr[kBlockChunk], pi[kBlockChunk], qr[kBlockChunk], qi[kBlockChunk];
    detail::hankel_pq_lanes_at(a, b, m, pr, pi, qr, qi, detail::kHankelTinyTermSquared);
    for (int i = 0; i < m; ++i) {
        double sa, ca;
        lane::sincos_bounded(a[i], sa, ca);
        // cosh and sinh of b from one e^|b| - 1, as bessel_j0 forms them
        const double em = lane::expm1_nonnegative(std::fabs(b[i]));
        const double e = em + 1.0;
        const double inv_e = 1.0 / e;
        const double ch = 0.5 * (e + inv_e);
        const double sh = std::copysign(0.5 * em * (1.0 + inv_e), b[i]);
        const double sin_r = sa * ch, sin_i = ca * sh;
        const double cos_r = ca * ch, cos_i = -sa * sh;
        const double ar = pr[i] + qr[i], ai = pi[i] + qi[i];
        const double dr = pr[i] - qr[i], di = pi[i] - qi[i];
        const double ur = (ar * cos_r - ai * cos_i) + (dr * sin_r - di * sin_i);
        const double ui = (ar * cos_i + ai * cos_r) + (dr * sin_i + di * sin_r);
        double cr, ci;
        detail::inverse_sqrt_pi_w(a[i], b[i], cr, ci);
        vr[i] = cr * ur - ci * ui;
        vi[i] = cr * ui + ci * ur;
    }
}

// The chunk's arguments by regime.
struct J0Lanes {
    LaneSet series_real, series_complex, expansion_real, expansion_complex;
    LaneSet miller_real, miller_complex;
    int scalar_count = 0;
    int scalar[kBlockChunk];
};

void sort_by_regime(const double* re, const double* im, int n, J0Lanes& lanes) {
    for (int i = 0; i < n; ++i) {
        double a = re[i], b = im[i];
        const double s = a * a + b * b;
        const bool finite = s >= detail::kJ0TwoTermBelow && s < HUGE_VAL;
        const bool series = s < detail::kJ0SeriesBelow;
        const bool expansion = s >= detail::kJ0MillerBelow;
        if (finite && b == 0.0) {
            const double x = std::fabs(a);
            if (series) {
                lanes.series_real.add(i, x, 0.0);
                continue;
            }
            if (expansion && x <= kFastPhaseBound) {
                lanes.expansion_real.add(i, x, 0.0);
                continue;
            }
            if (!expansion) {
                lanes.miller_real.add(i, x, 0.0);
                continue;
            }
        } else if (finite) {
            if (!(a >= 0.0)) {  // J0 is even
                a = -a;
                b = -b;
            }
            if (series) {
                lanes.series_complex.add(i, a, b);
                continue;
            }
            if (expansion && a <= kFastPhaseBound && std::fabs(b) < detail::kJ0CoshSinhDirectBelow) {
                lanes.expansion_complex.add(i, a, b);
                continue;
            }
            if (!expansion) {
                lanes.miller_complex.add(i, a, b);
                continue;
            }
        }
        lanes.scalar[lanes.scalar_count++] = i;
    }
}

void scatter(const LaneSet& set, const double* vr, const double* vi, double* out_re, double* out_im) {
    for (int j = 0; j < set.count; ++j) {
        out_re[set.index[j]] = vr[j];
        out_im[set.index[j]] = vi[j];
    }
}

void j0_chunk(const double* re, const double* im, int n, double* out_re, double* out_im) {
    J0Lanes lanes;
    sort_by_regime(re, im, n, lanes);
    alignas(32) double vr[kBlockChunk], vi[kBlockChunk];
    if (LaneSet& set = lanes.series_real; set.count > 0) {
        series_lanes(set.re, set.im, set.pad(), vr, vi);
        scatter(set, vr, detail::kZeroLanes, out_re, out_im);
    }
    if (LaneSet& set = lanes.expansion_real; set.count > 0) {
        expansion_real_lanes(set.re, set.pad(), vr);
        scatter(set, vr, detail::kZeroLanes, out_re, out_im);
    }
    if (LaneSet& set = lanes.series_complex; set.count > 0) {
        series_lanes(set.re, set.im, set.pad(), vr, vi);
        scatter(set, vr, vi, out_re, out_im);
    }
    if (LaneSet& set = lanes.expansion_complex; set.count > 0) {
        expansion_complex_lanes(set.re, set.im, set.pad(), vr, vi);
        scatter(set, vr, vi, out_re, out_im);
    }
    if (LaneSet& set = lanes.miller_real; set.count > 0) {
        const int m = set.pad();
        alignas(32) double start[kBlockChunk];
        for (int j = 0; j < m; ++j) start[j] = detail::j0_miller_start(set.re[j] * set.re[j]);
        miller_real_lanes(set.re, start, m, vr);
        scatter(set, vr, detail::kZeroLanes, out_re, out_im);
    }
    if (LaneSet& set = lanes.miller_complex; set.count > 0) {
        const int m = set.pad();
        alignas(32) double start[kBlockChunk];
        for (int j = 0; j < m; ++j)
            start[j] = detail::j0_miller_start(set.re[j] * set.re[j] + set.im[j] * set.im[j]);
        miller_complex_lanes(set.re, set.im, start, m, vr, vi);
        scatter(set, vr, vi, out_re, out_im);
    }
    for (int j = 0; j < lanes.scalar_count; ++j) {
        const int i = lanes.scalar[j];
        const cplx v = bessel_j0(cplx(re[i], im[i]));
        out_re[i] = v.real();
        out_im[i] = v.imag();
    }
}

}  // namespace

void bessel_j0_block(const double* re, const double* im, int n, double* out_re, double* out_im) {
    if (!detail::kBlockLanes) {
        for (int i = 0; i < n; ++i) {
            const cplx v = bessel_j0(cplx(re[i], im[i]));
            out_re[i] = v.real();
            out_im[i] = v.imag();
        }
        return;
    }
    for (int base = 0; base < n; base += kBlockChunk) {
        const int len = n - base < kBlockChunk ? n - base : kBlockChunk;
        j0_chunk(re + base, im + base, len, out_re + base, out_im + base);
    }
}

}  // namespace hk
