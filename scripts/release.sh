#!/usr/bin/env bash
# Builds the release module for each architecture named (x86_64, aarch64; both by default): a release build
# that trusts only the built-in web roots (KELDO_TEST_BUILD=OFF), stripped, with its debug information split
# off beside it and linked by .gnu_debuglink. Writes dist/linux-<arch>/ with the module, its .debug file and
# their SHA-256 sums, and prints the size and the newest glibc and libstdc++ symbol versions the module needs.
set -euo pipefail
cd "$(dirname "$0")/.."
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(x86_64 aarch64)
release_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELDO_TEST_BUILD=OFF -DKELDO_BUILD_TESTS=OFF)

bash scripts/setup.sh
for arch in "${archs[@]}"; do
  build=build-release-$arch
  case "$arch" in
    x86_64)
      KELDO_BUILD_DIR=$build bash scripts/build.sh "${release_args[@]}"
      tools= ;;
    aarch64)
      KELDO_BUILD_DIR=$build bash scripts/cross/build_arm64.sh "${release_args[@]}"
      tools=aarch64-linux-gnu- ;;
    *) echo "release: unknown architecture $arch (x86_64 or aarch64)" >&2; exit 2 ;;
  esac
  out=dist/linux-$arch
  rm -rf "$out" && mkdir -p "$out"
  module=$out/libkeldo_executor.node
  "${tools}objcopy" --only-keep-debug "$build/libkeldo_executor.node" "$module.debug"
  "${tools}objcopy" --strip-all --add-gnu-debuglink="$module.debug" "$build/libkeldo_executor.node" "$module"
  bash scripts/check_module.sh "$module"
  (cd "$out" && sha256sum libkeldo_executor.node libkeldo_executor.node.debug >SHA256SUMS)
  versions=$(readelf -V --wide "$module" | grep -o -E 'GLIBC(XX)?_[0-9.]+' | sort -u)
  glibc=$(grep '^GLIBC_' <<<"$versions" | sort -V | tail -1)
  glibcxx=$(grep '^GLIBCXX_' <<<"$versions" | sort -V | tail -1)
  printf 'release %s: %s stripped %s bytes (%s), debug information %s bytes (%s); needs %s, %s\n' "$arch" \
    "$module" "$(stat -c %s "$module")" "$(du -h "$module" | cut -f1)" "$(stat -c %s "$module.debug")" \
    "$(du -h "$module.debug" | cut -f1)" "$glibc" "$glibcxx"
done
