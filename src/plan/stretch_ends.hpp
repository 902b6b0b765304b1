// Pieces of the integration plan shared by the per-point integrator and the
// column rule: where the lifted and real-axis stretches end, and where the
// lifted stretch is cut.
#pragma once

#include <cmath>
#include <cstddef>

#include "kernel/numbers.hpp"

namespace hk {

// a when it wins strictly, else b: with a NaN the second argument is returned.
inline double max_of(double a, double b) { return a > b ? a : b; }
inline double min_of(double a, double b) { return a < b ? a : b; }

struct StretchEnds {
    double xs;  // end of the lifted stretch
    double xe;  // end of the real-axis stretch
};

// Xs = 1.1 S and Xe = lam_mult S with S = max(|k_m|, k_p), both pulled in to
// where e^(-gap lambda) reaches e^-60 when that comes first. That decay holds
// only beyond both branch points (below Re k_m a low-loss e^(gamma_m zp) keeps
// its size however deep the source), so the cut-off never brings Xs below
// 2.2 k_p or 1.1 |Re k_m|. Nor does Xe end before Xs, whatever lam_mult says:
// the tail's ray into the lower half-plane must start past the branch points,
// or it sweeps across the cut of gamma_m or gamma_p onto the other sheet.
// An exponent without gamma_m (the air-air block's exp(-gamma_p (z + zp)))
// decays past k_p alone: there the floor at 1.1 |Re k_m| is left out, which
// for a dense ground (|k_m| >> 60 / gap) would stretch the first lifted
// panel past k_p over millions of e^-60 lengths, where the adaptive test sees
// nothing of the integrand's decay and accepts the panel as 0.
inline StretchEnds stretch_ends(double k_p, cplx k_m, double gap, double lam_mult,
                                bool exponent_holds_gamma_m = true) {
    const double scale = max_of(std::hypot(k_m.real(), k_m.imag()), k_p);
    double xs = 1.1 * scale;
    double xe = lam_mult * scale;
    if (gap > 0.0) {
        const double cut = 60.0 / gap;
        if (cut < xe) {
            const double floor = exponent_holds_gamma_m ? 1.1 * std::fabs(k_m.real()) : 0.0;
            xs = max_of(max_of(min_of(xs, cut), 2.2 * k_p), floor);
            xe = max_of(1.5 * xs, cut);
        }
    }
    xe = max_of(xe, xs);
    return StretchEnds{xs, xe};
}

// Height of the lifted detour over [0, Xs]: detour / rho (rho of 1e-12 at the
// least), clamped to [1e-6, 0.35] Xs. A NaN detour gives a NaN height: the
// rows then show it, where a clamp taken last would hide it behind 1e-6 Xs.
inline double lift_height(double xs, double rho, double detour) {
    return max_of(1e-6 * xs, min_of(0.35 * xs, detour / max_of(rho, 1e-12)));
}

// Multiples of k_p and of |Re k_m| that become lift breakpoints inside (0, Xs).
constexpr double kBreakpointMultiples[5] = {1.0, 0.85, 1.15, 0.6, 1.4};

// Sorts v[0, count) ascending and cuts runs of equal entries to one; returns
// the new count. Insertion sort: the list is short, and unlike std::sort it
// stays well defined when an entry is NaN.
inline std::size_t sort_and_merge(double* v, std::size_t count) {
    for (std::size_t i = 1; i < count; ++i) {
        const double x = v[i];
        std::size_t j = i;
        while (j > 0 && x < v[j - 1]) {
            v[j] = v[j - 1];
            --j;
        }
        v[j] = x;
    }
    std::size_t kept = count > 0 ? 1 : 0;
    for (std::size_t i = 1; i < count; ++i)
        if (!(v[i] == v[kept - 1])) v[kept++] = v[i];
    return kept;
}

// How the six interior cuts j Xs / 7 of the lifted stretch are rounded. The
// per-point plan multiplies Xs by the doubles nearest j/7; the column rule
// multiplies j Xs by the double nearest 1/7. For some Xs the two differ in the
// last bit. Each integrator keeps its own rounding so that its nodes, and with
// them its published results and its NumPy twin, stay exactly as they are.
enum class SeventhsRounding { end_times_fraction, index_times_end };

// Most entries lift_breakpoints writes before merging: 0, Xs, six sevenths
// and five multiples each of k_p and |Re k_m|.
constexpr int kLiftBreakpointCapacity = 18;

// Cuts of the lifted stretch [0, Xs]: 0, Xs, the sevenths of Xs and the
// multiples of k_p and |Re k_m| strictly inside (0, Xs), sorted with equal
// entries merged. Writes into out[0, kLiftBreakpointCapacity) and returns
// the count.
inline int lift_breakpoints(double xs, double k_p, double abs_re_k_m, SeventhsRounding rounding,
                            double* out) {
    static constexpr double kSevenths[6] = {0.14285714285714285, 0.2857142857142857,
                                            0.42857142857142855, 0.5714285714285714,
                                            0.7142857142857142,  0.8571428571428571};
    int count = 0;
    out[count++] = 0.0;
    out[count++] = xs;
    for (int j = 1; j <= 6; ++j)
        out[count++] = rounding == SeventhsRounding::end_times_fraction
                           ? xs * kSevenths[j - 1]
                           : (j * xs) * kSevenths[0];
    for (double k : {k_p, abs_re_k_m})
        for (double f : kBreakpointMultiples) {
            const double c = f * k;
            if (0.0 < c && c < xs) out[count++] = c;
        }
    return int(sort_and_merge(out, std::size_t(count)));
}

}  // namespace hk
