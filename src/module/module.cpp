// The extension module, built twice: the build passes the module name in as
// HK_MODULE_NAME.
#include <pybind11/pybind11.h>

#include "module/entries.hpp"
#include "module/shutdown.hpp"

#ifndef HK_MODULE_NAME
#error "HK_MODULE_NAME must name the extension module"
#endif

PYBIND11_MODULE(HK_MODULE_NAME, m) {
    hk::register_module_face(m);
    hk::register_batch_entry(m);
    hk::register_columns_entry(m);
    hk::register_table_entry(m);
    hk::register_fill_entry(m);
    hk::register_table_fit_entry(m);
    hk::install_shutdown_hooks();
}
