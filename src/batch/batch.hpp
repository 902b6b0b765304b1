// Adaptive per-point integrator: the six integrals of one (rho, z, zp) triple
// along a lifted detour, the real axis and two rotated Hankel rays.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/gauss_rule.hpp"
#include "kernel/kernel.hpp"

namespace hk {

// Integrates one triple and stores the six integrals into row[0..5]. When a
// tail ray does not go quiet inside its panel budget it sets `failed` instead
// and leaves the row untouched. Never throws.
void integrate_point(double k_p, cplx k_m, double rho, double z, double zp, double rtol,
                     double lam_mult, std::int32_t depth, double detour, const GaussRule& rule,
                     cplx* row, std::atomic<bool>& failed);

}  // namespace hk
