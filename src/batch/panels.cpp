// Gauss panel rules of the path kinds: lane_panel evaluates a panel's nodes
// together, block by block in vector lanes, and sums them lane by lane;
// lane_panel_slopes sums the slopes beside the values from the same kernel
// block, with the order-1 cylinder function that one call gives with the
// order-0 one. (The tests' probe holds the plain one-node-at-a-time form,
// their oracle.)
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
    double dq_re[kNodeBlock], dq_im[kNodeBlock];    // with slopes, what multiplies them for the slopes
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

// v_i <- -lambda_i v_i: what turns an order-1 cylinder value into the
// slopes' factor, -lambda J1 or -lambda H1.
void times_minus_lambda(const NodeBlock& nb, double* re, double* im) {
    for (int i = 0; i < nb.lanes; ++i) {
        const double vr = re[i], vi = im[i];
        re[i] = -(nb.lam_re[i] * vr - nb.lam_im[i] * vi);
        im[i] = -(nb.lam_re[i] * vi + nb.lam_im[i] * vr);
    }
}

// J0 times the detour's derivative 1 + i g; with slopes -lambda J1 times it too.
template <int Sets>
void multiply(const DetourPath&, NodeBlock& nb) {
    double zr[kNodeBlock], zi[kNodeBlock];
    if constexpr (Sets == kValuesOnly) {
        bessel_j0_block(nb.arg_re, nb.arg_im, nb.lanes, zr, zi);
    } else {
        double jr[kNodeBlock], ji[kNodeBlock];
        bessel_j0_j1_block(nb.arg_re, nb.arg_im, nb.lanes, zr, zi, jr, ji);
        times_minus_lambda(nb, jr, ji);
        for (int i = 0; i < nb.lanes; ++i) {
            nb.dq_re[i] = jr[i] - nb.slope[i] * ji[i];
            nb.dq_im[i] = ji[i] + nb.slope[i] * jr[i];
        }
    }
    for (int i = 0; i < nb.lanes; ++i) {
        nb.q_re[i] = zr[i] - nb.slope[i] * zi[i];
        nb.q_im[i] = zi[i] + nb.slope[i] * zr[i];
    }
}

template <int Sets>
void multiply(const RealAxisPath&, NodeBlock& nb) {
    if constexpr (Sets == kValuesOnly) {
        bessel_j0_block(nb.arg_re, nb.arg_im, nb.lanes, nb.q_re, nb.q_im);
    } else {
        bessel_j0_j1_block(nb.arg_re, nb.arg_im, nb.lanes, nb.q_re, nb.q_im, nb.dq_re, nb.dq_im);
        times_minus_lambda(nb, nb.dq_re, nb.dq_im);
    }
}

// The Hankel values of a tail panel: kept for the mirror ray, or taken from
// it. A panel's entry holds its H0 values, then with slopes its H1 values.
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

// out = (direction / 2) h over the block's lanes.
void half_direction_times(const TailRay& ray, const NodeBlock& nb, const double* hr, const double* hi,
                          double* out_re, double* out_im) {
    const double dr = ray.direction.real(), di = ray.direction.imag();
    for (int i = 0; i < nb.lanes; ++i) {
        out_re[i] = 0.5 * dr * hr[i] - 0.5 * di * hi[i];
        out_im[i] = 0.5 * (di * hr[i] + dr * hi[i]);
    }
}

