#!/usr/bin/env bash
# Builds the portable-lane variant, the one module an install off x86-64 has
# (_halfspace_kernels_portable, and its probe _probe), on this machine too:
# -DHK_PORTABLE_LANES=ON, and without OpenMP, as with Apple's clang, so that
# the fallback thread count (src/module/thread_count.hpp) is the one tested.
# Then runs a quick subset of the tests against it: both entries, the table,
# the special functions and the lane routines' probes.
#
#   tools/portable.sh [cmake --build options, e.g. -j4]
#
# The modules sit in a package tree of their own (build/portable/pkg), so the
# development build in halfspace_kernels/ is left alone; HK_TEST_BUILDS tells
# the tests that this install holds the portable build alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/portable
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHK_PROBES=ON -DHK_PORTABLE_LANES=ON \
      -DCMAKE_DISABLE_FIND_PACKAGE_OpenMP=ON -Dpybind11_DIR="$(python3 -m pybind11 --cmakedir)" >/dev/null
cmake --build "$build" "$@"

source tools/package_tree.sh
package_tree "$build/pkg" "$build"/_halfspace_kernels_portable*.so "$build"/_probe*.so

export HK_TEST_BUILDS=portable
export PYTHONPATH="$root/$build/pkg"
# -P keeps the checkout's own halfspace_kernels/ (the development build) off the path.
python3 -P -m pytest -q -p no:cacheprovider \
        tests/test_batch_entry.py tests/test_batch_drho.py tests/test_columns_entry.py tests/test_columns_drho.py \
        tests/test_table.py tests/test_special_internal.py \
        tests/test_kernel_internal.py tests/test_lane_math_internal.py tests/test_module.py \
        tests/test_columns_schedule_internal.py::test_default_thread_count_follows_omp_num_threads
