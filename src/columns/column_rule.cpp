// The fixed rule of one column: a lifted stretch over [0, Xs], the real axis
// over [Xs, Xe] and the tail from Xe along rays turned by +-45 degrees, each
// interval cut into 2^p panels of the caller's Gauss rule. The path
// derivative and the cylinder function are folded into the weights, and for
// the rho-derivative -lambda and the order-1 function into its own weights.
#include <cmath>
#include <cstddef>

#include <atomic>

#include "columns/columns.hpp"
#include "columns/member_lanes.hpp"
#include "columns/period_split.hpp"
#include "kernel/lane_math.hpp"
#include "plan/stretch_ends.hpp"
#include "special/special.hpp"

namespace hk {

using detail::kPi;

// Along a ray turned by 45 degrees e^(-lambda (rho + g)) falls by the factor
// e^(-s (rho + g) / sqrt 2): to e^(-1/4) at s = (sqrt 2 / 4) / (rho + g), the
// tail's first step, and to e^(-60) at 60 sqrt 2 / (rho + g), where it ends.
constexpr double kTailFirstStep = 0.3535533905932738;
constexpr double kTailDeadReach = 84.8528137423857;

ColumnExtents column_extents(double rho, double k_p, cplx k_m, double g, double lam_mult,
                             double detour) {
    // The slowest-decaying member (smallest gap) sets where e^-60 is reached.
    const StretchEnds ends = stretch_ends(k_p, k_m, g, lam_mult);
    const double xs = ends.xs, xe = ends.xe;
    return ColumnExtents{xs, xe, lift_height(xs, rho, detour)};
}

void lift_breakpoints(double xs, double k_p, cplx k_m, std::vector<double>& out) {
    out.resize(kLiftBreakpointCapacity);
    out.resize(std::size_t(lift_breakpoints(xs, k_p, std::fabs(k_m.real()),
                                            SeventhsRounding::index_times_end, out.data())));
}

void real_axis_breakpoints(const ColumnExtents& ext, std::vector<double>& out) {
    out.clear();
    out.push_back(ext.xs);
    if (ext.xe > ext.xs) out.push_back(ext.xe);
}

void tail_breakpoints(double rho, double g, double xe, std::vector<double>& out) {
    out.clear();
    out.push_back(0.0);
    const double span = rho + g;
    double h = min_of(kTailFirstStep / span, xe);
    const double bound = kTailDeadReach / span;
    // Doubling a positive step reaches any bound (at worst infinity) within
    // about 2100 steps; zero or a negative step would never get there.
    if (h <= 0.0) return;
    while (bound > out.back()) {
        out.push_back(out.back() + h);
        h *= 2.0;
    }
}

bool j1_on_tail_rays(double rho, double g, double xe) {
    return xe * rho < 1.0 && 64.0 * rho <= g;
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

namespace {

// Nodes whose cylinder values one block call computes.
constexpr std::size_t kCylinderBlock = 64;

struct CylinderBlock {
    double lam_re[kCylinderBlock], lam_im[kCylinderBlock];  // nodes
    double w_re[kCylinderBlock], w_im[kCylinderBlock];      // weights
    double arg_re[kCylinderBlock], arg_im[kCylinderBlock];  // cylinder function arguments
    double val_re[kCylinderBlock], val_im[kCylinderBlock];  // cylinder function values
    double dval_re[kCylinderBlock], dval_im[kCylinderBlock];  // order 1, for the derivative
    double dw_re[kCylinderBlock], dw_im[kCylinderBlock];      // derivative weights
    alignas(32) double phase[kCylinderBlock];               // the lift's pi t / Xs
};

// Appends the nodes of one stretch, kCylinderBlock at a time: `fill(i, k, b)`
// writes stretch node i, its path weight and its cylinder argument into lane
// k of the block; `finish(len, b)` computes the cylinder values and folds
// them into the weights (and, for a set with derivatives, the derivative
// weights). False when stopped.
template <class Fill, class Finish>
bool append_stretch(std::size_t count, ColumnNodeSet& set, const std::atomic<bool>& stop,
                    Fill fill, Finish finish) {
    CylinderBlock b;
    for (std::size_t first = 0; first < count; first += kCylinderBlock) {
        if (first % kStopCheckNodes == 0 && stop.load(std::memory_order_relaxed)) return false;
        const int len = int(count - first < kCylinderBlock ? count - first : kCylinderBlock);
        for (int k = 0; k < len; ++k) fill(first + std::size_t(k), k, b);
        finish(len, b);
        for (int k = 0; k < len; ++k) {
            set.nodes.push_back(cplx(b.lam_re[k], b.lam_im[k]));
            set.weights.push_back(cplx(b.w_re[k], b.w_im[k]));
        }
        if (set.derivatives)
            for (int k = 0; k < len; ++k) set.d_weights.push_back(cplx(b.dw_re[k], b.dw_im[k]));
    }
    return true;
}

// The derivative weights -lambda (path weight) C1 from the path weights still
// in w and the order-1 values in dval; before fold_cylinder overwrites w.
void derivative_weights(int len, CylinderBlock& b) {
    for (int k = 0; k < len; ++k) {
        const cplx d = -(cplx(b.lam_re[k], b.lam_im[k]) *
                         (cplx(b.w_re[k], b.w_im[k]) * cplx(b.dval_re[k], b.dval_im[k])));
        b.dw_re[k] = d.real(), b.dw_im[k] = d.imag();
    }
}

// Complex weight times the cylinder value, lane by lane.
void fold_cylinder(int len, CylinderBlock& b) {
    for (int k = 0; k < len; ++k) {
        const cplx w = cplx(b.w_re[k], b.w_im[k]) * cplx(b.val_re[k], b.val_im[k]);
        b.w_re[k] = w.real(), b.w_im[k] = w.imag();
    }
}

// J0 (and J1 with derivatives: one call gives both, and the same J0) of the
// block's arguments.
void bessel_values(bool derivatives, int len, CylinderBlock& b) {
    if (derivatives)
        bessel_j0_j1_block(b.arg_re, b.arg_im, len, b.val_re, b.val_im, b.dval_re, b.dval_im);
    else
        bessel_j0_block(b.arg_re, b.arg_im, len, b.val_re, b.val_im);
}

}  // namespace

bool build_column_nodes(double rho, double k_p, cplx k_m, double g, double lam_mult,
                        std::int32_t p, double detour, const double* gx, const double* gw,
                        std::int32_t n_g, ColumnNodeSet& set, const std::atomic<bool>& stop) {
    const ColumnExtents ext = column_extents(rho, k_p, k_m, g, lam_mult, detour);
    set.nodes.clear();
    set.weights.clear();
    set.d_weights.clear();

    // Lifted stretch: lambda(t) = t + i H sin(pi t / Xs) clears the poles and
    // branch points near the real axis.
    lift_breakpoints(ext.xs, k_p, k_m, set.breakpoints);
    split_by_period(set.breakpoints, rho, set.edges);
    gauss_panels(set.edges, p, gx, gw, n_g, set.t_nodes, set.t_weights);
    const double inv_xs = 1.0 / ext.xs;
    const auto lifted = [&](std::size_t i, int k, CylinderBlock& b) {
        const double t = set.t_nodes[i];
        b.lam_re[k] = t, b.w_re[k] = set.t_weights[i], b.arg_re[k] = t * rho;
        b.phase[k] = (t * kPi) * inv_xs;
    };
    const auto lifted_j0_folded = [&](int len, CylinderBlock& b) {
        // The sine and cosine of the phases, 0 .. pi, in lanes.
        for (int k = len; k % member_lanes::kWidth != 0; ++k) b.phase[k] = 0.0;
        alignas(32) double sn[kCylinderBlock], cs[kCylinderBlock];
        for (int k = 0; k < len; k += member_lanes::kWidth) {
            member_lanes::Quad s, c;
            lane::sincos_bounded(member_lanes::load(b.phase + k), s, c);
            member_lanes::store(sn + k, s);
            member_lanes::store(cs + k, c);
        }
        for (int k = 0; k < len; ++k) {
            const double lift = sn[k] * ext.h;
            b.lam_im[k] = lift;
            b.w_im[k] = (cs[k] * kPi) * (inv_xs * (ext.h * b.w_re[k]));
            b.arg_im[k] = lift * rho;
        }
        bessel_values(set.derivatives, len, b);
        if (set.derivatives) derivative_weights(len, b);
        fold_cylinder(len, b);
    };
    if (!append_stretch(set.t_nodes.size(), set, stop, lifted, lifted_j0_folded)) return false;

    // Real-axis stretch, empty when Xe = Xs.
    real_axis_breakpoints(ext, set.breakpoints);
    split_by_period(set.breakpoints, rho, set.edges);
    gauss_panels(set.edges, p, gx, gw, n_g, set.t_nodes, set.t_weights);
    const auto axis = [&](std::size_t i, int k, CylinderBlock& b) {
        const double t = set.t_nodes[i];
        b.lam_re[k] = t, b.lam_im[k] = 0.0;
        b.w_re[k] = set.t_weights[i];
        b.arg_re[k] = t * rho, b.arg_im[k] = 0.0;
    };
    const auto j0_scaled = [&set](int len, CylinderBlock& b) {
        bessel_values(set.derivatives, len, b);
        if (set.derivatives) {
            // On the real axis the path weight is real: -t (w J1).
            for (int k = 0; k < len; ++k) b.dw_im[k] = -(b.lam_re[k] * (b.w_re[k] * b.dval_im[k]));
            for (int k = 0; k < len; ++k) b.dw_re[k] = -(b.lam_re[k] * (b.w_re[k] * b.dval_re[k]));
        }
        for (int k = 0; k < len; ++k) b.w_im[k] = b.w_re[k] * b.val_im[k];
        for (int k = 0; k < len; ++k) b.w_re[k] = b.w_re[k] * b.val_re[k];
    };
    if (!append_stretch(set.t_nodes.size(), set, stop, axis, j0_scaled)) return false;

    // Tail: J0 = (H0(1) + H0(2)) / 2, each half on the ray where it decays;
    // J1 likewise with H1.
    tail_breakpoints(rho, g, ext.xe, set.breakpoints);
    gauss_panels(set.breakpoints, p, gx, gw, n_g, set.t_nodes, set.t_weights);
    const cplx d = std::exp(cplx(0.0, detail::kQuarterPi));
    const double dr = d.real(), di = d.imag();
    const std::size_t m = set.t_nodes.size();
    if (rho == 0.0) {
        const auto ray = [&](std::size_t i, int k, CylinderBlock& b) {
            const double s = set.t_nodes[i], w = set.t_weights[i];
            b.lam_re[k] = ext.xe + dr * s, b.lam_im[k] = di * s;
            b.w_re[k] = dr * w, b.w_im[k] = di * w;
            b.dw_re[k] = 0.0, b.dw_im[k] = 0.0;  // J1(0) = 0
        };
        return append_stretch(m, set, stop, ray, [](int, CylinderBlock&) {});
    }
    const auto ray = [&](std::size_t i, int k, CylinderBlock& b) {
        const double s = set.t_nodes[i], w = set.t_weights[i];
        b.lam_re[k] = ext.xe + dr * s, b.lam_im[k] = di * s;
        b.w_re[k] = (dr * w) * 0.5, b.w_im[k] = (di * w) * 0.5;
        b.arg_re[k] = b.lam_re[k] * rho, b.arg_im[k] = b.lam_im[k] * rho;
    };
    const bool j1_rays = j1_on_tail_rays(rho, g, ext.xe);
    const auto h1_folded = [&set, j1_rays](int len, CylinderBlock& b) {
        hankel_h_block(1, b.arg_re, b.arg_im, len, b.val_re, b.val_im);
        if (set.derivatives) {
            if (j1_rays)
                bessel_j1_block(b.arg_re, b.arg_im, len, b.dval_re, b.dval_im);
            else
                hankel_h1_block(1, b.arg_re, b.arg_im, len, b.dval_re, b.dval_im);
            derivative_weights(len, b);
        }
        fold_cylinder(len, b);
    };
    const std::size_t first_ray = set.nodes.size();
    if (!append_stretch(m, set, stop, ray, h1_folded)) return false;
    // The second ray is the first's mirror image, and for real rho H0(2) of
    // the conjugate argument is the conjugate of H0(1) (H1 and J1 likewise):
    // its nodes and weights are the first ray's conjugates.
    for (std::size_t i = 0; i < m; ++i) {
        set.nodes.push_back(std::conj(set.nodes[first_ray + i]));
        set.weights.push_back(std::conj(set.weights[first_ray + i]));
    }
    if (set.derivatives)
        for (std::size_t i = 0; i < m; ++i) set.d_weights.push_back(std::conj(set.d_weights[first_ray + i]));
    return true;
}

}  // namespace hk
