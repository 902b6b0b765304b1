// Cylinder functions of complex argument: J0 and J1 for the real-axis and
// lifted panels, H0 (kinds 1 and 2) for the tail rays and H1 beside it, one
// value and blocks. Pure functions: no state, no exceptions. The modified Bessel
// routines behind H0 are this folder's own (special_detail.hpp).
#pragma once

#include <complex>

#include "kernel/numbers.hpp"

namespace hk {

// J0(z) for any complex z; NaN in, NaN out.
cplx bessel_j0(cplx z);

// J0 over a block: out[i] = J0(re[i] + i im[i]) for i < n, equal to
// bessel_j0 up to rounding in the last bits, special values included.
void bessel_j0_block(const double* re, const double* im, int n, double* out_re, double* out_im);

// J1(z) for any complex z; NaN in, NaN out. J1 is odd: bessel_j1(-z) = -bessel_j1(z).
cplx bessel_j1(cplx z);

// J0(z) and J1(z) together, equal to bessel_j0 and bessel_j1 up to rounding
// in the last bits; one recurrence serves both for 8 <= |z| < 25.
void bessel_j0_j1(cplx z, cplx& j0, cplx& j1);

// J1 over a block, as bessel_j0_block for J0.
void bessel_j1_block(const double* re, const double* im, int n, double* out_re, double* out_im);

// J0 and J1 over a block, as bessel_j0_block and bessel_j1_block.
void bessel_j0_j1_block(const double* re, const double* im, int n, double* j0_re, double* j0_im, double* j1_re,
                        double* j1_im);

// H0^(kind)(w), kind 1 or 2. NaN for NaN or zero argument, |w| out of range,
// overflow or non-convergence; exactly 0 after underflow.
cplx hankel_h(int kind, cplx w);

// H0^(kind) over a block, with hankel_h's conventions: out[i] = H0^(kind)(re[i] + i im[i])
// for i < n, equal to hankel_h up to rounding in the last bits.
void hankel_h_block(int kind, const double* re, const double* im, int n, double* out_re,
                    double* out_im);

// H1^(kind)(w), order 1, kind 1 or 2, with hankel_h's conventions: NaN for
// NaN or zero argument, |w| out of range, overflow or non-convergence;
// exactly 0 after underflow.
cplx hankel_h1(int kind, cplx w);

// H1^(kind) over a block, equal to hankel_h1 up to rounding in the last bits.
void hankel_h1_block(int kind, const double* re, const double* im, int n, double* out_re, double* out_im);

}  // namespace hk
