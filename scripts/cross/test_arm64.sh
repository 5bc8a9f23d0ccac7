#!/usr/bin/env bash
# The Linux 64-bit Arm stage: cross-builds a test build into build-arm64/ and the release module as
# scripts/release.sh builds it into build-release-aarch64/, checks the test module and the release module as
# foreign ELF files, reads the release module's code for addresses chosen by a select, runs the ConstantTime
# tests of g++'s build and of a clang 19 + libc++ 19 build (build-arm64-ct-clang/) under Valgrind's arm64
# memcheck and the native tests under qemu-user (CTest's emulator), and then the
# JavaScript tests in Debian's arm64 Node.js under qemu-user, with the local relay on this machine's loopback.
# Each stage prints its time.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/stage.sh
source scripts/lib/builds.sh
build=build-arm64
release=build-release-aarch64

stage arm64-setup prebuilt arm64-setup bash scripts/cross/setup_arm64.sh
stage arm64-build prebuilt arm64-build build_arm64
stage arm64-check-module bash checks/module/check_module.sh $build/libkeldo_executor.node
stage arm64-release-build prebuilt arm64-release-build build_arm64_release
stage arm64-check-release-module bash checks/module/check_release_module.sh $release/libkeldo_executor.node
# The hardening checks of check_module.sh refuse a small arm64 module built without each part of it.
stage arm64-check-module-test bash checks/module/check_module_test.sh aarch64
# No load or store of ours, libsecp256k1's, libsodium's or BLAKE3's goes through an address that a select
# chose (or passes one to a callee that does), but those named public; its own test has it flag the fixtures'
# shapes compiled by the cross g++.
# It follows every rule (checks/arm_selects/rules.mjs).
stage arm64-check-selects node checks/arm_selects/check.mjs $release/libkeldo_executor.node
stage arm64-check-selects-test bash checks/arm_selects/test.sh aarch64
# The constant-time check on g++'s Arm code: Valgrind's arm64 memcheck under qemu-user, with its controls.
stage arm64-ct-memcheck bash scripts/cross/ct_memcheck_arm64.sh $build
# And on the macOS module's compiler and C++ library (clang 19, libc++ 19) for Arm, with its libsodium.
stage arm64-ct-clang-build prebuilt arm64-ct-clang-build build_arm64_ct_clang
stage arm64-ct-memcheck-clang bash scripts/cross/ct_memcheck_arm64.sh build-arm64-ct-clang
# A test that starts its own program again does so through test::spawn_self, which goes through the emulator.
stage arm64-native-tests bash scripts/native_tests.sh $build
stage arm64-js-tests bash scripts/cross/js_tests_arm64.sh $build/libkeldo_executor.node
