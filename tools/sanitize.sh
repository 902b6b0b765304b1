#!/usr/bin/env bash
# Builds the two extension modules and the probes with AddressSanitizer and
# UndefinedBehaviorSanitizer (float-to-integer overflow included) into
# build/sanitize, and runs the tests and the fuzz test against them in the
# stock interpreter with the sanitizer runtimes preloaded.
#
#   tools/sanitize.sh           every test, and the fuzz test with 1000 examples each
#   tools/sanitize.sh --quick   the tests of the entries, the numerics' probes and Dask, 100 fuzz examples each
#
# The instrumented modules sit in a package tree of their own
# (build/sanitize/pkg), so the development build in halfspace_kernels/ is left
# alone. No flag that relaxes IEEE arithmetic is added: the instrumented code
# computes what the release build computes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-full}
case "$mode" in
  --quick) quick=1 ;;
  full|--full) quick=0 ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

build=build/sanitize
sanitizers="-fsanitize=address,undefined,float-cast-overflow"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHK_PROBES=ON \
      -DCMAKE_CXX_FLAGS="$sanitizers -fno-sanitize-recover=all -fno-omit-frame-pointer -g" \
      -DCMAKE_MODULE_LINKER_FLAGS="$sanitizers" -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" \
      -Dpybind11_DIR="$(python3 -m pybind11 --cmakedir)" >/dev/null
cmake --build "$build"

source tools/package_tree.sh
package_tree "$build/pkg" "$build"/_halfspace_kernels_sse2*.so "$build"/_halfspace_kernels_avx2*.so "$build"/_probe*.so

# The interpreter is not instrumented: its own allocations are not leak-checked.
# An allocation that fails throws std::bad_alloc, as it does without the
# sanitizer (the memory tests and the fuzz test's capped child rely on it).
export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export PYTHONPATH="$root/$build/pkg"

if [ "$quick" = 1 ]; then
  export HK_FUZZ_EXAMPLES=100
  tests=(tests/test_robustness.py tests/test_fuzz.py tests/test_batch_*.py tests/test_columns_*.py
         tests/test_entry_conversions.py tests/test_kernel_internal.py tests/test_lane_math_internal.py
         tests/test_special_internal.py tests/test_dask.py)
else
  export HK_FUZZ_EXAMPLES=1000
  tests=(tests)
fi
# -P keeps the checkout's own halfspace_kernels/ (the development build) off the path.
# The check of the lanes' vector code reads the release build's code;
# instrumentation changes it.
python3 -P -m pytest -q -p no:cacheprovider "${tests[@]}" \
        --deselect tests/test_special_internal.py::test_block_lane_routines_run_on_vectors
