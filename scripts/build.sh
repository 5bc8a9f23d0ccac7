#!/usr/bin/env bash
# Configures and builds into build/ (or $KELDO_BUILD_DIR). Extra arguments go to cmake's configure step.
# Without them this is the module as it ships (KELDO_TEST_BUILD=OFF): build/libkeldo_executor.node.
# Compilations go through ccache when it is installed (KELDO_CCACHE=0 turns that off, as .ci/run does); paths
# are taken relative to the checkout, so that another checkout of the same code finds them in the cache.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KELDO_BUILD_DIR:-build}
jobs=${KELDO_JOBS:-$(nproc)}
launcher=()
if [ "${KELDO_CCACHE:-1}" = 1 ] && command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  # A miss then costs no extra preprocessor run: the compiler's own dependency file names the headers (the cold
  # test build: 900 CPU s, against 942 in ccache's default mode and 871 without ccache).
  export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
else
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
fi
cmake -S . -B "$build" -G Ninja "${launcher[@]}" "$@" >/dev/null
# KELDO_TARGETS (blank-separated) builds only those targets.
read -ra targets <<<"${KELDO_TARGETS:-}"
[ ${#targets[@]} -eq 0 ] || targets=(--target "${targets[@]}")
cmake --build "$build" -j "$jobs" "${targets[@]}"
