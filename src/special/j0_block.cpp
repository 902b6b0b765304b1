// J0, J1 or both over a block of arguments (the nodes of a Gauss panel), in vector lanes
// by regime: the power series (|z| < 8), Miller's recurrence (8 <= |z| < 25)
// and Hankel's expansion (|z| >= 25), on the real path (Im z = +-0) and the
// complex one, each through the routine of j0_regimes.hpp that bessel_j0
// runs for one value. The two-term branch, non-finite arguments,
// |Re z| > kFastPhaseBound and |Im z| >= 700 take bessel_j0 (bessel_j1) itself.
// J1 takes J0's regimes; where both are wanted, one recurrence gives both.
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

[[gnu::noinline]] void miller_pair_real_lanes(const double* x, int m, double* v0, double* v1) {
    for (int g = 0; g < m; g += detail::kVectorLanes) {
        V j0, j1;
        detail::j0_j1_miller_real(lane::load<V>(x + g), largest_start(x + g, detail::kZeroLanes), j0, j1);
        lane::store(v0 + g, j0);
        lane::store(v1 + g, j1);
    }
}

[[gnu::noinline]] void miller_pair_complex_lanes(const double* a, const double* b, int m, double* vr, double* vi,
                                                 double* wr, double* wi) {
    for (int g = 0; g < m; g += detail::kVectorLanes) {
        V r, i, r1, i1;
        detail::j0_j1_miller_complex(lane::load<V>(a + g), lane::load<V>(b + g), largest_start(a + g, b + g), r, i,
                                     r1, i1);
        lane::store(vr + g, r);
        lane::store(vi + g, i);
        lane::store(wr + g, r1);
        lane::store(wi + g, i1);
    }
}

[[gnu::noinline]] void expansion_real_lanes(const double* x, int m, double* v) {
    for (int g = 0; g < m; g += detail::kVectorLanes)
        lane::store(v + g, detail::j_expansion_real(lane::load<V>(x + g)));
}

template <bool kReal>
[[gnu::noinline]] void j1_series_lanes(const double* a, const double* b, int m, double* vr, double* vi) {
    detail::over_vectors(a, b, m, vr, vi, [](V x, V y, V& r, V& i) { detail::j1_series<kReal>(x, y, r, i); });
}

[[gnu::noinline]] void j1_expansion_real_lanes(const double* x, int m, double* v) {
    for (int g = 0; g < m; g += detail::kVectorLanes)
        lane::store(v + g, detail::j_expansion_real<1>(lane::load<V>(x + g)));
}

[[gnu::noinline]] void j1_expansion_complex_lanes(const double* a, const double* b, int m, double* vr, double* vi) {
    detail::over_vectors(a, b, m, vr, vi, [](V x, V y, V& r, V& i) HK_ALWAYS_INLINE_LAMBDA {
        detail::j_expansion_complex<1>(x, y, r, i);
    });
}

