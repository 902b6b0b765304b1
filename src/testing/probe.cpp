/*
 * Defines the Python module, named by the HK_MODULE_NAME macro, by handing it to six registration
 * functions in turn.
 */
#include "testing/probe.hpp"

PYBIND11_MODULE(HK_MODULE_NAME, m) {
    m.doc() = "Test-only access to the numerical routines of halfspace_kernels.";
    hk::probe::register_kernel(m);
    hk::probe::register_special(m);
    hk::probe::register_batch(m);
    hk::probe::register_column_rule(m);
    hk::probe::register_column_members(m);
    hk::probe::register_column_schedule(m);
}
