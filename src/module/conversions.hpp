// Parameter types shared by the two entry points. pybind11 does the
// conversion: forcecast + c_style means a C-contiguous array of the right
// dtype is used in place and anything else NumPy can read is copied into one.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/complex.h>

#include <complex>
#include <cstdint>

namespace hk::py_types {

namespace py = pybind11;

using Real = double;
using Complex = std::complex<double>;
using Integer = std::int32_t;
using Float64Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Int64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using Result = py::array_t<std::complex<double>>;

}  // namespace hk::py_types
