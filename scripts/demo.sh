#!/usr/bin/env bash
# Installs, builds, starts a local relay on 127.0.0.1 and runs a 2-of-3 ECDSA key generation and a verified
# two-party signature from JavaScript. The local relay's certificate comes from the test root CA, which only
# the test build trusts: the demo builds that flavour, into build-test/ beside a user's build/.
# `bash scripts/demo.sh examples/NAME.js` runs that example against the local relay instead.
# It builds with the options of the test flavour's native tests (scripts/build_tests.sh, scripts/lib/builds.sh),
# less the tests: the libraries and the module are then compiled alike, so that build_tests.sh after the demo
# builds only the tests, and the demo after it finds the module up to date (different options rebuilt all 100
# steps). The tests' executables it leaves behind are not kept up to date, and scripts/native_tests.sh refuses
# them until build_tests.sh runs again.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/builds.sh
bash scripts/setup.sh
env KELDO_BUILD_DIR=build-test bash scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo "${keldo_test_build[@]}" \
  -DKELDO_BUILD_TESTS=OFF
KELDO_ADDON=build-test/libkeldo_executor.node node scripts/demo.mjs "$@"
