// How many threads an entry's team takes when the caller names no count.
// Where the build links OpenMP, OpenMP's answer (omp_get_max_threads), which
// follows OMP_NUM_THREADS and the limits threadpoolctl sets at run time. The
// entries run their own threads and need nothing else of OpenMP, so without
// it the same variable is read here, once: its first count (the outermost
// level), else one thread per hardware thread.
#pragma once

#if defined(HK_HAVE_OPENMP)
#include <omp.h>
#else
#include <cstdlib>
#include <thread>
#endif

namespace hk {

#if defined(HK_HAVE_OPENMP)
// OpenMP's own function under this name: the call is the same direct call.
inline constexpr auto& default_thread_count = omp_get_max_threads;
#else
inline int thread_count_from_environment() {
    if (const char* text = std::getenv("OMP_NUM_THREADS")) {
        char* end = nullptr;
        const long count = std::strtol(text, &end, 10);
        if (end != text && count > 0 && count <= 4096) return int(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : int(hardware);
}

// Read once, when the module loads, as OpenMP reads the variable once at
// start: a process that sets it later keeps its team (Dask's nanny sets
// OMP_NUM_THREADS=1 in its own process when it starts workers).
inline const int thread_count_at_load = thread_count_from_environment();

inline int default_thread_count() { return thread_count_at_load; }
#endif

}  // namespace hk
