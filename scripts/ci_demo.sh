#!/usr/bin/env bash
# CI's run of the README's first command, as written: `bash scripts/demo.sh [EXAMPLE]`, which must end with its
# verified line (the demo and every example print "verified: ..." last once a library that is not ours accepts
# the result). In CI it follows the test command, whose test flavour in build-test/ it reuses: its build
# finds the module up to date.
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
bash scripts/demo.sh "$@" 2>&1 | tee "$log"
last=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1)
case "$last" in
  verified:*) ;;
  *) echo "the demo did not end with its verified line (last line: $last)" >&2; exit 1 ;;
esac
