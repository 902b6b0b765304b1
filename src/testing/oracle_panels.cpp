#include "testing/oracle_panels.hpp"

#include <cmath>

#include "special/special.hpp"

namespace hk::probe {

namespace {

inline void accumulate(SixValues& out, const SixValues& f, cplx multiplier, double weight) {
    for (int c = 0; c < 6; ++c) {
        const cplx v = f.v[c] * multiplier;
        out.v[c] += cplx(v.real() * weight, v.imag() * weight);
    }
}

}  // namespace

SixValues detour_panel(const DetourPath& path, double a, double b, const GaussRule& rule) {
    const double half = (b - a) * 0.5;
    const double mid = (a + b) * 0.5;
    const double length = path.lift_length;
    const double height = path.lift_height;
    const double rho = path.integrand.rho;
    SixValues out{};
    for (std::int32_t i = 0; i < rule.n; ++i) {
        const double t = half * rule.x[i] + mid;
        // pi t / L, formed from the ends so the sine is of the whole lift.
        const double theta = (a + b + rule.x[i] * (b - a)) * detail::kHalfPi / length;
        const double lift = height * std::sin(theta);
        const double slope = detail::kPi / length * height * std::cos(theta);
        const cplx lam(t, lift);
        const SixValues f = six_kernel(path.integrand.context, lam);
        const cplx j0 = bessel_j0(cplx(t * rho, lift * rho));
        const double weight = half * rule.w[i];
        for (int c = 0; c < 6; ++c) {
            const cplx p = f.v[c] * j0;
            const cplx v(p.real() - slope * p.imag(), p.imag() + slope * p.real());
            out.v[c] += cplx(v.real() * weight, v.imag() * weight);
        }
    }
    return out;
}

SixValues real_axis_panel(const RealAxisPath& path, double a, double b, const GaussRule& rule) {
    const double half = (b - a) * 0.5;
    const double mid = (a + b) * 0.5;
    const double rho = path.integrand.rho;
    SixValues out{};
    for (std::int32_t i = 0; i < rule.n; ++i) {
        const double t = half * rule.x[i] + mid;
        const SixValues f = six_kernel(path.integrand.context, cplx(t, 0.0));
        accumulate(out, f, bessel_j0(cplx(t * rho, 0.0)), half * rule.w[i]);
    }
    return out;
}

SixValues tail_panel(const TailRay& ray, double a, double b, const GaussRule& rule) {
    const double half = (b - a) * 0.5;
    const double mid = (a + b) * 0.5;
    const cplx d = ray.direction;
    const bool hankel = ray.kind == 1 || ray.kind == 2;
    SixValues out{};
    for (std::int32_t i = 0; i < rule.n; ++i) {
        const double s = half * rule.x[i] + mid;
        const cplx lam(ray.origin.real() + s * d.real(), ray.origin.imag() + s * d.imag());
        const SixValues f = six_kernel(ray.context, lam);
        cplx q = d;
        if (hankel) {
            const cplx h = hankel_h(ray.kind, cplx(lam.real() * ray.rho, lam.imag() * ray.rho));
            q = cplx(0.5 * d.real() * h.real() - 0.5 * d.imag() * h.imag(),
                     0.5 * (d.imag() * h.real() + d.real() * h.imag()));
        }
        accumulate(out, f, q, half * rule.w[i]);
    }
    return out;
}

SixValues cut_panel(const CutPath& path, double a, double b, const GaussRule& rule) {
    const double half = (b - a) * 0.5;
    const double mid = (a + b) * 0.5;
    SixValues out{};
    for (std::int32_t i = 0; i < rule.n; ++i) {
        const double u = half * rule.x[i] + mid;
        const cplx lam = cut_lambda(path, u);
        const cplx h = hankel_h(2, cplx(lam.real() * path.rho, lam.imag() * path.rho));
        accumulate(out, cut_jump(path, u, lam), cut_multiplier(u, h), half * rule.w[i]);
    }
    return out;
}

}  // namespace hk::probe
