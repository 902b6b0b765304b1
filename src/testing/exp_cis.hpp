// e^x cis(phi) over a block from the lane exp and sincos, clamped as the
// member loop clamps: the tests hold the lane functions against libm through it.
#pragma once

#include "kernel/lane_math.hpp"

namespace hk::probe {

namespace lane_cis {

using namespace hk::lane;

constexpr int kFastChunk = 64;

// Up to kFastChunk products from exponents already clamped (clamp_exponent).
inline void exp_cis_clamped(const double* xs, const double* phi, double* er, double* ei, int len) {
    for (int i = 0; i < len; ++i) {
        const double e = exp_clamped(xs[i]);
        double s, c;
        sincos_bounded(phi[i], s, c);
        er[i] = e * c;
        ei[i] = e * s;
    }
}

}  // namespace lane_cis

// er[i] = e^x[i] cos(phi[i]), ei[i] = e^x[i] sin(phi[i]) for |phi[i]| <= kFastPhaseBound.
inline void exp_cis_fast(const double* x, const double* phi, double* er, double* ei, int len) {
    using namespace lane_cis;
    double xs[kFastChunk];
    for (int base = 0; base < len; base += kFastChunk) {
        const int n = len - base < kFastChunk ? len - base : kFastChunk;
        // A loop of its own: inside the main one the compiler would
        // specialise the clamped paths into branches and stop vectorising.
        for (int i = 0; i < n; ++i) xs[i] = clamp_exponent(x[base + i]);
        exp_cis_clamped(xs, phi + base, er + base, ei + base, n);
    }
}

inline void exp_cis(const double* x, const double* phi, double* er, double* ei, int len) {
    if (phases_in_fast_range(phi, len)) {
        exp_cis_fast(x, phi, er, ei, len);
    } else {
        exp_cis_libm(x, phi, er, ei, len);
    }
}

}  // namespace hk::probe
