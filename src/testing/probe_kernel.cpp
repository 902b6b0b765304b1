// Test-only access to the spectral kernel: the six factors at one node and in
// blocks, the complex square root and the vertical wavenumber.
#include <algorithm>

#include "kernel/kernel.hpp"
#include "testing/probe.hpp"

namespace hk::probe {

// Registers Python functions that run the kernel routines over whole arrays and return the results
// as new arrays. The two six-factor functions take the same arguments, build one context from the
// scalars before their loop, and fill an n by 6 array with one row per node. Their outputs can
// therefore be compared row by row, one-value form against block form. The other two apply a
// single routine to each element.
void register_kernel(py::module_& m) {
    m.def(
        "six_kernel",
        [](const ComplexArray& lam, double k_p, std::complex<double> k_m, double z, double zp) {
            const auto n = lam.size();
            py::array_t<std::complex<double>> out({n, py::ssize_t(6)});
            auto o = out.mutable_unchecked<2>();
            const auto l = lam.unchecked();
            const KernelContext ctx = make_kernel_context(k_p, k_m, z, zp);
            for (py::ssize_t i = 0; i < n; ++i) {
                // Elements are read by flat index from a base pointer, so this relies on
                // contiguous storage.
                const SixValues f = six_kernel(ctx, l.data(0)[i]);
                for (int c = 0; c < 6; ++c) o(i, c) = f.v[c];
            }
            return out;
        },
        py::arg("lam"), py::arg("k_p"), py::arg("k_m"), py::arg("z"), py::arg("zp"));
    m.def(
        "six_kernel_block",
        [](const ComplexArray& lam, double k_p, std::complex<double> k_m, double z, double zp) {
            // The same factors through the block form, kNodeBlock nodes at a time.
            const auto n = lam.size();
            py::array_t<std::complex<double>> out({n, py::ssize_t(6)});
            auto o = out.mutable_unchecked<2>();
            const auto* l = lam.data();
            const KernelContext ctx = make_kernel_context(k_p, k_m, z, zp);
            // The last block may be short: with a block size of 8 and n = 20, the bases are 0, 8
            // and 16 and the lengths 8, 8 and 4. An empty input runs no block and gives a 0 by 6
            // array.
            for (py::ssize_t base = 0; base < n; base += kNodeBlock) {
                const int len = int(std::min<py::ssize_t>(kNodeBlock, n - base));
                double re[kNodeBlock], im[kNodeBlock];
                // The comma joins both assignments into one loop body. Entries from len onward
                // stay uninitialised, so len must go to the kernel along with the arrays.
                for (int i = 0; i < len; ++i) re[i] = l[base + i].real(), im[i] = l[base + i].imag();
                SixBlock f;
                six_kernel_block(ctx, re, im, len, f);
                // The block result is indexed factor first, then node; the output is node first,
                // offset by base.
                for (int i = 0; i < len; ++i)
                    for (int c = 0; c < 6; ++c) o(base + i, c) = cplx(f.re[c][i], f.im[c][i]);
            }
            return out;
        },
        py::arg("lam"), py::arg("k_p"), py::arg("k_m"), py::arg("z"), py::arg("zp"));
    m.def(
        "principal_sqrt",
        [](const ComplexArray& z) {
            // The output is one-dimensional whatever the input's shape: a 2 by 3 input gives 6
            // values.
            py::array_t<std::complex<double>> out(z.size());
            auto* o = out.mutable_data();
            for (py::ssize_t i = 0; i < z.size(); ++i) o[i] = principal_sqrt(z.data()[i]);
            return out;
        },
        py::arg("z"));
    m.def(
        "vertical_wavenumber",
        [](const ComplexArray& lam, std::complex<double> k) {
            py::array_t<std::complex<double>> out(lam.size());
            auto* o = out.mutable_data();
            const auto* l = lam.data();
            for (py::ssize_t i = 0; i < lam.size(); ++i) o[i] = vertical_wavenumber(l[i], k);
            return out;
        },
        py::arg("lam"), py::arg("k"));
}

}  // namespace hk::probe
