#!/usr/bin/env bash
# Installs, builds, starts a local relay on 127.0.0.1 and runs a 2-of-3 ECDSA key generation and a verified
# two-party signature from JavaScript.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DKELDO_TEST_BUILD=ON
node scripts/demo.mjs
