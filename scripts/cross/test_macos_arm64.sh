#!/usr/bin/env bash
# The macOS 64-bit Arm stage: cross-builds the release module as scripts/release.sh builds it, into
# build-release-aarch64-macos/, and checks its form
# (Mach-O, load commands, code signature, exports, imports, linked libraries, stack protector, unwind data,
# release flavour) against the Linux Arm release module of the Arm stage (or the module named first), and
# reads its code for addresses chosen by a select. Nothing here can run it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/stage.sh
source scripts/lib/builds.sh
source scripts/cross/macos_env.sh
build=build-release-aarch64-macos
linux_module=${1:-build-release-aarch64/libkeldo_executor.node}

stage macos-setup prebuilt macos-setup bash scripts/cross/setup_macos_arm64.sh
stage macos-build prebuilt macos-build build_macos
export KELDO_LIBSYSTEM_TBD KELDO_ZIG_DIR
KELDO_LIBSYSTEM_TBD=$(keldo_libsystem_tbd)
KELDO_ZIG_DIR=$(keldo_zig_dir)
# The checks below read the module through the same LLVM tools: what a tool printed about it is kept for this
# run only (checks/lib/llvm.mjs), so that the module's disassembly, which the module check and the select
# check both read, is made once.
rm -rf "$build/llvm-cache"
export KELDO_LLVM_CACHE=$PWD/$build/llvm-cache
trap 'rm -rf "$KELDO_LLVM_CACHE"' EXIT
# The checks below need nothing of each other's but the module's disassembly, and the lane has ended (in CI
# they run beside the Linux Arm stage's emulated tests, at the lower priority): they run two at a time, the
# module check (which disassembles the module into the cache) beside the quick ones first.
together stage macos-check-module bash checks/macos_module/check_macos_module.sh $build/libkeldo_executor.node \
  "$linux_module"
# The select check's own test has it flag the fixtures' shapes compiled by the macOS compiler; then the package with
# every module CI built: the macOS one, the Linux Arm release module and, after scripts/test.sh, the x86-64
# one, which is installed and loaded here (scripts/check_package.sh).
selects_test_then_package() {
  stage macos-check-selects-test bash checks/arm_selects/test.sh aarch64-macos
  local modules=(darwin-arm64=$build/libkeldo_executor.node linux-arm64="$linux_module")
  [ ! -f build-test/release/libkeldo_executor.node ] || modules+=(linux-x64=build-test/release/libkeldo_executor.node)
  stage package-all bash scripts/check_package.sh "${modules[@]}"
}
together selects_test_then_package
joined
together stage macos-check-module-test bash checks/macos_module/check_macos_module_test.sh \
  $build/libkeldo_executor.node "$linux_module"
# The module's code as clang made it: no load or store of ours, libsecp256k1's, libsodium's or BLAKE3's through
# an address that a select chose (or a call passing one), but those named public.
# It follows every rule (checks/arm_selects/rules.mjs).
together stage macos-check-selects node checks/arm_selects/check.mjs $build/libkeldo_executor.node
joined
