// K0 of bessel_k.cpp on vector lanes, for the H0 tail below |w| = 20: its
// power series for |z| <= 2 and Re z >= 0, each lane stopping by its own
// test, and its Miller/Temme backward recurrence for 2 < |z| < r2 and
// 0 <= Re z <= alim. In the recurrence each
// lane has its own number of steps k; a group runs the steps of its largest
// k with the step counter fk shared, a lane joining once fk comes down to its
// own k, so every lane performs exactly the one-value routine's steps. Both
// take ln and atan2 from lane_math.hpp instead of libm (within 3e-16); in the
// recurrence they only set the start index, which may come out one step off
// where libm's estimate lies within 1e-15 of a whole number: a change in the
// last bits.
//
// Methods: those of bessel_k.cpp (Algorithm 644's ZBKNU). Accuracy, measured
// by tests/test_special_internal.py through hankel_h_block: within 8 ulp of
// hankel_h's value (of the series' scale I0(|z|)(|ln(|z|/2)| + 2) where its
// terms cancel), and within hankel_h's bounds of mpmath.
#include <cmath>
#include <cstdint>

#include "kernel/lane_math.hpp"
#include "special/block_lanes.hpp"
#include "special/special_detail.hpp"

namespace hk::detail {

namespace {

using T = BesselTolerances;

constexpr double kEuler = 0.5772156649015329;

// ln(2/z) - Euler's constant + sum_k (z^2/4)^k / (k!)^2 (H_k + ln(2/z) - Euler),
// as bessel_k.cpp's series forms it, on one group of lanes.
void k0_series_group(const double* __restrict zr, const double* __restrict zi, const double* __restrict caz,
                     double* __restrict sr, double* __restrict si) {
    constexpr int L = kLanePad;
    alignas(32) double fr[L], fi[L], czr[L], czi[L], t1[L], a[L], cr[L], ci[L];
    alignas(32) std::uint64_t live[L];
    for (int i = 0; i < L; ++i) {
        // ln(2/z) = ln(2/|z|) - i arg z, arg z = +-atan2(|Im z|, Re z) for Re z >= 0
        const double arg = lane::atan2_first_quadrant_estimate(std::fabs(zi[i]), zr[i]);
        fr[i] = lane::log_estimate(2.0 / caz[i]) - kEuler;
        fi[i] = -std::copysign(arg, zi[i]);
        sr[i] = fr[i];
        si[i] = fi[i];
        czr[i] = (zr[i] * zr[i] - zi[i] * zi[i]) * 0.25;
        czi[i] = (zr[i] * zi[i] + zi[i] * zr[i]) * 0.25;
        t1[i] = 0.25 * caz[i] * caz[i];
        a[i] = 1.0;
        cr[i] = 1.0;
        ci[i] = 0.0;
        live[i] = lane::mask_of(true);
    }
    double pq = 1.0, k = 1.0;
    for (;;) {
        const double rk = 1.0 / k;
        std::uint64_t any = 0;
        // Left rolled, the loop vectorises; unrolled first, it would not.
#pragma GCC unroll 1
        for (int i = 0; i < L; ++i) {
            const double nfr = (fr[i] * k + pq) * (rk * rk), nfi = (fi[i] * k) * (rk * rk);
            const double pr = (cr[i] * czr[i] - ci[i] * czi[i]) * rk;
            const double pi = (cr[i] * czi[i] + ci[i] * czr[i]) * rk;
            const double tr = pr * nfr - pi * nfi, ti = pr * nfi + pi * nfr;
            const double na = a[i] * t1[i] * rk;
            const std::uint64_t on = live[i];
            fr[i] = lane::select(on, nfr, fr[i]);
            fi[i] = lane::select(on, nfi, fi[i]);
            cr[i] = lane::select(on, pr, cr[i]);
            ci[i] = lane::select(on, pi, ci[i]);
            sr[i] = lane::select(on, sr[i] + tr, sr[i]);
            si[i] = lane::select(on, si[i] + ti, si[i]);
            a[i] = lane::select(on, na, a[i]);
            const std::uint64_t more = on & lane::mask_of(na > T::tol);
            live[i] = more;
            any |= more;
        }
        pq *= rk;
        k += 1.0;
        if (any == 0) break;
    }
}

// backward_start of bessel_k.cpp for |z| < r2 (where fhs stays 1/4).
// Straight-line, so that a loop over lanes around it vectorises.
inline double start_index(double caz, double theta) {
    const double a2 = std::sqrt(caz);
    const double akk = kFpi / (T::tol * std::sqrt(a2));
    const double aa = 3.0 * theta / (1.0 + caz);
    const double bb = 14.7 * theta / (28.0 + caz);
    double sa, ca, sb, cb;
    lane::sincos_bounded(aa, sa, ca);
    lane::sincos_bounded(bb, sb, cb);
    const double a = (lane::log_estimate(akk) + caz * ca / (1.0 + 0.008 * caz)) / cb;
    const double start = 0.12125 * a * a / caz + 1.5;
    return static_cast<double>(static_cast<int>(start));
}

// The recurrence's two ratios at step fk, which depend on fk alone:
// ak = (fk^2 + fk) / (fk^2 - fk + 1/4), rak = 2 / (fk + 1), the same
// operations as bessel_k.cpp's (fk^2 is exact), tabulated for the start
// indices 2 < |z| < r2 takes (at most 158, at |z| = 2 on the imaginary axis).
constexpr int kMillerRatios = 192;
struct MillerRatioTable {
    double ak[kMillerRatios], rak[kMillerRatios];
};
constexpr MillerRatioTable make_miller_ratio_table() {
    MillerRatioTable t{};
    for (int k = 1; k < kMillerRatios; ++k) {
        const double fk = k, fks = fk * fk;
        t.ak[k] = (fks + fk) / ((fks - fk) + 0.25);
        t.rak[k] = 2.0 / (fk + 1.0);
    }
    return t;
}
constexpr MillerRatioTable miller_ratio = make_miller_ratio_table();

void k0_miller_group(const double* __restrict zr, const double* __restrict zi, const double* __restrict caz,
                     double* __restrict yr, double* __restrict yi) {
    constexpr int L = kLanePad;
    alignas(32) double steps[L], p1r[L], p1i[L], p2r[L], p2i[L], csr[L], csi[L];
    for (int i = 0; i < L; ++i) {
        steps[i] = start_index(caz[i], lane::atan2_first_quadrant_estimate(std::fabs(zi[i]), zr[i]));
        p1r[i] = 0.0;
        p1i[i] = 0.0;
        p2r[i] = T::tol;
        p2i[i] = 0.0;
        csr[i] = T::tol;
        csi[i] = 0.0;
    }
    double most = 0.0;
    for (int i = 0; i < L; ++i) most = most < steps[i] ? steps[i] : most;
    // One step at fk for the lanes whose own start has been reached.
    const auto step = [&](double fk, double ak, double rak) {
        // Left rolled, the loop vectorises; unrolled first, it would not.
#pragma GCC unroll 1
        for (int i = 0; i < L; ++i) {
            const double cbr = (fk + zr[i]) * rak, cbi = zi[i] * rak;
            const double ptr = p2r[i], pti = p2i[i];
            const double nr = (ptr * cbr - pti * cbi - p1r[i]) * ak;
            const double ni = (pti * cbr + ptr * cbi - p1i[i]) * ak;
            const std::uint64_t on = lane::mask_of(fk <= steps[i]);
            p2r[i] = lane::select(on, nr, ptr);
            p2i[i] = lane::select(on, ni, pti);
            p1r[i] = lane::select(on, ptr, p1r[i]);
            p1i[i] = lane::select(on, pti, p1i[i]);
            csr[i] = lane::select(on, csr[i] + nr, csr[i]);
            csi[i] = lane::select(on, csi[i] + ni, csi[i]);
        }
    };
    // Steps beyond the table (none expected) divide as bessel_k.cpp does.
    constexpr double fhs = 0.25;
    int k = static_cast<int>(most);
    for (; k >= kMillerRatios; --k) {
        const double fk = k, fks = fk * fk;
        step(fk, (fks + fk) / ((fks - fk) + fhs), 2.0 / (fk + 1.0));
    }
    for (; k >= 1; --k) step(k, miller_ratio.ak[k], miller_ratio.rak[k]);
#pragma GCC unroll 1
    for (int i = 0; i < L; ++i) {
        // coef = sqrt(pi/(2z)) e^-z = sqrt(pi/2) conj(sqrt z) / |z| e^-z
        const double t = std::sqrt(0.5 * (caz[i] + zr[i]));
        const double sqrt_r = t, sqrt_i = 0.5 * zi[i] / t;
        const double scale = kSqrtHalfPi / caz[i];
        double sn, cs;
        lane::sincos_bounded(zi[i], sn, cs);
        const double e = lane::exp_clamped(-zr[i]);
        const double ur = sqrt_r * scale, ui = -sqrt_i * scale;
        const double er = e * cs, ei = -e * sn;
        const double coef_r = ur * er - ui * ei, coef_i = ur * ei + ui * er;
        // p2 / cs as (p2 / |cs|) (conj(cs) / |cs|), |cs| scaled so that it
        // cannot overflow; the larger part by a select, which vectorises
        // where std::fmax calls libm (a NaN part gives NaN either way)
        const double acr = std::fabs(csr[i]), aci = std::fabs(csi[i]);
        const double big = lane::select(lane::mask_of(acr < aci), aci, acr);
        const double qr = csr[i] / big, qi = csi[i] / big;
        const double rtm = 1.0 / (big * std::sqrt(qr * qr + qi * qi));
        const double ar = p2r[i] * rtm, ai = p2i[i] * rtm;
        const double br = coef_r * ar - coef_i * ai, bi = coef_r * ai + coef_i * ar;
        const double cr = csr[i] * rtm, ci = -csi[i] * rtm;
        yr[i] = br * cr - bi * ci;
        yi[i] = br * ci + bi * cr;
    }
}

}  // namespace

void k0_series_lanes(const double* zr, const double* zi, const double* caz, int m, double* yr, double* yi) {
    for (int g = 0; g < m; g += kLanePad) k0_series_group(zr + g, zi + g, caz + g, yr + g, yi + g);
}

void k0_miller_lanes(const double* zr, const double* zi, const double* caz, int m, double* yr, double* yi) {
    for (int g = 0; g < m; g += kLanePad) k0_miller_group(zr + g, zi + g, caz + g, yr + g, yi + g);
}

}  // namespace hk::detail
