// Shared layout of the block forms (j0_block.cpp, hankel_block.cpp): a block
// is taken in chunks of kBlockChunk arguments; each chunk's arguments are
// sorted by regime into index lists, gathered into short arrays padded to a
// whole number of vector lanes, run through straight-line loops there, and
// scattered back. Lanes of a regime without a vector form take the
// one-value routine.
#pragma once

#include "special/special.hpp"

namespace hk::detail {

inline constexpr int kBlockChunk = 32;

// The lanes pay off where vectors hold four doubles. For the baseline build
// GCC leaves their loops scalar (it has no vector form of the bit selects on
// SSE2), and there they measured slower than the one-value routines, which
// that build's block forms therefore loop over.
#if defined(__AVX2__)
inline constexpr bool kBlockLanes = true;
#else
inline constexpr bool kBlockLanes = false;
#endif
// Lanes per group: two AVX2 vectors, which hide each other's latency in the
// term recurrences (measured: 1.4x faster than groups of 4, level with 16).
inline constexpr int kLanePad = 8;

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

// Hankel's order-zero sums P and Q over m lanes from r = 1/z, each lane
// stopping by its own test, exactly as large_argument_pq_from_reciprocal
// (j0_expansion.cpp) does for one value. With ri = 0 the operations reduce
// to those of large_argument_pq_real for x = 1/rr.
void hankel_pq_lanes(const double* rr, const double* ri, int m, double* pr, double* pi, double* qr, double* qi,
                     double tiny_squared);

// The same at w, through hankel_reciprocal (hankel_expansion.hpp).
void hankel_pq_lanes_at(const double* __restrict wr, const double* __restrict wi, int m, double* __restrict pr,
                        double* __restrict pi, double* __restrict qr, double* __restrict qi,
                        double tiny_squared);

// K0(z) by its power series on m lanes with tol <= |z| = caz <= 2 and
// Re z >= 0, as bessel_k_right_half computes it for one value (k0_lanes.cpp).
void k0_series_lanes(const double* zr, const double* zi, const double* caz, int m, double* yr, double* yi);

// K0(z) by Miller/Temme's recurrence on m lanes with 2 < |z| = caz < r2 and
// 0 <= Re z <= alim, as bessel_k_right_half computes it for one value
// (k0_lanes.cpp).
void k0_miller_lanes(const double* zr, const double* zi, const double* caz, int m, double* yr, double* yi);

}  // namespace hk::detail
