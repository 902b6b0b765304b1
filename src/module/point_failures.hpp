// What a triple that did not finish says to Python, shared by the batch entry
// and the test probe so both speak alike.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "batch/batch.hpp"
#include "module/messages.hpp"
#include "plan/far_field.hpp"

namespace hk {

// Throws the error of a triple that ended with `status`; `done` and `stopped`
// (the call is already ending with another error) throw nothing.
inline void throw_point_failure(PointStatus status, std::int64_t panel_limit, std::int32_t depth) {
    if (status == PointStatus::tail_not_quiet)
        throw std::runtime_error(messages::kTailFailure);
    if (status == PointStatus::work_limit) throw std::runtime_error(messages::work_limit(panel_limit));
    if (status == PointStatus::depth_limit) throw std::runtime_error(messages::depth_limit(depth));
}

// Integrates triple i again, alone, for its error estimate, and throws the
// failure of a row that rounding keeps from rtol. With slopes the estimate is
// the larger of the two sets', either of which may be the one that failed.
inline void throw_rounding_floor(const PointProblem& problem, const GaussRule& rule, std::int64_t i,
                                 double rho, double z, double zp, bool slopes) {
    PointScratch scratch;
    const std::atomic<bool> never{false};
    cplx row[6], drow[6];
    double estimate;
    if (slopes) {
        integrate_point_slopes(problem, rho, z, zp, rule, scratch, never, row, drow);
        estimate = std::fmax(relative_error(scratch.errors[0], row), relative_error(scratch.errors[1], drow));
    } else {
        integrate_point(problem, rho, z, zp, rule, scratch, never, row);
        estimate = relative_error(scratch.errors[0], row);
    }
    const bool far = in_far_field(problem.k_p, problem.k_m, rho);
    throw std::runtime_error(messages::rounding_floor(i, rho, z, zp, problem.rtol, estimate, far));
}

}  // namespace hk
