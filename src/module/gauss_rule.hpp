// The Gauss rule check shared by both entry points: shape only, never values.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "kernel/gauss_rule.hpp"
#include "module/conversions.hpp"

namespace hk {

inline GaussRule checked_gauss_rule(const py_types::Float64Array& gx,
                                    const py_types::Float64Array& gw) {
    // The node count travels as a 32-bit integer; a longer rule could not be
    // counted, so it is refused with the other malformed rules.
    if (gx.ndim() != 1 || gw.ndim() != 1 || gw.shape(0) != gx.shape(0) || gx.shape(0) < 1 ||
        gx.shape(0) > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument("bad Gauss rule");
    return GaussRule{static_cast<std::int32_t>(gx.shape(0)), gx.data(), gw.data()};
}

}  // namespace hk
