#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native tests (CTest + GoogleTest) and the
# JavaScript tests (node --test).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELDO_TEST_BUILD=ON -DKELDO_BUILD_TESTS=ON
(cd build && ctest --output-on-failure -j "$(nproc)")
bash scripts/check_module.sh build/libkeldo_executor.node
KELDO_ADDON=build/libkeldo_executor.node node --test test/js/
