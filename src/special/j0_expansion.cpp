// Hankel's large-argument sums P and Q, used by J0 for |z| >= 25.
#include <limits>

#include "special/special_detail.hpp"

namespace hk {

namespace {

constexpr int kMaxTerms = 40;
constexpr double kTinyTermSquared = 1e-40;

// Factor of term k over term k - 1 (without the 1/z): (mu - (2k-1)^2) / (8k).
inline double term_factor(double mu, int k) {
    const double odd = 2.0 * k - 1.0;
    return (mu - odd * odd) * 0.125 * detail::reciprocal_table.v[k];
}

// Terms enter P or Q with the signs + Q, - P, - Q, + P, ... by k mod 4.
template <class T>
inline void add_term(int k, const T& t, T& p, T& q) {
    switch (k & 3) {
        case 0: p += t; break;
        case 1: q += t; break;
        case 2: p -= t; break;
        default: q -= t; break;
    }
}

}  // namespace

void large_argument_pq_real(double x, double mu, double& p, double& q) {
    const double r = 1.0 / x;
    double t = 1.0;
    double t_sq = std::numeric_limits<double>::infinity();
    p = 1.0;
    q = 0.0;
    for (int k = 1; k <= kMaxTerms; ++k) {
        const double tk = t * r * term_factor(mu, k);
        const double tk_sq = tk * tk;
        if (tk_sq >= t_sq) break;  // past the smallest term: the series diverges from here
        add_term(k, tk, p, q);
        if (tk_sq < kTinyTermSquared) break;
        t = tk;
        t_sq = tk_sq;
    }
}

void large_argument_pq_complex(cplx z, double mu, cplx& p, cplx& q) {
    const cplx r = 1.0 / z;
    double tr = 1.0, ti = 0.0;
    double t_sq = std::numeric_limits<double>::infinity();
    p = 1.0;
    q = 0.0;
    for (int k = 1; k <= kMaxTerms; ++k) {
        const double c = term_factor(mu, k);
        const double nr = (tr * r.real() - ti * r.imag()) * c;
        const double ni = (tr * r.imag() + ti * r.real()) * c;
        const double n_sq = nr * nr + ni * ni;
        if (n_sq >= t_sq) break;
        add_term(k, cplx(nr, ni), p, q);
        if (n_sq < kTinyTermSquared) break;
        tr = nr;
        ti = ni;
        t_sq = n_sq;
    }
}

}  // namespace hk
