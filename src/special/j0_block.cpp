// J0 over a block of arguments (the nodes of a Gauss panel), in vector lanes
// by regime: the power series (|z| < 8), Miller's recurrence (8 <= |z| < 25)
// and Hankel's expansion (|z| >= 25), on the real path (Im z = +-0) and the
// complex one, each through the routine of j0_regimes.hpp that bessel_j0
// runs for one value. The two-term branch, non-finite arguments,
// |Re z| > kFastPhaseBound and |Im z| >= 700 take bessel_j0 itself.
//
// Accuracy, measured by tests/test_special_internal.py: within 8 ulp of the
// arithmetic's scale of bessel_j0 (I0(|z|) for the series, whose terms cancel
// near |z| = 8; the value or its amplitude elsewhere), and within the
// one-value routine's bounds of mpmath.
#include <cmath>
#include <cstdint>

#include "special/block_lanes.hpp"
#include "special/j0_regimes.hpp"

namespace hk {

namespace {

using detail::kBlockChunk;
using detail::LaneSet;
using V = detail::LaneVec;

// Each regime over m lanes (a whole number of vectors). Not inlined, so that
// the check of the vector code finds them by name.
template <bool kReal>
[[gnu::noinline]] void series_lanes(const double* a, const double* b, int m, double* vr, double* vi) {
    detail::over_vectors(a, b, m, vr, vi, [](V x, V y, V& r, V& i) { detail::j0_series<kReal>(x, y, r, i); });
}

// Miller's recurrence from the largest start index of each vector's lanes.
double largest_start(const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < detail::kVectorLanes; ++i) s = lane::larger_of(s, a[i] * a[i] + b[i] * b[i]);
    return detail::j0_miller_start(s);
}

[[gnu::noinline]] void miller_real_lanes(const double* x, int m, double* v) {
    for (int g = 0; g < m; g += detail::kVectorLanes)
        lane::store(v + g, detail::j0_miller_real(lane::load<V>(x + g), largest_start(x + g, detail::kZeroLanes)));
}

[[gnu::noinline]] void miller_complex_lanes(const double* a, const double* b, int m, double* vr, double* vi) {
    for (int g = 0; g < m; g += detail::kVectorLanes) {
        V r, i;
        detail::j0_miller_complex(lane::load<V>(a + g), lane::load<V>(b + g), largest_start(a + g, b + g), r, i);
        lane::store(vr + g, r);
        lane::store(vi + g, i);
    }
}

[[gnu::noinline]] void expansion_real_lanes(const double* x, int m, double* v) {
    for (int g = 0; g < m; g += detail::kVectorLanes)
        lane::store(v + g, detail::j0_expansion_real(lane::load<V>(x + g)));
}

[[gnu::noinline]] void expansion_complex_lanes(const double* a, const double* b, int m, double* vr, double* vi) {
    detail::over_vectors(a, b, m, vr, vi, [](V x, V y, V& r, V& i) __attribute__((always_inline)) {
        detail::j0_expansion_complex(x, y, r, i);
    });
}

// The chunk's arguments by regime.
struct J0Lanes {
    LaneSet series_real, series_complex, expansion_real, expansion_complex;
    LaneSet miller_real, miller_complex;
    int scalar_count = 0;
    int scalar[kBlockChunk];
};

void sort_by_regime(const double* re, const double* im, int n, J0Lanes& lanes) {
    for (int i = 0; i < n; ++i) {
        double a = re[i], b = im[i];
        const double s = a * a + b * b;
        const bool finite = s >= detail::kJ0TwoTermBelow && s < HUGE_VAL;
        const bool series = s < detail::kJ0SeriesBelow;
        const bool expansion = s >= detail::kJ0MillerBelow;
        if (finite && b == 0.0) {
            const double x = std::fabs(a);
            if (series) {
                lanes.series_real.add(i, x, 0.0);
                continue;
            }
            if (expansion && x <= kFastPhaseBound) {
                lanes.expansion_real.add(i, x, 0.0);
                continue;
            }
            if (!expansion) {
                lanes.miller_real.add(i, x, 0.0);
                continue;
            }
        } else if (finite) {
            if (!(a >= 0.0)) {  // J0 is even
                a = -a;
                b = -b;
            }
            if (series) {
                lanes.series_complex.add(i, a, b);
                continue;
            }
            if (expansion && a <= kFastPhaseBound && std::fabs(b) < detail::kJ0CoshSinhDirectBelow) {
                lanes.expansion_complex.add(i, a, b);
                continue;
            }
            if (!expansion) {
                lanes.miller_complex.add(i, a, b);
                continue;
            }
        }
        lanes.scalar[lanes.scalar_count++] = i;
    }
}

void scatter(const LaneSet& set, const double* vr, const double* vi, double* out_re, double* out_im) {
    for (int j = 0; j < set.count; ++j) {
        out_re[set.index[j]] = vr[j];
        out_im[set.index[j]] = vi[j];
    }
}

void j0_chunk(const double* re, const double* im, int n, double* out_re, double* out_im) {
    J0Lanes lanes;
    sort_by_regime(re, im, n, lanes);
    alignas(32) double vr[kBlockChunk], vi[kBlockChunk];
    if (LaneSet& set = lanes.series_real; set.count > 0) {
        series_lanes<true>(set.re, set.im, set.pad(), vr, vi);
        scatter(set, vr, detail::kZeroLanes, out_re, out_im);
    }
    if (LaneSet& set = lanes.expansion_real; set.count > 0) {
        expansion_real_lanes(set.re, set.pad(), vr);
        scatter(set, vr, detail::kZeroLanes, out_re, out_im);
    }
    if (LaneSet& set = lanes.series_complex; set.count > 0) {
        series_lanes<false>(set.re, set.im, set.pad(), vr, vi);
        scatter(set, vr, vi, out_re, out_im);
    }
    if (LaneSet& set = lanes.expansion_complex; set.count > 0) {
        expansion_complex_lanes(set.re, set.im, set.pad(), vr, vi);
        scatter(set, vr, vi, out_re, out_im);
    }
    if (LaneSet& set = lanes.miller_real; set.count > 0) {
        miller_real_lanes(set.re, set.pad(), vr);
        scatter(set, vr, detail::kZeroLanes, out_re, out_im);
    }
    if (LaneSet& set = lanes.miller_complex; set.count > 0) {
        miller_complex_lanes(set.re, set.im, set.pad(), vr, vi);
        scatter(set, vr, vi, out_re, out_im);
    }
    for (int j = 0; j < lanes.scalar_count; ++j) {
        const int i = lanes.scalar[j];
        const cplx v = bessel_j0(cplx(re[i], im[i]));
        out_re[i] = v.real();
        out_im[i] = v.imag();
    }
}

}  // namespace

void bessel_j0_block(const double* re, const double* im, int n, double* out_re, double* out_im) {
    for (int base = 0; base < n; base += kBlockChunk) {
        const int len = n - base < kBlockChunk ? n - base : kBlockChunk;
        j0_chunk(re + base, im + base, len, out_re + base, out_im + base);
    }
}

}  // namespace hk
