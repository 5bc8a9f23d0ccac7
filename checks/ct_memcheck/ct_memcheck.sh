#!/usr/bin/env bash
# The constant-time check: every GoogleTest test whose suite name starts with ConstantTime runs under
# Valgrind's memcheck. The tests mark their secret inputs undefined (core/secret_marking.h), and the product
# marks what it makes (the generator's output, a received private body); a branch, a memory index or a system
# call that depends on one is then reported as a use of an uninitialised value, and any report fails the stage.
#
# What runs is what checks/ct_memcheck/ct_memcheck.expected lists, per test executable: an executable or a test that is
# missing from the build fails the stage, and so does a ConstantTime test that the list does not name (a
# check that silently runs less is no check). The list's controls (ConstantTimeControl.*) run among their
# executable's clean tests, and each must be reported, within its own test, as the list says:
#   branch  a conditional jump on an undefined value in keldo::test::branch_on_marked_secret (a branch on a
#           marked secret), which every executable has, so that each one's build is shown to carry the marks;
#   check   memcheck's client check in keldo::test::expect_secret finding undefined bytes: bytes that the
#           product itself must have marked.
# Usage: checks/ct_memcheck/ct_memcheck.sh BUILD_DIR [EXECUTABLE...] (any build of the test flavour with the marks
# compiled in). Executables named after the folder are all that is checked, each in full, and the build may
# lack the others (the -O3 build makes only those where masks are made).
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
suppressions=$PWD/checks/ct_memcheck/ct_memcheck.supp
expected_list=$PWD/checks/ct_memcheck/ct_memcheck.expected
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
stage_start=$SECONDS

# Leaks are the sweep's business, not this check's. Origins (where an undefined value was made) cost a third
# of a run, more than the controls' own runs once did: the runs go without them, a control's report is shown
# to be of the marks by the helper in its stack, and clean tests that report run again with them for the
# diagnostic.
report_status=97
memcheck=(valgrind --tool=memcheck --error-exitcode=$report_status --leak-check=no
  --suppressions="$suppressions" --num-callers=30)

# The list: "executable test [control kind]", blank lines and # comments aside.
declare -A clean_tests=() control_kind=()
executables=()
while read -r exe test kind _; do
  if [ -z "${exe:-}" ]; then continue; fi
  case "$exe" in \#*) continue ;; esac
  if [ -z "${clean_tests[$exe]+set}" ]; then
    clean_tests[$exe]=""
    executables+=("$exe")
  fi
  if [ -n "${kind:-}" ]; then
    control_kind["$exe $test"]=$kind
  else
    clean_tests[$exe]+="$test"$'\n'
  fi
done <"$expected_list"
if [ $# -gt 1 ]; then
  only=("${@:2}")
  for exe in "${only[@]}"; do
    if [ -z "${clean_tests[$exe]+set}" ]; then echo "ct-memcheck: $exe is not in checks/ct_memcheck/ct_memcheck.expected" >&2; exit 1; fi
  done
  executables=("${only[@]}")
  for key in "${!control_kind[@]}"; do
    case " ${only[*]} " in *" ${key%% *} "*) ;; *) unset "control_kind[$key]" ;; esac
  done
fi

# The ConstantTime tests an executable has, one full name a line (typed suites as Suite/0.Test).
constant_time_tests() {
  { "$1" --gtest_list_tests --gtest_filter='ConstantTime*' 2>/dev/null || true; } |
    awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }' | sort
}

failed=0
# Every executable of the build with ConstantTime tests must be on the list.
while read -r path; do
  name=$(basename "$path")
  if [ -z "${clean_tests[$name]+set}" ] && [ -n "$(constant_time_tests "$path")" ]; then
    echo "ct-memcheck: $name has ConstantTime tests but is not in checks/ct_memcheck/ct_memcheck.expected" >&2
    failed=1
  fi
done < <(find "$build" -maxdepth 1 -type f -name '*_tests' -perm -u+x | sort)

