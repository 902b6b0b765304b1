// Block forms of J0 and H0 for the panel rules: one call per block of nodes.
#include "special/special.hpp"

namespace hk {

void bessel_j0_block(const double* re, const double* im, int n, double* out_re, double* out_im) {
    for (int i = 0; i < n; ++i) {
        const cplx v = bessel_j0(cplx(re[i], im[i]));
        out_re[i] = v.real();
        out_im[i] = v.imag();
    }
}

void hankel_h_block(int kind, const double* re, const double* im, int n, double* out_re,
                    double* out_im) {
    for (int i = 0; i < n; ++i) {
        const cplx v = hankel_h(kind, cplx(re[i], im[i]));
        out_re[i] = v.real();
        out_im[i] = v.imag();
    }
}

}  // namespace hk
