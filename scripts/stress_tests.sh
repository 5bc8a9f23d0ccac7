#!/usr/bin/env bash
# The tests under load: runs the native tests of the test build (build-test/) and of the sanitizer build
# (build-sanitize/) and the JavaScript tests on the test module, pass after pass, with busy loops on the very
# cores the script may use, and prints a table: each pass and suite, its tests and its failures. For people
# (and for a claim that the suite holds on a slow machine), not a CI stage. The builds must exist
# (build_test, build_sanitize of scripts/lib/builds.sh).
#
#   taskset -c 6,7 bash scripts/stress_tests.sh [--passes N] [--until HH:MM] [--busy K] [--suites "test sanitize js"]
#
# --passes: at most N passes (default 10); --until: no pass starts after that time of day (UTC or local, as
# `date` reads it); --busy: K busy loops (default 2) pinned to the script's cores; --suites: which suites, in
# that order. The outputs of failing suites are kept in $KELDO_STRESS_LOGS (default build-stress/).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/builds.sh

passes=10
until_time=
busy=2
suites="test sanitize js"
while [ $# -gt 0 ]; do
  case $1 in
    --passes) passes=$2; shift 2 ;;
    --until) until_time=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    --suites) suites=$2; shift 2 ;;
    *) echo "stress_tests: unknown argument $1" >&2; exit 2 ;;
  esac
done
stop_at=
[ -z "$until_time" ] || stop_at=$(date -d "$until_time" +%s)
logs=${KELDO_STRESS_LOGS:-build-stress}
mkdir -p "$logs"

# The cores this script may run on (taskset's list): the busy loops are pinned to the same ones.
cores=$(taskset -pc $$ | sed 's/.*: //')
loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_loops EXIT
for ((i = 0; i < busy; i++)); do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  loops+=($!)
done
js_jobs=${KELDO_JS_JOBS:-$(( $(nproc) > 7 ? $(nproc) - 1 : 6 ))}

# Runs one suite; prints "TESTS FAILURES" (the counts its runner reports) and keeps its output if it failed.
run_suite() {
  local suite=$1 pass=$2 out="$logs/pass$2-$1.log" status=0
  case $suite in
    test) bash scripts/native_tests.sh build-test >"$out" 2>&1 || status=$? ;;
    sanitize)
      env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        bash scripts/native_tests.sh build-sanitize >"$out" 2>&1 || status=$? ;;
    js)
      env KELDO_ADDON=build-test/libkeldo_executor.node \
        node --test --test-reporter=tap --test-concurrency="$js_jobs" test/js/ >"$out" 2>&1 || status=$? ;;
    *) echo "stress_tests: unknown suite $suite" >&2; exit 2 ;;
  esac
  local tests failures
  if [ "$suite" = js ]; then
    tests=$(awk '/^# tests /{n += $3} END {print n + 0}' "$out")
    failures=$(awk '/^# (fail|cancelled) /{n += $3} END {print n + 0}' "$out")
  else
    # native_tests.sh's summary: "native_tests: T tests, F failed".
    tests=$(awk '/^native_tests: [0-9]+ tests, [0-9]+ failed$/{n += $2} END {print n + 0}' "$out")
    failures=$(awk '/^native_tests: [0-9]+ tests, [0-9]+ failed$/{n += $4} END {print n + 0}' "$out")
  fi
  # A runner that ended without its summary (a crash, a build missing) counts as one failure.
  if [ "$status" != 0 ] && [ "$failures" = 0 ]; then failures=1; fi
  [ "$failures" != 0 ] || rm -f "$out"
  echo "$tests $failures"
}

declare -A streak best
for suite in $suites; do streak[$suite]=0; best[$suite]=0; done
table=$(printf '%-5s' pass)
for suite in $suites; do table+=$(printf ' %18s' "$suite: tests/fail"); done
echo "stress_tests: cores $cores, $busy busy loops, suites: $suites" >&2
done_passes=0
for ((pass = 1; pass <= passes; pass++)); do
  if [ -n "$stop_at" ] && [ "$(date +%s)" -ge "$stop_at" ]; then break; fi
  row=$(printf '%-5s' "$pass")
  for suite in $suites; do
    start=$SECONDS
    read -r tests failures < <(run_suite "$suite" "$pass")
    row+=$(printf ' %18s' "$tests/$failures")
    echo "stress_tests: pass $pass $suite: $tests tests, $failures failed ($((SECONDS - start)) s)" >&2
    if [ "$failures" = 0 ]; then
      streak[$suite]=$((streak[$suite] + 1))
    else
      streak[$suite]=0
      grep -E '\(Failed\)|\(Timeout\)|\*\*\*Exception|\(Subprocess aborted\)|^not ok' "$logs/pass$pass-$suite.log" |
        sed "s/^/stress_tests:   /" >&2 || true
    fi
    [ "${streak[$suite]}" -le "${best[$suite]}" ] || best[$suite]=${streak[$suite]}
  done
  table+=$'\n'"$row"
  done_passes=$pass
done
echo "$table"
for suite in $suites; do
  echo "$suite: $done_passes passes, the last ${streak[$suite]} in a row without a failure (longest run ${best[$suite]})"
done