# Each listed executable must exist and have exactly the listed tests.
for exe in "${executables[@]}"; do
  if [ ! -x "$build/$exe" ]; then
    echo "ct-memcheck: $exe is listed but missing from $build" >&2
    failed=1
    continue
  fi
  listed=$( {
    printf '%s' "${clean_tests[$exe]}"
    for key in "${!control_kind[@]}"; do
      if [ "${key%% *}" = "$exe" ]; then echo "${key#* }"; fi
    done
  } | sed '/^$/d' | sort)
  present=$(constant_time_tests "$build/$exe")
  missing=$(comm -23 <(echo "$listed") <(echo "$present"))
  unlisted=$(comm -13 <(echo "$listed") <(echo "$present"))
  if [ -n "$missing" ]; then
    echo "ct-memcheck: $exe lacks listed tests:" $missing >&2
    failed=1
  fi
  if [ -n "$unlisted" ]; then
    echo "ct-memcheck: $exe has tests that checks/ct_memcheck/ct_memcheck.expected does not list:" $unlisted >&2
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then exit 1; fi

# One memcheck run per executable, several at a time: its clean tests and its controls together, since a start
# of Valgrind costs more than most tests (under the emulator, seconds of a processor each). The executable
# writes each test's start and end into memcheck's log with the count of errors the test caused
# (test/support/memcheck_test_markers.h): the verdicts below are per test, from those, and the run's exit
# code, which the controls make a report's, only has to agree with them.
jobs=$(nproc)
run() {  # name, origins (yes or no), executable, gtest filter
  local name=$1 origins=$2 exe=$3 filter=$4
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (
    start=$SECONDS
    status=0
    "${memcheck[@]}" --track-origins="$origins" --log-file="$logs/$name.memcheck" "$build/$exe" \
      --gtest_filter="$filter" >"$logs/$name.out" 2>&1 || status=$?
    echo "$status $((SECONDS - start))" >"$logs/$name.status"
  ) &
}
clean_filter() {
  printf '%s' "${clean_tests[$1]}" | sed '/^$/d' | paste -sd: -
}
controls=()
for key in "${!control_kind[@]}"; do
  controls+=("$key")
done
mapfile -t controls < <(printf '%s\n' "${controls[@]}" | sort)
controls_of() {
  local key
  for key in "${controls[@]}"; do
    if [ "${key%% *}" = "$1" ]; then echo "${key#* }"; fi
  done
}
for exe in "${executables[@]}"; do
  filter=$( { printf '%s' "${clean_tests[$exe]}"; controls_of "$exe"; } | sed '/^$/d' | paste -sd: -)
  if [ -n "$filter" ]; then run "$exe" no "$exe" "$filter"; fi
done
wait

# What a run's log says of a test: "passed|failed ERRORS MILLISECONDS" from its end marker, nothing if the test
# did not end (a crash); and the lines of the log between its markers.
test_end() {  # log, test
  awk -v t="$2" '$2 == "keldo-ct" && $3 == "end" && $4 == t { print $5, $6, $7 }' "$1"
}
test_section() {  # log, test
  awk -v t="$2" '$2 == "keldo-ct" && $3 == "start" { on = ($4 == t) } on; $2 == "keldo-ct" && $3 == "end" { on = 0 }' "$1"
}

