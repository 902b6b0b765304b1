// Every message the entries refuse arguments or report a failed triple with,
// in one table. The NumPy twins raise the same texts (halfspace_kernels/_messages.py),
// and the tests hold the two to each other.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>

namespace hk::messages {

// The layout of the arrays.
constexpr const char* kBatchLengths = "rho, z and zp must have the same length";
constexpr const char* kColumnDims = "rho, offsets, z and zp must be 1-D";
constexpr const char* kOffsetCount = "offsets must have len(rho) + 1 entries";
constexpr const char* kMemberLengths = "z and zp must have the same length";
constexpr const char* kOffsetSpan = "offsets must span 0 .. len(z)";
constexpr const char* kOffsetOrder = "offsets must be non-decreasing";
constexpr const char* kResolutionCount = "p must have one entry per column";

// The Gauss rule.
constexpr const char* kRuleShape = "bad Gauss rule";
constexpr const char* kRuleNodes = "bad Gauss rule: nodes must lie in [-1, 1]";
constexpr const char* kRuleWeights = "bad Gauss rule: weights must sum to 2, the length of [-1, 1]";
inline std::string rule_degree(int d) {
    return "bad Gauss rule: not exact for x^" + std::to_string(d) + " on [-1, 1]";
}

// The scalar settings, in argument order.
constexpr const char* kResolutionRange = "column p out of range";
constexpr const char* kKpRange = "need finite k_p > 0";
constexpr const char* kKpSize =
    "need 1e-100 <= k_p <= 1e100, where the kernel's k^2 gamma stays a normal double";
constexpr const char* kKmRange = "need finite k_m with Re k_m >= 0 >= Im k_m";
constexpr const char* kKmSize = "need |k_m| <= 1e100, where the kernel's k^2 gamma stays a normal double";
constexpr const char* kRtolRange = "need finite rtol >= 1.1102230246251565e-14";
constexpr const char* kLamMultRange = "need finite lam_mult > 0";
constexpr const char* kDepthRange = "need depth >= 0";
constexpr const char* kDetourRange = "need finite detour in [0, 4]";

// The block argument of the block entries.
constexpr const char* kBlockName = "block must be one of 'soil-air', 'soil-soil', 'air-air'";

// One triple, in the order of the tests.
constexpr const char* kHeights = "need z >= 0 >= zp";
constexpr const char* kSoilSoilHeights = "need z <= 0 and zp <= 0 for block 'soil-soil'";
constexpr const char* kAirAirHeights = "need z >= 0 and zp >= 0 for block 'air-air'";
constexpr const char* kImageDistance = "need R' > 0: the image point rho = 0, z + zp = 0 is singular";
constexpr const char* kDistance = "need R > 0";
constexpr const char* kFiniteRho = "need finite rho";
constexpr const char* kTinyDistance =
    "need R >= 1e-100, below which the integrals (I_4 grows as 1/R^3) overflow double precision";
constexpr const char* kPhaseRho =
    "need max(k_p, |k_m|) rho <= 1e12, beyond which the phases of J0 lose their digits in double "
    "precision";
constexpr const char* kPhaseGap =
    "need max(k_p, |k_m|) (z - zp) <= 1e12, beyond which the phases of exp(gamma_m zp - gamma_p z) "
    "lose their digits in double precision";

// What a call that passed every check can still end in.
constexpr const char* kTailFailure = "rotated tail did not go quiet inside the panel budget";
constexpr const char* kNonFinite =
    "a row came out non-finite: the arguments are beyond what double precision can evaluate";
inline std::string work_limit(std::int64_t panel_limit) {
    return "a triple did not converge within the work limit of " + std::to_string(panel_limit) +
           " panels";
}
// A triple whose sums cancel below what double precision resolves at rtol:
// far from the source, or z-derivatives far smaller than their terms. The
// coordinates are printed exactly (%.17g), so that the public functions can
// find the triple among their own inputs; the twin prints alike.
inline std::string rounding_floor(std::int64_t triple, double rho, double z, double zp, double rtol,
                                  double estimate, bool far) {
    const char* why = far ? "far from the source its phases and sums are good to about"
                          : "its z-derivatives are far smaller than the terms they are summed from, whose "
                            "rounding leaves them good to about";
    char text[480];
    std::snprintf(text, sizeof text,
                  "triple %lld (rho = %.17g, z = %.17g, zp = %.17g) cannot be computed to rtol %.1e in "
                  "double precision: %s %.1e of its largest component; return_error=True returns such rows "
                  "with their estimates",
                  static_cast<long long>(triple), rho, z, zp, rtol, why, estimate);
    return text;
}
// A column whose rule does not fit in memory: which one, and how much it needs.
// rho is written in the fewest digits that read back to it, the bytes in three;
// `exact` false means the rule needs more than `bytes`.
inline std::string rule_memory(std::int64_t column, double rho, std::int32_t p, double bytes,
                               bool exact, double left) {
    char shortest[32];
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, rho).ptr;
    const std::string rho_text(shortest, end);
    std::ostringstream text;
    text << std::setprecision(3) << "column " << column << " (rho = " << rho_text << ") needs "
         << (exact ? "" : "more than ") << bytes << " bytes for its rule at p = " << p << "; "
         << left << " bytes were left of the memory this call may use";
    return text.str();
}
inline std::string depth_limit(std::int32_t depth) {
    return "a triple did not converge within the depth limit of " + std::to_string(depth) +
           " bisections";
}

}  // namespace hk::messages
