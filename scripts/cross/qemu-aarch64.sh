#!/bin/sh
# Runs an aarch64 program under qemu-user with the sysroot's loader and libraries. The machine's binfmt_misc
# settings are left alone, so a program started under emulation cannot start another aarch64 program by
# itself: KELDO_TEST_EMULATOR names this script to the tests, which start such children through it.
here=$(cd "$(dirname "$0")" && pwd)
export QEMU_LD_PREFIX="${KELDO_ARM64_SYSROOT:-$here/../../.deps/sysroot-arm64}"
export KELDO_TEST_EMULATOR="$here/qemu-aarch64.sh"
# The emulated processor is qemu's "max" (pointer authentication, DIT, ...), as by default, but with qemu's own
# pointer-authentication hash in place of the architected QARMA5, which it computes in software at every
# signed return: the code still signs and checks each return address, and runs about twice as fast.
export QEMU_CPU="${QEMU_CPU:-max,pauth-impdef=on}"
exec qemu-aarch64-static "$@"
