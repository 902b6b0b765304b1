#include "module/entries.hpp"

namespace hk {
void register_columns_entry(pybind11::module_&) {}
}  // namespace hk
