/*
 * Registers nothing: the function leaves the module it receives unchanged.
 */
#include "module/probe.hpp"

namespace hk::probe {
void register_special(py::module_&) {}
}  // namespace hk::probe
