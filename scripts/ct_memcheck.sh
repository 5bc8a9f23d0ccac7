#!/usr/bin/env bash
# The constant-time check: every GoogleTest test whose suite name starts with ConstantTime runs under
# Valgrind's memcheck. The tests mark their secret inputs undefined (core/secret_marking.h), and the product
# marks what it makes (the generator's output, a received private body); a branch, a memory index or a system
# call that depends on one is then reported as a use of an uninitialised value, and any report fails the stage.
#
# What runs is what scripts/ct_memcheck.expected lists, per test executable: an executable or a test that is
# missing from the build fails the stage, and so does a ConstantTime test that the list does not name (a
# check that silently runs less is no check). The list's controls (ConstantTimeControl.*) run alone, each
# after the others, and each must be reported as the list says:
#   branch  a conditional jump on a value created by a client request (a branch on a marked secret), which
#           every executable has, so that each one's build is shown to carry the marks;
#   check   memcheck's client check finding undefined bytes: bytes that the product itself must have marked.
# Usage: scripts/ct_memcheck.sh BUILD_DIR [EXECUTABLE...] (any build of the test flavour with the marks
# compiled in). Executables named after the folder are all that is checked, each in full, and the build may
# lack the others (the -O3 build makes only those where masks are made).
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
suppressions=$PWD/scripts/ct_memcheck.supp
expected_list=$PWD/scripts/ct_memcheck.expected
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
stage_start=$SECONDS

# Leaks are the sweep's business, not this check's; the exit code tells a report from a failed test. Origins
# (where an undefined value was made) cost a third of a run: the clean runs go without them, and one that
# reports runs again with them for its diagnostic; the controls, whose verdict names the origin, keep them.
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
    if [ -z "${clean_tests[$exe]+set}" ]; then echo "ct-memcheck: $exe is not in scripts/ct_memcheck.expected" >&2; exit 1; fi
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
    echo "ct-memcheck: $name has ConstantTime tests but is not in scripts/ct_memcheck.expected" >&2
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
    echo "ct-memcheck: $exe has tests that scripts/ct_memcheck.expected does not list:" $unlisted >&2
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then exit 1; fi

# Each run, several at a time: the clean tests of each executable, then every control alone.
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
for exe in "${executables[@]}"; do
  filter=$(clean_filter "$exe")
  if [ -n "$filter" ]; then run "$exe" no "$exe" "$filter"; fi
done
controls=()
for key in "${!control_kind[@]}"; do
  controls+=("$key")
done
mapfile -t controls < <(printf '%s\n' "${controls[@]}" | sort)
for key in "${controls[@]}"; do
  run "control.${key// /.}" yes "${key%% *}" "${key#* }"
done
wait

for exe in "${executables[@]}"; do
  if [ ! -f "$logs/$exe.status" ]; then continue; fi
  read -r status seconds <"$logs/$exe.status"
  count=$(printf '%s' "${clean_tests[$exe]}" | sed '/^$/d' | wc -l)
  not_passed=()
  while read -r test; do
    if [ -z "$test" ]; then continue; fi
    if ! grep -qF "[       OK ] $test " "$logs/$exe.out"; then not_passed+=("$test"); fi
  done <<<"${clean_tests[$exe]}"
  if [ "$status" -eq 0 ] && [ ${#not_passed[@]} -eq 0 ]; then
    echo "ct-memcheck: $exe: $count tests, no reports (${seconds} s)"
  else
    failed=1
    if [ "$status" -eq $report_status ]; then
      echo "ct-memcheck: $exe: memcheck reports a use of a secret (${seconds} s); again, with origins:"
      run "$exe.origins" yes "$exe" "$(clean_filter "$exe")"
      wait
      cat "$logs/$exe.origins.out" "$logs/$exe.origins.memcheck"
      continue
    else
      echo "ct-memcheck: $exe: tests did not pass (status $status, ${seconds} s):" "${not_passed[@]}"
    fi
    cat "$logs/$exe.out" "$logs/$exe.memcheck"
  fi
done

# The controls: each must be reported, as its kind says.
for key in "${controls[@]}"; do
  name="control.${key// /.}"
  read -r status seconds <"$logs/$name.status"
  kind=${control_kind[$key]}
  case "$kind" in
    branch) pattern='Conditional jump or move depends on uninitialised value' ;;
    check) pattern='Uninitialised byte(s) found during client check request' ;;
    *) echo "ct-memcheck: unknown control kind '$kind' for $key" >&2; failed=1; continue ;;
  esac
  log=$logs/$name.memcheck
  if [ "$status" -eq $report_status ] && grep -qF "$pattern" "$log" &&
    grep -q 'Uninitialised value was created by a client request' "$log"; then
    echo "ct-memcheck: control $key is reported, as it must be (${seconds} s):"
    # The first report itself, without memcheck's banner and summary, and of its frames only our own.
    awk -v p="$pattern" 'index($0, p) { on = 1 } on && /^==[0-9]+== $/ { if (++blank == 2) exit } on' "$log" |
      sed 's/^==[0-9]*== /    /' | awk '!/^ +(at|by) 0x/ || (/keldo::/ && !/testing::/)' | cut -c1-220
  else
    failed=1
    echo "ct-memcheck: control $key is not reported as '$kind' (status $status):"
    cat "$logs/$name.out" "$log"
  fi
done
echo "ct-memcheck: $((SECONDS - stage_start)) s in all"
exit $failed
