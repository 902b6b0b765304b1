// Member evaluation: everything that does not depend on the member's heights
// is folded into the column's factors once; a member then costs one real
// exponential, one sine-cosine pair and six complex multiply-adds per node.
// Up to kGroup members share one pass over the nodes, so the factors are read
// once for all of them; each member's arithmetic is its own, so its result is
// the same alone or in any group. The rho-derivative's six sums take the same
// E against their own factors: E is formed once for both sets.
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

// Extremes of a block's exponent coefficients, shared by a group's members:
// Re gamma from below and above, |Im gamma| from above.
struct BlockBounds {
    double gm_re_lo, gm_re_hi, gp_re_lo, gp_re_hi, gm_im_abs, gp_im_abs;
    bool finite;  // all of them, so that the margins below hold
};

[[gnu::noinline]] BlockBounds block_bounds(const BlockNodes& b) {
    // Lanes past the block's end repeat the block's first node; a NaN is
    // never taken as an extreme and shows in `finite`.
    const auto take = [&](const double* p, int i, int count) {
        alignas(32) double v[kWidth] = {p[0], p[0], p[0], p[0]};
        for (int l = 0; l < count; ++l) v[l] = p[i + l];
        return load(v);
    };
    Quad mr_lo = lane::splat<Quad>(b.gm_re[0]), mr_hi = mr_lo;
    Quad pr_lo = lane::splat<Quad>(b.gp_re[0]), pr_hi = pr_lo;
    Quad mi = member_lanes::zeros(), pi = mi;
    Mask finite = ~lane::bits_of(mi);
    const auto step = [&](Quad mr, Quad pr, Quad ma, Quad pa) {
        mr_lo = lane::smaller_of(mr_lo, mr), pr_lo = lane::smaller_of(pr_lo, pr);
        mr_hi = lane::larger_of(mr_hi, mr), pr_hi = lane::larger_of(pr_hi, pr);
        mi = lane::larger_of(mi, ma), pi = lane::larger_of(pi, pa);
        finite &= lane::mask_of(lane::abs_of(mr) + lane::abs_of(pr) + ma + pa <= 1e300);
    };
    const int full = b.len - b.len % kWidth, rest = b.len - full;
    for (int i = 0; i < full; i += kWidth)
        step(load(b.gm_re + i), load(b.gp_re + i), lane::abs_of(load(b.gm_im + i)), lane::abs_of(load(b.gp_im + i)));
    if (rest > 0)
        step(take(b.gm_re, full, rest), take(b.gp_re, full, rest), lane::abs_of(take(b.gm_im, full, rest)),
             lane::abs_of(take(b.gp_im, full, rest)));
    // Across the lanes, with the same comparisons.
    const auto across = [](Quad v, auto pick) {
        double m = lane::lane_at(v, 0);
        for (int l = 1; l < kWidth; ++l) m = pick(m, lane::lane_at(v, l));
        return m;
    };
    const auto low = [&](Quad v) { return across(v, [](double a, double b) { return lane::smaller_of(a, b); }); };
    const auto high = [&](Quad v) { return across(v, [](double a, double b) { return lane::larger_of(a, b); }); };
    return {low(mr_lo), high(mr_hi), low(pr_lo), high(pr_hi), high(mi), high(pi), lane::all(finite)};
}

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


// The block's kind from its bounds alone, where they settle it: the bounds
// hold the rounded exponents x_i = zp gm_re_i - z gp_re_i and phases with a
// margin far above their rounding. A block surely dead, or surely live with
// every phase within the fast reach, is settled; its path and quarter flag
// may then be more cautious than the node-by-node test's (clamped for
// normal, no quarter turn), which changes no bit: exp_clamped equals
// exp_normal on the normal range, and the reduction takes n = 0, t = phi
// within a quarter turn.
bool settled_kind(const BlockBounds& bb, double z, double zp, BlockKind& kind) {
    // (The entries pass zp <= 0 <= z only; the test probes pass anything.)
    if (!(bb.finite && zp <= 0.0 && z >= 0.0)) return false;
    // zp <= 0 <= z: the largest exponent pairs the smallest coefficients.
    const double x_hi = zp * bb.gm_re_lo - z * bb.gp_re_lo;
    const double x_lo = zp * bb.gm_re_hi - z * bb.gp_re_hi;
    const double scale = -zp * (std::fabs(bb.gm_re_lo) + std::fabs(bb.gm_re_hi)) +
                         z * (std::fabs(bb.gp_re_lo) + std::fabs(bb.gp_re_hi));
    const double margin = 1e-13 * scale + 1e-300;
    const double phi_hi = (-zp * bb.gm_im_abs + z * bb.gp_im_abs) * (1.0 + 1e-13) + 1e-300;
    if (x_hi + margin < lane::kExpDead) {
        kind = {BlockPath::dead, false};
        return true;
    }
    if (!(x_lo - margin >= lane::kExpDead && phi_hi <= kFastPhaseBound)) return false;
    const bool normal = x_lo - margin >= lane::kExpNormalLow && x_hi + margin <= lane::kExpNormalHigh;
    kind = {normal ? BlockPath::normal : BlockPath::clamped, phi_hi <= lane::kWithinQuarterTurn};
    return true;
}

