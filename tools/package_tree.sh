# Sourced by tools/sanitize.sh and tools/portable.sh:
#
#   package_tree DEST MODULE...
#
# lays out DEST/halfspace_kernels: the package's Python side, subpackages
# included, without the development build's compiled modules, beside the
# compiled MODULEs given, so that PYTHONPATH=DEST tests exactly those.
package_tree() {
  local pkg="$1/halfspace_kernels"
  shift
  rm -rf "$(dirname "$pkg")"
  mkdir -p "$pkg"
  (cd halfspace_kernels && find . -name '*.py' -o -name '*.pyi' -o -name py.typed) |
      while read -r f; do mkdir -p "$pkg/$(dirname "$f")" && cp "halfspace_kernels/$f" "$pkg/$f"; done
  cp "$@" "$pkg/"
}
