// Helpers the column probes share: vectors to NumPy arrays, and a rule built
// the way the column entry builds it.
#pragma once

#include <algorithm>
#include <complex>
#include <cstdint>
#include <vector>

#include "columns/columns.hpp"
#include "columns/column_schedule.hpp"
#include "testing/probe.hpp"

namespace hk::probe {

using Int64Array = py_types::Int64Array;

inline py::array_t<std::complex<double>> to_array(const std::vector<cplx>& v) {
    py::array_t<std::complex<double>> out(py::ssize_t(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

inline py::array_t<double> to_array(const std::vector<double>& v) {
    py::array_t<double> out(py::ssize_t(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// Builds a rule the way the column entry does, charged to the same budget.
inline void built_rule(double rho, double k_p, std::complex<double> k_m, double g, double lam_mult,
                       std::int32_t p, double detour, const RealArray& gx, const RealArray& gw,
                       ColumnNodeSet& set, bool derivatives = false) {
    const ColumnProblem pb{cplx(k_p, 0.0), k_m, lam_mult, detour, gx.data(), gw.data(),
                           static_cast<std::int32_t>(gx.size()), derivatives};
    MemoryBudget budget(column_memory_budget(available_memory_bytes(), 0.0));
    BudgetClaim claim(budget);
    prepare_column_rule(pb, rho, g, p, claim, budget, set);
}

}  // namespace hk::probe
