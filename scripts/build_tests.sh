#!/usr/bin/env bash
# Builds a flavour's native test executables, as its test stage builds them (scripts/lib/builds.sh), for
# scripts/native_tests.sh: the test flavour into build-test/ (the default), the sanitizer build into
# build-sanitize/, or the Linux 64-bit Arm build into build-arm64/. The demo builds build-test/ without them.
# Usage: scripts/build_tests.sh [test|sanitize|arm64]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/builds.sh
case "${1:-test}" in
  test) bash scripts/setup.sh && build_test ;;
  sanitize) bash scripts/setup.sh && build_sanitize ;;
  arm64) build_arm64 ;;
  *) echo "usage: bash scripts/build_tests.sh [test|sanitize|arm64]" >&2; exit 2 ;;
esac