for exe in "${executables[@]}"; do
  if [ ! -f "$logs/$exe.status" ]; then continue; fi
  read -r status seconds <"$logs/$exe.status"
  log=$logs/$exe.memcheck
  count=$(printf '%s' "${clean_tests[$exe]}" | sed '/^$/d' | wc -l)
  reported=() not_passed=()
  while read -r test; do
    if [ -z "$test" ]; then continue; fi
    read -r result errors _ <<<"$(test_end "$log" "$test")"
    if [ -z "${result:-}" ]; then
      not_passed+=("$test")
    elif [ "$errors" -ne 0 ]; then
      reported+=("$test")
    elif [ "$result" != passed ] || ! grep -qF "[       OK ] $test " "$logs/$exe.out"; then
      not_passed+=("$test")
    fi
  done <<<"${clean_tests[$exe]}"
  # A control that did not end is a crash too (its verdict below says why it failed).
  while read -r test; do
    if [ -n "$test" ] && [ -z "$(test_end "$log" "$test")" ]; then not_passed+=("$test"); fi
  done < <(controls_of "$exe")
  # Every error memcheck counted must be within a test: one at start or exit fails, as does a run that did not
  # get to memcheck's summary, or whose exit code disagrees with the count.
  in_tests=$(awk '$2 == "keldo-ct" && $3 == "end" { n += $6 } END { print n + 0 }' "$log")
  total=$(awk '$2 == "ERROR" && $3 == "SUMMARY:" { print $4 }' "$log")
  expected_status=0
  if [ "${total:-0}" -ne 0 ]; then expected_status=$report_status; fi
  outside=$((${total:-0} - in_tests))
  if [ -n "$total" ] && [ "$status" -eq "$expected_status" ] && [ ${#reported[@]} -eq 0 ] &&
    [ ${#not_passed[@]} -eq 0 ] && [ "$outside" -eq 0 ]; then
    echo "ct-memcheck: $exe: $count tests, no reports (${seconds} s)"
    continue
  fi
  failed=1
  if [ ${#reported[@]} -ne 0 ]; then
    echo "ct-memcheck: $exe: memcheck reports a use of a secret (${seconds} s) in:" "${reported[@]}"
    echo "ct-memcheck: $exe: again, its clean tests alone, with origins:"
    run "$exe.origins" yes "$exe" "$(clean_filter "$exe")"
    wait
    cat "$logs/$exe.origins.out" "$logs/$exe.origins.memcheck"
    continue
  fi
  if [ -z "$total" ] || [ ${#not_passed[@]} -ne 0 ] || [ "$status" -ne "$expected_status" ]; then
    echo "ct-memcheck: $exe: tests did not pass (status $status, ${seconds} s):" "${not_passed[@]}"
  else
    echo "ct-memcheck: $exe: memcheck reports $outside error(s) outside every test (status $status, ${seconds} s):"
  fi
  cat "$logs/$exe.out" "$log"
done

# The controls: each must be reported, as its kind says, within its own test and from the helper it calls
# (test/support/constant_time.h), so that the report is of the marks and not of some other undefined value.
for key in "${controls[@]}"; do
  exe=${key%% *} test=${key#* }
  read -r status _ <"$logs/$exe.status"
  kind=${control_kind[$key]}
  case "$kind" in
    branch) pattern='Conditional jump or move depends on uninitialised value' helper='keldo::test::branch_on_marked_secret' ;;
    check) pattern='Uninitialised byte(s) found during client check request' helper='keldo::test::expect_secret' ;;
    *) echo "ct-memcheck: unknown control kind '$kind' for $key" >&2; failed=1; continue ;;
  esac
  read -r result errors milliseconds <<<"$(test_end "$logs/$exe.memcheck" "$test")"
  # The first such report within the test: memcheck prints a report once per stack, and this one's is new.
  # (awk reads to the end: a reader that stops early would end the writer with SIGPIPE, and the stage.)
  report=$(test_section "$logs/$exe.memcheck" "$test" |
    awk -v p="$pattern" 'done { next } index($0, p) { on = 1 } on && /^==[0-9]+== $/ { done = 1; next } on')
  if [ -n "${result:-}" ] && [ "$errors" -ne 0 ] && [ -n "$report" ] && grep -qF "$helper" <<<"$report"; then
    echo "ct-memcheck: control $key is reported, as it must be ($(awk -v ms="$milliseconds" 'BEGIN { printf "%.1f", ms / 1000 }') s):"
    # The report itself, and of its frames only our own.
    sed 's/^==[0-9]*== /    /' <<<"$report" | awk '!/^ +(at|by) 0x/ || (/keldo::/ && !/testing::/)' | cut -c1-220
  else
    failed=1
    echo "ct-memcheck: control $key is not reported as '$kind' from $helper (status $status, ${result:-no end}, ${errors:-0} errors):"
    test_section "$logs/$exe.memcheck" "$test"
  fi
done
echo "ct-memcheck: $((SECONDS - stage_start)) s in all"
exit $failed
