// ln Gamma(x) for x > 0: a table of ln((n-1)!) for whole arguments up to 100,
// otherwise Stirling's series, after shifting small arguments up to 7.
//
// Method: Stirling's series ln Gamma(x) = (x - 1/2) ln x - x + ln(2 pi)/2 +
// sum B_2k / (2k (2k - 1) x^(2k-1)), as Algorithm 644's DGAMLN uses it.
// Accuracy against mpmath (tests/test_special_internal.py): within 2e-15 + 4e-16
// |ln Gamma| from 1e-8 to 1e300.
// Constants: log_gamma_tables.inc, written by tools/codegen/log_gamma_tables.py from
// mpmath at 60 digits (ln((n-1)!) and the Stirling coefficients).
#include <cmath>

#include "special/special_detail.hpp"

namespace hk {

namespace {

#include "special/log_gamma_tables.inc"

constexpr double kLn2Pi = 1.8378770664093456;
constexpr double kEps = 2.220446049250313e-16;
constexpr double kShiftBelow = 7.0;

}  // namespace

double log_gamma(double x) {
    if (x <= 101.0) {
        const double n = std::trunc(x);
        if (n == x && n >= 1.0 && n <= 100.0) return kLogFactorial[static_cast<int>(n) - 1];
    }
    double zinc = 0.0, y = x;
    if (x < kShiftBelow) {
        zinc = kShiftBelow - std::trunc(x);
        y = x + zinc;
    }
    double zp = 1.0 / y;
    const double t1 = kStirling[0] * zp;
    double s = t1;
    if (zp >= kEps) {
        const double zsq = zp * zp;
        const double tst = t1 * kEps;
        for (int k = 1; k < 22; ++k) {
            zp *= zsq;
            const double trm = kStirling[k] * zp;
            if (std::fabs(trm) < tst) break;
            s += trm;
        }
    }
    if (zinc == 0.0) {
        const double tlg = std::log(x);
        return x * (tlg - 1.0) + 0.5 * (kLn2Pi - tlg) + s;
    }
    // ln Gamma(x) = ln Gamma(x + zinc) - ln(x (x + 1) ... (x + zinc - 1))
    double prod = 1.0;
    const int steps = static_cast<int>(zinc);
    for (int i = 0; i < steps; ++i) prod *= x + i;
    const double tlg = std::log(y);
    return y * (tlg - 1.0) - std::log(prod) + 0.5 * (kLn2Pi - tlg) + s;
}

}  // namespace hk
