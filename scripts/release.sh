#!/usr/bin/env bash
# Builds the release module for each target named (x86_64 and aarch64 for Linux, aarch64-macos for macOS; the
# two Linux ones by default): a release build that trusts only the built-in web roots (KELDO_TEST_BUILD=OFF),
# with its debug information kept beside it: line tables (functions, inlined calls and lines: what a backtrace
# or a crash report needs), which compile in two thirds of the time full debug information takes. Writes
# dist/<platform>-<arch>/ (Node.js's names, which index.js looks for) with the module, its debug information and
# their SHA-256 sums.
# - Linux: the module stripped, its debug information split off into .debug and linked by .gnu_debuglink; it
#   prints the newest glibc and libstdc++ symbol versions the module needs.
# - macOS: the module as the linker signed it (stripping would break the signature), and its DWARF gathered
#   from the objects into libkeldo_executor.node.dSYM by dsymutil (Debian's LLVM).
# Sourced (by scripts/lib/builds.sh), it only defines release_build, with which CI builds the Arm modules that
# its checks read: the same folders, options and build as here, so the same bytes.

# release_build TARGET: builds TARGET's release module into build-release-TARGET/libkeldo_executor.node.
release_build() {
  local release_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELDO_LINE_TABLES_ONLY=ON -DKELDO_TEST_BUILD=OFF
    -DKELDO_BUILD_TESTS=OFF)
  local build=build-release-$1
  case "$1" in
    x86_64) KELDO_BUILD_DIR=$build bash scripts/build.sh "${release_args[@]}" ;;
    aarch64) KELDO_BUILD_DIR=$build bash scripts/cross/build_arm64.sh "${release_args[@]}" ;;
    aarch64-macos) KELDO_BUILD_DIR=$build bash scripts/cross/build_macos_arm64.sh "${release_args[@]}" ;;
    *) echo "release: unknown target $1 (x86_64, aarch64 or aarch64-macos)" >&2; return 2 ;;
  esac
}
if [ "${BASH_SOURCE[0]}" != "$0" ]; then return 0; fi

set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(x86_64 aarch64)

bash scripts/setup.sh
for target in "${targets[@]}"; do
  build=build-release-$target
  release_build "$target"
  case "$target" in
    x86_64) out=dist/linux-x64 tools= ;;
    aarch64) out=dist/linux-arm64 tools=aarch64-linux-gnu- ;;
    aarch64-macos) out=dist/darwin-arm64 ;;
  esac
  rm -rf "$out" && mkdir -p "$out"
  module=$out/libkeldo_executor.node
  if [ "$target" = aarch64-macos ]; then
    command -v dsymutil >/dev/null || apt-get install -y --no-install-recommends llvm >/dev/null
    cp "$build/libkeldo_executor.node" "$module"
    dsymutil "$module" -o "$module.dSYM"
    (cd "$out" && find libkeldo_executor.node libkeldo_executor.node.dSYM -type f | sort | xargs sha256sum >SHA256SUMS)
    printf 'release %s: %s %s bytes (%s), debug information %s (%s)\n' "$target" "$module" \
      "$(stat -c %s "$module")" "$(du -h "$module" | cut -f1)" "$module.dSYM" "$(du -sh "$module.dSYM" | cut -f1)"
    continue
  fi
  "${tools}objcopy" --only-keep-debug "$build/libkeldo_executor.node" "$module.debug"
  "${tools}objcopy" --strip-all --add-gnu-debuglink="$module.debug" "$build/libkeldo_executor.node" "$module"
  bash checks/module/check_module.sh "$module" "$build/libkeldo_executor.node"
  # What it needs of the system is what the README tells its users.
  bash checks/module/check_floors.sh "$module"
  (cd "$out" && sha256sum libkeldo_executor.node libkeldo_executor.node.debug >SHA256SUMS)
  versions=$(readelf -V --wide "$module" | grep -o -E 'GLIBC(XX)?_[0-9.]+' | sort -u)
  glibc=$(grep '^GLIBC_' <<<"$versions" | sort -V | tail -1)
  glibcxx=$(grep '^GLIBCXX_' <<<"$versions" | sort -V | tail -1 || true)  # none: libstdc++ is linked in
  printf 'release %s: %s stripped %s bytes (%s), debug information %s bytes (%s); needs %s, %s\n' "$target" \
    "$module" "$(stat -c %s "$module")" "$(du -h "$module" | cut -f1)" "$(stat -c %s "$module.debug")" \
    "$(du -h "$module.debug" | cut -f1)" "$glibc" "${glibcxx:-no libstdc++}"
done
