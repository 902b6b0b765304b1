#!/usr/bin/env bash
# Fast incremental build for development: compiles into build/dev and copies the
# extension modules next to the Python sources, so `PYTHONPATH=. pytest` works.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=Release -DHK_PROBES=ON \
      -Dpybind11_DIR="$(python3 -m pybind11 --cmakedir)" >/dev/null
cmake --build build/dev "$@"
cp build/dev/_halfspace_kernels_sse2*.so build/dev/_halfspace_kernels_avx2*.so \
   build/dev/_probe*.so halfspace_kernels/
