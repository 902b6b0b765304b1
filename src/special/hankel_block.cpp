// H0 over a block of arguments (the nodes of a tail-ray panel). Arguments in
// the reach of Hankel's expansion (|w| >= 20, see hankel_expansion.hpp) run in
// vector lanes through the same operations hankel_h performs for one value;
// the rest (the K0 regimes near the origin, the cut of kind 2, |Re w| or
// |Im w| beyond kFastPhaseBound, non-finite input, a kind other than 1 or 2)
// take hankel_h itself.
#include <cmath>
#include <cstdint>

#include "special/block_lanes.hpp"
#include "special/hankel_expansion.hpp"

namespace hk {

namespace {

using detail::kBlockChunk;
using detail::LaneSet;

// H0^(1) on m lanes that hankel1_expansion_applies to.
void hankel1_expansion_lanes(const double* __restrict wr, const double* __restrict wi, int m, double* __restrict hr,
                             double* __restrict hi) {
    alignas(32) double pr[kBlockChunk], pi[kBlockChunk], qr[kBlockChunk], qi[kBlockChunk];
    detail::hankel_pq_lanes_at(wr, wi, m, pr, pi, qr, qi);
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

void hankel_chunk(int kind, const double* re, const double* im, int n, double* out_re, double* out_im) {
    LaneSet fast;
    int scalar_count = 0;
    int scalar[kBlockChunk];
    const bool known_kind = kind == 1 || kind == 2;
    // kind 2 as conj H0^(1)(conj w), off its cut; kind 1 counts -0 as +0 there
    const double mirror = kind == 2 ? -1.0 : 1.0;
    for (int i = 0; i < n; ++i) {
        const double wr = re[i];
        const double wi = mirror * im[i] + 0.0;
        const bool on_cut_of_kind_2 = kind == 2 && im[i] == 0.0 && wr < 0.0;
        const bool in_reach = std::fabs(wr) <= kFastPhaseBound && std::fabs(wi) <= kFastPhaseBound;
        if (known_kind && !on_cut_of_kind_2 && in_reach &&
            detail::hankel1_expansion_applies(wr, wi, BesselTolerances::elim)) {
            fast.add(i, wr, wi);
        } else {
            scalar[scalar_count++] = i;
        }
    }
    if (fast.count > 0) {
        alignas(32) double hr[kBlockChunk], hi[kBlockChunk];
        hankel1_expansion_lanes(fast.re, fast.im, fast.pad(), hr, hi);
        for (int j = 0; j < fast.count; ++j) {
            out_re[fast.index[j]] = hr[j];
            out_im[fast.index[j]] = mirror * hi[j];
        }
    }
    for (int j = 0; j < scalar_count; ++j) {
        const int i = scalar[j];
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
