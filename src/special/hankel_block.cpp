// H0 over a block of arguments (the nodes of a tail-ray panel), in vector
// lanes by regime: Hankel's expansion for |w| >= 20 (hankel_expansion.hpp)
// and below it on the tail rays' sector the Taylor patches and the series
// (hankel_patches.hpp), the routines hankel_h runs for one value, here on
// vectors; on AVX2 also K0's power series and recurrence where hankel_h takes
// K0(-i w) straight in the right half-plane (k0_lanes.cpp). The rest (the
// continuation through I0, the cut of kind 2, |Re w| or |Im w| beyond
// kFastPhaseBound, non-finite input, a kind other than 1 or 2) takes hankel_h
// itself.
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

using V = detail::LaneVec;

// H0^(1) on m lanes that hankel1_expansion_applies to. Not inlined, as the
// other lane routines, so that the check of the vector code finds them by name.
[[gnu::noinline]] void hankel1_expansion_lanes(const double* wr, const double* wi, int m, double* hr, double* hi) {
    detail::over_vectors(wr, wi, m, hr, hi,
                         [](V r, V i, V& vr, V& vi) HK_ALWAYS_INLINE_LAMBDA {
                             detail::hankel1_expansion_vector<0>(r, i, vr, vi);
                         });
}

// H0^(1) from the patches on m lanes of the sector with |w| >= 1/2, each
// lane from its own patch.
[[gnu::noinline]] void hankel1_patch_lanes(const double* wr, const double* wi, int m, double* hr, double* hi) {
    detail::over_vectors(wr, wi, m, hr, hi,
                         [](V r, V i, V& vr, V& vi) { detail::hankel1_patch(r, i, r * r + i * i, vr, vi); });
}

// H0^(1) by the sector's series on m lanes with |w| < 1/2.
[[gnu::noinline]] void hankel1_sector_series_lanes(const double* wr, const double* wi, int m, double* hr,
                                                   double* hi) {
    using H = detail::LaneHalf;
    detail::over_vectors<H>(wr, wi, m, hr, hi, [](H r, H i, H& vr, H& vi) {
        detail::hankel1_sector_series(r, i, r * r + i * i, vr, vi);
    });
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
            if (detail::kK0Lanes && wi >= 0.0 && caz >= kSeriesLanesFrom && caz <= 2.0) {
                lanes.series_caz[lanes.series.count] = caz;
                lanes.series.add(i, wr, wi);
                continue;
            }
            if (detail::kK0Lanes && wi >= 0.0 && caz > 2.0 && caz < detail::kR2) {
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
        hankel1_patch_lanes(set.re, set.im, set.pad(), hr, hi);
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
    for (int base = 0; base < n; base += kBlockChunk) {
        const int len = n - base < kBlockChunk ? n - base : kBlockChunk;
        hankel_chunk(kind, re + base, im + base, len, out_re + base, out_im + base);
    }
}

}  // namespace hk
