#!/usr/bin/env bash
# libsodium for the constant-time check's clang builds (build_ct_clang_o3, build_arm64_ct_clang):
# the C code the macOS module carries, compiled as the macOS set-up compiles it (scripts/lib/sodium_source.sh:
# the same Debian source, flags and configuration: no x86 intrinsics or assembly, so the portable code the Arm
# module runs), by Debian's clang 19 for Linux on x86-64 or, given aarch64, on 64-bit Arm against the arm64
# sysroot (scripts/cross/setup_arm64.sh) for the clang Arm build's processor, so that memcheck runs that code and not Debian's gcc-built archive.
# Only libSystem's functions give way to glibc's (explicit_bzero for memset_s; no arc4random, which
# core/random.cpp replaces anyway). Built once per machine into a folder keyed by its source, compiler, target
# and flags; prints that folder (include/ and lib/libsodium.a).
# Usage: scripts/setup_ct_sodium.sh [x86_64|aarch64]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/sodium_source.sh
source scripts/lib/clang.sh
source scripts/cross/macos_env.sh  # keldo_cache_dir
arch=${1:-x86_64}
case "$arch" in
  x86_64) target_flags=() ;;
  aarch64)
    sysroot=${KELDO_ARM64_SYSROOT:-$PWD/.deps/sysroot-arm64}
    if [ ! -f "$sysroot/.complete" ]; then echo "setup_ct_sodium: no arm64 sysroot: run scripts/cross/setup_arm64.sh" >&2; exit 1; fi
    # The processor of the build that links it (the macOS module's M1, as far as Valgrind runs it).
    cpu_flags=$(sed -n 's/^set(keldo_arm64_ct_cpu_flags "\(.*\)")$/\1/p' cmake/aarch64-linux-clang-libcxx.cmake)
    if [ -z "$cpu_flags" ]; then echo "setup_ct_sodium: no keldo_arm64_ct_cpu_flags in cmake/aarch64-linux-clang-libcxx.cmake" >&2; exit 1; fi
    target_flags=(--target=aarch64-linux-gnu "--sysroot=$sysroot" "$cpu_flags") ;;
  *) echo "setup_ct_sodium: unknown target '$arch'" >&2; exit 2 ;;
esac

# glibc's functions where the macOS build has libSystem's, and ELF's hidden symbols. -g1 -gdwarf-4: memcheck
# names the lines of a report, and Valgrind 3.19 reads no DWARF 5.
flags=(-g1 -gdwarf-4 -DASM_HIDE_SYMBOL=.hidden -DHAVE_EXPLICIT_BZERO=1 "${target_flags[@]}")

cache=$(keldo_cache_dir)
libs="$cache/linux-$arch-clang"
mkdir -p "$libs"
# The sysroot's folder is no part of the key (each checkout has its own); its packages are.
key=$(printf '%s\n' "$("$keldo_clang_cc" --version | head -1)" "$sodium_version" "$sodium_dsc_sha256" \
  ${sysroot:+"$(cat "$sysroot/.complete")"} "${sodium_cflags[@]}" "${flags[@]/#--sysroot=*/--sysroot}" | sha256sum | cut -c1-16)
prefix="$libs/libsodium-$key"
exec 9>"$libs/.setup.lock"
flock 9
if [ ! -f "$prefix/.complete" ]; then
  work=$(mktemp -d "$libs/tmp.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  sodium_compile "$keldo_clang_cc" llvm-ar-19 "$work" "${flags[@]}" \
    || { echo "setup_ct_sodium: the libsodium build failed" >&2; exit 1; }
  touch "$work/stage/.complete"
  rm -rf "$prefix" && mv "$work/stage" "$prefix"
fi
echo "$prefix"
