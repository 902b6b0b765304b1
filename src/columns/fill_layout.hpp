// A fill's triples sorted, grouped into columns of one rho and deduplicated:
// the steps of the fill-layout entry, each over a range so that the entry can
// share them out among its workers. Signed zeros are made +0 before sorting,
// so that they count as one value.
#pragma once

#include <cstdint>
#include <vector>

namespace hk {

struct FillTriple {
    double rho, z, zp;
    std::int64_t input;  // its index in the caller's arrays
};

// (rho, z, zp) in lexicographic order.
inline bool triple_before(const FillTriple& a, const FillTriple& b) {
    if (a.rho != b.rho) return a.rho < b.rho;
    if (a.z != b.z) return a.z < b.z;
    return a.zp < b.zp;
}

inline bool same_triple(const FillTriple& a, const FillTriple& b) {
    return a.rho == b.rho && a.z == b.z && a.zp == b.zp;
}

// How far above its first rho a group of rho values reaches: rho_rtol of it
// plus `noise` (rho_rtol of the fill's largest rho), capped at share_rtol /
// (1 + scale first (1 + rho_rtol)) of it. The NumPy twin rounds the same
// operations in the same order; this file is compiled without contraction.
struct RhoReach {
    double rho_rtol;
    double share_rtol;  // the grouping's share of the fill's rtol
    double scale;       // max(k_p, |k_m|)
    double noise;
};

double group_reach(const RhoReach& reach, double first);

// Index of the first triple of each group, greedily: a group starts at the
// smallest rho not yet taken and takes every triple whose rho is at most its
// reach. `sorted` is in triple_before order.
std::vector<std::int64_t> rho_group_starts(const FillTriple* sorted, std::int64_t n, const RhoReach& reach);

// A group of several rho values computed at its first: its triples take that
// rho and are sorted again by (z, zp).
void merge_group(FillTriple* first, FillTriple* end);

// The bucket of `t` among `count` sorted splitters (0 .. count).
std::int64_t bucket_of(const FillTriple& t, const FillTriple* splitters, std::int64_t count);

}  // namespace hk
