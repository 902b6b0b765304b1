// The per-point plan with the integrator's own panels, values alone or with
// their slopes, and the error estimate of its rows.
#include "batch/point_plan.hpp"

namespace hk {

namespace {

// A row that is exactly 0 with nothing in its error (a reflected block in one
// medium) has a relative error of 0, not 0/0.
double relative_to_row(double absolute, const cplx* row) {
    SixValues values;
    for (int c = 0; c < 6; ++c) values.v[c] = row[c];
    const double size = largest_modulus(values);
    return absolute == 0.0 && size == 0.0 ? 0.0 : absolute / size;
}

}  // namespace

double relative_error(const ErrorParts& parts, const cplx* row) {
    return relative_to_row(parts.discretization + parts.unconverged + kRoundingEps * parts.rounding + parts.tail, row);
}

namespace {

// The z-derivatives can be far smaller than their terms: where the source and
// the observer (or its image) nearly share a height, in one medium they are
// (z - zp) times a smooth function. Panels accepted against the terms' size
// then leave more than rtol of the row, which its estimate shows: such a row
// is integrated once more, its panels at the tolerance that estimate asks (at
// most kRefinement times tighter, and no tighter than the smallest), and held
// to rtol. What no tolerance reaches is the rounding of the terms, which the
// rows' test then finds; so it takes no part in the choice.
constexpr double kRefinement = 1e3;
template <int Sets>
PointStatus integrate_refined(const PointProblem& pb, double rho, double z, double zp, const GaussRule& rule,
                              PointScratch& scratch, const std::atomic<bool>& stop, cplx* const* rows) {
    const Heights h = effective_heights(pb.block, z, zp);
    const PointStatus status = integrate_point_with<LanePanels, Sets>(pb, rho, h.z, h.zp, rule, scratch, stop, rows);
    if (!is_z_derivative(pb.block) || status != PointStatus::done) return status;
    double worst = 0.0;
    for (int k = 0; k < Sets; ++k) {
        const ErrorParts& e = scratch.errors[k];
        worst = std::fmax(worst, relative_to_row(e.discretization + e.unconverged + e.tail, rows[k]));
    }
    if (!(worst > pb.rtol) || pb.rtol <= kSmallestRtol) return status;
    PointProblem again = pb;
    again.tighter_rtol = std::fmax(kSmallestRtol, pb.rtol * std::fmax(1.0 / kRefinement, 0.5 * pb.rtol / worst));
    // The work limit holds for both passes together, so that it stays exact.
    const std::int64_t spent = scratch.panels;
    again.panel_limit = pb.panel_limit - spent;
    const PointStatus second =
        integrate_point_with<LanePanels, Sets>(again, rho, h.z, h.zp, rule, scratch, stop, rows);
    scratch.panels += spent;
    return second;
}

}  // namespace

PointStatus integrate_point(const PointProblem& pb, double rho, double z, double zp,
                            const GaussRule& rule, PointScratch& scratch,
                            const std::atomic<bool>& stop, cplx* row) {
    cplx* const rows[kValuesOnly] = {row};
    return integrate_refined<kValuesOnly>(pb, rho, z, zp, rule, scratch, stop, rows);
}

PointStatus integrate_point_slopes(const PointProblem& pb, double rho, double z, double zp,
                                   const GaussRule& rule, PointScratch& scratch,
                                   const std::atomic<bool>& stop, cplx* row, cplx* drow) {
    cplx* const rows[kWithSlopes] = {row, drow};
    return integrate_refined<kWithSlopes>(pb, rho, z, zp, rule, scratch, stop, rows);
}

}  // namespace hk
