// Four nodes at a time in GCC's generic vector type: lane l of a Quad holds
// node 4q + l of a block, so one vector accumulator is exactly the four
// partial sums P_0 .. P_3 of the member loop, whatever the build's vector
// width (one ymm register on AVX2, a pair of xmm registers on SSE2).
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/lane_math.hpp"

namespace hk::member_lanes {

constexpr int kWidth = 4;

using Quad = lane::Doubles4;

__attribute__((always_inline)) inline Quad load(const double* p) {
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((always_inline)) inline void store(double* p, const Quad& v) {
    std::memcpy(p, &v, sizeof v);
}

// The first `count` < kWidth entries of p, zeros in the other lanes.
__attribute__((always_inline)) inline Quad load_first(const double* p, int count) {
    Quad v = {0.0, 0.0, 0.0, 0.0};
    std::memcpy(&v, p, sizeof(double) * std::size_t(count));
    return v;
}

// (P2 + P3) + (P0 + P1): the order the partial sums have always been joined in.
__attribute__((always_inline)) inline double join_partial_sums(const Quad& p) {
    return (p[2] + p[3]) + (p[0] + p[1]);
}

}  // namespace hk::member_lanes
