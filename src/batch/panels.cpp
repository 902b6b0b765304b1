// Gauss panel rules of the three path kinds: lane_panel evaluates a panel's
// nodes together, block by block in vector lanes, and sums them lane by lane.
// (The tests' probe holds the plain one-node-at-a-time form, their oracle.)
#include <cmath>
#include <cstring>

#include "batch/paths.hpp"
#include "kernel/lane_math.hpp"
#include "special/special.hpp"

namespace hk {

namespace {

// --- nodes in lanes -------------------------------------------------------------------

// Node i of a block adds into lane sum i mod kSumLanes; the lanes are added
// pairwise at the end of the panel, so the order of the additions is fixed.
constexpr int kSumLanes = 4;
static_assert(kNodeBlock % kSumLanes == 0, "blocks are whole groups of lanes");

// One block of a panel's nodes, padded to whole groups of lanes: a pad lane
// repeats the last node and is zeroed before it is summed.
struct NodeBlock {
    int n;       // nodes
    int lanes;   // n rounded up to a multiple of kSumLanes
    double lam_re[kNodeBlock], lam_im[kNodeBlock];  // lambda_i
    double arg_re[kNodeBlock], arg_im[kNodeBlock];  // lambda_i rho, the cylinder argument
    double slope[kNodeBlock];                        // Im d lambda / dt on the detour
    double weight[kNodeBlock];                       // half w_i
    double q_re[kNodeBlock], q_im[kNodeBlock];      // what multiplies the six factors
};

struct LaneSums {
    double re[6][kSumLanes];
    double im[6][kSumLanes];
};

const KernelContext& context_of(const DetourPath& p) { return p.integrand.context; }
const KernelContext& context_of(const RealAxisPath& p) { return p.integrand.context; }
const KernelContext& context_of(const TailRay& p) { return p.context; }

void pad_lanes(NodeBlock& nb) {
    const int last = nb.n - 1;
    for (int i = nb.n; i < nb.lanes; ++i) {
        nb.lam_re[i] = nb.lam_re[last], nb.lam_im[i] = nb.lam_im[last];
        nb.arg_re[i] = nb.arg_re[last], nb.arg_im[i] = nb.arg_im[last];
        nb.slope[i] = nb.slope[last], nb.weight[i] = 0.0;
    }
}

// Nodes of the detour lambda(t) = t + i H sin(pi t / L), the sine taken of
// the whole lift and formed from the panel's ends.
void place(const DetourPath& path, double a, double b, const double* x, const double* w,
           NodeBlock& nb) {
    const double half = (b - a) * 0.5, mid = (a + b) * 0.5;
    const double length = path.lift_length, height = path.lift_height;
    const double rho = path.integrand.rho;
    const double scale = detail::kHalfPi / length;
    const double slope_scale = detail::kPi / length * height;
    double theta[kNodeBlock], sn[kNodeBlock], cs[kNodeBlock];
    for (int i = 0; i < nb.n; ++i) theta[i] = (a + b + x[i] * (b - a)) * scale;
    if (phases_in_fast_range(theta, nb.n)) {
        for (int i = 0; i < nb.n; ++i) lane::sincos_bounded(theta[i], sn[i], cs[i]);
    } else {
        for (int i = 0; i < nb.n; ++i) sn[i] = std::sin(theta[i]), cs[i] = std::cos(theta[i]);
    }
    for (int i = 0; i < nb.n; ++i) {
        const double t = half * x[i] + mid;
        const double lift = height * sn[i];
        nb.lam_re[i] = t, nb.lam_im[i] = lift;
        nb.arg_re[i] = t * rho, nb.arg_im[i] = lift * rho;
        nb.slope[i] = slope_scale * cs[i];
        nb.weight[i] = half * w[i];
    }
}

void place(const RealAxisPath& path, double a, double b, const double* x, const double* w,
           NodeBlock& nb) {
    const double half = (b - a) * 0.5, mid = (a + b) * 0.5;
    const double rho = path.integrand.rho;
    for (int i = 0; i < nb.n; ++i) {
        const double t = half * x[i] + mid;
        nb.lam_re[i] = t, nb.lam_im[i] = 0.0;
        nb.arg_re[i] = t * rho, nb.arg_im[i] = 0.0;
        nb.slope[i] = 0.0;
        nb.weight[i] = half * w[i];
    }
}

void place(const TailRay& ray, double a, double b, const double* x, const double* w,
           NodeBlock& nb) {
    const double half = (b - a) * 0.5, mid = (a + b) * 0.5;
    const double or_ = ray.origin.real(), oi = ray.origin.imag();
    const double dr = ray.direction.real(), di = ray.direction.imag();
    for (int i = 0; i < nb.n; ++i) {
        const double s = half * x[i] + mid;
        const double lr = or_ + s * dr, li = oi + s * di;
        nb.lam_re[i] = lr, nb.lam_im[i] = li;
        nb.arg_re[i] = lr * ray.rho, nb.arg_im[i] = li * ray.rho;
        nb.slope[i] = 0.0;
        nb.weight[i] = half * w[i];
    }
}

// J0 times the detour's derivative 1 + i g.
void multiply(const DetourPath&, NodeBlock& nb, int) {
    double zr[kNodeBlock], zi[kNodeBlock];
    bessel_j0_block(nb.arg_re, nb.arg_im, nb.lanes, zr, zi);
    for (int i = 0; i < nb.lanes; ++i) {
        nb.q_re[i] = zr[i] - nb.slope[i] * zi[i];
        nb.q_im[i] = zi[i] + nb.slope[i] * zr[i];
    }
}

void multiply(const RealAxisPath&, NodeBlock& nb, int) {
    bessel_j0_block(nb.arg_re, nb.arg_im, nb.lanes, nb.q_re, nb.q_im);
}

// The H0 values of a tail panel: kept for the mirror ray, or taken from it.
struct PanelHankel {
    const double* kept_re = nullptr;  // values of the mirror panel, to conjugate
    const double* kept_im = nullptr;
    double* keep_re = nullptr;        // room to keep this panel's values
    double* keep_im = nullptr;
};

PanelHankel hankel_memo_of(const TailRay& ray, double a, double b) {
    PanelHankel h;
    if (ray.memo_use == MemoUse::keep) {
        if (!ray.memo->reserve(a, b, h.keep_re, h.keep_im)) h.keep_re = h.keep_im = nullptr;
    } else if (ray.memo_use == MemoUse::reuse_conjugated) {
        if (!ray.memo->find(a, b, h.kept_re, h.kept_im)) h.kept_re = h.kept_im = nullptr;
    }
    return h;
}

// Half of H0^(kind) times the direction; the direction alone for kind 0.
void multiply(const TailRay& ray, NodeBlock& nb, int base, const PanelHankel& memo) {
    const double dr = ray.direction.real(), di = ray.direction.imag();
    if (ray.kind != 1 && ray.kind != 2) {
        for (int i = 0; i < nb.lanes; ++i) nb.q_re[i] = dr, nb.q_im[i] = di;
        return;
    }
    double hr[kNodeBlock], hi[kNodeBlock];
    if (memo.kept_re != nullptr) {
        for (int i = 0; i < nb.n; ++i) hr[i] = memo.kept_re[base + i], hi[i] = -memo.kept_im[base + i];
        for (int i = nb.n; i < nb.lanes; ++i) hr[i] = hr[nb.n - 1], hi[i] = hi[nb.n - 1];
    } else {
        hankel_h_block(ray.kind, nb.arg_re, nb.arg_im, nb.lanes, hr, hi);
        if (memo.keep_re != nullptr)
            for (int i = 0; i < nb.n; ++i) memo.keep_re[base + i] = hr[i], memo.keep_im[base + i] = hi[i];
    }
    for (int i = 0; i < nb.lanes; ++i) {
        nb.q_re[i] = 0.5 * dr * hr[i] - 0.5 * di * hi[i];
        nb.q_im[i] = 0.5 * (di * hr[i] + dr * hi[i]);
    }
}

// Pad lanes hold a copy of the last node; their factors and multipliers are
// zeroed rather than weighted by zero, so that an infinite value of the real
// node cannot turn into NaN.
void zero_pad_lanes(SixBlock& f, NodeBlock& nb) {
    for (int i = nb.n; i < nb.lanes; ++i) {
        for (int c = 0; c < 6; ++c) f.re[c][i] = f.im[c][i] = 0.0;
        nb.q_re[i] = nb.q_im[i] = 0.0;
    }
}

// Four doubles as one value, so that the four lane sums are added vertically
// (one vector operation per group of nodes on AVX2, two on SSE2).
using Lanes = lane::Doubles4;
static_assert(lane::lanes_of<Lanes> == kSumLanes, "one value holds the lane sums");

void accumulate(const SixBlock& f, const NodeBlock& nb, LaneSums& sums) {
    // memcpy in and out of the vector values: unaligned loads and stores,
    // and no vector type crosses a function boundary (whose ABI differs
    // between the two builds).
    for (int c = 0; c < 6; ++c) {
        Lanes lr, li;
        std::memcpy(&lr, sums.re[c], sizeof lr);
        std::memcpy(&li, sums.im[c], sizeof li);
        for (int i = 0; i < nb.lanes; i += kSumLanes) {
            Lanes fr, fi, qr, qi, w;
            std::memcpy(&fr, f.re[c] + i, sizeof fr);
            std::memcpy(&fi, f.im[c] + i, sizeof fi);
            std::memcpy(&qr, nb.q_re + i, sizeof qr);
            std::memcpy(&qi, nb.q_im + i, sizeof qi);
            std::memcpy(&w, nb.weight + i, sizeof w);
            lr += (fr * qr - fi * qi) * w;
            li += (fr * qi + fi * qr) * w;
        }
        std::memcpy(sums.re[c], &lr, sizeof lr);
        std::memcpy(sums.im[c], &li, sizeof li);
    }
}

SixValues fold(const LaneSums& sums) {
    SixValues out;
    for (int c = 0; c < 6; ++c) {
        const double re = (sums.re[c][0] + sums.re[c][1]) + (sums.re[c][2] + sums.re[c][3]);
        const double im = (sums.im[c][0] + sums.im[c][1]) + (sums.im[c][2] + sums.im[c][3]);
        out.v[c] = cplx(re, im);
    }
    return out;
}

template <class Path, class Multiply>
SixValues lanes_over_blocks(const Path& path, double a, double b, const GaussRule& rule,
                            Multiply&& multiply_block) {
    LaneSums sums{};
    for (std::int32_t base = 0; base < rule.n; base += kNodeBlock) {
        NodeBlock nb;
        nb.n = rule.n - base < kNodeBlock ? int(rule.n - base) : kNodeBlock;
        nb.lanes = (nb.n + kSumLanes - 1) / kSumLanes * kSumLanes;
        place(path, a, b, rule.x + base, rule.w + base, nb);
        pad_lanes(nb);
        SixBlock f;
        six_kernel_block(context_of(path), nb.lam_re, nb.lam_im, nb.lanes, f);
        multiply_block(nb, int(base));
        zero_pad_lanes(f, nb);
        accumulate(f, nb, sums);
    }
    return fold(sums);
}

}  // namespace

// The cut's panels are few (its integrand decays like e^(-u^2 rho)): the jump
// is formed node by node, the Hankel values block by block.
SixValues lane_panel(const CutPath& path, double a, double b, const GaussRule& rule) {
    const double half = (b - a) * 0.5, mid = (a + b) * 0.5;
    SixValues out{};
    for (std::int32_t base = 0; base < rule.n; base += kNodeBlock) {
        const int n = rule.n - base < kNodeBlock ? int(rule.n - base) : kNodeBlock;
        double u[kNodeBlock], arg_re[kNodeBlock], arg_im[kNodeBlock], hr[kNodeBlock], hi[kNodeBlock];
        for (int i = 0; i < n; ++i) {
            u[i] = half * rule.x[base + i] + mid;
            const cplx lam = cut_lambda(path, u[i]);
            arg_re[i] = lam.real() * path.rho, arg_im[i] = lam.imag() * path.rho;
        }
        hankel_h_block(2, arg_re, arg_im, n, hr, hi);
        for (int i = 0; i < n; ++i) {
            const SixValues f = cut_jump(path, u[i], cut_lambda(path, u[i]));
            const cplx q = cut_multiplier(u[i], cplx(hr[i], hi[i]));
            const double weight = half * rule.w[base + i];
            for (int c = 0; c < 6; ++c) {
                const cplx v = f.v[c] * q;
                out.v[c] += cplx(v.real() * weight, v.imag() * weight);
            }
        }
    }
    return out;
}

SixValues lane_panel(const DetourPath& path, double a, double b, const GaussRule& rule) {
    return lanes_over_blocks(path, a, b, rule, [&](NodeBlock& nb, int base) { multiply(path, nb, base); });
}

SixValues lane_panel(const RealAxisPath& path, double a, double b, const GaussRule& rule) {
    return lanes_over_blocks(path, a, b, rule, [&](NodeBlock& nb, int base) { multiply(path, nb, base); });
}

SixValues lane_panel(const TailRay& ray, double a, double b, const GaussRule& rule) {
    const PanelHankel memo = hankel_memo_of(ray, a, b);
    return lanes_over_blocks(ray, a, b, rule,
                             [&](NodeBlock& nb, int base) { multiply(ray, nb, base, memo); });
}

}  // namespace hk
