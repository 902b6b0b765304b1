// Registration of the two entry points on a module object.
#pragma once

#include <pybind11/pybind11.h>

namespace hk {

void register_batch_entry(pybind11::module_& m);
void register_columns_entry(pybind11::module_& m);

}  // namespace hk
