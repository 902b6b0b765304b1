// Shared layout of the block forms (j0_block.cpp, hankel_block.cpp): a block
// is taken in chunks of kBlockChunk arguments; each chunk's arguments are
// sorted by regime into index lists, gathered into short arrays padded to a
// whole number of vectors, run through the regimes' vector forms there, and
// scattered back. Lanes of a regime without a vector form take the
// one-value routine.
#pragma once

#include "kernel/lane_vector.hpp"
#include "special/special.hpp"

namespace hk::detail {

inline constexpr int kBlockChunk = 32;

// Lanes per vector: two machine registers side by side (lane_vector.hpp's
// Twin), whose independent operations hide each other's latency in the term
// recurrences (measured: 1.1-1.5x faster than one register in most regimes
// of either build). GCC's own vectors of that width measured 2-3x slower
// (it keeps them in memory between operations). Sets of lanes are padded to
// kLanePad, one such vector; K0's lanes loop over groups of as many doubles.
#if defined(__AVX2__)
inline constexpr int kLanePad = 8;
using LaneVec = lane::Twin<lane::Doubles4>;
#else
inline constexpr int kLanePad = 4;
using LaneVec = lane::Twin<lane::Doubles2>;
#endif
inline constexpr int kVectorLanes = lane::lanes_of<LaneVec>;
// One register, for regimes whose working set would not fit twice in the
// registers (the sector's series: 1.2x faster so on AVX2, level on SSE2).
using LaneHalf = lane::LaneTraits<LaneVec>::Half;
static_assert(kLanePad == kVectorLanes, "sets pad to whole vectors");

// K0's lanes (k0_lanes.cpp) are loops over doubles that the compiler
// vectorises on AVX2 only; the baseline build leaves K0, which no tail node
// reaches (the tail rays lie on the patches' sector), to the one-value routine.
#if defined(__AVX2__)
inline constexpr bool kK0Lanes = true;
#else
inline constexpr bool kK0Lanes = false;
#endif

// f(z_re, z_im, out_re, out_im) on vectors V over m lanes (a whole number of
// LaneVecs) of arguments re + i im.
template <class V = LaneVec, class F>
[[gnu::always_inline]] inline void over_vectors(const double* re, const double* im, int m, double* out_re,
                                                double* out_im, F f) {
    for (int g = 0; g < m; g += lane::lanes_of<V>) {
        V vr, vi;
        f(lane::load<V>(re + g), lane::load<V>(im + g), vr, vi);
        lane::store(out_re + g, vr);
        lane::store(out_im + g, vi);
    }
}

alignas(32) inline constexpr double kZeroLanes[kBlockChunk] = {};

inline int padded_lanes(int m) { return (m + kLanePad - 1) / kLanePad * kLanePad; }

// One regime's arguments of a chunk: where they came from and their parts.
struct LaneSet {
    int count = 0;
    int index[kBlockChunk];
    alignas(32) double re[kBlockChunk];
    alignas(32) double im[kBlockChunk];

    void add(int i, double r, double m) {
        index[count] = i;
        re[count] = r;
        im[count] = m;
        ++count;
    }
    // Padding lanes repeat the first argument, so they compute something valid
    // and are never read back.
    int pad() {
        const int padded = padded_lanes(count);
        for (int i = count; i < padded; ++i) {
            re[i] = re[0];
            im[i] = im[0];
        }
        return padded;
    }
};

// K0(z) by its power series on m lanes with tol <= |z| = caz <= 2 and
// Re z >= 0, as bessel_k_right_half computes it for one value (k0_lanes.cpp).
void k0_series_lanes(const double* zr, const double* zi, const double* caz, int m, double* yr, double* yi);

// K0(z) by Miller/Temme's recurrence on m lanes with 2 < |z| = caz < r2 and
// 0 <= Re z <= alim, as bessel_k_right_half computes it for one value
// (k0_lanes.cpp).
void k0_miller_lanes(const double* zr, const double* zi, const double* caz, int m, double* yr, double* yi);

}  // namespace hk::detail
