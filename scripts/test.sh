#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native tests (CTest + GoogleTest), the module
# checks, the JavaScript tests (node --test), and then the native tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz stage: every committed corpus replayed under the sanitizers, then a
# short run of each fuzzer (KELDO_SKIP_SANITIZERS=1 leaves these last stages out). Each stage prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
stage setup bash scripts/setup.sh
stage build bash scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELDO_TEST_BUILD=ON -DKELDO_BUILD_TESTS=ON
stage native-tests bash scripts/native_tests.sh build
stage check-module bash scripts/check_module.sh build/libkeldo_executor.node
stage js-tests env KELDO_ADDON=build/libkeldo_executor.node node --test test/js/
if [ "${KELDO_SKIP_SANITIZERS:-0}" != "1" ]; then
  stage sanitizer-build env KELDO_BUILD_DIR=build-sanitize bash scripts/build.sh -DCMAKE_BUILD_TYPE=Debug \
    -DKELDO_SANITIZE=ON -DKELDO_TEST_BUILD=ON -DKELDO_BUILD_TESTS=ON
  stage sanitizer-tests env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    bash scripts/native_tests.sh build-sanitize
  stage fuzz bash scripts/fuzz.sh ci
fi
