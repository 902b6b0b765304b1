// The caller's Gauss rule on [-1, 1], used unchanged by every panel of both
// integrators. Only its shape is ever checked, never its values.
#pragma once

#include <cstdint>

namespace hk {

struct GaussRule {
    std::int32_t n;
    const double* x;
    const double* w;
};

}  // namespace hk