// The member's exponents and phases over the block, padded with x = phi = 0
// (E = 1); with kTest also the path they take, node by node (a NaN exponent
// is not below kExpDead: it flows into the sums). Without, for a block whose
// kind its bounds settled, the returned kind means nothing.
template <bool kTest>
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
        if constexpr (kTest) {
            dead &= outside | lane::mask_of(x < lane::kExpDead);
            normal &= outside | (lane::mask_of(x >= lane::kExpNormalLow) & lane::mask_of(x <= lane::kExpNormalHigh));
            const Quad size = lane::abs_of(phi);
            near &= outside | lane::mask_of(size <= kFastPhaseBound);
            quarter &= outside | lane::mask_of(size <= lane::kWithinQuarterTurn);
        }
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
bool member_block(const BlockNodes& b, const BlockBounds& bb, double z, double zp, MemberBlock& mb) {
    BlockKind kind;
    if (settled_kind(bb, z, zp, kind)) {
        if (kind.path == BlockPath::dead) return false;
        member_exponents<false>(b, z, zp, mb);
    } else {
        kind = member_exponents<true>(b, z, zp, mb);
    }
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

// The three Gauss sums of one member and output over one sweep.
struct GaussSums {
    SumVec k1, k2, k3;
};

template <int M, class Take>
[[gnu::always_inline]] inline void add_nodes(GaussSums (&acc)[M], const double* fr,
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
            const int tail = rest - lane0 < kSumLanes ? rest - lane0 : kSumLanes;
            if (tail > 0)
                add_nodes<M>(acc, fr[c], fi[c], full + lane0, mb,
                             [tail](const double* p) { return load_first<SumVec>(p, tail); });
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

// The six factor runs of one block from `re` and `im` (laid out c*N + i).
void block_factors(const AlignedDoubles& re, const AlignedDoubles& im, std::int64_t n_nodes, std::int64_t base,
                   const double* (&fr)[6], const double* (&fi)[6]) {
    for (int c = 0; c < 6; ++c) {
        fr[c] = re.data() + c * n_nodes + base;
        fi[c] = im.data() + c * n_nodes + base;
    }
}

// Members 0 .. count-1 of the given heights, count <= kGroup, in one pass over
// the nodes; with kDerivatives the derivative's sums from the same E.
template <bool kDerivatives>
void evaluate_group(const ColumnNodeSet& set, std::int64_t n_nodes, const double* z,
                    const double* zp, int count, SixValues* out, SixValues* d_out) {
    MemberSums sums[kGroup];
    MemberSums d_sums[kDerivatives ? kGroup : 1];
    MemberBlock blocks[kGroup];
    for (std::int64_t base = 0; base < n_nodes; base += kBlock) {
        const int len = n_nodes - base < kBlock ? int(n_nodes - base) : kBlock;
        const BlockNodes b{set.gp_re.data() + base, set.gp_im.data() + base,
                           set.gm_re.data() + base, set.gm_im.data() + base, len};
        const double* fr[6];
        const double* fi[6];
        block_factors(set.factor_re, set.factor_im, n_nodes, base, fr, fi);
        const MemberBlock* live_blocks[kGroup];
        MemberSums* live_sums[kGroup];
        MemberSums* live_d_sums[kGroup];
        const BlockBounds bb = block_bounds(b);
        int live = 0;
        for (int m = 0; m < count; ++m) {
            if (!member_block(b, bb, z[m], zp[m], blocks[m])) continue;
            live_blocks[live] = &blocks[m];
            live_sums[live] = &sums[m];
            if constexpr (kDerivatives) live_d_sums[live] = &d_sums[m];
            ++live;
        }
        for (int first = 0; first < live; first += kMembersPerSum) {
            const int n = live - first < kMembersPerSum ? live - first : kMembersPerSum;
            add_members<kMembersPerSum>(n, fr, fi, len, live_blocks + first, live_sums + first);
        }
        if constexpr (kDerivatives) {
            block_factors(set.d_factor_re, set.d_factor_im, n_nodes, base, fr, fi);
            for (int first = 0; first < live; first += kMembersPerSum) {
                const int n = live - first < kMembersPerSum ? live - first : kMembersPerSum;
                add_members<kMembersPerSum>(n, fr, fi, len, live_blocks + first, live_d_sums + first);
            }
        }
    }
    for (int m = 0; m < count; ++m)
        for (int c = 0; c < 6; ++c) out[m].v[c] = cplx(sums[m].re[c], sums[m].im[c]);
    if constexpr (kDerivatives)
        for (int m = 0; m < count; ++m)
            for (int c = 0; c < 6; ++c) d_out[m].v[c] = cplx(d_sums[m].re[c], d_sums[m].im[c]);
}

}  // namespace

void evaluate_members(const ColumnNodeSet& set, std::int64_t n_nodes, const double* z,
                      const double* zp, std::int64_t count, SixValues* out, SixValues* d_out) {
    for (std::int64_t first = 0; first < count; first += kGroup) {
        const int group = count - first < kGroup ? int(count - first) : kGroup;
        if (d_out != nullptr)
            evaluate_group<true>(set, n_nodes, z + first, zp + first, group, out + first, d_out + first);
        else
            evaluate_group<false>(set, n_nodes, z + first, zp + first, group, out + first, nullptr);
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
