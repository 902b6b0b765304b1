#!/usr/bin/env bash
# Regenerate the checked-in type stubs of the two compiled builds from the
# modules themselves (run after ./tools/dev_build.sh, or against an install).
# The portable build shows the same face: its stub is the SSE2 build's
# (tests/test_module.py checks it against the module in tools/portable.sh's run).
#
#   bash tools/codegen/make_stubs.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
out="$(mktemp -d)"
PYTHONPATH="${PYTHONPATH:-.}" python3 -m pybind11_stubgen \
    halfspace_kernels._halfspace_kernels_sse2 halfspace_kernels._halfspace_kernels_avx2 -o "$out"
cp "$out"/halfspace_kernels/_halfspace_kernels_*.pyi halfspace_kernels/
cp halfspace_kernels/_halfspace_kernels_sse2.pyi halfspace_kernels/_halfspace_kernels_portable.pyi
rm -rf "$out"
