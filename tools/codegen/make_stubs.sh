#!/usr/bin/env bash
# Regenerate the checked-in type stubs of the two compiled builds from the
# modules themselves (run after ./tools/dev_build.sh, or against an install):
#
#   bash tools/codegen/make_stubs.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
out="$(mktemp -d)"
PYTHONPATH="${PYTHONPATH:-.}" python3 -m pybind11_stubgen \
    halfspace_kernels._halfspace_kernels_sse2 halfspace_kernels._halfspace_kernels_avx2 -o "$out"
cp "$out"/halfspace_kernels/_halfspace_kernels_*.pyi halfspace_kernels/
rm -rf "$out"
