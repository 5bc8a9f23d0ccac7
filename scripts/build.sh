#!/usr/bin/env bash
# Configures and builds into build/ (or $KELDO_BUILD_DIR). Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KELDO_BUILD_DIR:-build}
jobs=${KELDO_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$jobs"
