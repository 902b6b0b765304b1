// Spectral kernel: the six factors of the two-half-space integrals at one
// complex value of the radial spectral variable lambda, for one node
// (six_kernel) or for a block of nodes in vector lanes (six_kernel_block),
// for the transmitted set (block soil-air) or the reflected parts of either
// medium (soil-soil, air-air). Both integrators stand on it.
#pragma once

#include <cmath>
#include <complex>
#include <type_traits>

#include "kernel/lane_complex.hpp"
#include "kernel/numbers.hpp"

namespace hk {

// Which pair of media the source and the observer lie in: soil-air is the
// transmitted set (z >= 0 >= zp); soil-soil and air-air the reflected parts
// of the Hertz potentials with both points in the soil or in the air. The
// *_dz and *_dz2 blocks hold the first and second z-derivatives of their base
// block's six: z enters a block's integrands only through its exponent, so
// d^n/dz^n is one factor on all six (z_factor to the power n, see
// z_order), and every plan serves them as it serves the base.
enum class Block {
    soil_air, soil_soil, air_air,
    soil_air_dz, soil_soil_dz, air_air_dz,
    soil_air_dz2, soil_soil_dz2, air_air_dz2
};

// The block whose six a block's are (or are the z-derivatives of).
constexpr Block base_block(Block block) {
    if (block == Block::soil_air_dz || block == Block::soil_air_dz2) return Block::soil_air;
    if (block == Block::soil_soil_dz || block == Block::soil_soil_dz2) return Block::soil_soil;
    if (block == Block::air_air_dz || block == Block::air_air_dz2) return Block::air_air;
    return block;
}

// How many times a block's six are differentiated in z: 0, 1 or 2.
constexpr int z_order(Block block) {
    if (block == Block::soil_air_dz2 || block == Block::soil_soil_dz2 || block == Block::air_air_dz2) return 2;
    return base_block(block) != block ? 1 : 0;
}

constexpr bool is_z_derivative(Block block) { return z_order(block) > 0; }

// Heights at which the transmitted exponent exp(gamma_m zp - gamma_p z) is a
// block's image exponent: exp(gamma_m (z + zp)) at (0, z + zp) for soil-soil,
// exp(-gamma_p (z + zp)) at (z + zp, 0) for air-air. A reflected integrand
// depends on (rho, z + zp) only, so the plan's gap z - zp becomes |z + zp|
// and the stretch ends, tails and far-field test serve unchanged. The map is
// its own fixed point: heights already effective stay as they are.
struct Heights {
    double z, zp;
};

inline Heights effective_heights(Block block, double z, double zp) {
    block = base_block(block);
    if (block == Block::soil_soil) return {0.0, z + zp};
    if (block == Block::air_air) return {z + zp, 0.0};
    return {z, zp};
}

// Per-triple parameters, built once so the squares are not redone per node.
struct KernelContext {
    double z;    // observation height, >= 0
    double zp;   // source height, <= 0
    cplx k_p;    // upper wavenumber, imaginary part 0
    cplx k_m;    // lower wavenumber
    cplx k_p2;   // k_p * k_p
    cplx k_m2;   // k_m squared from its parts
    Block block;  // which six factors
};

// Six complex values in the result's column order.
struct SixValues {
    cplx v[6];
};

// k squared from its parts: re^2 - im^2 + i 2 re im.
inline cplx square_from_parts(cplx k) {
    return cplx(k.real() * k.real() - k.imag() * k.imag(), 2.0 * k.real() * k.imag());
}

// z and zp are the heights the exponent takes: a block's effective heights.
inline KernelContext make_kernel_context(double k_p, cplx k_m, double z, double zp,
                                         Block block = Block::soil_air) {
    return KernelContext{z, zp, cplx(k_p, 0.0), k_m, cplx(k_p * k_p, 0.0), square_from_parts(k_m), block};
}

// Principal square root (cut along the negative real axis, the sign of a zero
// imaginary part choosing the side), as std::sqrt gives it. Moderate finite
// arguments skip the library's overflow-safe modulus, which dominates its cost
// in the kernel; everything else goes to the library.
inline cplx principal_sqrt(cplx z) {
    if (lane::sqrt_in_direct_range(z.real(), z.imag())) {
        double re, im;
        lane::sqrt_direct(z.real(), z.imag(), re, im);
        return cplx(re, im);
    }
    return std::sqrt(z);
}

// sqrt(lambda^2 - k^2) as the product of the principal roots of i(k + lambda)
// and i(k - lambda). Unlike a single principal root of lambda^2 - k^2 it is
// continuous across the real axis for |Re lambda| < Re k; its cuts run from k
// downwards and from -k upwards.
inline cplx vertical_wavenumber(cplx lam, cplx k) {
    const cplx u1(-(k.imag() + lam.imag()), k.real() + lam.real());
    const cplx u2(lam.imag() - k.imag(), k.real() - lam.real());
    return principal_sqrt(u1) * principal_sqrt(u2);
}

// The six factors from f_0 and b = f_1: f_0, b, (gp - gm) b, -gp (gp - gm) b,
// -(gp gm) b, gm (gp - gm) b (a residue of b in place of b gives the pole's
// terms).
inline SixValues six_from_b(cplx f0, cplx b, cplx gp, cplx gm) {
    const cplx db = (gp - gm) * b;
    SixValues out;
    out.v[0] = f0;
    out.v[1] = b;
    out.v[2] = db;
    out.v[3] = -gp * db;
    out.v[4] = -(gp * gm) * b;
    out.v[5] = gm * db;
    return out;
}

// The six factors from their numerator n (2 E lambda on the batch paths,
// 2 lambda in a column rule, where E comes per member) and the vertical
// wavenumbers gp, gm: n / (gp + gm), t = n / (k_m^2 gp + k_p^2 gm), (gp - gm) t,
// -gp (gp - gm) t, -(gp gm) t, gm (gp - gm) t; std::complex arithmetic, the
// reference of lane::six_factors_direct.
inline SixValues six_factors(cplx n, cplx gp, cplx gm, cplx k_p2, cplx k_m2) {
    const cplx t = n / (k_m2 * gp + k_p2 * gm);
    return six_from_b(n / (gp + gm), t, gp, gm);
}

// The reflected factors of a block from their numerator n = 2 lambda E_r (2
// lambda in a column rule) and the vertical wavenumbers of the source's medium
// gs and of the other go, with ks2, ko2 their k^2 and D = ko2 gs + ks2 go
// (= k_m^2 gamma_p + k_p^2 gamma_m for either block):
//   f_0 = (n / 2) (gs - go) / (gs (gs + go))                 HED Pi_x
//   f_1 = (n / 2) (ko2 gs - ks2 go) / (gs D)                 VED Pi_z
//   f_2 = n (gamma_p - gamma_m) / D = dz_sign (go - gs) gs t,  t = n / (gs D)
//         (HED Pi_z is d/dx of it on either side: the mirror z -> -z that
//         exchanges the media also turns Pi_z over)
//   f_3 .. f_5 = dz (= dzp) of f_0 .. f_2: dz_sign gs times them.
// The image's 1/gs is split off so that f_1 and f_2 share one divisor. In
// one medium every numerator is exactly 0. A residue of t in place of t
// (with f0 = 0) gives the pole's terms.
inline SixValues image_from_t(cplx f0, cplx t, cplx gs, cplx go, cplx ks2, cplx ko2, double dz_sign) {
    SixValues out;
    out.v[0] = f0;
    out.v[1] = 0.5 * (ko2 * gs - ks2 * go) * t;
    out.v[2] = (dz_sign * ((go - gs) * gs)) * t;
    const cplx dz = dz_sign * gs;
    for (int c = 0; c < 3; ++c) out.v[c + 3] = dz * out.v[c];
    return out;
}

inline SixValues image_factors(cplx n, cplx gs, cplx go, cplx ks2, cplx ko2, double dz_sign) {
    const cplx d = ko2 * gs + ks2 * go;
    const cplx f0 = (0.5 * n) * (gs - go) / (gs * (gs + go));
    return image_from_t(f0, n / (gs * d), gs, go, ks2, ko2, dz_sign);
}

// d/dz of the observer's height as a factor on a block's six: -gamma_p where
// the exponent holds -gamma_p z (soil-air, air-air), +gamma_m where it holds
// +gamma_m z (soil-soil); a block's z_order-th derivative takes its power.
template <Block kBlock>
inline cplx z_factor(cplx gp, cplx gm) {
    if constexpr (base_block(kBlock) == Block::soil_soil)
        return gm;
    else
        return -gp;
}

template <Block kBlock>
inline cplx z_power(cplx gp, cplx gm) {
    const cplx f = z_factor<kBlock>(gp, gm);
    if constexpr (z_order(kBlock) == 2)
        return f * f;
    else
        return f;
}

inline SixValues times(cplx f, SixValues six) {
    for (int c = 0; c < 6; ++c) six.v[c] = f * six.v[c];
    return six;
}

// The same power on the six of one lane, in place, from the parts of gamma_p
// and gamma_m.
template <Block kBlock>
inline void times_z_factor(double gpr, double gpi, double gmr, double gmi, double* fr, double* fi) {
    const bool below = base_block(kBlock) == Block::soil_soil;
    double sr = below ? gmr : -gpr, si = below ? gmi : -gpi;
    if constexpr (z_order(kBlock) == 2) {
        const double re = sr * sr - si * si, im = 2.0 * (sr * si);
        sr = re, si = im;
    }
    for (int c = 0; c < 6; ++c) {
        const double re = sr * fr[c] - si * fi[c], im = sr * fi[c] + si * fr[c];
        fr[c] = re, fi[c] = im;
    }
}

// A block's six factors (see six_factors and image_factors): soil-soil
// images the source in the soil (gs = gamma_m, dz = +gamma_m), air-air in
// the air (gs = gamma_p, dz = -gamma_p). The block is a template argument
// wherever a loop runs over nodes, and the choice is made once outside it:
// one copy of the loop per block, so that no product of the soil-air
// factors is shared with the others' (shared, the AVX2 build's contractions
// into fused multiply-adds, and with them the soil-air rows' last bits, change).
// A z-derivative block's six are its base block's times z_power.
template <Block kBlock>
inline SixValues block_factors_of(cplx n, cplx gp, cplx gm, cplx k_p2, cplx k_m2) {
    if constexpr (is_z_derivative(kBlock))
        return times(z_power<kBlock>(gp, gm), block_factors_of<base_block(kBlock)>(n, gp, gm, k_p2, k_m2));
    else if constexpr (kBlock == Block::soil_soil)
        return image_factors(n, gm, gp, k_m2, k_p2, 1.0);
    else if constexpr (kBlock == Block::air_air)
        return image_factors(n, gp, gm, k_p2, k_m2, -1.0);
    else
        return six_factors(n, gp, gm, k_p2, k_m2);
}

// The block as a type: f(BlockTag<kBlock>{}) reads it as decltype(tag)::value.
template <Block kBlock>
using BlockTag = std::integral_constant<Block, kBlock>;

template <class F>
inline decltype(auto) with_block(Block block, F&& f) {
    if (block == Block::soil_soil) return f(BlockTag<Block::soil_soil>{});
    if (block == Block::air_air) return f(BlockTag<Block::air_air>{});
    if (block == Block::soil_air_dz) return f(BlockTag<Block::soil_air_dz>{});
    if (block == Block::soil_soil_dz) return f(BlockTag<Block::soil_soil_dz>{});
    if (block == Block::air_air_dz) return f(BlockTag<Block::air_air_dz>{});
    if (block == Block::soil_air_dz2) return f(BlockTag<Block::soil_air_dz2>{});
    if (block == Block::soil_soil_dz2) return f(BlockTag<Block::soil_soil_dz2>{});
    if (block == Block::air_air_dz2) return f(BlockTag<Block::air_air_dz2>{});
    return f(BlockTag<Block::soil_air>{});
}

// The six terms of a pole of 1 / D, given r = (its multiplier) n / D'(lambda):
// each factor with 1 / D replaced by that residue (f_0 has no such pole).
template <Block kBlock>
inline SixValues pole_factors(cplx r, cplx gp, cplx gm, cplx k_p2, cplx k_m2) {
    if constexpr (is_z_derivative(kBlock))
        return times(z_power<kBlock>(gp, gm), pole_factors<base_block(kBlock)>(r, gp, gm, k_p2, k_m2));
    else if constexpr (kBlock == Block::soil_soil)
        return image_from_t(0.0, r / gm, gm, gp, k_m2, k_p2, 1.0);
    else if constexpr (kBlock == Block::air_air)
        return image_from_t(0.0, r / gp, gp, gm, k_p2, k_m2, -1.0);
    else
        return six_from_b(0.0, r, gp, gm);
}

// f_0 .. f_5 at lambda; no cylinder function (the panel rules multiply it in).
template <Block kBlock>
inline SixValues six_kernel_of(const KernelContext& ctx, cplx lam) {
    const cplx gp = vertical_wavenumber(lam, ctx.k_p);
    const cplx gm = vertical_wavenumber(lam, ctx.k_m);
    const cplx e = std::exp(cplx(gm.real() * ctx.zp - gp.real() * ctx.z,
                                 gm.imag() * ctx.zp - gp.imag() * ctx.z));
    const cplx n = cplx(2.0 * e.real(), 2.0 * e.imag()) * lam;
    return block_factors_of<kBlock>(n, gp, gm, ctx.k_p2, ctx.k_m2);
}

// The same, the block read from the context (one node at a time: the oracles).
inline SixValues six_kernel(const KernelContext& ctx, cplx lam) {
    return with_block(ctx.block, [&](auto tag) { return six_kernel_of<decltype(tag)::value>(ctx, lam); });
}

// Which vertical wavenumber changes sign across a branch cut that runs down
// from k_p, from k_m, or from both where the media are one (k_m = k_p).
enum class CutOf { k_p, k_m, both };

// The six factors on the right of a branch cut minus those on its left, at
// lambda on the cut: across it the cut's gamma changes sign (right_gamma on
// the right, its negative on the left) and the other gamma is continuous.
template <Block kBlock>
inline SixValues six_kernel_jump(const KernelContext& ctx, cplx lam, cplx right_gamma, CutOf cut) {
    const cplx gp_r = cut == CutOf::k_m ? vertical_wavenumber(lam, ctx.k_p) : right_gamma;
    const cplx gm_r = cut == CutOf::k_p ? vertical_wavenumber(lam, ctx.k_m) : right_gamma;
    const cplx gp_l = cut == CutOf::k_m ? gp_r : -gp_r;
    const cplx gm_l = cut == CutOf::k_p ? gm_r : -gm_r;
    const auto side = [&](cplx gp, cplx gm) {
        const cplx e = std::exp(cplx(gm.real() * ctx.zp - gp.real() * ctx.z,
                                     gm.imag() * ctx.zp - gp.imag() * ctx.z));
        return block_factors_of<kBlock>(cplx(2.0 * e.real(), 2.0 * e.imag()) * lam, gp, gm, ctx.k_p2, ctx.k_m2);
    };
    const SixValues right = side(gp_r, gm_r), left = side(gp_l, gm_l);
    SixValues out;
    for (int c = 0; c < 6; ++c) out.v[c] = right.v[c] - left.v[c];
    return out;
}

// Nodes a block form takes at once: a panel of the usual 16-point rule is one
// block, and the block's arrays stay small enough for the stack.
constexpr int kNodeBlock = 32;

// Six values at each node of a block, real and imaginary parts in separate
// runs so that the loops over the nodes vectorise.
struct SixBlock {
    double re[6][kNodeBlock];
    double im[6][kNodeBlock];
};

// f_0 .. f_5 at lambda_i = lam_re[i] + i lam_im[i], i < n <= kNodeBlock, in
// vector lanes: square roots, exponential and divisions lane by lane. Equal to
// six_kernel up to rounding in the last bits; nodes with arguments outside the
// lanes' direct ranges, or with a non-finite value, are redone by six_kernel.
void six_kernel_block(const KernelContext& ctx, const double* lam_re, const double* lam_im, int n,
                      SixBlock& out);

}  // namespace hk
