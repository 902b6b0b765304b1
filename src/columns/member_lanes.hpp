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

typedef double Quad __attribute__((vector_size(32)));
typedef std::uint64_t QuadBits __attribute__((vector_size(32)));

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

// 2^k for integers k in [-1022, 1023] held as the low bits of shifted + kShifter.
__attribute__((always_inline)) inline Quad pow2_from_shifted(const Quad& shifted) {
    return (Quad)((((QuadBits)shifted) + 1023u) << 52);
}

// lane::exp_clamped in four lanes, operation for operation: e^x for x already
// clamped to [-746, 710].
__attribute__((always_inline)) inline Quad exp_clamped(const Quad& x) {
    using namespace lane;
    const Quad kt = x * kInvLn2 + kShifter;
    const Quad k = kt - kShifter;
    const Quad r = (x - k * kLn2Hi) - k * kLn2Lo;
    const Quad rr = r * r;
    const Quad r4 = rr * rr;
    const Quad pa = kExpP1 + rr * kExpP2;
    const Quad pb = kExpP3 + rr * kExpP4;
    const Quad c = r - rr * (pa + r4 * (pb + r4 * kExpP5));
    const Quad er_poly = 1.0 + (r + (r * c) / (2.0 - c));
    const Quad k1t = k * 0.5 + kShifter;
    const Quad k2t = (k - (k1t - kShifter)) + kShifter;
    return (er_poly * pow2_from_shifted(k1t)) * pow2_from_shifted(k2t);
}

// lane::sincos_bounded in four lanes, operation for operation.
__attribute__((always_inline)) inline void sincos_bounded(const Quad& phi, Quad& sin_out,
                                                          Quad& cos_out) {
    using namespace lane;
    const Quad nt = phi * kTwoOverPi + kShifter;
    const Quad n = nt - kShifter;
    const Quad t = ((phi - n * kPio2Hi) - n * kPio2Mid) - n * kPio2Lo;
    const Quad z = t * t;
    const Quad z2 = z * z;
    const Quad sp = (kSin1 + z * kSin2) + z2 * ((kSin3 + z * kSin4) + z2 * (kSin5 + z * kSin6));
    const Quad sin_t = t + (t * z) * sp;
    const Quad cp = (kCos1 + z * kCos2) + z2 * ((kCos3 + z * kCos4) + z2 * (kCos5 + z * kCos6));
    const Quad half_z = 0.5 * z;
    const Quad w = 1.0 - half_z;
    const Quad cos_t = w + (((1.0 - w) - half_z) + z2 * cp);
    const QuadBits q = (QuadBits)nt;
    const QuadBits swap = QuadBits{0, 0, 0, 0} - (q & 1u);
    const QuadBits sb = (QuadBits)sin_t, cb = (QuadBits)cos_t;
    sin_out = (Quad)(((cb & swap) | (sb & ~swap)) ^ ((q & 2u) << 62));
    cos_out = (Quad)(((sb & swap) | (cb & ~swap)) ^ (((q + 1u) & 2u) << 62));
}

// (er, ei) = er (cos phi, sin phi) at four nodes.
__attribute__((always_inline)) inline void times_cis(const Quad& phi, double* er, double* ei) {
    Quad s, c;
    sincos_bounded(phi, s, c);
    const Quad e = load(er);
    store(er, e * c);
    store(ei, e * s);
}

}  // namespace hk::member_lanes
