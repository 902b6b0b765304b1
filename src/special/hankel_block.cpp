// H0 over a block of arguments (the nodes of a tail-ray panel), in vector
// lanes by regime: Hankel's expansion for |w| >= 20 (hankel_expansion.hpp)
// and below it on the tail rays' sector the Taylor patches and the series
// (hankel_patches.hpp), the very operations hankel_h performs for one value;
// elsewhere K0's power series and recurrence where hankel_h takes K0(-i w)
// straight in the right half-plane (k0_lanes.cpp). The rest (the continuation
// through I0, the cut of kind 2, |Re w| or |Im w| beyond kFastPhaseBound,
// non-finite input, a kind other than 1 or 2) takes hankel_h itself.
//
// Methods: those of hankel.cpp; accuracy as k0_lanes.cpp states for K0's
// lanes, as hankel_h elsewhere.
#include <cmath>
#include <cstdint>

#include "special/block_lanes.hpp"
#include "special/hankel_expansion.hpp"
#include "special/hankel_patches.hpp"

namespace hk {

namespace {

using detail::kBlockChunk;
using detail::LaneSet;

// H0^(1) on m lanes that hankel1_expansion_applies to.
void hankel1_expansion_lanes(const double* __restrict wr, const double* __restrict wi, int m, double* __restrict hr,
                             double* __restrict hi) {
    alignas(32) double pr[kBlockChunk], pi[kBlockChunk], qr[kBlockChunk], qi[kBlockChunk];
    detail::hankel_pq_lanes_at(wr, wi, m, pr, pi, qr, qi, detail::kH0TinyTermSquared);
    for (int i = 0; i < m; ++i) {
        double cr, ci, e, size;
        detail::hankel1_prefactor(wr[i], wi[i], cr, ci, e, size);
        double sn, cs;
        lane::sincos_bounded(wr[i], sn, cs);
        double vr, vi;
        detail::hankel1_combine(pr[i], pi[i], qr[i], qi[i], cr, ci, e, cs, sn, vr, vi);
        const std::uint64_t underflow = lane::mask_of(size < detail::kHankelUnderflowGuard);
        hr[i] = lane::select(underflow, 0.0, vr);
        hi[i] = lane::select(underflow, 0.0, vi);
    }
}

// H0^(1) from the patches on one group of lanes of the sector with
// |w| >= 1/2: each lane's own patch, its coefficients gathered term by term.
// Not inlined, so that the ymm check of the AVX2 build finds it by name.
[[gnu::noinline]] void hankel1_patch_group(const double* __restrict wr, const double* __restrict wi, double* __restrict hr,
                         double* __restrict hi) {
    constexpr int L = detail::kLanePad, N = detail::kPatchTerms;
    alignas(32) std::uint64_t base[L];
    alignas(32) double tr[L], ti[L], gr[L], gi[L];
    for (int i = 0; i < L; ++i) {
        const std::uint64_t p = detail::hankel1_patch_of(wr[i], wi[i], wr[i] * wr[i] + wi[i] * wi[i]);
        base[i] = p * N;
        tr[i] = wr[i] - detail::kPatchCentreRe[p];
        ti[i] = wi[i] - detail::kPatchCentreIm[p];
        gr[i] = detail::kPatchCoefRe[base[i] + N - 1];
        gi[i] = detail::kPatchCoefIm[base[i] + N - 1];
    }
    for (int k = N - 2; k >= 0; --k) {
        // Left rolled, the loop vectorises; unrolled first, it would not.
#pragma GCC unroll 1
        for (int i = 0; i < L; ++i) {
            detail::patch_step(gr[i], gi[i], tr[i], ti[i], detail::kPatchCoefRe[base[i] + k],
                               detail::kPatchCoefIm[base[i] + k], gr[i], gi[i]);
        }
    }
    for (int i = 0; i < L; ++i) detail::hankel1_from_g(wr[i], wi[i], gr[i], gi[i], hr[i], hi[i]);
}

// H0^(1) by the sector's series on m lanes with |w| < 1/2.
[[gnu::noinline]] void hankel1_sector_series_lanes(const double* __restrict wr, const double* __restrict wi, int m,
                                 double* __restrict hr, double* __restrict hi) {
    for (int i = 0; i < m; ++i) detail::hankel1_sector_series(wr[i], wi[i], wr[i] * wr[i] + wi[i] * wi[i], hr[i], hi[i]);
}

using K0Lanes = void (*)(const double*, const double*, const double*, int, double*, double*);

// H0^(1) = (2/(pi i)) K0(-i w) on m lanes of one of K0's regimes, with the
// rotation hankel_h0_core applies (kind 1; kind 2 by mirroring).
void hankel1_k0_lanes(K0Lanes k0_lanes, const double* wr, const double* wi, const double* caz, int m, double* hr,
                      double* hi) {
    alignas(32) double zr[kBlockChunk] = {}, zi[kBlockChunk] = {}, yr[kBlockChunk], yi[kBlockChunk];
    for (int i = 0; i < m; ++i) {
        zr[i] = wi[i];
        zi[i] = -wr[i];
    }
    k0_lanes(zr, zi, caz, m, yr, yi);
    constexpr double rhpi = -detail::kTwoOverPi;
    for (int i = 0; i < m; ++i) {
        hr[i] = -0.0 * yr[i] - rhpi * yi[i];
        hi[i] = rhpi * yr[i] - 0.0 * yi[i];
    }
}

// The smallest |w| the series lanes take: below it z^2/4 and the terms
// approach underflow, which the one-value routine is left to meet.
constexpr double kSeriesLanesFrom = 1e-100;

struct HankelLanes {
    LaneSet expansion, patches, sector_series, series, miller;
    alignas(32) double series_caz[kBlockChunk], miller_caz[kBlockChunk];
    int scalar_count = 0;
    int scalar[kBlockChunk];
};

// Kind-1 frame: wi is Im w for kind 1, -Im w for kind 2 (off its cut).
void sort_by_regime(int kind, const double* re, const double* im, int n, HankelLanes& lanes) {
    const bool known_kind = kind == 1 || kind == 2;
    const double mirror = kind == 2 ? -1.0 : 1.0;
    for (int i = 0; i < n; ++i) {
        const double wr = re[i];
        const double wi = mirror * im[i] + 0.0;
        const bool on_cut_of_kind_2 = kind == 2 && im[i] == 0.0 && wr < 0.0;
        const bool in_reach = std::fabs(wr) <= kFastPhaseBound && std::fabs(wi) <= kFastPhaseBound;
        if (known_kind && !on_cut_of_kind_2 && in_reach) {
            if (detail::hankel1_expansion_applies(wr, wi, BesselTolerances::elim)) {
                lanes.expansion.add(i, wr, wi);
                continue;
            }
            if (detail::hankel1_sector_applies(wr, wi)) {
                LaneSet& set = wr * wr + wi * wi >= detail::kPatchFromSquared ? lanes.patches : lanes.sector_series;
                set.add(i, wr, wi);
                continue;
            }
            // K0(-i w) straight in the right half-plane: its series, its recurrence
            const double caz = lane::modulus(wr, wi);
            if (wi >= 0.0 && caz >= kSeriesLanesFrom && caz <= 2.0) {
                lanes.series_caz[lanes.series.count] = caz;
                lanes.series.add(i, wr, wi);
                continue;
            }
            if (wi >= 0.0 && caz > 2.0 && caz < detail::kR2) {
                lanes.miller_caz[lanes.miller.count] = caz;
                lanes.miller.add(i, wr, wi);
                continue;
            }
        }
        lanes.scalar[lanes.scalar_count++] = i;
    }
}

// One K0 regime's lanes of a chunk, written out; a value the lanes could not
// hold (none expected) goes to the one-value routine.
void k0_regime(K0Lanes k0_lanes, LaneSet& set, double* caz, double mirror, HankelLanes& lanes, double* out_re,
               double* out_im) {
    if (set.count == 0) return;
    const int padded = set.pad();
    for (int j = set.count; j < padded; ++j) caz[j] = caz[0];
    alignas(32) double hr[kBlockChunk], hi[kBlockChunk];
    hankel1_k0_lanes(k0_lanes, set.re, set.im, caz, padded, hr, hi);
    for (int j = 0; j < set.count; ++j) {
        if (!(std::isfinite(hr[j]) && std::isfinite(hi[j]))) {
            lanes.scalar[lanes.scalar_count++] = set.index[j];
            continue;
        }
        out_re[set.index[j]] = hr[j];
        out_im[set.index[j]] = mirror * hi[j];
    }
}

void hankel_chunk(int kind, const double* re, const double* im, int n, double* out_re, double* out_im) {
    HankelLanes lanes;
    sort_by_regime(kind, re, im, n, lanes);
    const double mirror = kind == 2 ? -1.0 : 1.0;
    alignas(32) double hr[kBlockChunk], hi[kBlockChunk];
    const auto scatter = [&](const LaneSet& set) {
        for (int j = 0; j < set.count; ++j) {
            out_re[set.index[j]] = hr[j];
            out_im[set.index[j]] = mirror * hi[j];
        }
    };
    if (LaneSet& set = lanes.expansion; set.count > 0) {
        hankel1_expansion_lanes(set.re, set.im, set.pad(), hr, hi);
        scatter(set);
    }
    if (LaneSet& set = lanes.patches; set.count > 0) {
        const int padded = set.pad();
        for (int g = 0; g < padded; g += detail::kLanePad)
            hankel1_patch_group(set.re + g, set.im + g, hr + g, hi + g);
        scatter(set);
    }
    if (LaneSet& set = lanes.sector_series; set.count > 0) {
        hankel1_sector_series_lanes(set.re, set.im, set.pad(), hr, hi);
        scatter(set);
    }
    k0_regime(detail::k0_series_lanes, lanes.series, lanes.series_caz, mirror, lanes, out_re, out_im);
    k0_regime(detail::k0_miller_lanes, lanes.miller, lanes.miller_caz, mirror, lanes, out_re, out_im);
    for (int j = 0; j < lanes.scalar_count; ++j) {
        const int i = lanes.scalar[j];
        const cplx v = hankel_h(kind, cplx(re[i], im[i]));
        out_re[i] = v.real();
        out_im[i] = v.imag();
    }
}

}  // namespace

void hankel_h_block(int kind, const double* re, const double* im, int n, double* out_re,
                    double* out_im) {
    if (!detail::kBlockLanes) {
        for (int i = 0; i < n; ++i) {
            const cplx v = hankel_h(kind, cplx(re[i], im[i]));
            out_re[i] = v.real();
            out_im[i] = v.imag();
        }
        return;
    }
    for (int base = 0; base < n; base += kBlockChunk) {
        const int len = n - base < kBlockChunk ? n - base : kBlockChunk;
        hankel_chunk(kind, re + base, im + base, len, out_re + base, out_im + base);
    }
}

}  // namespace hk
