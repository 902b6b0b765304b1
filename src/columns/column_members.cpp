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

using member_lanes::kWidth;
using member_lanes::load;
using member_lanes::load_first;
using member_lanes::Mask;
using member_lanes::Quad;
using member_lanes::store;

constexpr int kBlock = 64;
// Members per pass over the nodes: a rule's node data streams from memory
// once for all of them (a rule of N nodes holds 128 N bytes, beyond the
// second-level cache from N of about 8,000), while a block's data and their
// values of E stay in the first-level cache. Eight measured 10 % faster than
// four on rules of 10,000 to 300,000 nodes, and level on smaller ones.
constexpr int kGroup = 8;
// Members whose sums are formed side by side: their accumulators and one
// output's factors fill the sixteen vector registers.
constexpr int kMembersPerSum = 4;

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

// One member's E = a + ib over one block, kept as the three values the
// products with the factors F = c + id take in Gauss's form:
//   Re EF = a (c + d) - (a + b) d,   Im EF = a (c + d) + (b - a) c,
// three multiplications a node and output instead of four. Padded to whole
// pairs of quads; the lanes past the block's end are never read as terms.
struct MemberBlock {
    alignas(32) double x[kBlock];    // Re(gamma_m zp - gamma_p z)
    alignas(32) double phi[kBlock];  // Im(gamma_m zp - gamma_p z)
    alignas(32) double a[kBlock];    // Re E
    alignas(32) double s[kBlock];    // Re E + Im E
    alignas(32) double t[kBlock];    // Im E - Re E
};

// How a member's block is evaluated.
enum class BlockPath {
    dead,     // every exponent below lane::kExpDead: every E is 0
    normal,   // every e^x normal and every phase within the fast reach
    clamped,  // exponents to clamp (or NaN), phases within the fast reach
    libm,     // a phase beyond the fast sine-cosine's reach
};

// A block's path, and whether every phase lies within a quarter turn (most
// blocks of the real axis: their sine-cosine needs no reduction).
struct BlockKind {
    BlockPath path;
    bool quarter;
};

// E is formed two quads at a time: their independent chains hide each
// other's latency.
using EVec = lane::Twin<Quad>;
constexpr int kEWidth = lane::lanes_of<EVec>;

// The member's exponents and phases over the block, padded with x = phi = 0
// (E = 1), and the path they take. A NaN exponent is not below kExpDead: it
// flows into the sums.
[[gnu::noinline]] BlockKind member_exponents(const BlockNodes& b, double z, double zp, MemberBlock& mb) {
    const Quad vz = lane::splat<Quad>(z), vzp = lane::splat<Quad>(zp);
    const Mask none = lane::bits_of(member_lanes::zeros());
    // Local copies: the stores below could otherwise change them, for all
    // the compiler knows, and it would reload them at every quad.
    const double *gm_re = b.gm_re, *gp_re = b.gp_re, *gm_im = b.gm_im, *gp_im = b.gp_im;
    // Each holds where every lane so far holds; lanes past the block's end hold.
    Mask dead = ~none, normal = ~none, near = ~none, quarter = ~none;
    const auto step = [&](int i, Mask outside, auto take) {
        const Quad x = vzp * take(gm_re + i) - vz * take(gp_re + i);
        const Quad phi = vzp * take(gm_im + i) - vz * take(gp_im + i);
        store(mb.x + i, x);
        store(mb.phi + i, phi);
        dead &= outside | lane::mask_of(x < lane::kExpDead);
        normal &= outside | (lane::mask_of(x >= lane::kExpNormalLow) & lane::mask_of(x <= lane::kExpNormalHigh));
        const Quad size = lane::abs_of(phi);
        near &= outside | lane::mask_of(size <= kFastPhaseBound);
        quarter &= outside | lane::mask_of(size <= lane::kWithinQuarterTurn);
    };
    const int full = b.len - b.len % kWidth, rest = b.len - full;
    for (int i = 0; i < full; i += kWidth) step(i, none, [](const double* p) { return load(p); });
    int end = full;
    if (rest > 0) {
        step(full, ~member_lanes::first_lanes(rest), [rest](const double* p) { return load_first(p, rest); });
        end += kWidth;
    }
    for (int i = end; i % kEWidth != 0; ++i) mb.x[i] = mb.phi[i] = 0.0;
    const bool within = lane::all(quarter);
    if (lane::all(dead)) return {BlockPath::dead, within};
    if (!lane::all(near)) return {BlockPath::libm, within};
    return {lane::all(normal) ? BlockPath::normal : BlockPath::clamped, within};
}

// Gauss's three values of E from the stored exponents and phases; kQuarter
// when every phase lies within a quarter turn.
template <bool kNormal, bool kQuarter>
[[gnu::noinline]] void gauss_values(int len, MemberBlock& mb) {
    for (int i = 0; i < len; i += kEWidth) {
        const EVec x = lane::load<EVec>(mb.x + i);
        const EVec e = kNormal ? lane::exp_normal(x) : lane::exp_clamped(lane::clamp_exponent(x));
        const EVec phi = lane::load<EVec>(mb.phi + i);
        EVec sn, cs;
        if constexpr (kQuarter)
            lane::sincos_reduced_by_root(phi, sn, cs);
        else
            lane::sincos_bounded_by_root(phi, sn, cs);
        const EVec re = e * cs, im = e * sn;
        lane::store(mb.a + i, re);
        lane::store(mb.s + i, re + im);
        lane::store(mb.t + i, im - re);
    }
}

