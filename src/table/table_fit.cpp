#include <algorithm>
#include <cmath>
#include <vector>

#include "table/table.hpp"

namespace hk {

namespace {

// out[o, b, :] = sum_i m[b, i] in[o, i, :] for `outer` blocks of (n, inner)
// doubles: one axis of the tensor transform, the innermost loop over
// contiguous doubles so that it vectorizes.
void transform_axis(const double* m, int n, std::int64_t outer, std::int64_t inner, const double* in,
                    double* out) {
    for (std::int64_t o = 0; o < outer; ++o) {
        const double* src = in + o * n * inner;
        double* dst = out + o * n * inner;
        for (int b = 0; b < n; ++b) {
            double* row = dst + b * inner;
            std::fill(row, row + inner, 0.0);
            for (int i = 0; i < n; ++i) {
                const double w = m[b * n + i];
                const double* from = src + i * inner;
                for (std::int64_t j = 0; j < inner; ++j) row[j] += w * from[j];
            }
        }
    }
}

}  // namespace

TableCellFit table_fit_cell(const TableFitRule& rule, const cplx* values, cplx* coef, double* scratch) {
    const int n[3] = {rule.degree[0] + 1, rule.degree[1] + 1, rule.degree[2] + 1};
    const std::int64_t nodes = std::int64_t(n[0]) * n[1] * n[2];
    TableCellFit fit{};

    // The smallest of the nodes' largest |g|: what the tails are measured against.
    fit.scale = INFINITY;
    for (std::int64_t p = 0; p < nodes; ++p) {
        double largest = 0.0;
        for (int q = 0; q < 6; ++q) largest = std::max(largest, std::abs(values[6 * p + q]));
        fit.scale = std::min(fit.scale, largest);
    }

    // Along rho, then z, then depth; 12 doubles (six complex values) per node.
    const double* in = reinterpret_cast<const double*>(values);
    double* out = reinterpret_cast<double*>(coef);
    transform_axis(rule.matrix[0], n[0], 1, std::int64_t(n[1]) * n[2] * 12, in, scratch);
    transform_axis(rule.matrix[1], n[1], n[0], std::int64_t(n[2]) * 12, scratch, out);
    transform_axis(rule.matrix[2], n[2], std::int64_t(n[0]) * n[1], 12, out, scratch);
    std::copy(scratch, scratch + nodes * 12, out);

    // Each coefficient's size, the largest |c| of the six.
    std::vector<double> size(static_cast<std::size_t>(nodes));
    for (std::int64_t p = 0; p < nodes; ++p) {
        double largest = 0.0;
        for (int q = 0; q < 6; ++q) largest = std::max(largest, std::abs(coef[6 * p + q]));
        size[p] = largest;
    }

    // The last two coefficients along each axis, the largest sum over the other two.
    for (int d = 0; d < 3; ++d) {
        if (rule.degree[d] == 0) continue;
        double worst = 0.0;
        for (int a = 0; a < n[0]; ++a)
            for (int b = 0; b < n[1]; ++b)
                for (int c = 0; c < n[2]; ++c) {
                    const int at[3] = {a, b, c};
                    if (at[d] != rule.degree[d]) continue;
                    const std::int64_t stride = d == 0 ? std::int64_t(n[1]) * n[2] : d == 1 ? n[2] : 1;
                    const std::int64_t p = (std::int64_t(a) * n[1] + b) * n[2] + c;
                    worst = std::max(worst, size[p] + size[p - stride]);
                }
        fit.tails[d] = worst;
    }

    // The cut: the smallest total degree whose dropped terms stay within the budget.
    const int top = rule.degree[0] + rule.degree[1] + rule.degree[2];
    std::vector<double> dropped(static_cast<std::size_t>(top) + 2, 0.0);
    for (int a = 0; a < n[0]; ++a)
        for (int b = 0; b < n[1]; ++b)
            for (int c = 0; c < n[2]; ++c) dropped[a + b + c] += size[(std::int64_t(a) * n[1] + b) * n[2] + c];
    for (int t = top - 1; t >= 0; --t) dropped[t] += dropped[t + 1];
    fit.cut = top;
    for (int t = 0; t <= top; ++t)
        if (dropped[t + 1] <= rule.cut_budget * fit.scale) {
            fit.cut = t;
            break;
        }
    return fit;
}

}  // namespace hk
