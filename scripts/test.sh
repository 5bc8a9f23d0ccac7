#!/usr/bin/env bash
# Installs what is missing, builds the test flavour into build-test/, and runs every test: the native tests
# (CTest + GoogleTest), the constant-time check on g++'s code and on clang's at -O3 (build-ct-clang-o3/), the
# module checks (the test module, and the release module that the test build links beside it from the same
# objects), the TypeScript check of the declarations (index.d.ts), the JavaScript tests (node --test), and then
# the native tests and the JavaScript tests again under AddressSanitizer and UndefinedBehaviorSanitizer, built
# with clang and libc++, and the fuzz stage: every committed corpus replayed under the sanitizers (from the
# sanitizer build), then a short run of each fuzzer (KELDO_SKIP_SANITIZERS=1 leaves these last stages out).
# Each stage prints its time.
#
# Builds go through ccache (scripts/build.sh); its cache is shared by every build of every checkout on the
# machine, so a second run compiles only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
source scripts/lib/builds.sh
stage setup bash scripts/setup.sh
# The checkers' own tests that need no build, cross compiler or Zig (checks/*/*.test.mjs: recorded listings of
# their fixtures, the lane's names): a fault in a checker shows here, in seconds, not in the Arm stages.
stage checks-fast node --test checks/
stage build build_test
stage native-tests bash scripts/native_tests.sh build-test
# The constant-time check: the ConstantTime tests under memcheck, with their secrets marked, and its controls.
stage ct-memcheck bash checks/ct_memcheck/ct_memcheck.sh build-test
stage check-module bash checks/module/check_module.sh build-test/libkeldo_executor.node
stage check-release-module bash checks/module/check_release_module.sh build-test/release/libkeldo_executor.node
# The package as a user installs it: packed with the x86-64 release module, installed by npm into an empty
# folder, loaded there with require and import (scripts/check_package.sh). The Arm modules join the tarball in
# the pack stage at the end of the macOS stage (scripts/cross/test_macos_arm64.sh).
stage package bash scripts/check_package.sh linux-x64=build-test/release/libkeldo_executor.node
# The module check refuses samples built without each hardening flag.
stage check-module-test bash checks/module/check_module_test.sh
# The release module check refuses samples and libraries that hold test doubles or test-only entry points.
stage check-no-test-flavour-test bash checks/no_test_flavour/check_no_test_flavour_test.sh build-test
# The declarations of the exports (index.d.ts) compile, and the code that uses them agrees with them.
stage types bash scripts/check_types.sh
# The JavaScript test files mostly wait on the network and on deadlines: they run several at a time even on a
# machine with few cores (node would run them one by one on two).
js_jobs=${KELDO_JS_JOBS:-$(( $(nproc) > 7 ? $(nproc) - 1 : 6 ))}
# They run on a fresh Debian 12's own Node.js 18 and npm, under the /etc/hosts Debian writes (`::1 localhost`),
# the floor the README states, in a minimal Debian 12 root kept in .deps/ (scripts/debian12_root.sh; CI's lane
# makes it ahead), or on this machine itself where it is a Debian 12 whose node is Debian's nodejs 18 (no root
# is made then); the sanitizer stage runs them on this machine's Node.js.
stage debian12-root prebuilt debian12-root bash scripts/debian12_root.sh
# They run under a pseudo-terminal (with_terminal), as a person runs them: node --test then hands its test files
# FORCE_COLOR, and a test that read a child's output in colour would fail here as it does for them. The run's
# environment names no terminal of its own, so TERM is given to it.
stage js-tests with_terminal bash scripts/debian12_run.sh env TERM=xterm-256color \
  KELDO_ADDON=build-test/libkeldo_executor.node node --test --test-concurrency="$js_jobs" test/js/
# The same check on clang 19's code at -O3, on the executables where masks are made (build_ct_clang_o3); at
# the module's -O2 it runs on clang's Arm code (scripts/cross/test_arm64.sh).
stage ct-clang-o3-build prebuilt ct-clang-o3-build build_ct_clang_o3
stage ct-memcheck-clang-o3 bash checks/ct_memcheck/ct_memcheck.sh build-ct-clang-o3 "${keldo_ct_o3_executables[@]}"
if [ "${KELDO_SKIP_SANITIZERS:-0}" != "1" ]; then
  # Clang 19 and libc++ 19 with AddressSanitizer and UndefinedBehaviorSanitizer (build_sanitize).
  stage sanitizer-build prebuilt sanitizer-build build_sanitize
  stage sanitizer-tests env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    bash scripts/native_tests.sh build-sanitize
  # Node.js is not instrumented: the shared sanitizer runtime is preloaded into it (and into the processes the
  # tests start) for the module. Node.js's own leaks are not the module's, so leak checks are off there.
  stage sanitizer-js-tests env LD_PRELOAD="$(keldo_asan_runtime)" ASAN_OPTIONS=detect_leaks=0 \
    UBSAN_OPTIONS=print_stacktrace=1 KELDO_ADDON=build-sanitize/libkeldo_executor.node \
    node --test --test-concurrency="$js_jobs" test/js/
  stage fuzz env KELDO_FUZZ_REPLAY_DIR=build-sanitize bash scripts/fuzz.sh ci
else
  prebuilt_skipped sanitizer-build
fi