template <bool kNormal>
void gauss_values(int len, bool quarter, MemberBlock& mb) {
    if (quarter)
        gauss_values<kNormal, true>(len, mb);
    else
        gauss_values<kNormal, false>(len, mb);
}

// Forms the member's E over the block; false when the block adds nothing.
bool member_block(const BlockNodes& b, double z, double zp, MemberBlock& mb) {
    const BlockKind kind = member_exponents(b, z, zp, mb);
    switch (kind.path) {
        case BlockPath::dead:
            return false;
        case BlockPath::normal:
            gauss_values<true>(b.len, kind.quarter, mb);
            return true;
        case BlockPath::clamped:
            gauss_values<false>(b.len, kind.quarter, mb);
            return true;
        case BlockPath::libm: {
            // Whole quads: the sums read E in the lanes past the block's end too.
            const int padded = (b.len + kWidth - 1) / kWidth * kWidth;
            exp_cis_libm(mb.x, mb.phi, mb.a, mb.t, padded);
            for (int i = 0; i < padded; ++i) {
                const double re = mb.a[i], im = mb.t[i];
                mb.s[i] = re + im;
                mb.t[i] = im - re;
            }
            return true;
        }
    }
    return true;
}

// The sums run on vectors of kSumLanes partial sums: on AVX2 one register
// holds P_0 .. P_3; on SSE2 a block is swept twice, for P_0, P_1 (nodes
// 4q, 4q + 1) and then for P_2, P_3, so that M members' accumulators fit the
// sixteen registers. Each partial sum adds the same terms in the same order
// either way.
#if defined(__AVX2__)
using SumVec = lane::Doubles4;
#else
using SumVec = lane::Doubles2;
#endif
constexpr int kSumLanes = lane::lanes_of<SumVec>;
constexpr int kSweeps = kWidth / kSumLanes;

// The first `count` entries of p (0 <= count <= kSumLanes), zeros after.
inline SumVec load_sum_first(const double* p, int count) {
    alignas(32) double v[kSumLanes] = {};
    for (int l = 0; l < count; ++l) v[l] = p[l];
    return lane::load<SumVec>(v);
}

// The three Gauss sums of one member and output over one sweep.
struct GaussSums {
    SumVec k1, k2, k3;
};

template <int M, class Take>
__attribute__((always_inline)) inline void add_nodes(GaussSums (&acc)[M], const double* fr,
                                                     const double* fi, int j,
                                                     const MemberBlock* const* mb, Take take) {
    const SumVec f_re = take(fr + j), f_im = take(fi + j);
    const SumVec f_sum = f_re + f_im;
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        acc[m].k1 += lane::load<SumVec>(mb[m]->a + j) * f_sum;
        acc[m].k2 += lane::load<SumVec>(mb[m]->s + j) * f_im;
        acc[m].k3 += lane::load<SumVec>(mb[m]->t + j) * f_re;
    }
}

// Adds one block's E_i F_c,i to M members' sums, one output at a time, and
// joins the partial sums at the block's end. The lanes past the block's end
// read zero factors and add +0, which leaves every partial sum as it is.
template <int M>
[[gnu::noinline]] void add_block(const double* const* fr, const double* const* fi, int len,
               const MemberBlock* const* mb, MemberSums* const* sums) {
    const int full = len - len % kWidth;
    const int rest = len - full;
    for (int c = 0; c < 6; ++c) {
        double p1[M][kWidth], p2[M][kWidth], p3[M][kWidth];
        for (int h = 0; h < kSweeps; ++h) {
            const int lane0 = h * kSumLanes;
            GaussSums acc[M];
#pragma GCC unroll 8
            for (int m = 0; m < M; ++m) acc[m].k1 = acc[m].k2 = acc[m].k3 = lane::splat<SumVec>(0.0);
            for (int j = lane0; j < full; j += kWidth)
                add_nodes<M>(acc, fr[c], fi[c], j, mb, [](const double* p) { return lane::load<SumVec>(p); });
            const int tail = rest - lane0;
            if (tail > 0)
                add_nodes<M>(acc, fr[c], fi[c], full + lane0, mb,
                             [tail](const double* p) { return load_sum_first(p, tail < kSumLanes ? tail : kSumLanes); });
#pragma GCC unroll 8
            for (int m = 0; m < M; ++m) {
                lane::store(p1[m] + lane0, acc[m].k1);
                lane::store(p2[m] + lane0, acc[m].k2);
                lane::store(p3[m] + lane0, acc[m].k3);
            }
        }
#pragma GCC unroll 8
        for (int m = 0; m < M; ++m) {
            const double k1 = member_lanes::join_partial_sums(p1[m]);
            sums[m]->re[c] += k1 - member_lanes::join_partial_sums(p2[m]);
            sums[m]->im[c] += k1 + member_lanes::join_partial_sums(p3[m]);
        }
    }
}

// add_block for `count` <= M members.
template <int M>
void add_members(int count, const double* const* fr, const double* const* fi, int len,
                 const MemberBlock* const* mb, MemberSums* const* sums) {
    if constexpr (M > 0) {
        if (count == M)
            add_block<M>(fr, fi, len, mb, sums);
        else
            add_members<M - 1>(count, fr, fi, len, mb, sums);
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
        for (int first = 0; first < live; first += kMembersPerSum) {
            const int n = live - first < kMembersPerSum ? live - first : kMembersPerSum;
            add_members<kMembersPerSum>(n, fr, fi, len, live_blocks + first, live_sums + first);
        }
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
