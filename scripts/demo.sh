#!/usr/bin/env bash
# Installs, builds, and runs what works end to end so far.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DKELDO_BUILD_TESTS=ON
node -e "const m = require('./build/libkeldo_executor.node'); console.log('libkeldo_executor loaded:', Object.keys(m).length, 'exports')"
