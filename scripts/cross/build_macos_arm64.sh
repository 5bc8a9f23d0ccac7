#!/usr/bin/env bash
# Cross-builds for macOS on 64-bit Arm (11.0 and later) into build-macos-arm64/ (or $KELDO_BUILD_DIR), installing
# what it needs first (scripts/cross/setup_macos_arm64.sh). Extra arguments go to cmake's configure step, as
# with scripts/build.sh; without them this is the module as it ships: build-macos-arm64/libkeldo_executor.node.
# With --tests (first) it also makes a test build with the native test executables in <build dir>-tests/,
# so that every source is known to build for macOS; nothing here can run them.
set -euo pipefail
cd "$(dirname "$0")/../.."
tests=0
if [ "${1:-}" = --tests ]; then
  tests=1
  shift
fi
bash scripts/setup.sh
setup_args=()
[ $tests = 1 ] && setup_args=(--tests)
settings=$(bash scripts/cross/setup_macos_arm64.sh "${setup_args[@]}")
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/aarch64-macos.cmake"
  "-DKELDO_ZIG_DIR=$(sed -n 's/^KELDO_ZIG_DIR=//p' <<<"$settings")"
  "-DKELDO_LIBSYSTEM_TBD=$(sed -n 's/^KELDO_LIBSYSTEM_TBD=//p' <<<"$settings")"
  "-DKELDO_MACOS_PREFIXES=$(sed -n 's/^KELDO_MACOS_PREFIXES=//p' <<<"$settings")"
  # A library built with other flags lands in another folder: found paths from an earlier configure go.
  -U 'SODIUM_*' -U 'OPENSSL_*' -U GTest_DIR)
build=${KELDO_BUILD_DIR:-build-macos-arm64}
# Line tables are the module's debug information: a Mach-O module carries none itself (it stays in the objects,
# for dsymutil), the checks read only line tables, and they cost a quarter less to compile than full
# information. CI checks the module built this same way, since the amount of debug information clang writes
# can move a few of its instructions.
KELDO_BUILD_DIR=$build bash scripts/build.sh "${toolchain[@]}" -DKELDO_LINE_TABLES_ONLY=ON "$@"
if [ $tests = 1 ]; then
  KELDO_BUILD_DIR=$build-tests bash scripts/build.sh "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELDO_TEST_BUILD=ON -DKELDO_BUILD_TESTS=ON -DKELDO_LINE_TABLES_ONLY=ON "$@"
fi
