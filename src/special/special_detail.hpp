// Internal helpers shared by the special-function sources.
#pragma once

#include <cmath>
#include <complex>

#include "kernel/lane_complex.hpp"
#include "special/special.hpp"

namespace hk::detail {

// K0's Miller/Temme recurrence (bessel_k.cpp, k0_lanes.cpp):
// sqrt(pi/2), the constant of its start index, and the |z| from which the
// start index comes from a forward recurrence, r2 = (2/3) 52 - 6 for 52
// significant bits.
inline constexpr double kSqrtHalfPi = 1.2533141373155003;
inline constexpr double kFpi = 1.8976999933151775;
inline constexpr double kR2 = 28.666666666666664;

// 1/k for k = 1..81 (entry 0 unused): divisions by a term index become
// multiplications.
struct ReciprocalTable {
    double v[82];
};
constexpr ReciprocalTable make_reciprocal_table() {
    ReciprocalTable t{};
    for (int k = 1; k < 82; ++k) t.v[k] = 1.0 / k;
    return t;
}
inline constexpr ReciprocalTable reciprocal_table = make_reciprocal_table();

// Ratio of term k to term k - 1 of Hankel's order-zero sums, without the 1/z:
// -(2k-1)^2 / (8k), k = 1..kHankelTerms (entry 0 unused).
inline constexpr int kHankelTerms = 40;
struct HankelRatioTable {
    double v[kHankelTerms + 1];
};
constexpr HankelRatioTable make_hankel_ratio_table() {
    HankelRatioTable t{};
    for (int k = 1; k <= kHankelTerms; ++k) {
        const double odd = 2.0 * k - 1.0;
        t.v[k] = -(odd * odd) * 0.125 * reciprocal_table.v[k];
    }
    return t;
}
inline constexpr HankelRatioTable hankel_term_ratio = make_hankel_ratio_table();

// sin x and cos x from one argument reduction where the C library offers it.
inline void sin_cos(double x, double& s, double& c) {
#if defined(__GLIBC__)
    ::sincos(x, &s, &c);
#else
    s = std::sin(x);
    c = std::cos(x);
#endif
}

// e^re (cos im + i sin im)
inline cplx exp_polar(double re, double im) {
    double s, c;
    sin_cos(im, s, c);
    const double e = std::exp(re);
    return cplx(e * c, e * s);
}

// |z| without intermediate overflow or underflow.
inline double modulus(cplx z) { return lane::modulus(z.real(), z.imag()); }

// a / z for real a, written through conj(z)/|z|^2 with the modulus scaled out
// first so that neither tiny nor huge |z| overflows.
inline cplx real_over(double a, cplx z, double inv_modulus) {
    const double re = z.real() * inv_modulus;
    const double im = -z.imag() * inv_modulus;
    return cplx(a * re * inv_modulus, a * im * inv_modulus);
}

}  // namespace hk::detail
