#!/usr/bin/env bash
# Cross-builds for Linux on 64-bit Arm into build-arm64/ (or $KELDO_BUILD_DIR), installing what it needs
# first. Extra arguments go to cmake's configure step, as with scripts/build.sh; the default is a test build
# with the native tests, which CTest then runs under qemu-user.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh
bash scripts/cross/setup_arm64.sh
KELDO_BUILD_DIR=${KELDO_BUILD_DIR:-build-arm64} bash scripts/build.sh \
  -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/aarch64-linux-gnu.cmake" "$@"
