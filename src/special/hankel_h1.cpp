// H1^(1) and H1^(2), order 1, of complex argument, by the route of H0
// (hankel.cpp) with every piece taken at order 1:
//   H1^(1)(w) = -(2/pi) K1(-i w),   H1^(2)(w) = -(2/pi) K1(i w),
// K1 from the series or recurrence that gives K0 (bessel_k.cpp), continued
// into the left half-plane through K1(u e^(i pi m)) = -K1(u) - i pi m I1(u)
// with I1 from I0's routines (bessel_i.cpp); for |w| >= 20 Hankel's expansion
// of order 1 (hankel_expansion.hpp); below it on the tail sector
// 0 <= arg w <= pi/4 (kind 1; its mirror image for kind 2) order 1's Taylor
// patches and power series (hankel_patches.hpp). The cut of both kinds lies
// on the negative real axis, where they take their values for arg w = +pi.
//
// Method: D. E. Amos, Algorithm 644 (ACM TOMS 12, 1986), ZBESH at order 1;
// Hankel's expansion (Abramowitz and Stegun 9.2.7-9.2.10, nu = 1).
// Accuracy against mpmath on tests/data/h1_reference.json (tools/reference/
// h1_reference.py), largest component error relative to |H1| (on the
// continuation to the larger kind), worst of both builds, one value and
// blocks: the tail sector's patches 4.5e-16 and series 4.1e-16, the expansion
// 7.6e-16; off the sector K1's series 2.2e-15 (its terms cancel towards
// |z| = 2, as K0's), its recurrence 4.8e-16, the continuation 4.1e-15.
#include <limits>

#include "special/block_lanes.hpp"
#include "special/hankel_expansion.hpp"
#include "special/hankel_patches.hpp"

namespace hk {

namespace {

using T = BesselTolerances;
using detail::kBlockChunk;
using detail::LaneSet;
using V = detail::LaneVec;

// The sector and the expansion in the kind-1 frame, kind 2 as
// conj H1^(1)(conj w) off its cut.
bool h1_closed_routes(int kind, cplx w, cplx& value, bool& expansion) {
    if (kind == 2 && w.imag() == 0.0 && w.real() < 0.0) return false;
    const double wr = w.real(), wi = (kind == 2 ? -w.imag() : w.imag()) + 0.0;
    cplx v;
    expansion = false;
    if (detail::hankel1_sector_applies(wr, wi)) {
        double hr, hi;
        detail::hankel_h1_sector(wr, wi, hr, hi);
        v = cplx(hr, hi);
    } else if (detail::hankel1_expansion_value<1>(wr, wi, v)) {
        expansion = true;
    } else {
        return false;
    }
    value = kind == 2 ? std::conj(v) : v;
    return true;
}

}  // namespace

BesselStatus hankel_h1_core(cplx w, int kind, cplx& value) {
    const double wr = w.real(), wi = w.imag();
    if (kind != 1 && kind != 2) return BesselStatus::invalid_argument;
    if (wr == 0.0 && wi == 0.0) return BesselStatus::invalid_argument;
    const double az = detail::modulus(w);
    if (az > T::range_limit) return BesselStatus::no_result;
    const BesselStatus computed = az > T::precision_limit ? BesselStatus::loss_of_accuracy : BesselStatus::ok;
    if (az < T::ufl) return BesselStatus::overflow;

    bool expansion = false;
    if (h1_closed_routes(kind, w, value, expansion))
        return expansion && value == 0.0 ? BesselStatus::underflow_to_zero : computed;

    // zn = -i w for kind 1, i w for kind 2.
    const double fmm = 3.0 - 2.0 * kind;
    const cplx zn(fmm * wi, -fmm * wr);
    cplx y = value;
    BesselStatus k1;
    if (zn.real() < 0.0 || (zn.real() == 0.0 && zn.imag() < 0.0 && kind == 2)) {
        k1 = bessel_k1_left_half(zn, kind == 1 ? -1 : 1, y);
        if (k1 != BesselStatus::ok) return k1;
    } else {
        k1 = bessel_k1_right_half(zn, y);
        if (k1 == BesselStatus::no_result) return k1;
    }
    value = -detail::kTwoOverPi * y;
    return k1 == BesselStatus::ok ? computed : k1;
}

cplx hankel_h1(int kind, cplx w) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cplx value(nan, nan);
    if (std::isnan(w.real()) || std::isnan(w.imag())) return value;
    return has_value(hankel_h1_core(w, kind, value)) ? value : cplx(nan, nan);
}

