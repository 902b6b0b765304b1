// The far-field plan: the six integrals of a triple far from its source,
// wrapped around the branch cuts that hang from k_p and k_m into the lower
// half-plane. J0 is written as the two Hankel halves, the H0^(1) half is
// folded onto the negative real axis (the six factors are odd in lambda), and
// the whole real axis is pushed down into the lower half-plane where H0^(2)
// decays: what is left is an integral down each cut of the jump of the
// factors across it, plus the residue of the pole of 1 / (k_m^2 gamma_p +
// k_p^2 gamma_m) where that pole lies on the sheet the real axis sweeps.
#pragma once

#include <atomic>
#include <cmath>

#include "batch/paths.hpp"
#include "special/special.hpp"

namespace hk {

// The pole's term -i pi Res(f_c H0^(2)(lambda rho)) where the pole lies below
// the real axis on this sheet; false (and nothing added) elsewhere. With
// slopes, set 1 holds -i pi Res(-lambda f_c H1^(2)(lambda rho)). phase is
// |lambda_s rho|, whose rounding the terms inherit.
template <int Sets, Block kBlock>
[[gnu::noinline]] bool pole_term_of(const KernelContext& ctx, double rho, SixSets<Sets>& term, double& phase) {
    const cplx pole = ctx.k_p * ctx.k_m / std::sqrt(ctx.k_p2 + ctx.k_m2);
    for (const cplx lam : {pole, -pole}) {
        if (!(lam.imag() < 0.0)) continue;
        const cplx gp = vertical_wavenumber(lam, ctx.k_p);
        const cplx gm = vertical_wavenumber(lam, ctx.k_m);
        // On the other sheet one of the two terms has the other sign and |D|
        // is their sum; rounding near a branch point leaves far less than 1e-3.
        const cplx d = ctx.k_m2 * gp + ctx.k_p2 * gm;
        if (!(std::abs(d) <= 1e-3 * (std::abs(ctx.k_m2 * gp) + std::abs(ctx.k_p2 * gm)))) continue;
        const cplx slope = lam * (ctx.k_m2 / gp + ctx.k_p2 / gm);
        const cplx e = std::exp(gm * ctx.zp - gp * ctx.z);
        const cplx w(lam.real() * rho, lam.imag() * rho);
        const cplx h = hankel_h(2, w);
        term.set[0] = pole_factors<kBlock>(cplx(0.0, -detail::kPi) * h * (2.0 * lam * e / slope), gp, gm,
                                   ctx.k_p2, ctx.k_m2);
        if constexpr (Sets == kWithSlopes) {
            const cplx h1 = hankel_h1(2, w);
            term.set[1] = pole_factors<kBlock>(cplx(0.0, -detail::kPi) * h1 * (2.0 * lam * e / slope * -lam),
                                       gp, gm, ctx.k_p2, ctx.k_m2);
        }
        phase = std::abs(lam) * rho;
        return true;
    }
    return false;
}

template <int Sets>
bool pole_term(const KernelContext& ctx, double rho, SixSets<Sets>& term, double& phase) {
    return with_block(ctx.block,
                      [&](auto tag) { return pole_term_of<Sets, decltype(tag)::value>(ctx, rho, term, phase); });
}

// The triple around the cuts, with its error parts in scratch as for the
// real-axis plan. The first panel of a cut is a quarter of the u over which
// H0^(2) falls by e^-1.
template <class Panels, int Sets>
PointStatus integrate_far_with(const PointProblem& pb, double rho, double z, double zp,
                               const GaussRule& rule, PointScratch& scratch,
                               const std::atomic<bool>& stop, cplx* const* rows) {
    const KernelContext context = make_kernel_context(pb.k_p, pb.k_m, z, zp, pb.block);
    SegmentWork<Sets> work{rule, panel_rtol(pb), pb.rtol, pb.depth, stop, pb.panel_limit};
    const bool one_medium = pb.k_m == context.k_p;
    const CutPath cuts[2] = {{context, context.k_p, one_medium ? CutOf::both : CutOf::k_p, rho},
                             {context, pb.k_m, CutOf::k_m, rho}};
    const double first = 0.25 / std::sqrt(rho);
    SixSets<Sets> sum{};
    for (int j = 0; j < (one_medium ? 1 : 2); ++j) {
        SixSets<Sets> part;
        const TailStatus status = doubling_panels<Panels>(cuts[j], first, kTailPanelBudget, work, part);
        if (status != TailStatus::quiet) return status_of(status, work, scratch);
        add_into(sum, part);
    }
    SixSets<Sets> pole;
    double phase = 0.0;
    if (!one_medium && pole_term(context, rho, pole, phase)) {
        add_into(sum, pole);
        for (int k = 0; k < Sets; ++k) work.errors[k].rounding += largest_modulus(pole.set[k]) * (1.0 + phase);
    }
    return finished_point(sum, work, RoundingTest::far_field, scratch, rows);
}

}  // namespace hk
