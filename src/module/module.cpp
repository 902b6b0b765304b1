// Module face: docstring, the two markers, then the entry points. Built twice,
// the build passing the module name in as HK_MODULE_NAME.
#include <pybind11/pybind11.h>

#include "module/entries.hpp"

#ifndef HK_MODULE_NAME
#error "HK_MODULE_NAME must name the extension module"
#endif

PYBIND11_MODULE(HK_MODULE_NAME, m) {
    m.doc() =
        "vantrel#680 U2 and #899 item 1: the C++ twins of _near_interface.six_point and "
        "_near_interface.six_columns. Optional; _near_interface falls back to the numpy "
        "walks without it.";
    m.attr("near_interface_680") = true;
    m.attr("near_interface_columns_899") = true;
    hk::register_batch_entry(m);
    hk::register_columns_entry(m);
}
