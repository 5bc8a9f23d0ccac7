#!/usr/bin/env bash
# OpenSSL for the constant-time check's clang build on 64-bit Arm (build_arm64_ct_clang), built as the macOS
# module's is (scripts/lib/openssl_source.sh): the same Debian source and Configure options, compiled by clang 19
# for the processor that build compiles our code for (cmake/aarch64-linux-clang-libcxx.cmake, the macOS
# module's M1 as far as Valgrind runs it), so that memcheck runs the OpenSSL code the module hands secrets to
# (HMAC-SHA512, SHA-256, BLAKE2s, HKDF) and not Debian's gcc-built archive. What differs from the macOS build:
# the target (linux-aarch64: ELF assembly, glibc, -pthread; not darwin64-arm64), the headers (the arm64 sysroot's, not
# Zig's macOS ones; the compiler is the same Debian clang 19), line tables in DWARF 4 for memcheck's reports in place of
# -g0, and no OPENSSL_NO_APPLE_CRYPTO_RANDOM, which means nothing off Apple's systems. Only the libraries are
# built (no programs, tests or manuals). Built once per machine into a folder keyed by its source, compiler
# and flags; prints that folder (include/, lib/libcrypto.a, lib/libssl.a).
# Usage: scripts/setup_ct_openssl.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/openssl_source.sh
source scripts/lib/clang.sh
source scripts/cross/macos_env.sh  # keldo_cache_dir, keldo_macos_cflags
sysroot=${KELDO_ARM64_SYSROOT:-$PWD/.deps/sysroot-arm64}
if [ ! -f "$sysroot/.complete" ]; then echo "setup_ct_openssl: no arm64 sysroot: run scripts/cross/setup_arm64.sh" >&2; exit 1; fi
# The processor flags of the build that links it, read from its toolchain file.
cpu_flags=$(sed -n 's/^set(keldo_arm64_ct_cpu_flags "\(.*\)")$/\1/p' cmake/aarch64-linux-clang-libcxx.cmake)
if [ -z "$cpu_flags" ]; then echo "setup_ct_openssl: no keldo_arm64_ct_cpu_flags in cmake/aarch64-linux-clang-libcxx.cmake" >&2; exit 1; fi

# The macOS build's compiler flags (its Configure arguments and those its compiler wrappers add), with line tables.
# shellcheck disable=SC2206
flags=($cpu_flags "${keldo_macos_cflags[@]}" -fvisibility=hidden -g1 -gdwarf-4 -fstack-protector-strong)
options=(linux-aarch64 "${openssl_config[@]}" "${flags[@]}")

cache=$(keldo_cache_dir)
libs="$cache/linux-aarch64-clang"
mkdir -p "$libs"
# The sysroot's folder is no part of the key (each checkout has its own); its packages are.
key=$(printf '%s\n' "$("$keldo_clang_cc" --version | head -1)" "$openssl_version" "$openssl_dsc_sha256" \
  "$(cat "$sysroot/.complete")" "${options[@]}" | sha256sum | cut -c1-16)
prefix="$libs/openssl-$key"
exec 9>"$libs/.setup.lock"
flock 9
if [ ! -f "$prefix/.complete" ]; then
  work=$(mktemp -d "$libs/tmp.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # The compiler as one word for Configure and make, as the macOS build's wrapper is.
  printf '#!/bin/sh\nexec %s --target=aarch64-linux-gnu --sysroot="%s" "$@"\n' "$keldo_clang_cc" "$sysroot" >"$work/cc"
  chmod +x "$work/cc"
  openssl_compile "$work" "$work/cc" llvm-ar-19 llvm-ranlib-19 "${options[@]}" \
    || { echo "setup_ct_openssl: the OpenSSL build failed" >&2; exit 1; }
  touch "$work/stage$openssl_dir/.complete"
  rm -rf "$prefix" && mv "$work/stage$openssl_dir" "$prefix"
fi
echo "$prefix"
