// Test-only access to the cylinder functions: J0, J1 and H0, one value and blocks,
// H0's status, I0, K0 and ln Gamma.
#include <cmath>
#include <limits>
#include <vector>

#include "testing/probe.hpp"
#include "special/special_detail.hpp"

namespace hk::probe {

namespace {

// Exposes the cylinder functions to Python in one-value and block forms, so that the two can be
// compared on the same arguments. Block routines are reached through adapters that split the
// complex input into separate real and imaginary arrays, make one call, and join the outputs
// again. Failure is shown in two ways: the I0 and K0 wrappers turn a status without a value into
// NaN, while the H0 and H1 status functions return the code itself and drop the value.
bool has_nan(cplx z) { return std::isnan(z.real()) || std::isnan(z.imag()); }

// Both parts are NaN, so a result that was never written cannot pass for a number. It also serves
// as the starting value of the output variables below.
const cplx kNaN(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());

// Right-half-plane routines: NaN where they report failure or underflow is
// not the point (K0 underflow gives its zero, status 1 is not a failure).
cplx i0_or_nan(cplx z) {
    // A NaN argument is answered here and never reaches the driver.
    if (has_nan(z)) return kNaN;
    cplx y = kNaN;
    // The condition is evaluated first, so y already holds what the driver wrote when it is read.
    // If the status carries no value, y is ignored, even if it was partly written.
    return has_value(bessel_i_driver(z, y)) ? y : kNaN;
}

cplx k0_or_nan(cplx z) {
    if (has_nan(z)) return kNaN;
    cplx y = kNaN;
    // has_value decides, not a test for status zero, which is what lets an underflowed K0 come
    // back as its zero instead of NaN.
    return has_value(bessel_k_right_half(z, y)) ? y : kNaN;
}

int hankel_code(int kind, cplx w) {
    // hankel_h stops before the core on a NaN argument; report it as invalid.
    if (has_nan(w)) return static_cast<int>(BesselStatus::invalid_argument);
    // Needed only as the core's output argument; the caller gets the status alone.
    cplx value = kNaN;
    return static_cast<int>(hankel_h0_core(w, kind, value));
}

// A block routine over a whole array, through split real and imaginary parts.
template <class Block>
py::array_t<cplx> map_block(const ComplexArray& z, Block block) {
    // This is the total element count, so an array of several dimensions is treated as one flat
    // run and gets its shape back from shape_of at the end. The count is passed on as an int and
    // must fit in one.
    const py::ssize_t n = z.size();
    std::vector<double> re(n), im(n), out_re(n), out_im(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        re[i] = z.data()[i].real();
        im[i] = z.data()[i].imag();
    }
    // One call covers the whole array, so any division into smaller pieces is left to the routine.
    block(re.data(), im.data(), static_cast<int>(n), out_re.data(), out_im.data());
    py::array_t<cplx> out(shape_of(z));
    cplx* o = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) o[i] = cplx(out_re[i], out_im[i]);
    return out;
}

}  // namespace

namespace {

// J0 and J1 of each argument through a routine that gives both.
template <class Pair>
py::tuple map_pair(const ComplexArray& z, Pair pair) {
    const py::ssize_t n = z.size();
    std::vector<double> re(n), im(n), j0_re(n), j0_im(n), j1_re(n), j1_im(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        re[i] = z.data()[i].real();
        im[i] = z.data()[i].imag();
    }
    // The output order is J0 real, J0 imaginary, J1 real, J1 imaginary. All four are plain double
    // pointers, so a swapped pair would still compile and silently mix up the results.
    pair(re.data(), im.data(), static_cast<int>(n), j0_re.data(), j0_im.data(), j1_re.data(), j1_im.data());
    py::array_t<cplx> j0(shape_of(z)), j1(shape_of(z));
    for (py::ssize_t i = 0; i < n; ++i) {
        j0.mutable_data()[i] = cplx(j0_re[i], j0_im[i]);
        j1.mutable_data()[i] = cplx(j1_re[i], j1_im[i]);
    }
    return py::make_tuple(j0, j1);
}

// Gives the one-value routine the same signature as the block routine, so map_pair can drive
// either one. Both then share the same splitting and joining, and a difference between their
// results comes from the routines themselves.
void j0_j1_one_by_one(const double* re, const double* im, int n, double* j0_re, double* j0_im, double* j1_re,
                      double* j1_im) {
    for (int i = 0; i < n; ++i) {
        cplx j0, j1;
        bessel_j0_j1(cplx(re[i], im[i]), j0, j1);
        j0_re[i] = j0.real();
        j0_im[i] = j0.imag();
        j1_re[i] = j1.real();
        j1_im[i] = j1.imag();
    }
}

}  // namespace

