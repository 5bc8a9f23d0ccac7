#!/usr/bin/env bash
# The constant-time check on 64-bit Arm code: the ConstantTime tests of an arm64 test build (g++ 12, the Linux
# module's compiler, or clang 19 with libc++ 19, the macOS module's: build_arm64, build_arm64_ct_clang) under
# Valgrind's arm64 memcheck, itself run by qemu-user, with the same list, controls
# and verdicts as on x86-64 (checks/ct_memcheck/ct_memcheck.sh). Valgrind and the loader's symbols come from the
# sysroot (scripts/cross/setup_arm64.sh). ct_memcheck.sh runs the executables and valgrind as local
# programs: it is given a folder of stand-ins, one per test executable, that run it under the emulator, and
# a valgrind on PATH that runs Valgrind's arm64 tool under the emulator on the real executable.
# Usage: scripts/cross/ct_memcheck_arm64.sh BUILD_DIR [EXECUTABLE...] (an arm64 test build, configured with
# valgrind in the sysroot, so that its marks are client requests; executables as with ct_memcheck.sh)
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
root=$PWD
sysroot=${KELDO_ARM64_SYSROOT:-$root/.deps/sysroot-arm64}
tool=$sysroot/usr/libexec/valgrind/memcheck-arm64-linux
if [ ! -x "$tool" ]; then
  echo "ct-memcheck-arm64: no arm64 Valgrind in $sysroot: run scripts/cross/setup_arm64.sh" >&2
  exit 1
fi
if ! grep -q '^KELDO_CT_CHECKS:BOOL=ON' "$build/CMakeCache.txt" ||
  ! grep -rqs 'KELDO_CT_CHECKS=1' "$build/build.ninja"; then
  echo "ct-memcheck-arm64: $build was configured without the marks (valgrind/memcheck.h missing from the sysroot)" >&2
  exit 1
fi
view=$(mktemp -d)
trap 'rm -rf "$view"' EXIT
mkdir "$view/build" "$view/bin"
for exe in "$build"/*_tests; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$root/scripts/cross/qemu-aarch64.sh" "$exe" >"$view/build/$(basename "$exe")"
  chmod +x "$view/build/$(basename "$exe")"
done
# valgrind OPTIONS... PROGRAM ARGS...: the stand-in's path becomes the executable's. Valgrind's launcher
# (which only finds the tool and starts it) cannot start the tool under the emulator: the tool is started
# directly, told where the launcher and its files are.
cat >"$view/bin/valgrind" <<EOF
#!/usr/bin/env bash
args=()
for a in "\$@"; do
  case "\$a" in
    "$view/build/"*) args+=("$build/\${a#"$view/build/"}") ;;
    *) args+=("\$a") ;;
  esac
done
export QEMU_LD_PREFIX="$sysroot" VALGRIND_LIB="$sysroot/usr/libexec/valgrind" VALGRIND_LAUNCHER="$sysroot/usr/bin/valgrind"
# The tests give a hang a longer limit under emulation.
export KELDO_TEST_EMULATOR="$root/scripts/cross/qemu-aarch64.sh"
# qemu's cheaper pointer-authentication hash, as scripts/cross/qemu-aarch64.sh has it.
export QEMU_CPU="\${QEMU_CPU:-max,pauth-impdef=on}"
exec qemu-aarch64-static "$tool" "\${args[@]}"
EOF
chmod +x "$view/bin/valgrind"
PATH=$view/bin:$PATH bash checks/ct_memcheck/ct_memcheck.sh "$view/build" "${@:2}"
