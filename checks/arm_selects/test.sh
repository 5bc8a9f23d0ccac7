#!/usr/bin/env bash
# check.mjs must flag the load through a selected address in the old programming of a POPF key
# (fixtures/popf.cpp), compiled as each Arm module is (recording.mjs): for Linux by the cross g++ 12, which selects
# the half's pointer when the source does, and for macOS by clang 19 (Debian's, in the macOS set-up's wrapper),
# which also turns the old mask form into a select of the half's address. It must follow a selected value into an
# address through the shapes of fixtures/shapes.cpp (two flags combined by orr, a row index multiplied in, a spill
# and its reload, a call and a tail call to a function that loads through the argument, a store through another
# base and its reload, a local array at a run-time slot, a local object whose address goes to a callee or that a
# callee fills, a callee's result and its caller's, a result larger than 16 bytes written where x8 points, a
# callee's load from its argument's pointee (a local object's, and a large object's passed by value), a jump
# table's branch, a carry or borrow made into an index, an atomic's exchange, compare and swap, and add, a register
# kept across a thread-local variable's address call, a 4-byte field read back in an 8-byte word), and where its
# model of a call or of memory stops (fixtures/edges.cpp: a stack argument, a call's target, a memcpy call, a
# getter, an update in place, a store below a pointer, a lambda's capture called through std::function),
# read libsecp256k1's, libsodium's and BLAKE3's functions, and leave alone the form that loads both halves, a
# selected count passed to or returned by a function that only computes with it, and other code. It must pass a
# site that the public list names with its count, and refuse a wrong count, an entry that names nothing, and an
# entry that names a source file; and a listing of the sites by source line that no longer holds.
# Usage: checks/arm_selects/test.sh [aarch64|aarch64-macos] [--record] (default: aarch64; aarch64-macos needs
# KELDO_ZIG_DIR, as scripts/cross/test_macos_arm64.sh sets it). The fixtures' disassembly kept in recorded/, which
# check.test.mjs reads on any machine, must be what the compiler makes of them now; with --record it is written
# again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/verdict.sh"
target=${1:-aarch64}
record=${2:-}
fixtures=$here/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The fixture is read several times with different lists: the tools read it once (checks/lib/llvm.mjs).
export KELDO_LLVM_CACHE=$work/llvm-cache
failures=0
fx=keldo::arm_select_fixture
# The shapes, each flagged from both compilers' code (check.test.mjs names the same).
shapes=("$fx::index_of_two_flags" "$fx::scaled_row" "$fx::spilled_pointer" "$fx::passed_pointer"
  "$fx::tail_passed_pointer" "$fx::field_of_object" "$fx::local_array_slot" "$fx::local_object_to_callee"
  "$fx::filled_by_callee" "$fx::returned_pointer" "$fx::returned_twice" "$fx::across_jump_table"
  "$fx::borrow_index" "$fx::high_word_borrow_index" "$fx::carry_index" ge25519_fixture_lookup blake3_fixture_lookup
  "$fx::returned_in_memory" "$fx::local_object_read_by_callee" "$fx::local_object_read_further"
  "$fx::wide_object_by_value" "$fx::exchanged_pointer" "$fx::compare_exchanged_pointer" "$fx::fetch_added_index"
  "$fx::across_thread_local" "$fx::half_in_word")
# Where the model of a call or of memory stops (fixtures/edges.cpp): flagged all the same.
# (libstdc++ calls a std::function's lambda with the object's own address; libc++ through a pointer the object
# holds to its own storage, which an unread callee may follow.)
edges=("$fx::getter_of_field" "$fx::field_updated_in_place" "$fx::ninth_argument" "$fx::variadic_argument"
  "$fx::captured_in_function" "$fx::copied_by_memcpy" "$fx::selected_call_target" "$fx::written_down_from_end")
edges_never=("$fx::row_of" "$fx::next_row" "$fx::read_ninth" "$fx::read_variadic" "$fx::read_first"
  "$fx::read_second" "$fx::call_function")
shapes_never=("$fx::passed_count" "$fx::read_row" "$fx::scale" "$fx::pick_row" "$fx::pick_row_again"
  "$fx::pick_count" "$fx::returned_count" "$fx::fill_cursor" "$fx::advance" "$fx::pick_wide" "$fx::read_cursor"
  "$fx::forward_cursor" "$fx::read_wide_cursor" "$fx::set_high")
case "$target" in
  aarch64)
    list_target=linux
    flagged=("$fx::popf_program_selected_pointer" secp256k1_fixture_lookup) ;;
  aarch64-macos)
    if [ -z "${KELDO_ZIG_DIR:-}" ] || [ ! -x "$KELDO_ZIG_DIR/bin/c++" ]; then
      echo "usage: KELDO_ZIG_DIR=DIR $0 aarch64-macos" >&2
      exit 2
    fi
    list_target=macos
    flagged=("$fx::popf_program_masked" secp256k1_fixture_lookup) ;;
  *) echo "usage: $0 [aarch64|aarch64-macos]" >&2; exit 2 ;;
esac
# The module's optimisation and code generation (recording.mjs names the flags).
compile() { node "$here/recording.mjs" compile "$target" "$1" "$2"; }
compile "$fixtures/popf.cpp" "$work/popf.o"
compile "$fixtures/shapes.cpp" "$work/shapes.o"
compile "$fixtures/edges.cpp" "$work/edges.o"
if [ "$record" = --record ]; then
  node "$here/recording.mjs" record "$target" "$work"
