// What a triple that did not finish says to Python, shared by the batch entry
// and the test probe so both speak alike.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "batch/batch.hpp"

namespace hk {

inline std::string work_limit_message(std::int64_t panel_limit) {
    return "a triple did not converge within the work limit of " + std::to_string(panel_limit) +
           " panels";
}

inline std::string depth_limit_message(std::int32_t depth) {
    return "a triple did not converge within the depth limit of " + std::to_string(depth) +
           " bisections";
}

// Throws the error of a triple that ended with `status`; `done` and `stopped`
// (the call is already ending with another error) throw nothing.
inline void throw_point_failure(PointStatus status, std::int64_t panel_limit, std::int32_t depth) {
    if (status == PointStatus::tail_not_quiet)
        throw std::runtime_error("rotated tail did not go quiet inside the panel budget");
    if (status == PointStatus::work_limit) throw std::runtime_error(work_limit_message(panel_limit));
    if (status == PointStatus::depth_limit) throw std::runtime_error(depth_limit_message(depth));
}

}  // namespace hk
