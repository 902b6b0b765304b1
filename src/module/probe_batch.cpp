#include "module/probe.hpp"

namespace hk::probe {
void register_batch(py::module_&) {}
}  // namespace hk::probe