// Half of H0^(kind) times the direction, the direction alone for kind 0; with
// slopes half of -lambda H1^(kind) (or -lambda J1) times it too (0 for kind
// 0, as J1(0) is).
// `nodes` is the rule's: where a memo entry's H1 values start.
template <int Sets>
void multiply(const TailRay& ray, NodeBlock& nb, int base, int nodes, const PanelHankel& memo) {
    if (ray.kind != 1 && ray.kind != 2) {
        for (int i = 0; i < nb.lanes; ++i) nb.q_re[i] = ray.direction.real(), nb.q_im[i] = ray.direction.imag();
        if constexpr (Sets == kWithSlopes)
            for (int i = 0; i < nb.lanes; ++i) nb.dq_re[i] = nb.dq_im[i] = 0.0;
        return;
    }
    double hr[Sets][kNodeBlock], hi[Sets][kNodeBlock];
    if (memo.kept_re != nullptr) {
        for (int k = 0; k < Sets; ++k) {
            const double* kept_re = memo.kept_re + k * nodes + base;
            const double* kept_im = memo.kept_im + k * nodes + base;
            for (int i = 0; i < nb.n; ++i) hr[k][i] = kept_re[i], hi[k][i] = -kept_im[i];
            for (int i = nb.n; i < nb.lanes; ++i) hr[k][i] = hr[k][nb.n - 1], hi[k][i] = hi[k][nb.n - 1];
        }
    } else {
        hankel_h_block(ray.kind, nb.arg_re, nb.arg_im, nb.lanes, hr[0], hi[0]);
        if constexpr (Sets == kWithSlopes) {
            if (ray.slope_cylinder == SlopeCylinder::bessel_j1)
                bessel_j1_block(nb.arg_re, nb.arg_im, nb.lanes, hr[1], hi[1]);
            else
                hankel_h1_block(ray.kind, nb.arg_re, nb.arg_im, nb.lanes, hr[1], hi[1]);
        }
        if (memo.keep_re != nullptr)
            for (int k = 0; k < Sets; ++k) {
                double* keep_re = memo.keep_re + k * nodes + base;
                double* keep_im = memo.keep_im + k * nodes + base;
                for (int i = 0; i < nb.n; ++i) keep_re[i] = hr[k][i], keep_im[i] = hi[k][i];
            }
    }
    half_direction_times(ray, nb, hr[0], hi[0], nb.q_re, nb.q_im);
    if constexpr (Sets == kWithSlopes) {
        times_minus_lambda(nb, hr[1], hi[1]);
        half_direction_times(ray, nb, hr[1], hi[1], nb.dq_re, nb.dq_im);
    }
}

// Pad lanes hold a copy of the last node; their factors and multipliers are
// zeroed rather than weighted by zero, so that an infinite value of the real
// node cannot turn into NaN.
template <int Sets>
void zero_pad_lanes(SixBlock& f, NodeBlock& nb) {
    for (int i = nb.n; i < nb.lanes; ++i) {
        for (int c = 0; c < 6; ++c) f.re[c][i] = f.im[c][i] = 0.0;
        nb.q_re[i] = nb.q_im[i] = 0.0;
        if constexpr (Sets == kWithSlopes) nb.dq_re[i] = nb.dq_im[i] = 0.0;
    }
}

// Four doubles as one value, so that the four lane sums are added vertically
// (one vector operation per group of nodes on AVX2, two on SSE2).
using Lanes = lane::Doubles4;
static_assert(lane::lanes_of<Lanes> == kSumLanes, "one value holds the lane sums");

