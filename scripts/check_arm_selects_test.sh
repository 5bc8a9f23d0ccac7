#!/usr/bin/env bash
# check_arm_selects.mjs must flag the load through a selected address in the old programming of a POPF key
# (test/fixtures/arm_selects), compiled as each Arm module is: for Linux by the cross g++ 12, which selects the
# half's pointer when the source does, and for macOS by Zig's clang 19, which also turns the old mask form into
# a select of the half's address. It must read libsecp256k1's functions, leave the form that loads both halves
# and other code alone, pass a site that the public list names with its count (by function or by the source
# file of its select), and refuse a wrong count and an entry that names nothing.
# Usage: scripts/check_arm_selects_test.sh [aarch64|aarch64-macos] (default: aarch64; aarch64-macos needs
# KELDO_ZIG_DIR, as scripts/cross/test_macos_arm64.sh sets it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/verdict.sh"
target=${1:-aarch64}
fixture=$here/../test/fixtures/arm_selects/popf.cpp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The fixture is read five times with different lists: the tools read it once (scripts/lib/llvm.mjs).
export KELDO_LLVM_CACHE=$work/llvm-cache
failures=0
fx=keldo::arm_select_fixture
case "$target" in
  aarch64)
    # The module's optimisation and code generation (cmake/hardening.cmake).
    aarch64-linux-gnu-g++ -std=c++2b -O2 -fPIC -fvisibility=hidden -fstack-protector-strong -fstack-clash-protection \
      -mbranch-protection=standard -D_GLIBCXX_ASSERTIONS -g1 -c "$fixture" -o "$work/popf.o"
    list_target=linux
    flagged=("$fx::popf_program_selected_pointer" secp256k1_fixture_lookup) ;;
  aarch64-macos)
    if [ ! -x "${KELDO_ZIG_DIR:-}/bin/c++" ]; then
      echo "usage: KELDO_ZIG_DIR=DIR $0 aarch64-macos" >&2
      exit 2
    fi
    # Zig's wrappers carry the target and the unwind and frame pointer flags; the rest is the module's.
    "$KELDO_ZIG_DIR/bin/c++" -std=c++2b -O2 -fvisibility=hidden -fstack-protector-strong \
      -D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_FAST -g -c "$fixture" -o "$work/popf.o"
    list_target=macos
    flagged=("$fx::popf_program_masked" secp256k1_fixture_lookup) ;;
  *) echo "usage: $0 [aarch64|aarch64-macos]" >&2; exit 2 ;;
esac
never=("$fx::popf_program_both_halves" other::lookup)

# check LIST: runs the check on the fixture with the public list LIST; status in $status, words in $work/out.
check() {
  status=0
  node "$here/check_arm_selects.mjs" --public "$1" "$work/popf.o" >"$work/out" 2>&1 || status=$?
}

# With nothing public, exactly the select-then-load forms are refused, each named.
: >"$work/none.txt"
check "$work/none.txt"
for name in "${flagged[@]}"; do
  verdict check_arm_selects_test "$name ($target)" "$work/out" "$name(\\(.*\\))? loads or stores through [0-9]+ selected address"
done
for name in "${never[@]}"; do
  if grep -q -F "$name(" "$work/out"; then
    echo "check_arm_selects_test: FAIL $name ($target) is listed:" >&2
    grep -F "$name(" "$work/out" | sed 's/^/  /' >&2
    failures=$((failures + 1))
  else
    echo "check_arm_selects_test: ok $name ($target) is not listed"
  fi
done
listed=$(grep -c -E '^check_arm_selects: (ours|libsecp256k1) ' "$work/out" || true)
if [ "$listed" -ne ${#flagged[@]} ]; then
  echo "check_arm_selects_test: FAIL $listed functions listed, not ${#flagged[@]}:" >&2
  sed 's/^/  /' "$work/out" >&2
  failures=$((failures + 1))
fi
echo "check_arm_selects_test: the control's listing ($target):"
grep -v -E ': .*/popf\.o: ' "$work/out" | sed 's/^/  /'

# Named public with their counts, they pass; a count one too many, or an entry that names nothing, fails.
: >"$work/public.txt"
: >"$work/short.txt"
for name in "${flagged[@]}"; do
  line=$(grep -E "^check_arm_selects: (ours|libsecp256k1) +$name(\\(|:)" "$work/out" | head -n1)
  demangled=$(sed -E 's/^check_arm_selects: (ours|libsecp256k1) +//; s/: [0-9]+ sites?, .*$//' <<<"$line")
  count=$(sed -E 's/^.*: ([0-9]+) sites?, .*$/\1/' <<<"$line")
  printf '%s %d %s\n  the fixture'"'"'s bit is public here\n' "$list_target" "$count" "$demangled" >>"$work/public.txt"
  printf '%s %d %s\n  one site too many\n' "$list_target" $((count + 1)) "$demangled" >>"$work/short.txt"
done
check "$work/public.txt"
verdict check_arm_selects_test "the fixture with its sites named public ($target)" "$work/out" ''
check "$work/short.txt"
verdict check_arm_selects_test "an entry with one site too many ($target)" "$work/out" 'is public for [0-9]+ sites?, the module has [0-9]+'
# Named by the source file of their selects (the line tables'), they pass as well.
total=$(grep -E -m1 -o '[0-9]+ selected-address sites' "$work/out" | grep -E -o '^[0-9]+')
printf '%s %d @*/arm_selects/popf.cpp\n  the fixture'"'"'s bit is public here\n' "$list_target" "$total" >"$work/by-source.txt"
check "$work/by-source.txt"
verdict check_arm_selects_test "the fixture with its selects' source named public ($target)" "$work/out" ''
cp "$work/public.txt" "$work/stale.txt"
printf '%s * keldo::arm_select_fixture::gone*\n  a function that is no longer there\n' "$list_target" >>"$work/stale.txt"
check "$work/stale.txt"
verdict check_arm_selects_test "an entry that names no site ($target)" "$work/out" 'keldo::arm_select_fixture::gone\* is public, but the module has no site there'

if [ $failures -ne 0 ]; then
  echo "check_arm_selects_test: $failures of the check's verdicts went wrong" >&2
  exit 1
fi
echo "check_arm_selects_test: the check flags the select-then-load of the $target fixture and keeps to its public list"
