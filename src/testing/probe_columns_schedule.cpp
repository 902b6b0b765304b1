// Test-only access to how the column entry shares out its work: the split into
// unit and big columns, the thread bound, and whether that bound is OpenMP's
// (the build links it) or the fallback's reading of OMP_NUM_THREADS.
#include <vector>

#include "module/thread_count.hpp"
#include "testing/probe_columns.hpp"

namespace hk::probe {

void register_columns_schedule(py::module_& m) {
    m.def(
        "column_partition",
        [](const Int64Array& sizes, std::int32_t threads) {
            std::vector<std::int64_t> off(std::size_t(sizes.size()) + 1, 0);
            for (py::ssize_t c = 0; c < sizes.size(); ++c)
                off[std::size_t(c) + 1] = off[std::size_t(c)] + sizes.data()[c];
            const ColumnPartition part =
                partition_columns(off.data(), sizes.size(), unit_size(off.back(), threads));
            py::list units, bigs;
            for (const std::int64_t c : part.unit_columns) units.append(c);
            for (const std::int64_t c : part.big_columns) bigs.append(c);
            return py::make_tuple(units, bigs);
        },
        py::arg("sizes"), py::arg("threads"));
    m.def(
        "column_threads",
        [](std::int32_t n_threads) { return bound_thread_count(n_threads, default_thread_count()); },
        py::arg("n_threads"));
#if defined(HK_HAVE_OPENMP)
    m.attr("links_openmp") = true;
#else
    m.attr("links_openmp") = false;
#endif
}

}  // namespace hk::probe
