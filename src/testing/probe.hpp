// Test-only module: internal routines vectorised over NumPy arrays. Each area
// registers its own routines.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/complex.h>

#include <complex>
#include <cstdint>
#include <vector>

#include "module/conversions.hpp"

namespace hk::probe {

namespace py = pybind11;

using ComplexArray = py::array_t<std::complex<double>, py_types::kInPlaceFlags>;
using RealArray = py_types::Float64Array;

inline std::vector<py::ssize_t> shape_of(const py::array& a) {
    return std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim());
}

// f of each element, in an array of in's shape.
template <class Out, class In, class F>
py::array_t<Out> map_array(const py::array_t<In, py_types::kInPlaceFlags>& in, F f) {
    py::array_t<Out> out(shape_of(in));
    const In* src = in.data();
    Out* dst = out.mutable_data();
    for (py::ssize_t i = 0; i < in.size(); ++i) dst[i] = f(src[i]);
    return out;
}

// One per probe_<topic>.cpp, each exercised by tests/test_<topic>_internal.py.
void register_kernel(py::module_& m);
void register_lane_math(py::module_& m);
void register_special(py::module_& m);
void register_batch_plan(py::module_& m);
void register_columns_rule(py::module_& m);
void register_columns_members(py::module_& m);
void register_columns_memory(py::module_& m);
void register_columns_schedule(py::module_& m);

}  // namespace hk::probe
