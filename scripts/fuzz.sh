#!/usr/bin/env bash
# The fuzz harnesses of fuzz/ (see fuzz/README.md).
#
#   bash scripts/fuzz.sh ci              replay every committed corpus under AddressSanitizer and
#                                        UndefinedBehaviorSanitizer, then fuzz each harness with libFuzzer
#                                        (same sanitizers) for KELDO_FUZZ_SECONDS (default 15) each, as
#                                        many harnesses at a time as there are cores
#   bash scripts/fuzz.sh replay          the replay stage alone
#   bash scripts/fuzz.sh long [SECONDS]  fuzz each harness for SECONDS (default 1800) on KELDO_FUZZ_JOBS
#                                        (default 4) processes; new inputs stay in build-fuzz/corpus/
#   bash scripts/fuzz.sh merge           fold build-fuzz/corpus/ into the committed corpora, minimised
#
# Both builds use clang 19 (scripts/lib/clang.sh), the replay with libc++ 19. Faults are saved under
# build-fuzz/artifacts/ and fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-ci}
jobs=${KELDO_JOBS:-$(nproc)}
source scripts/lib/clang.sh

harnesses() { for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done; }

# libFuzzer's driver comes with clang's runtime package.
install_clang() {
  local missing=()
  for p in "${keldo_clang_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update >/dev/null
    apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# configure_and_build DIR CMAKE-ARGS...: the harnesses only (the target keldo_fuzz), through scripts/build.sh
# (its compiler cache and jobs).
configure_and_build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  if ! KELDO_BUILD_DIR=$dir KELDO_TARGETS=keldo_fuzz bash scripts/build.sh -DKELDO_SANITIZE=ON \
       -DKELDO_BUILD_TESTS=OFF -DKELDO_BUILD_MODULE=OFF -DKELDO_BUILD_FUZZ=ON "$@" >"$dir/fuzz-build.log" 2>&1; then
    tail -50 "$dir/fuzz-build.log" >&2
    echo "building the harnesses in $dir failed" >&2
    exit 1
  fi
}

# The replay harnesses are builds under the sanitizers: KELDO_FUZZ_REPLAY_DIR may name the sanitizer test build
# (configured with -DKELDO_BUILD_FUZZ=ON), which already holds them; otherwise they get a build of their own.
replay_dir=${KELDO_FUZZ_REPLAY_DIR:-build-fuzz-replay}
build_replay() {
  if [ -f "$replay_dir/CMakeCache.txt" ] && grep -q '^KELDO_BUILD_FUZZ:BOOL=ON' "$replay_dir/CMakeCache.txt"; then
    cmake --build "$replay_dir" --target keldo_fuzz -j "$jobs" >/dev/null
  else
    install_clang
    configure_and_build "$replay_dir" "-DCMAKE_TOOLCHAIN_FILE=$keldo_clang_toolchain" -DCMAKE_BUILD_TYPE=Debug \
      -DKELDO_FUZZ_ENGINE=replay -DKELDO_LINE_TABLES_ONLY=ON
  fi
}

build_libfuzzer() {
  install_clang
  # Debian's libFuzzer runtime is built against libstdc++: so are the harnesses linked with it.
  CC=$keldo_clang_cc CXX=$keldo_clang_cxx configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELDO_FUZZ_ENGINE=libfuzzer -DKELDO_LINE_TABLES_ONLY=ON -DKELDO_PCH=OFF
}

replay() {
  build_replay
  local failed=0 passed=0
  for h in $(harnesses); do
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$replay_dir/fuzz/$h" "fuzz/corpus/$h"; then
      passed=$((passed + 1))
    else
      echo "replay of fuzz/corpus/$h failed" >&2
      failed=$((failed + 1))
    fi
  done
  echo "fuzz replay: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# fuzz_one HARNESS SECONDS PARALLEL: one harness from its committed corpus plus build-fuzz/corpus/<h>; prints
# one line, and the log's tail when it fails.
fuzz_one() {
  local h=$1 seconds=$2 parallel=$3
  mkdir -p "build-fuzz/corpus/$h"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=20000 -print_final_stats=1
    -artifact_prefix="build-fuzz/artifacts/$h-" "build-fuzz/corpus/$h" "fuzz/corpus/$h")
  local log="build-fuzz/logs/$h.log"
  local ok=1
  if [ "$parallel" -gt 1 ]; then
    ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/$h" -fork="$parallel" -ignore_crashes=0 "${options[@]}" >"$log" 2>&1 || ok=0
  else
    ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/$h" "${options[@]}" >"$log" 2>&1 || ok=0
  fi
  local execs
  # One process prints its total; in fork mode the last status line has the total over the workers.
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{s += $2} END {print s + 0}' || true)
  if [ "$execs" = 0 ]; then
    execs=$( (grep -o '^#[0-9]*' "$log" || true) | tail -1 | tr -d '#')
  fi
  if [ "$ok" = 1 ]; then
    printf '%-22s %12s executions in %ss\n' "$h" "$execs" "$seconds"
  else
    printf '%-22s FAILED after %s executions, see %s\n' "$h" "$execs" "$log"
    tail -40 "$log" >&2
    return 1
  fi
}

# fuzz SECONDS PARALLEL [AT_ONCE]: every harness, AT_ONCE harnesses at a time (each a single process on its
# own core, so a harness gets the same time to itself whether run alone or beside others).
fuzz() {
  local seconds=$1 parallel=$2 at_once=${3:-1}
  build_libfuzzer
  mkdir -p build-fuzz/artifacts build-fuzz/logs
  local failed=0 passed=0 results
  results=$(mktemp -d)
  for h in $(harnesses); do
    while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
    { if fuzz_one "$h" "$seconds" "$parallel" >"$results/$h.out"; then touch "$results/$h.ok"; fi; } &
  done
  wait
  for h in $(harnesses); do
    cat "$results/$h.out"
    if [ -e "$results/$h.ok" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
  rm -rf "$results"
  echo "fuzz: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

case "$mode" in
  ci)
    replay
    fuzz "${KELDO_FUZZ_SECONDS:-15}" 1 "$jobs"
    ;;
  replay)
    replay
    ;;
  long)
    fuzz "${2:-1800}" "${KELDO_FUZZ_JOBS:-4}"
    ;;
  merge)
    build_libfuzzer
    for h in $(harnesses); do
      fresh=$(mktemp -d)
      "build-fuzz/fuzz/$h" -merge=1 -max_len=20000 "$fresh" "fuzz/corpus/$h" "build-fuzz/corpus/$h" >/dev/null 2>&1
      rm -rf "fuzz/corpus/$h" && mv "$fresh" "fuzz/corpus/$h"
      echo "$h: $(ls "fuzz/corpus/$h" | wc -l) inputs, $(cat "fuzz/corpus/$h"/* | wc -c) bytes"
    done
    ;;
  *)
    echo "usage: $0 ci | replay | long [SECONDS] | merge" >&2
    exit 2
    ;;
esac
