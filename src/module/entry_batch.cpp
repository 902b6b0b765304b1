#include "module/entries.hpp"

namespace hk {
void register_batch_entry(pybind11::module_&) {}
}  // namespace hk
