#!/usr/bin/env bash
# Builds the portable-lane variant, the one module an install off x86-64 has
# (_halfspace_kernels_portable, and its probe _probe), on this machine too:
# -DHK_PORTABLE_LANES=ON, and without OpenMP, as with Apple's clang, so that
# the fallback thread count (src/module/thread_count.hpp) is the one tested.
# Then runs the whole test suite against it, so that the fallback cannot rot:
# the tests that depend on OpenMP or on the install's builds check what a
# build without OpenMP, installed alone, must do instead.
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
python3 -P -m pytest -q -p no:cacheprovider -rs tests
