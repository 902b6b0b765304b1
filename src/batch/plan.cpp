// The per-point plan with the integrator's own panels, and the error estimate
// of its rows.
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
    return integrate_point_with<LanePanels>(pb, rho, z, zp, rule, scratch, stop, row);
}

}  // namespace hk
