// The last check of both entries: rows that came out NaN or infinite are an
// error, not a result. The arguments passed every check, yet somewhere they
// left the range double precision evaluates (a distance of 1e12 wavelengths
// for J0, wavenumbers whose squares underflow, a stretch of one subnormal).
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "kernel/kernel.hpp"
#include "module/messages.hpp"

namespace hk {

inline void check_finite_rows(const cplx* rows, std::int64_t count) {
    for (std::int64_t i = 0; i < 6 * count; ++i)
        if (!std::isfinite(rows[i].real()) || !std::isfinite(rows[i].imag()))
            throw std::runtime_error(messages::kNonFinite);
}

}  // namespace hk
