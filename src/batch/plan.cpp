// The per-point plan with the integrator's own panels, values alone or with
// their slopes, and the error estimate of its rows.
#include "batch/point_plan.hpp"

namespace hk {

double relative_error(const ErrorParts& parts, const cplx* row) {
    const double absolute =
        parts.discretization + parts.unconverged + kRoundingEps * parts.rounding + parts.tail;
    SixValues values;
    for (int c = 0; c < 6; ++c) values.v[c] = row[c];
    return absolute / largest_modulus(values);
}

PointStatus integrate_point(const PointProblem& pb, double rho, double z, double zp,
                            const GaussRule& rule, PointScratch& scratch,
                            const std::atomic<bool>& stop, cplx* row) {
    cplx* const rows[kValuesOnly] = {row};
    const Heights h = effective_heights(pb.block, z, zp);
    return integrate_point_with<LanePanels, kValuesOnly>(pb, rho, h.z, h.zp, rule, scratch, stop, rows);
}

PointStatus integrate_point_slopes(const PointProblem& pb, double rho, double z, double zp,
                                   const GaussRule& rule, PointScratch& scratch,
                                   const std::atomic<bool>& stop, cplx* row, cplx* drow) {
    cplx* const rows[kWithSlopes] = {row, drow};
    const Heights h = effective_heights(pb.block, z, zp);
    return integrate_point_with<LanePanels, kWithSlopes>(pb, rho, h.z, h.zp, rule, scratch, stop, rows);
}

}  // namespace hk
