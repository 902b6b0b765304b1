// What the module face is made of, each registered on a module object: the
// docstring and markers, then the two entry points.
#pragma once

#include <pybind11/pybind11.h>

namespace hk {

void register_module_face(pybind11::module_& m);
void register_batch_entry(pybind11::module_& m);
void register_columns_entry(pybind11::module_& m);

}  // namespace hk