fi
# The fast test (check.test.mjs) reads recorded/: it must be what the compiler makes of the fixtures now.
node "$here/recording.mjs" compare "$target" "$work" || failures=$((failures + 1))
never=("$fx::popf_program_both_halves" other::lookup)

# check LIST [OBJECT]: runs the check on the object (popf.o) with the public list LIST; status in $status, words in
# $work/out.
check() {
  status=0
  object=${2:-$work/popf.o}
  node "$here/check.mjs" --public "$1" "$object" >"$work/out" 2>&1 || status=$?
}

# listing NAME FLAGGED... -- NEVER...: with nothing public, exactly FLAGGED are refused, each named.
listing() {
  local name=$1
  shift
  local want=() avoid=() seen=0 f
  for f in "$@"; do
    if [ "$f" = -- ]; then seen=1; elif [ $seen = 0 ]; then want+=("$f"); else avoid+=("$f"); fi
  done
  for f in "${want[@]}"; do
    verdict check_arm_selects_test "$f ($target)" "$work/out" \
      "$f(\\(.*\\))? loads or stores through [0-9]+ selected address"
  done
  for f in "${avoid[@]}"; do
    if grep -q -E "^check_arm_selects: [a-z0-9]+ +$f(\\(|:)" "$work/out"; then
      echo "check_arm_selects_test: FAIL $f ($target) is listed:" >&2
      grep -F "$f" "$work/out" | sed 's/^/  /' >&2
      failures=$((failures + 1))
    else
      echo "check_arm_selects_test: ok $f ($target) is not listed"
    fi
  done
  local listed
  listed=$(grep -c -E '^check_arm_selects: (ours|libsecp256k1|libsodium|blake3) ' "$work/out" || true)
  if [ "$listed" -ne ${#want[@]} ]; then
    echo "check_arm_selects_test: FAIL $listed functions of $name listed, not ${#want[@]}:" >&2
    sed 's/^/  /' "$work/out" >&2
    failures=$((failures + 1))
  fi
  echo "check_arm_selects_test: the control's listing of $name ($target):"
  grep -v -E ': .*/[a-z]+\.o: ' "$work/out" | sed 's/^/  /'
}

: >"$work/none.txt"
check "$work/none.txt"
listing popf.cpp "${flagged[@]}" -- "${never[@]}"
check "$work/none.txt" "$work/shapes.o"
listing shapes.cpp "${shapes[@]}" -- "${shapes_never[@]}"
check "$work/none.txt" "$work/edges.o"
listing edges.cpp "${edges[@]}" -- "${edges_never[@]}"
check "$work/none.txt"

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
# The listing of the sites passed by count, by function and source line: as written, it passes; a count in it
# that the object no longer has fails, showing the line and the command that writes the listing again.
listed() {
  status=0
  node "$here/check.mjs" --public "$work/public.txt" --listing "$work/listed.txt" "$@" "$work/popf.o" \
    >"$work/out" 2>&1 || status=$?
}
listed --write-listing
verdict check_arm_selects_test "the listing written ($target)" "$work/out" ''
listed
verdict check_arm_selects_test "the sites as listed ($target)" "$work/out" ''
sed -E -i '/^[^#]/ s/  ([0-9]+)$/  1\1/' "$work/listed.txt"
listed
verdict check_arm_selects_test "a listing with other counts, by line ($target)" "$work/out" \
  '^check_arm_selects:   \+ .+  checks/arm_selects/fixtures/popf\.cpp:[0-9]+  [0-9]+$'
verdict check_arm_selects_test "a listing with other counts, its command ($target)" "$work/out" \
  'write it again with: node \S*check\.mjs --public \S+ --listing \S+ --write-listing \S+popf\.o$'
check "$work/short.txt"
verdict check_arm_selects_test "an entry with one site too many ($target)" "$work/out" \
  'is public for [0-9]+ sites?, the module has [0-9]+'
# An entry that names a source file (which would pass a site in any function that inlines it) is refused.
printf '%s * @*/arm_selects/popf.cpp\n  the fixture'"'"'s bit is public here\n' "$list_target" >"$work/by-source.txt"
check "$work/by-source.txt"
verdict check_arm_selects_test "an entry that names a source file ($target)" "$work/out" \
  'names a source file, not a function'
# Entries in a row share the reason that follows them; an entry with none after it is refused.
grep -v '^  ' "$work/public.txt" >"$work/shared.txt"
printf '  the fixtures'"'"' bits are public here\n' >>"$work/shared.txt"
check "$work/shared.txt"
verdict check_arm_selects_test "entries sharing one reason ($target)" "$work/out" ''
printf '%s * keldo::arm_select_fixture::unexplained*\n' "$list_target" >>"$work/shared.txt"
check "$work/shared.txt"
verdict check_arm_selects_test "an entry without a reason ($target)" "$work/out" 'unexplained\* has no reason'
cp "$work/public.txt" "$work/stale.txt"
printf '%s * keldo::arm_select_fixture::gone*\n  a function that is no longer there\n' "$list_target" \
  >>"$work/stale.txt"
check "$work/stale.txt"
verdict check_arm_selects_test "an entry that names no site ($target)" "$work/out" \
  'keldo::arm_select_fixture::gone\* is public, but the module has no site there'

if [ $failures -ne 0 ]; then
  echo "check_arm_selects_test: $failures of the check's verdicts went wrong" >&2
  exit 1
fi
echo "check_arm_selects_test: the check flags the select-then-load of the $target fixtures and keeps to its public list"