// sums += f q w over the block's lanes, q = q_re + i q_im.
void accumulate(const SixBlock& f, const double* q_re, const double* q_im, const NodeBlock& nb,
                LaneSums& sums) {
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
            std::memcpy(&qr, q_re + i, sizeof qr);
            std::memcpy(&qi, q_im + i, sizeof qi);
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

template <int Sets, class Path, class Multiply>
SixSets<Sets> lanes_over_blocks(const Path& path, double a, double b, const GaussRule& rule,
                                Multiply&& multiply_block) {
    LaneSums sums[Sets]{};
    for (std::int32_t base = 0; base < rule.n; base += kNodeBlock) {
        NodeBlock nb;
        nb.n = rule.n - base < kNodeBlock ? int(rule.n - base) : kNodeBlock;
        nb.lanes = (nb.n + kSumLanes - 1) / kSumLanes * kSumLanes;
        place(path, a, b, rule.x + base, rule.w + base, nb);
        pad_lanes(nb);
        SixBlock f;
        six_kernel_block(context_of(path), nb.lam_re, nb.lam_im, nb.lanes, f);
        multiply_block(nb, int(base));
        zero_pad_lanes<Sets>(f, nb);
        accumulate(f, nb.q_re, nb.q_im, nb, sums[0]);
        if constexpr (Sets == kWithSlopes) accumulate(f, nb.dq_re, nb.dq_im, nb, sums[1]);
    }
    SixSets<Sets> out;
    for (int k = 0; k < Sets; ++k) out.set[k] = fold(sums[k]);
    return out;
}

// The cut's panels are few (its integrand decays like e^(-u^2 rho)): the jump
// is formed node by node, the Hankel values block by block. (The sums are
// written out for each set: the values' exactly as the values alone have
// them, which a shared helper with AVX2's contractions did not keep.)
// One copy per block, never inlined into the dispatch beside the others'
// (see block_factors_of).
template <int Sets, Block kBlock>
[[gnu::noinline]] SixSets<Sets> cut_panel_of(const CutPath& path, double a, double b, const GaussRule& rule) {
    const double half = (b - a) * 0.5, mid = (a + b) * 0.5;
    SixSets<Sets> out{};
    for (std::int32_t base = 0; base < rule.n; base += kNodeBlock) {
        const int n = rule.n - base < kNodeBlock ? int(rule.n - base) : kNodeBlock;
        double u[kNodeBlock], arg_re[kNodeBlock], arg_im[kNodeBlock];
        double hr[Sets][kNodeBlock], hi[Sets][kNodeBlock];
        for (int i = 0; i < n; ++i) {
            u[i] = half * rule.x[base + i] + mid;
            const cplx lam = cut_lambda(path, u[i]);
            arg_re[i] = lam.real() * path.rho, arg_im[i] = lam.imag() * path.rho;
        }
        hankel_h_block(2, arg_re, arg_im, n, hr[0], hi[0]);
        if constexpr (Sets == kWithSlopes) hankel_h1_block(2, arg_re, arg_im, n, hr[1], hi[1]);
        for (int i = 0; i < n; ++i) {
            const SixValues f = cut_jump<kBlock>(path, u[i], cut_lambda(path, u[i]));
            const cplx q = cut_multiplier(u[i], cplx(hr[0][i], hi[0][i]));
            const double weight = half * rule.w[base + i];
            for (int c = 0; c < 6; ++c) {
                const cplx v = f.v[c] * q;
                out.set[0].v[c] += cplx(v.real() * weight, v.imag() * weight);
            }
            if constexpr (Sets == kWithSlopes) {
                const cplx dq = -cut_lambda(path, u[i]) * cut_multiplier(u[i], cplx(hr[1][i], hi[1][i]));
                for (int c = 0; c < 6; ++c) {
                    const cplx v = f.v[c] * dq;
                    out.set[1].v[c] += cplx(v.real() * weight, v.imag() * weight);
                }
            }
        }
    }
    return out;
}

template <int Sets>
SixSets<Sets> cut_panel(const CutPath& path, double a, double b, const GaussRule& rule) {
    return with_block(path.context.block,
                      [&](auto tag) { return cut_panel_of<Sets, decltype(tag)::value>(path, a, b, rule); });
}

template <int Sets>
SixSets<Sets> detour_panel(const DetourPath& path, double a, double b, const GaussRule& rule) {
    return lanes_over_blocks<Sets>(path, a, b, rule, [&](NodeBlock& nb, int) { multiply<Sets>(path, nb); });
}

template <int Sets>
SixSets<Sets> real_axis_panel(const RealAxisPath& path, double a, double b, const GaussRule& rule) {
    return lanes_over_blocks<Sets>(path, a, b, rule, [&](NodeBlock& nb, int) { multiply<Sets>(path, nb); });
}

template <int Sets>
SixSets<Sets> tail_panel(const TailRay& ray, double a, double b, const GaussRule& rule) {
    const PanelHankel memo = hankel_memo_of(ray, a, b);
    return lanes_over_blocks<Sets>(
        ray, a, b, rule, [&](NodeBlock& nb, int base) { multiply<Sets>(ray, nb, base, int(rule.n), memo); });
}

}  // namespace

SixValues lane_panel(const CutPath& path, double a, double b, const GaussRule& rule) {
    return cut_panel<kValuesOnly>(path, a, b, rule).set[0];
}
SixValues lane_panel(const DetourPath& path, double a, double b, const GaussRule& rule) {
    return detour_panel<kValuesOnly>(path, a, b, rule).set[0];
}
SixValues lane_panel(const RealAxisPath& path, double a, double b, const GaussRule& rule) {
    return real_axis_panel<kValuesOnly>(path, a, b, rule).set[0];
}
SixValues lane_panel(const TailRay& ray, double a, double b, const GaussRule& rule) {
    return tail_panel<kValuesOnly>(ray, a, b, rule).set[0];
}

SixSets<kWithSlopes> lane_panel_slopes(const CutPath& path, double a, double b, const GaussRule& rule) {
    return cut_panel<kWithSlopes>(path, a, b, rule);
}
SixSets<kWithSlopes> lane_panel_slopes(const DetourPath& path, double a, double b, const GaussRule& rule) {
    return detour_panel<kWithSlopes>(path, a, b, rule);
}
SixSets<kWithSlopes> lane_panel_slopes(const RealAxisPath& path, double a, double b, const GaussRule& rule) {
    return real_axis_panel<kWithSlopes>(path, a, b, rule);
}
SixSets<kWithSlopes> lane_panel_slopes(const TailRay& ray, double a, double b, const GaussRule& rule) {
    return tail_panel<kWithSlopes>(ray, a, b, rule);
}

}  // namespace hk
