#!/usr/bin/env bash
# Runs a build's native tests (scripts/native_tests.mjs): each GoogleTest executable that CTest lists as one
# process, several at a time, then the tests that bound a time from above one at a time. A folder without its
# test executables (the demo's build-test/), or whose executables are older than their sources, fails, naming
# the command that builds them (scripts/build_tests.sh).
# Usage: scripts/native_tests.sh BUILD_DIR
set -euo pipefail
exec node "$(dirname "$0")/native_tests.mjs" "$@"
