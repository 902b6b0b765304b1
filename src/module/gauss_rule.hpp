// The Gauss rule check shared by both entry points: its shape, and that it is
// a rule on [-1, 1]. Every panel maps the rule from [-1, 1] onto its own
// interval, so a rule on [0, 1], a shuffled one or one with NaN nodes gives
// plausible, wrong integrals rather than an error.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "kernel/gauss_rule.hpp"
#include "module/conversions.hpp"
#include "module/messages.hpp"

namespace hk {

// How far a moment may miss its exact value: rounding of the sums, with room
// for rules of thousands of nodes computed in double precision.
constexpr double kRuleMomentTolerance = 1e-11;
// Interpolatory rules of n nodes integrate polynomials of degree n - 1 exactly;
// the check asks that of degrees up to min(n - 1, 3).
constexpr int kRuleCheckedDegree = 3;

// The values of a rule of n >= 1 nodes: nodes in [-1, 1], and sum w x^d equal
// to the integral of x^d over [-1, 1] for d = 0 .. min(n - 1, 3).
inline void check_gauss_rule_values(const GaussRule& rule) {
    for (std::int32_t i = 0; i < rule.n; ++i)
        if (!(rule.x[i] >= -1.0 && rule.x[i] <= 1.0))
            throw std::invalid_argument(messages::kRuleNodes);
    const int top = rule.n - 1 < kRuleCheckedDegree ? int(rule.n - 1) : kRuleCheckedDegree;
    double moments[kRuleCheckedDegree + 1] = {};
    for (std::int32_t i = 0; i < rule.n; ++i) {
        double power = rule.w[i];
        for (int d = 0; d <= top; ++d, power *= rule.x[i]) moments[d] += power;
    }
    for (int d = 0; d <= top; ++d) {
        const double exact = d % 2 == 0 ? 2.0 / (d + 1) : 0.0;
        if (!(std::fabs(moments[d] - exact) <= kRuleMomentTolerance)) {
            if (d == 0) throw std::invalid_argument(messages::kRuleWeights);
            throw std::invalid_argument(messages::rule_degree(d));
        }
    }
}

inline GaussRule checked_gauss_rule(const py_types::Float64Array& gx,
                                    const py_types::Float64Array& gw) {
    // The node count travels as a 32-bit integer; a longer rule could not be
    // counted, so it is refused with the other malformed rules.
    if (gx.ndim() != 1 || gw.ndim() != 1 || gw.shape(0) != gx.shape(0) || gx.shape(0) < 1 ||
        gx.shape(0) > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument(messages::kRuleShape);
    const GaussRule rule{static_cast<std::int32_t>(gx.shape(0)), gx.data(), gw.data()};
    check_gauss_rule_values(rule);
    return rule;
}

}  // namespace hk
