#!/usr/bin/env bash
# The constant-time check: every GoogleTest test whose suite name starts with ConstantTime runs under
# Valgrind's memcheck, in every test executable of the build that has such tests. The tests mark their secret
# inputs undefined (core/secret_marking.h); a branch, a memory index or a system call that depends on one is
# then reported as a use of an uninitialised value, and any report fails the stage. The control,
# ConstantTimeControl.BranchOnSecretIsReported, branches on a marked secret on purpose: it runs alone after the
# others and must be reported, or the check is not checking anything. Usage: scripts/ct_memcheck.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
suppressions=$PWD/scripts/ct_memcheck.supp
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Leaks are the sweep's business, not this check's; the exit code tells a report from a failed test.
report_status=97
memcheck=(valgrind --tool=memcheck --error-exitcode=$report_status --leak-check=no --track-origins=yes
  --suppressions="$suppressions" --num-callers=30)
clean_filter='ConstantTime*:-ConstantTimeControl.*'

mapfile -t executables < <(find "$build" -maxdepth 1 -type f -name '*_tests' -perm -u+x | sort)
found=()
for exe in "${executables[@]}"; do
  if "$exe" --gtest_list_tests --gtest_filter="$clean_filter" 2>/dev/null | grep -q '^ '; then found+=("$exe"); fi
done
if [ ${#found[@]} -eq 0 ]; then
  echo "no ConstantTime tests in $build" >&2
  exit 1
fi

# Each executable's clean run, several at a time; its log is shown when it fails.
jobs=$(nproc)
pids=()
for exe in "${found[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  name=$(basename "$exe")
  (
    start=$SECONDS
    status=0
    "${memcheck[@]}" --log-file="$logs/$name.memcheck" "$exe" --gtest_filter="$clean_filter" \
      >"$logs/$name.out" 2>&1 || status=$?
    echo "$status $((SECONDS - start))" >"$logs/$name.status"
  ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

failed=0
for exe in "${found[@]}"; do
  name=$(basename "$exe")
  read -r status seconds <"$logs/$name.status"
  tests=$(grep -c '^\[       OK \]' "$logs/$name.out" || true)
  if [ "$status" -eq 0 ]; then
    echo "ct-memcheck: $name: $tests tests, no reports (${seconds} s)"
  else
    failed=1
    if [ "$status" -eq $report_status ]; then
      echo "ct-memcheck: $name: memcheck reports a use of a secret (${seconds} s):"
    else
      echo "ct-memcheck: $name: the tests failed (status $status, ${seconds} s):"
    fi
    cat "$logs/$name.out" "$logs/$name.memcheck"
  fi
done

# The control must be reported, as a branch on the marked secret.
control_exe=$build/keldo_core_tests
control_log=$logs/control.memcheck
status=0
"${memcheck[@]}" --log-file="$control_log" "$control_exe" \
  --gtest_filter='ConstantTimeControl.BranchOnSecretIsReported' >"$logs/control.out" 2>&1 || status=$?
if [ "$status" -eq $report_status ] && grep -q 'Conditional jump or move depends on uninitialised value' "$control_log" &&
  grep -q 'Uninitialised value was created by a client request' "$control_log"; then
  echo "ct-memcheck: the control is reported, as it must be:"
  # The report itself, without memcheck's banner and summary.
  sed -n '/Conditional jump or move/,/^==[0-9]*== $/p' "$control_log" | sed -n '1,/^==[0-9]*== $/p' |
    sed 's/^==[0-9]*== //'
else
  failed=1
  echo "ct-memcheck: the control, a branch on a marked secret, is not reported (status $status):"
  cat "$logs/control.out" "$control_log"
fi
exit $failed
