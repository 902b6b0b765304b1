// Placeholder bodies until the special-function routines land.
#include "special/special.hpp"

#include <limits>

namespace hk {
namespace {
// A quiet NaN passes through later arithmetic without trapping, so a value computed from one of
// these results is NaN too.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}
cplx bessel_j0(cplx) { return cplx(kNaN, kNaN); }
void large_argument_pq_real(double, double, double& p, double& q) { p = q = kNaN; }
void large_argument_pq_complex(cplx, double, cplx& p, cplx& q) { p = q = cplx(kNaN, kNaN); }
cplx hankel_h(int, cplx) { return cplx(kNaN, kNaN); }
// Returns 0 and reports 4 through ierr; the cplx reference is not written.
int hankel_h0_core(cplx, int, cplx&, int& ierr) { ierr = 4; return 0; }
int hankel_status_code(int, int) { return 6; }
// The result is -2 for all arguments and the output reference keeps its old contents.
int bessel_k_left_half(cplx, int, cplx&) { return -2; }
int bessel_k_right_half(cplx, cplx&) { return -2; }
int bessel_i_driver(cplx, cplx&) { return -2; }
int bessel_i_series(cplx, cplx&) { return -2; }
int bessel_i_miller(cplx, cplx&) { return -2; }
int bessel_i_asymptotic(cplx, cplx&) { return -2; }
double log_gamma(double) { return kNaN; }
}  // namespace hk