[[gnu::noinline]] void expansion_complex_lanes(const double* a, const double* b, int m, double* vr, double* vi) {
    detail::over_vectors(a, b, m, vr, vi, [](V x, V y, V& r, V& i) HK_ALWAYS_INLINE_LAMBDA {
        detail::j_expansion_complex(x, y, r, i);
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

// J1 is odd: the lanes ran on -z where Re z < 0 (on the real path, on |x|).
void scatter_odd(const LaneSet& set, const double* re, const double* vr, const double* vi, double* out_re,
                 double* out_im) {
    for (int j = 0; j < set.count; ++j) {
        const int i = set.index[j];
        const double sign = re[i] >= 0.0 ? 1.0 : -1.0;
        out_re[i] = sign * vr[j];
        out_im[i] = sign * vi[j];
    }
}

// Where the values go: J0's and J1's parts, those of an unwanted order null.
struct Outputs {
    double* j0_re;
    double* j0_im;
    double* j1_re;
    double* j1_im;
};

template <bool kJ0, bool kJ1>
void j_chunk(const double* re, const double* im, int n, const Outputs& out) {
    J0Lanes lanes;
    sort_by_regime(re, im, n, lanes);
    alignas(32) double vr[kBlockChunk], vi[kBlockChunk], wr[kBlockChunk], wi[kBlockChunk];
    const double* zero = detail::kZeroLanes;
    // The regimes without a shared recurrence: J0 through f0, J1 through f1.
    const auto run = [&](LaneSet& set, bool real, auto f0, auto f1) {
        if (set.count == 0) return;
        const int m = set.pad();
        if (kJ0) {
            f0(set, m, vr, vi);
            scatter(set, vr, real ? zero : vi, out.j0_re, out.j0_im);
        }
        if (kJ1) {
            f1(set, m, wr, wi);
            scatter_odd(set, re, wr, real ? zero : wi, out.j1_re, out.j1_im);
        }
    };
    run(lanes.series_real, true,
        [](LaneSet& t, int m, double* r, double* i) { series_lanes<true>(t.re, t.im, m, r, i); },
        [](LaneSet& t, int m, double* r, double* i) { j1_series_lanes<true>(t.re, t.im, m, r, i); });
    run(lanes.expansion_real, true, [](LaneSet& t, int m, double* r, double*) { expansion_real_lanes(t.re, m, r); },
        [](LaneSet& t, int m, double* r, double*) { j1_expansion_real_lanes(t.re, m, r); });
    run(lanes.series_complex, false,
        [](LaneSet& t, int m, double* r, double* i) { series_lanes<false>(t.re, t.im, m, r, i); },
        [](LaneSet& t, int m, double* r, double* i) { j1_series_lanes<false>(t.re, t.im, m, r, i); });
    run(lanes.expansion_complex, false,
        [](LaneSet& t, int m, double* r, double* i) { expansion_complex_lanes(t.re, t.im, m, r, i); },
        [](LaneSet& t, int m, double* r, double* i) { j1_expansion_complex_lanes(t.re, t.im, m, r, i); });
    if (LaneSet& set = lanes.miller_real; set.count > 0) {
        if (kJ1) {
            miller_pair_real_lanes(set.re, set.pad(), vr, wr);
            scatter_odd(set, re, wr, zero, out.j1_re, out.j1_im);
        } else {
            miller_real_lanes(set.re, set.pad(), vr);
        }
        if (kJ0) scatter(set, vr, zero, out.j0_re, out.j0_im);
    }
    if (LaneSet& set = lanes.miller_complex; set.count > 0) {
        if (kJ1) {
            miller_pair_complex_lanes(set.re, set.im, set.pad(), vr, vi, wr, wi);
            scatter_odd(set, re, wr, wi, out.j1_re, out.j1_im);
        } else {
            miller_complex_lanes(set.re, set.im, set.pad(), vr, vi);
        }
        if (kJ0) scatter(set, vr, vi, out.j0_re, out.j0_im);
    }
    for (int j = 0; j < lanes.scalar_count; ++j) {
        const int i = lanes.scalar[j];
        const cplx z(re[i], im[i]);
        cplx v0, v1;
        if (kJ0 && kJ1) bessel_j0_j1(z, v0, v1);
        else if (kJ0) v0 = bessel_j0(z);
        else v1 = bessel_j1(z);
        if (kJ0) {
            out.j0_re[i] = v0.real();
            out.j0_im[i] = v0.imag();
        }
        if (kJ1) {
            out.j1_re[i] = v1.real();
            out.j1_im[i] = v1.imag();
        }
    }
}

template <bool kJ0, bool kJ1>
void j_block(const double* re, const double* im, int n, const Outputs& out) {
    for (int base = 0; base < n; base += kBlockChunk) {
        const int len = n - base < kBlockChunk ? n - base : kBlockChunk;
        const auto at = [base](double* p) { return p ? p + base : p; };
        j_chunk<kJ0, kJ1>(re + base, im + base, len, {at(out.j0_re), at(out.j0_im), at(out.j1_re), at(out.j1_im)});
    }
}

}  // namespace

void bessel_j0_block(const double* re, const double* im, int n, double* out_re, double* out_im) {
    j_block<true, false>(re, im, n, {out_re, out_im, nullptr, nullptr});
}

void bessel_j1_block(const double* re, const double* im, int n, double* out_re, double* out_im) {
    j_block<false, true>(re, im, n, {nullptr, nullptr, out_re, out_im});
}

void bessel_j0_j1_block(const double* re, const double* im, int n, double* j0_re, double* j0_im, double* j1_re,
                        double* j1_im) {
    j_block<true, true>(re, im, n, {j0_re, j0_im, j1_re, j1_im});
}

}  // namespace hk
