#!/usr/bin/env bash
# Runs a build's native tests (CTest), several at a time, and then, one at a time, the tests that bound a time
# from above: a busy machine, the sanitizers or an emulator must not slow them past their bounds, which stay
# as they are. Usage: scripts/native_tests.sh BUILD_DIR [ctest regex of tests to leave out]
set -euo pipefail
build=$1
leave_out=${2:-}
timed='^(RelayConnection\.FailingRelaysAreGivenUpAfterNineAttempts|RoomCreation\.(RefusedConnectionFailsAtOnce|StalledServersFailTheRequestAtItsDeadline)|RelaySocket\.)'
cd "$build"
# Many tests wait on child processes and deadlines: at least four at a time, even on two cores.
jobs=$(( $(nproc) > 4 ? $(nproc) : 4 ))
ctest --output-on-failure -j "$jobs" -E "$timed${leave_out:+|$leave_out}"
ctest --output-on-failure -R "$timed"
