// Four nodes at a time: lane l of a Quad holds node 4q + l of a block, so one
// vector accumulator is exactly the four partial sums P_0 .. P_3 of the
// member loop in either build. On AVX2 a Quad is one register; on SSE2 it is
// two registers side by side (lane_vector.hpp's Twin), because GCC keeps its
// own 4-double vectors in memory there and turns their comparisons into
// scalar code.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/lane_vector.hpp"

namespace hk::member_lanes {

constexpr int kWidth = 4;

#if defined(__AVX2__)
using Quad = lane::Doubles4;
#else
using Quad = lane::Twin<lane::Doubles2>;
#endif
static_assert(lane::lanes_of<Quad> == kWidth, "a quad holds four nodes");
using Mask = lane::MaskOf<Quad>;

[[gnu::always_inline]] inline Quad load(const double* p) { return lane::load<Quad>(p); }

[[gnu::always_inline]] inline void store(double* p, const Quad& v) { lane::store(p, v); }

// The first `count` entries of p (fewer than V holds), zeros in the other lanes.
template <class V = Quad>
[[gnu::always_inline]] inline V load_first(const double* p, int count) {
    alignas(32) double v[lane::lanes_of<V>] = {};
    std::memcpy(v, p, sizeof(double) * std::size_t(count));
    return lane::load<V>(v);
}

inline Quad zeros() { return lane::splat<Quad>(0.0); }

// All ones in the lanes below `count`, 0 in the others.
inline Mask first_lanes(int count) {
    alignas(32) static constexpr double kIndex[kWidth] = {0.0, 1.0, 2.0, 3.0};
    return lane::mask_of(load(kIndex) < lane::splat<Quad>(double(count)));
}

// (P2 + P3) + (P0 + P1): the order the partial sums have always been joined in.
[[gnu::always_inline]] inline double join_partial_sums(const double* p) {
    return (p[2] + p[3]) + (p[0] + p[1]);
}

}  // namespace hk::member_lanes
