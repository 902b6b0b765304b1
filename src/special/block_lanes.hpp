// Shared layout of the block forms (j0_block.cpp, hankel_block.cpp): a block
// is taken in chunks of kBlockChunk arguments; each chunk's arguments are
// sorted by regime into index lists, gathered into short arrays padded to a
// whole number of vector lanes, run through straight-line loops there, and
// scattered back. Lanes of a regime without a vector form take the
// one-value routine.
#pragma once

#include "kernel/lane_vector.hpp"
#include "special/special.hpp"

namespace hk::detail {

inline constexpr int kBlockChunk = 32;

// Lanes per vector (lane_vector.hpp): one machine register; wider vectors,
// which GCC splits into registers, measured 2-3x slower (it keeps them in
// memory between operations). Sets of lanes are padded to kLanePad, a
// multiple of the vector's width; the K0 lanes' loops run on groups of that
// many (on AVX2 two vectors, which hide each other's latency there: 1.4x
// faster than groups of 4, level with 16).
#if defined(__AVX2__)
inline constexpr int kLanePad = 8;
using LaneVec = lane::Doubles4;
#else
inline constexpr int kLanePad = 2;
using LaneVec = lane::Doubles2;
#endif
inline constexpr int kVectorLanes = lane::lanes_of<LaneVec>;
static_assert(kLanePad % kVectorLanes == 0, "sets pad to whole vectors");

// K0's lanes (k0_lanes.cpp) are loops over doubles that the compiler
// vectorises on AVX2 only; the baseline build leaves K0, which no tail node
// reaches (the tail rays lie on the patches' sector), to the one-value routine.
#if defined(__AVX2__)
inline constexpr bool kK0Lanes = true;
#else
inline constexpr bool kK0Lanes = false;
#endif

// f(z_re, z_im, out_re, out_im) on LaneVecs over m lanes (a whole number of
// vectors) of arguments re + i im.
template <class F>
inline void over_vectors(const double* re, const double* im, int m, double* out_re, double* out_im, F f) {
    for (int g = 0; g < m; g += kVectorLanes) {
        LaneVec vr, vi;
        f(lane::load<LaneVec>(re + g), lane::load<LaneVec>(im + g), vr, vi);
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