void register_special(py::module_& m) {
    m.def(
        "bessel_j1", [](const ComplexArray& z) { return map_array<cplx>(z, bessel_j1); }, py::arg("z"),
        "J1(z), elementwise.");
    m.def(
        "bessel_j1_block", [](const ComplexArray& z) { return map_block(z, bessel_j1_block); }, py::arg("z"),
        "J1(z) through the block routine, the whole array as one block.");
    m.def(
        "bessel_j0_j1", [](const ComplexArray& z) { return map_pair(z, j0_j1_one_by_one); }, py::arg("z"),
        "(J0(z), J1(z)) through the one-value routine that gives both, elementwise.");
    m.def(
        "bessel_j0_j1_block", [](const ComplexArray& z) { return map_pair(z, bessel_j0_j1_block); },
        py::arg("z"), "(J0(z), J1(z)) through the block routine that gives both, the whole array as one block.");
    m.def(
        "bessel_j0", [](const ComplexArray& z) { return map_array<cplx>(z, bessel_j0); }, py::arg("z"),
        "J0(z), elementwise.");
    m.def(
        "hankel_h",
        [](int kind, const ComplexArray& w) {
            // The mapped function takes just the element, so kind is captured by value and
            // supplied here.
            return map_array<cplx>(w, [kind](cplx v) { return hankel_h(kind, v); });
        },
        py::arg("kind"), py::arg("w"), "H0 of the given kind (1 or 2), elementwise.");
    m.def(
        "bessel_j0_block", [](const ComplexArray& z) { return map_block(z, bessel_j0_block); }, py::arg("z"),
        "J0(z) through the block routine, the whole array as one block.");
    m.def(
        "hankel_h_block",
        [](int kind, const ComplexArray& w) {
            // map_block passes five arguments and knows nothing of kind; this wrapper puts it in
            // front.
            return map_block(w, [kind](const double* re, const double* im, int n, double* o_re, double* o_im) {
                hankel_h_block(kind, re, im, n, o_re, o_im);
            });
        },
        py::arg("kind"), py::arg("w"), "H0 of the given kind through the block routine, the whole array as one block.");
    m.def(
        "hankel_status",
        [](int kind, const ComplexArray& w) {
            // The code is widened to a 64-bit integer to match the element type of the returned
            // array.
            return map_array<std::int64_t>(w, [kind](cplx v) { return std::int64_t(hankel_code(kind, v)); });
        },
        py::arg("kind"), py::arg("w"), "Status code of the H0 core for each argument.");
    m.def(
        "bessel_i0", [](const ComplexArray& z) { return map_array<cplx>(z, i0_or_nan); }, py::arg("z"),
        "I0(z) for Re z >= 0 through the driver; NaN where it fails.");
    m.def(
        "bessel_k0", [](const ComplexArray& z) { return map_array<cplx>(z, k0_or_nan); }, py::arg("z"),
        "K0(z) for Re z >= 0; NaN where it fails.");
    m.def(
        "log_gamma",
        [](const RealArray& x) { return map_array<double>(x, [](double v) { return log_gamma(v); }); },
        py::arg("x"), "ln Gamma(x) for x > 0, elementwise.");
    // Order 1: H1 one value and blocks, its status.
    m.def(
        "hankel_h1",
        [](int kind, const ComplexArray& w) {
            return map_array<cplx>(w, [kind](cplx v) { return hankel_h1(kind, v); });
        },
        py::arg("kind"), py::arg("w"), "H1 of the given kind (1 or 2), elementwise.");
    m.def(
        "hankel_h1_block",
        [](int kind, const ComplexArray& w) {
            return map_block(w, [kind](const double* re, const double* im, int n, double* o_re, double* o_im) {
                hankel_h1_block(kind, re, im, n, o_re, o_im);
            });
        },
        py::arg("kind"), py::arg("w"), "H1 of the given kind through the block routine, the whole array as one block.");
    m.def(
        "hankel_h1_status",
        [](int kind, const ComplexArray& w) {
            return map_array<std::int64_t>(w, [kind](cplx v) {
                // The order 1 counterpart of the check in hankel_code: a NaN argument is reported
                // as invalid without calling the core.
                if (has_nan(v)) return std::int64_t(BesselStatus::invalid_argument);
                cplx value = kNaN;
                // Only the status is returned; what the core stores in value is discarded.
                return std::int64_t(hankel_h1_core(v, kind, value));
            });
        },
        py::arg("kind"), py::arg("w"), "Status code of the H1 core for each argument.");
}

}  // namespace hk::probe
