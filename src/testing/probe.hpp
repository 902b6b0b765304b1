// Test-only module: internal routines vectorised over NumPy arrays. Each area
// registers its own routines.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/complex.h>

#include <complex>
#include <cstdint>

#include "module/conversions.hpp"

namespace hk::probe {

namespace py = pybind11;

using ComplexArray = py::array_t<std::complex<double>, py_types::kInPlaceFlags>;
using RealArray = py_types::Float64Array;

void register_kernel(py::module_& m);
void register_special(py::module_& m);
void register_batch(py::module_& m);
void register_column_rule(py::module_& m);
void register_column_members(py::module_& m);
void register_column_schedule(py::module_& m);

}  // namespace hk::probe