namespace {

// H1^(1) on m lanes that hankel1_expansion_applies to.
[[gnu::noinline]] void h1_expansion_lanes(const double* wr, const double* wi, int m, double* hr, double* hi) {
    detail::over_vectors(wr, wi, m, hr, hi,
                         [](V r, V i, V& vr, V& vi) HK_ALWAYS_INLINE_LAMBDA {
                             detail::hankel1_expansion_vector<1>(r, i, vr, vi);
                         });
}

// H1^(1) from order 1's patches on m lanes of the sector with |w| >= 1/2.
[[gnu::noinline]] void h1_patch_lanes(const double* wr, const double* wi, int m, double* hr, double* hi) {
    detail::over_vectors(wr, wi, m, hr, hi, [](V r, V i, V& vr, V& vi) {
        detail::hankel1_patch<detail::kH1PatchTerms>(r, i, r * r + i * i, vr, vi, detail::kH1PatchCoefRe,
                                                     detail::kH1PatchCoefIm);
    });
}

// H1^(1) by the sector's series on m lanes with |w| < 1/2.
[[gnu::noinline]] void h1_sector_series_lanes(const double* wr, const double* wi, int m, double* hr, double* hi) {
    using H = detail::LaneHalf;
    detail::over_vectors<H>(wr, wi, m, hr, hi, [](H r, H i, H& vr, H& vi) {
        detail::hankel_h1_sector_series(r, i, r * r + i * i, vr, vi);
    });
}

using Lanes = void (*)(const double*, const double*, int, double*, double*);

// One chunk: the expansion, the patches and the series in lanes (kind-1
// frame), everything else through hankel_h1.
void h1_chunk(int kind, const double* re, const double* im, int n, double* out_re, double* out_im) {
    LaneSet sets[3];
    constexpr Lanes kRoutes[3] = {h1_expansion_lanes, h1_patch_lanes, h1_sector_series_lanes};
    int scalar[kBlockChunk], scalar_count = 0;
    const double mirror = kind == 2 ? -1.0 : 1.0;
    for (int i = 0; i < n; ++i) {
        const double wr = re[i], wi = mirror * im[i] + 0.0;
        const bool lanes_take = (kind == 1 || (kind == 2 && !(im[i] == 0.0 && wr < 0.0))) &&
                                std::fabs(wr) <= kFastPhaseBound && std::fabs(wi) <= kFastPhaseBound;
        if (lanes_take && detail::hankel1_expansion_applies(wr, wi, T::elim)) {
            sets[0].add(i, wr, wi);
        } else if (lanes_take && detail::hankel1_sector_applies(wr, wi)) {
            sets[wr * wr + wi * wi >= detail::kPatchFromSquared ? 1 : 2].add(i, wr, wi);
        } else {
            scalar[scalar_count++] = i;
        }
    }
    alignas(32) double hr[kBlockChunk], hi[kBlockChunk];
    for (int r = 0; r < 3; ++r) {
        LaneSet& set = sets[r];
        if (set.count == 0) continue;
        kRoutes[r](set.re, set.im, set.pad(), hr, hi);
        for (int j = 0; j < set.count; ++j) {
            out_re[set.index[j]] = hr[j];
            out_im[set.index[j]] = mirror * hi[j];
        }
    }
    for (int j = 0; j < scalar_count; ++j) {
        const int i = scalar[j];
        const cplx v = hankel_h1(kind, cplx(re[i], im[i]));
        out_re[i] = v.real();
        out_im[i] = v.imag();
    }
}

}  // namespace

void hankel_h1_block(int kind, const double* re, const double* im, int n, double* out_re, double* out_im) {
    for (int base = 0; base < n; base += kBlockChunk) {
        const int len = n - base < kBlockChunk ? n - base : kBlockChunk;
        h1_chunk(kind, re + base, im + base, len, out_re + base, out_im + base);
    }
}

}  // namespace hk
