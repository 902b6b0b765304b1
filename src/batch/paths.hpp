// Integration paths of the per-point plan, their Gauss panel rules, and the
// one bisection routine that refines any of them.
#pragma once

#include <cmath>
#include <cstdint>

#include "batch/batch.hpp"
#include "kernel/kernel.hpp"

namespace hk {

// f_c(lambda) * J0(lambda * rho) for one triple.
struct PointIntegrand {
    const KernelContext& context;
    double rho;
};

// lambda(t) = t + i H sin(pi t / L), t in [0, L].
struct DetourPath {
    const PointIntegrand& integrand;
    double lift_length;
    double lift_height;
};

// lambda(t) = t.
struct RealAxisPath {
    const PointIntegrand& integrand;
};

// lambda(s) = origin + s * direction, s >= 0, carrying half of H0^(kind); any
// kind other than 1 and 2 carries no cylinder factor (the rho = 0 ray).
struct TailRay {
    const KernelContext& context;
    cplx origin;
    cplx direction;
    double rho;
    std::int32_t kind;
};

SixValues detour_panel(const DetourPath& path, double a, double b, const GaussRule& rule);
SixValues real_axis_panel(const RealAxisPath& path, double a, double b, const GaussRule& rule);
SixValues tail_panel(const TailRay& ray, double a, double b, const GaussRule& rule);

inline SixValues panel(const DetourPath& p, double a, double b, const GaussRule& r) {
    return detour_panel(p, a, b, r);
}
inline SixValues panel(const RealAxisPath& p, double a, double b, const GaussRule& r) {
    return real_axis_panel(p, a, b, r);
}
inline SixValues panel(const TailRay& p, double a, double b, const GaussRule& r) {
    return tail_panel(p, a, b, r);
}

// Largest modulus over the six components; a NaN modulus never raises it.
inline double largest_modulus(const SixValues& s) {
    double m = 0.0;
    for (const cplx& v : s.v) {
        const double a = std::hypot(v.real(), v.imag());
        if (a > m) m = a;
    }
    return m;
}

namespace detail {

template <class Path>
SixValues refine(const Path& path, double a, double b, double rtol, std::int32_t depth,
                 const GaussRule& rule, const SixValues& whole, double floor) {
    const double m = (b + a) * 0.5;
    const SixValues left = panel(path, a, m, rule);
    const SixValues right = panel(path, m, b, rule);
    SixValues sum;
    double err = 0.0;
    for (int c = 0; c < 6; ++c) {
        sum.v[c] = right.v[c] + left.v[c];
        const cplx d = sum.v[c] - whole.v[c];
        const double e = std::hypot(d.real(), d.imag());
        if (e > err) err = e;
    }
    if (depth <= 0) return sum;
    // Once the midpoint coincides with an end, the halves are the whole panel
    // and an empty one: splitting again cannot change anything, only recurse.
    const bool splittable = (a < m && m < b) || (b < m && m < a);
    if (!splittable) return sum;
    double r = largest_modulus(sum);
    if (!(r > floor)) r = floor;
    if (!(r > 1e-300)) r = 1e-300;
    if (!(err > rtol * r)) return sum;
    const SixValues l = refine(path, a, m, rtol, depth - 1, rule, left, floor);
    const SixValues rr = refine(path, m, b, rtol, depth - 1, rule, right, floor);
    SixValues out;
    for (int c = 0; c < 6; ++c) out.v[c] = l.v[c] + rr.v[c];
    return out;
}

}  // namespace detail

// Integral over [a, b] by recursive bisection: a panel is accepted when its two
// halves agree with it to rtol times the largest component (one joint test for
// all six), or when the depth runs out. `whole` is an estimate of panel(a, b)
// the caller already has, or null.
template <class Path>
SixValues adaptive_segment(const Path& path, double a, double b, double rtol, std::int32_t depth,
                           const GaussRule& rule, const SixValues* whole, double floor) {
    if (whole) return detail::refine(path, a, b, rtol, depth, rule, *whole, floor);
    const SixValues top = panel(path, a, b, rule);
    return detail::refine(path, a, b, rtol, depth, rule, top, floor);
}

// Integral of one tail ray from s = 0 outwards in doubling panels, stopping
// after two quiet panels in a row; false when 90 panels did not get there.
bool rotated_tail(const TailRay& ray, double xe, double h0, double rtol, std::int32_t depth,
                  const GaussRule& rule, SixValues& out);

}  // namespace hk
