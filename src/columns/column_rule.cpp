// The fixed rule of one column: a lifted stretch over [0, Xs], the real axis
// over [Xs, Xe] and the tail from Xe along rays turned by +-45 degrees, each
// interval cut into 2^p panels of the caller's Gauss rule. The path
// derivative and the cylinder function are folded into the weights.
#include <cmath>
#include <cstddef>

#include "columns/columns.hpp"
#include "columns/period_split.hpp"
#include "kernel/stretch_ends.hpp"
#include "special/special.hpp"

namespace hk {

using detail::kPi;

ColumnExtents column_extents(double rho, double k_p, cplx k_m, double g, double lam_mult,
                             double detour) {
    // The slowest-decaying member (smallest gap) sets where e^-60 is reached.
    const StretchEnds ends = stretch_ends(k_p, k_m, g, lam_mult);
    const double xs = ends.xs, xe = ends.xe;
    const double h = max_of(min_of(0.35 * xs, detour / max_of(rho, 1e-12)), 1e-6 * xs);
    return ColumnExtents{xs, xe, h};
}

void lift_breakpoints(double xs, double k_p, cplx k_m, std::vector<double>& out) {
    out.resize(kLiftBreakpointCapacity);
    out.resize(std::size_t(lift_breakpoints(xs, k_p, std::fabs(k_m.real()),
                                            SeventhsRounding::index_times_end, out.data())));
}

void tail_breakpoints(double rho, double g, double xe, std::vector<double>& out) {
    out.clear();
    out.push_back(0.0);
    const double span = rho + g;
    double h = min_of(0.3535533905932738 / span, xe);  // e^-1/4 on a 45-degree ray
    const double bound = 84.8528137423857 / span;      // e^-60 on a 45-degree ray
    // Doubling a positive step reaches any bound (at worst infinity) within
    // about 2100 steps; zero or a negative step would never get there.
    if (h <= 0.0) return;
    while (bound > out.back()) {
        out.push_back(out.back() + h);
        h *= 2.0;
    }
}

void split_by_period(const std::vector<double>& points, double rho, std::vector<double>& out) {
    out.clear();
    detail::walk_period_split(points.data(), points.size(), rho, [&out](double x) {
        out.push_back(x);
        return true;
    });
}

void gauss_panels(const std::vector<double>& edges, std::int32_t p, const double* gx,
                  const double* gw, std::int32_t n_g, std::vector<double>& t_nodes,
                  std::vector<double>& t_weights) {
    t_nodes.clear();
    t_weights.clear();
    const std::int32_t panels = std::int32_t(1) << p;
    const double r = 1.0 / panels;
    for (std::size_t e = 1; e < edges.size(); ++e) {
        const double a = edges[e - 1], b = edges[e];
        const double h = (b - a) * r;
        for (std::int32_t j = 0; j < panels; ++j) {
            const double lo = j * h + a;
            const double hi = j + 1 == panels ? b : (j + 1) * h + a;
            const double mid = (hi + lo) * 0.5;
            const double half = (hi - lo) * 0.5;
            for (std::int32_t k = 0; k < n_g; ++k) {
                t_nodes.push_back(half * gx[k] + mid);
                t_weights.push_back(half * gw[k]);
            }
        }
    }
}

void build_column_nodes(double rho, double k_p, cplx k_m, double g, double lam_mult,
                        std::int32_t p, double detour, const double* gx, const double* gw,
                        std::int32_t n_g, ColumnNodeSet& set) {
    const ColumnExtents ext = column_extents(rho, k_p, k_m, g, lam_mult, detour);
    set.nodes.clear();
    set.weights.clear();

    // Lifted stretch: lambda(t) = t + i H sin(pi t / Xs) clears the poles and
    // branch points near the real axis.
    lift_breakpoints(ext.xs, k_p, k_m, set.breakpoints);
    split_by_period(set.breakpoints, rho, set.edges);
    gauss_panels(set.edges, p, gx, gw, n_g, set.t_nodes, set.t_weights);
    const double inv_xs = 1.0 / ext.xs;
    for (std::size_t i = 0; i < set.t_nodes.size(); ++i) {
        const double t = set.t_nodes[i], w = set.t_weights[i];
        const double phi = (t * kPi) * inv_xs;
        const double lift = std::sin(phi) * ext.h;
        const cplx j0 = bessel_j0(cplx(t * rho, lift * rho));
        const double slope = (std::cos(phi) * kPi) * (inv_xs * (ext.h * w));
        set.nodes.push_back(cplx(t, lift));
        set.weights.push_back(cplx(w, slope) * j0);
    }

    // Real-axis stretch; with Xe < Xs it runs backwards (negative weights).
    set.breakpoints.clear();
    set.breakpoints.push_back(ext.xs);
    set.breakpoints.push_back(ext.xe);
    split_by_period(set.breakpoints, rho, set.edges);
    gauss_panels(set.edges, p, gx, gw, n_g, set.t_nodes, set.t_weights);
    for (std::size_t i = 0; i < set.t_nodes.size(); ++i) {
        const double t = set.t_nodes[i], w = set.t_weights[i];
        const cplx j0 = bessel_j0(cplx(t * rho, 0.0));
        set.nodes.push_back(cplx(t, 0.0));
        set.weights.push_back(cplx(w * j0.real(), w * j0.imag()));
    }

    // Tail: J0 = (H0(1) + H0(2)) / 2, each half on the ray where it decays.
    tail_breakpoints(rho, g, ext.xe, set.breakpoints);
    gauss_panels(set.breakpoints, p, gx, gw, n_g, set.t_nodes, set.t_weights);
    const cplx d = std::exp(cplx(0.0, detail::kQuarterPi));
    const double dr = d.real(), di = d.imag();
    const std::size_t m = set.t_nodes.size();
    if (rho == 0.0) {
        for (std::size_t i = 0; i < m; ++i) {
            const double s = set.t_nodes[i], w = set.t_weights[i];
            set.nodes.push_back(cplx(ext.xe + dr * s, di * s));
            set.weights.push_back(cplx(dr * w, di * w));
        }
        return;
    }
    for (std::size_t i = 0; i < m; ++i) {
        const double s = set.t_nodes[i], w = set.t_weights[i];
        const cplx lam(ext.xe + dr * s, di * s);
        const cplx h1 = hankel_h(1, cplx(lam.real() * rho, lam.imag() * rho));
        set.nodes.push_back(lam);
        set.weights.push_back(cplx((dr * w) * 0.5, (di * w) * 0.5) * h1);
    }
    for (std::size_t i = 0; i < m; ++i) {
        const double s = set.t_nodes[i], w = set.t_weights[i];
        const cplx lam(ext.xe + dr * s, -(di * s));
        const cplx h2 = hankel_h(2, cplx(lam.real() * rho, lam.imag() * rho));
        set.nodes.push_back(lam);
        set.weights.push_back(cplx((dr * w) * 0.5, -((di * w) * 0.5)) * h2);
    }
}

}  // namespace hk
