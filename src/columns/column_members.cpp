// Member evaluation: everything that does not depend on the member's heights
// is folded into the column's factors once; a member then costs one real
// exponential, one sine-cosine pair and six complex multiply-adds per node.
// Up to kGroup members share one pass over the nodes, so the factors are read
// once for all of them; each member's arithmetic is its own, so its result is
// the same alone or in any group.
#include <cmath>

#include "columns/columns.hpp"
#include "columns/member_lanes.hpp"
#include "kernel/lane_math.hpp"

namespace hk {

namespace {

using member_lanes::Quad;

constexpr int kBlock = 64;
// Members per pass: the factors are read once for all of them, and their
// accumulators still fit the registers.
constexpr int kGroup = 4;

struct MemberSums {
    double re[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    double im[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
};

// The node data of one block.
struct BlockNodes {
    const double* gp_re;
    const double* gp_im;
    const double* gm_re;
    const double* gm_im;
    int len;
};

// One member's E = e^x (cos phi + i sin phi) over one block, the exponents and
// phases kept until E is formed. Rounded up to whole quads: the lanes past the
// block's end hold E = 1 and are read as zeros by the sums.
struct MemberBlock {
    alignas(32) double x[kBlock];    // Re(gamma_m zp - gamma_p z)
    alignas(32) double phi[kBlock];  // Im(gamma_m zp - gamma_p z)
    alignas(32) double er[kBlock];
    alignas(32) double ei[kBlock];
};

// Forms the member's E over the block and says whether the block is to be
// added: not when every exponent is below lane::kExpDead (every E is 0; a NaN
// exponent is not below it and flows into the sums). Phases beyond the fast
// sine-cosine's reach send the block through libm. Plain loops over the
// block: the compiler vectorises them at the build's width. (One pass for x,
// phi, the clamp, e^x and the sine-cosine measured 0.81x on SSE2 and 0.88x
// on AVX2 this speed, in processor time.)
bool member_block(const BlockNodes& b, double z, double zp, MemberBlock& mb) {
    using member_lanes::kWidth;
    using member_lanes::load;
    using member_lanes::store;
    std::int64_t live = 0, far = 0;
    for (int i = 0; i < b.len; ++i) {
        mb.x[i] = zp * b.gm_re[i] - z * b.gp_re[i];
        mb.phi[i] = zp * b.gm_im[i] - z * b.gp_im[i];
        live += mb.x[i] < lane::kExpDead ? 0 : 1;
        far += std::fabs(mb.phi[i]) <= kFastPhaseBound ? 0 : 1;
    }
    if (live == 0) return false;
    if (far != 0) {
        exp_cis_libm(mb.x, mb.phi, mb.er, mb.ei, b.len);
        return true;
    }
    // Whole quads: the lanes past the block's end get E = 1, never read as a term.
    const int padded = (b.len + kWidth - 1) / kWidth * kWidth;
    for (int i = b.len; i < padded; ++i) mb.x[i] = mb.phi[i] = 0.0;
    // A loop of its own: inside another loop the compiler turns the clamp into branches.
    for (int i = 0; i < padded; ++i) mb.x[i] = lane::clamp_exponent(mb.x[i]);
    // The exponential and the sine-cosine in loops of their own too: together
    // they need more registers than there are, and spill.
    for (int i = 0; i < padded; i += kWidth) store(mb.er + i, lane::exp_clamped(load(mb.x + i)));
    for (int i = 0; i < padded; i += kWidth) {
        Quad s, c;
        lane::sincos_bounded(load(mb.phi + i), s, c);
        const Quad e = load(mb.er + i);
        store(mb.er + i, e * c);
        store(mb.ei + i, e * s);
    }
    return true;
}

// Outputs summed side by side for M members: enough independent chains of
// additions to hide their latency, few enough to stay in registers.
constexpr int outputs_per_pass(int members) { return members == 1 ? 3 : members == 2 ? 3 : members == 3 ? 2 : 1; }

// Adds one block's E_i F_c,i to M members' sums. Node 4q + l goes to lane l of
// the vector accumulators, which are then the partial sums P_0 .. P_3, joined
// into the totals at the block's end; the lanes past the block's end read
// zeros and add +0, which leaves every partial sum as it is.
template <int M>
void add_block(const double* const* fr, const double* const* fi, int len,
               const MemberBlock* const* mb, MemberSums* const* sums) {
    using member_lanes::kWidth;
    using member_lanes::load;
    using member_lanes::load_first;
    constexpr int C = outputs_per_pass(M);
    static_assert(6 % C == 0, "whole passes");
    const int full = len - len % kWidth;
    const int rest = len - full;
    for (int c0 = 0; c0 < 6; c0 += C) {
        Quad pr[C][M], pi[C][M];
        for (int c = 0; c < C; ++c)
            for (int m = 0; m < M; ++m) pr[c][m] = pi[c][m] = Quad{0.0, 0.0, 0.0, 0.0};
        const auto add = [&](int j, auto take) {
            for (int c = 0; c < C; ++c) {
                const Quad f_re = take(fr[c0 + c] + j), f_im = take(fi[c0 + c] + j);
                for (int m = 0; m < M; ++m) {
                    const Quad e_re = take(mb[m]->er + j), e_im = take(mb[m]->ei + j);
                    pr[c][m] += e_re * f_re - e_im * f_im;
                    pi[c][m] += e_re * f_im + e_im * f_re;
                }
            }
        };
        for (int j = 0; j < full; j += kWidth) add(j, [](const double* p) { return load(p); });
        if (rest > 0) add(full, [rest](const double* p) { return load_first(p, rest); });
        for (int c = 0; c < C; ++c)
            for (int m = 0; m < M; ++m) {
                sums[m]->re[c0 + c] += member_lanes::join_partial_sums(pr[c][m]);
                sums[m]->im[c0 + c] += member_lanes::join_partial_sums(pi[c][m]);
            }
    }
}

// add_block for the `live` members a block reaches, live <= M.
template <int M>
void add_live(int live, const double* const* fr, const double* const* fi, int len,
              const MemberBlock* const* mb, MemberSums* const* sums) {
    if constexpr (M > 0) {
        if (live == M)
            add_block<M>(fr, fi, len, mb, sums);
        else
            add_live<M - 1>(live, fr, fi, len, mb, sums);
    }
}

// Members 0 .. count-1 of the given heights, count <= kGroup, in one pass over the nodes.
void evaluate_group(const ColumnNodeSet& set, std::int64_t n_nodes, const double* z,
                    const double* zp, int count, SixValues* out) {
    MemberSums sums[kGroup];
    MemberBlock blocks[kGroup];
    for (std::int64_t base = 0; base < n_nodes; base += kBlock) {
        const int len = n_nodes - base < kBlock ? int(n_nodes - base) : kBlock;
        const BlockNodes b{set.gp_re.data() + base, set.gp_im.data() + base,
                           set.gm_re.data() + base, set.gm_im.data() + base, len};
        const double* fr[6];
        const double* fi[6];
        for (int c = 0; c < 6; ++c) {
            fr[c] = set.factor_re.data() + c * n_nodes + base;
            fi[c] = set.factor_im.data() + c * n_nodes + base;
        }
        const MemberBlock* live_blocks[kGroup];
        MemberSums* live_sums[kGroup];
        int live = 0;
        for (int m = 0; m < count; ++m) {
            if (!member_block(b, z[m], zp[m], blocks[m])) continue;
            live_blocks[live] = &blocks[m];
            live_sums[live] = &sums[m];
            ++live;
        }
        add_live<kGroup>(live, fr, fi, len, live_blocks, live_sums);
    }
    for (int m = 0; m < count; ++m)
        for (int c = 0; c < 6; ++c) out[m].v[c] = cplx(sums[m].re[c], sums[m].im[c]);
}

}  // namespace

void evaluate_members(const ColumnNodeSet& set, std::int64_t n_nodes, const double* z,
                      const double* zp, std::int64_t count, SixValues* out) {
    for (std::int64_t first = 0; first < count; first += kGroup) {
        const int group = count - first < kGroup ? int(count - first) : kGroup;
        evaluate_group(set, n_nodes, z + first, zp + first, group, out + first);
    }
}

SixValues evaluate_member(const ColumnNodeSet& set, std::int64_t n_nodes, double z, double zp) {
    SixValues out;
    evaluate_members(set, n_nodes, &z, &zp, 1, &out);
    return out;
}

double smallest_gap(const double* z, const double* zp, std::int64_t first, std::int64_t end) {
    double gap = z[first] - zp[first];
    for (std::int64_t j = first + 1; j < end; ++j) {
        const double d = z[j] - zp[j];
        gap = gap < d ? gap : d;
    }
    return gap;
}

}  // namespace hk
