#!/bin/sh
# Runs an aarch64 program under qemu-user with the sysroot's loader and libraries. The machine's binfmt_misc
# settings are left alone, so a program started under emulation cannot start another aarch64 program by
# itself: KELDO_TEST_EMULATOR names this script to the tests, which start such children through it.
here=$(cd "$(dirname "$0")" && pwd)
export QEMU_LD_PREFIX="${KELDO_ARM64_SYSROOT:-$here/../../.deps/sysroot-arm64}"
export KELDO_TEST_EMULATOR="$here/qemu-aarch64.sh"
exec qemu-aarch64-static "$@"
