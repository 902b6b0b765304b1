// What the module face is made of, each registered on a module object: the
// docstring and markers, then the entry points.
#pragma once

#include <pybind11/pybind11.h>

namespace hk {

void register_module_face(pybind11::module_& m);
void register_batch_entry(pybind11::module_& m);
void register_columns_entry(pybind11::module_& m);
void register_table_entry(pybind11::module_& m);
void register_fill_entry(pybind11::module_& m);
void register_table_fit_entry(pybind11::module_& m);

}  // namespace hk
