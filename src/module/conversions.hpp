// Parameter types shared by the two entry points. pybind11 does the
// conversion: a C-contiguous, aligned array of the right dtype is used in
// place and anything else NumPy can read is copied into one. Aligned too,
// because the entries read the data through typed pointers: a view at an odd
// byte offset would otherwise be read in place, which is undefined behaviour.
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
constexpr int kInPlaceFlags =
    py::array::c_style | py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
using Float64Array = py::array_t<double, kInPlaceFlags>;
using Int64Array = py::array_t<std::int64_t, kInPlaceFlags>;
using Int32Array = py::array_t<std::int32_t, kInPlaceFlags>;
using Result = py::array_t<std::complex<double>>;

}  // namespace hk::py_types
