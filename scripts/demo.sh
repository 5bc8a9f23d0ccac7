#!/usr/bin/env bash
# Installs, builds, starts a local relay on 127.0.0.1 and runs a 2-of-3 ECDSA key generation and a verified
# two-party signature from JavaScript. The local relay's certificate comes from the test root CA, which only
# the test build trusts: the demo builds that flavour, into build-test/ beside a user's build/.
# `bash scripts/demo.sh examples/NAME.js` runs that example against the local relay instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
KELDO_BUILD_DIR=build-test bash scripts/build.sh -DKELDO_TEST_BUILD=ON -DKELDO_BUILD_TESTS=OFF
KELDO_ADDON=build-test/libkeldo_executor.node node scripts/demo.mjs "$@"
