/*
 * Integrates one Gauss panel along each of four contours, node by node, as the plain reference for
 * the lane panels. Each oracle_panel maps the rule's nodes onto [a, b], finds the point lam on its
 * path and sums the six values there times a cylinder multiplier into set 0, and with slopes into
 * set 1. The real-axis, ray and cut overloads share slope_factor and accumulate_sets. The detour
 * does both steps itself, since its path derivative is applied after the cylinder function.
 * Nothing is kept between calls.
 */
#include "testing/oracle_panels.hpp"

#include <cmath>

#include "special/special.hpp"

namespace hk::probe {

namespace {

// The complex product is formed first and the real weight then scales its two parts. Regrouping
// the factors can change the last bits of the sum.
inline void accumulate(SixValues& out, const SixValues& f, cplx multiplier, double weight) {
    for (int c = 0; c < 6; ++c) {
        const cplx v = f.v[c] * multiplier;
        out.v[c] += cplx(v.real() * weight, v.imag() * weight);
    }
}

// Set 0 gets f times the order-0 multiplier q0, set 1 (with slopes) f times q1.
template <int Sets>
void accumulate_sets(SixSets<Sets>& out, const SixValues& f, cplx q0, cplx q1, double weight) {
    accumulate(out.set[0], f, q0, weight);
    // With values alone this drops out at compile time, so set[1] is never touched and q1 goes
    // unused.
    if constexpr (Sets == kWithSlopes) accumulate(out.set[1], f, q1, weight);
}

// The slopes' order-1 value: J1 or H1 of the node's argument, only when asked for.
template <int Sets, class Order1>
cplx slope_factor(cplx lam, Order1&& order1) {
    // The derivative of J0(lam rho) or H0(lam rho) in rho is -lam times the order-1 function of
    // the same argument.
    if constexpr (Sets == kWithSlopes)
        return -lam * order1();
    else
        return cplx(0.0, 0.0);
}

}  // namespace

template <int Sets>
SixSets<Sets> oracle_panel(const DetourPath& path, double a, double b, const GaussRule& rule) {
    // half and mid map the rule's [-1, 1] to [a, b], and half also scales each weight. With a = 2
    // and b = 6, half is 2 and mid 4, so x = -0.5 lands on t = 3.
    const double half = (b - a) * 0.5;
    const double mid = (a + b) * 0.5;
    const double length = path.lift_length;
    const double height = path.lift_height;
    const double rho = path.integrand.rho;
    SixSets<Sets> out{};
    for (std::int32_t i = 0; i < rule.n; ++i) {
        const double t = half * rule.x[i] + mid;
        // pi t / L, formed from the ends so the sine is of the whole lift.
        const double theta = (a + b + rule.x[i] * (b - a)) * detail::kHalfPi / length;
        // The lift is zero at t = 0 and t = length and peaks midway: for a = 0, b = length and x =
        // 0, theta is pi/2 and lift equals height.
        const double lift = height * std::sin(theta);
        const double slope = detail::kPi / length * height * std::cos(theta);
        const cplx lam(t, lift);
        const cplx w(t * rho, lift * rho);
        const SixValues f = six_kernel(path.integrand.context, lam);
        // The detour's derivative 1 + i g, multiplied out by parts.
        const auto along = [slope](cplx p) { return cplx(p.real() - slope * p.imag(), p.imag() + slope * p.real()); };
        const double weight = half * rule.w[i];
        const cplx j0 = bessel_j0(w);
        for (int c = 0; c < 6; ++c) {
            const cplx v = along(f.v[c] * j0);
            out.set[0].v[c] += cplx(v.real() * weight, v.imag() * weight);
        }
        if constexpr (Sets == kWithSlopes) {
            // The slopes reuse the kernel values f of this node, so they cost one more Bessel
            // value and no second kernel call.
            const cplx q = -lam * bessel_j1(w);
            for (int c = 0; c < 6; ++c) {
                const cplx v = along(f.v[c] * q);
                out.set[1].v[c] += cplx(v.real() * weight, v.imag() * weight);
            }
        }
    }
    return out;
}

// On the real axis the path derivative is 1, so the multipliers are the bare Bessel factors and
// the weight is just the scaled Gauss weight.
template <int Sets>
SixSets<Sets> oracle_panel(const RealAxisPath& path, double a, double b, const GaussRule& rule) {
    const double half = (b - a) * 0.5;
    const double mid = (a + b) * 0.5;
    const double rho = path.integrand.rho;
    SixSets<Sets> out{};
    for (std::int32_t i = 0; i < rule.n; ++i) {
        const double t = half * rule.x[i] + mid;
        const cplx lam(t, 0.0), w(t * rho, 0.0);
        const SixValues f = six_kernel(path.integrand.context, lam);
        accumulate_sets(out, f, bessel_j0(w), slope_factor<Sets>(lam, [&] { return bessel_j1(w); }),
                        half * rule.w[i]);
    }
    return out;
}

// The parameter s runs along the ray from its origin, so d lam = d ds and the direction d has to
// be part of every multiplier.
template <int Sets>
SixSets<Sets> oracle_panel(const TailRay& ray, double a, double b, const GaussRule& rule) {
    const double half = (b - a) * 0.5;
    const double mid = (a + b) * 0.5;
    const cplx d = ray.direction;
    const bool hankel = ray.kind == 1 || ray.kind == 2;
    // Forms d h / 2 by parts: d = i and h = 2 give i.
    const auto half_d = [d](cplx h) {
        return cplx(0.5 * d.real() * h.real() - 0.5 * d.imag() * h.imag(), 0.5 * (d.imag() * h.real() + d.real() * h.imag()));
    };
    SixSets<Sets> out{};
    for (std::int32_t i = 0; i < rule.n; ++i) {
        const double s = half * rule.x[i] + mid;
        const cplx lam(ray.origin.real() + s * d.real(), ray.origin.imag() + s * d.imag());
        const cplx w(lam.real() * ray.rho, lam.imag() * ray.rho);
        const SixValues f = six_kernel(ray.context, lam);
        // A ray of any other kind carries no cylinder function: its multiplier is d alone and its
        // slopes stay zero.
        cplx q = d, dq = 0.0;
        if (hankel) {
            q = half_d(hankel_h(ray.kind, w));
            // slope_cylinder picks the order-1 function for the slopes only. The factor d / 2
            // applies to either choice.
            dq = half_d(slope_factor<Sets>(lam, [&] {
                return ray.slope_cylinder == SlopeCylinder::bessel_j1 ? bessel_j1(w) : hankel_h1(ray.kind, w);
            }));
        }
        accumulate_sets(out, f, q, dq, half * rule.w[i]);
    }
    return out;
}

template <int Sets>
SixSets<Sets> oracle_panel(const CutPath& path, double a, double b, const GaussRule& rule) {
    const double half = (b - a) * 0.5;
    const double mid = (a + b) * 0.5;
    SixSets<Sets> out{};
    for (std::int32_t i = 0; i < rule.n; ++i) {
        const double u = half * rule.x[i] + mid;
        const cplx lam = cut_lambda(path, u);
        const cplx w(lam.real() * path.rho, lam.imag() * path.rho);
        // The cut uses the second-kind Hankel function throughout, order 0 here and order 1 for
        // the slopes, both passed through cut_multiplier at the same u.
        const cplx q = cut_multiplier(u, hankel_h(2, w));
        const cplx dq = slope_factor<Sets>(lam, [&] { return cut_multiplier(u, hankel_h1(2, w)); });
        accumulate_sets(out, cut_jump(path, u, lam), q, dq, half * rule.w[i]);
    }
    return out;
}

// The template bodies live in this file, so other files can link only to the combinations listed
// here. A new path type needs its own pair.
template SixSets<kValuesOnly> oracle_panel(const DetourPath&, double, double, const GaussRule&);
template SixSets<kWithSlopes> oracle_panel(const DetourPath&, double, double, const GaussRule&);
template SixSets<kValuesOnly> oracle_panel(const RealAxisPath&, double, double, const GaussRule&);
template SixSets<kWithSlopes> oracle_panel(const RealAxisPath&, double, double, const GaussRule&);
template SixSets<kValuesOnly> oracle_panel(const TailRay&, double, double, const GaussRule&);
template SixSets<kWithSlopes> oracle_panel(const TailRay&, double, double, const GaussRule&);
template SixSets<kValuesOnly> oracle_panel(const CutPath&, double, double, const GaussRule&);
template SixSets<kWithSlopes> oracle_panel(const CutPath&, double, double, const GaussRule&);

}  // namespace hk::probe
