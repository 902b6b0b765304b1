// The module's docstring and its two markers, the same in both builds.
#include <pybind11/pybind11.h>

#include "module/entries.hpp"

namespace hk {

// Fixed verbatim, markers included: the compiled modules are drop-in twins of
// another package's pure-Python module `_near_interface`, and that package's
// callers recognise them by these exact markers and this docstring. The names
// they mention (vantrel, _near_interface and its functions) live in that
// package, not here.
void register_module_face(pybind11::module_& m) {
    m.doc() =
        "vantrel#680 U2 and #899 item 1: the C++ twins of _near_interface.six_point and "
        "_near_interface.six_columns. Optional; _near_interface falls back to the numpy "
        "walks without it.";
    m.attr("near_interface_680") = true;
    m.attr("near_interface_columns_899") = true;
}

}  // namespace hk
