#include "module/probe.hpp"

namespace hk::probe {
void register_columns(py::module_&) {}
}  // namespace hk::probe
