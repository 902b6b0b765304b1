/*
 * Builds the Python module of test routines by handing one module object to each area's register
 * function, which adds its own bindings.
 */
#include "testing/probe.hpp"

PYBIND11_MODULE(HK_MODULE_NAME, m) {
    m.doc() = "Test-only access to the numerical routines of halfspace_kernels.";
    hk::probe::register_kernel(m);
    hk::probe::register_lane_math(m);
    hk::probe::register_special(m);
    hk::probe::register_batch_plan(m);
    hk::probe::register_columns_rule(m);
    hk::probe::register_columns_members(m);
    hk::probe::register_columns_memory(m);
    hk::probe::register_columns_schedule(m);
}
