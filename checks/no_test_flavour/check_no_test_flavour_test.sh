#!/usr/bin/env bash
# The control of check_no_test_flavour.sh's test-code names: it must pass a small module without them and
# refuse one that holds any of them (a function of that name, a test-support path as __FILE__ leaves it, a
# class's type name in a stripped module), and refuse the test doubles' own libraries when a build is named.
# Usage: checks/no_test_flavour/check_no_test_flavour_test.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/verdict.sh"
build=${1:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# sample NAME CODE: a shared object of CODE.
sample() {
  printf '%s\n' "$2" >"$work/$1.cpp"
  g++ -O1 -fPIC -shared "$work/$1.cpp" -o "$work/$1.so"
}
# expect FILE PATTERN: the check passes FILE (PATTERN empty) or refuses it saying PATTERN.
expect() {
  status=0
  bash "$here/check_no_test_flavour.sh" "$1" >"$work/out" 2>&1 || status=$?
  verdict check_no_test_flavour_test "$(basename "$1")" "$work/out" "$2"
}

sample clean 'namespace keldo { int relay_socket(int x) { return x + 1; } }'
expect "$work/clean.so" ''
for name in RelayDouble InMemoryNetwork InMemoryCommunicator start_local_session hold_message NoiseKkTestAccess \
  with_fixed_ephemeral trusts_test_root; do
  sample "$name" "namespace keldo { int $name(int x) { return x + 1; } }"
  expect "$work/$name.so" "holds test code: $name"
done
sample path 'const char* where() { return "session/tests/support/local_session.cpp"; }'
expect "$work/path.so" 'holds test code: tests/support/'
# Stripped of its symbols, a module still names its polymorphic classes (their type names).
sample typename 'namespace keldo { struct Communicator { virtual ~Communicator(); }; Communicator::~Communicator() {}
struct InMemoryCommunicator : Communicator { ~InMemoryCommunicator() override; };
InMemoryCommunicator::~InMemoryCommunicator() {}
Communicator* make() { return new InMemoryCommunicator; } }'
strip --strip-all "$work/typename.so"
expect "$work/typename.so" 'holds test code: InMemoryCommunicator'

if [ -n "$build" ]; then
  expect "$build/libkeldo_session_doubles.a" 'holds test code: .*InMemoryNetwork'
  expect "$build/libkeldo_transport_doubles.a" 'holds test code: .*RelayDouble'
fi

if [ $failures -ne 0 ]; then
  echo "check_no_test_flavour_test: $failures of the check's verdicts went wrong" >&2
  exit 1
fi
