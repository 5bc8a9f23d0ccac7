#!/usr/bin/env bash
# libsodium for the constant-time check's clang builds (build_ct_clang_o3, build_arm64_ct_clang):
# the C code the macOS module carries, compiled as the macOS set-up compiles it (scripts/cross/setup_macos_arm64.sh:
# the same Debian source, flags and configuration: no x86 intrinsics or assembly, so the portable code the Arm
# module runs), by Debian's clang 19 for Linux on x86-64 or, given aarch64, on 64-bit Arm against the arm64
# sysroot (scripts/cross/setup_arm64.sh), so that memcheck runs that code and not Debian's gcc-built archive.
# Only libSystem's functions give way to glibc's (explicit_bzero for memset_s; no arc4random, which
# core/random.cpp replaces anyway). Built once per machine into a folder keyed by its source, compiler, target
# and flags; prints that folder (include/ and lib/libsodium.a).
# Usage: scripts/setup_ct_sodium.sh [x86_64|aarch64]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/deb_source.sh
source scripts/lib/clang.sh
source scripts/cross/macos_env.sh  # keldo_cache_dir
jobs=${KELDO_JOBS:-$(nproc)}
arch=${1:-x86_64}
case "$arch" in
  x86_64) target_flags=() ;;
  aarch64)
    sysroot=${KELDO_ARM64_SYSROOT:-$PWD/.deps/sysroot-arm64}
    if [ ! -f "$sysroot/.complete" ]; then echo "setup_ct_sodium: no arm64 sysroot: run scripts/cross/setup_arm64.sh" >&2; exit 1; fi
    target_flags=(--target=aarch64-linux-gnu "--sysroot=$sysroot") ;;
  *) echo "setup_ct_sodium: unknown target '$arch'" >&2; exit 2 ;;
esac

sodium_version=1.0.18-1+deb12u1
sodium_dsc_sha256=2c23c57b5a9385dab5a1916014c9b5f2cdd7dadeb8a35b28c1bfb603ce7095c4
sodium_defines=(-DCONFIGURED=1 -DSTDC_HEADERS=1 -DHAVE_SYS_TYPES_H=1 -DHAVE_SYS_STAT_H=1 -DHAVE_STDLIB_H=1
  -DHAVE_STRING_H=1 -DHAVE_MEMORY_H=1 -DHAVE_STRINGS_H=1 -DHAVE_INTTYPES_H=1 -DHAVE_STDINT_H=1 -DHAVE_UNISTD_H=1
  -DHAVE_DLFCN_H=1 -D_ALL_SOURCE=1 -D_GNU_SOURCE=1 -D_POSIX_PTHREAD_SEMANTICS=1
  -D_TANDEM_SOURCE=1 -D__EXTENSIONS__=1 -DHAVE_C_VARARRAYS=1 -DHAVE_PTHREAD=1 -DTLS=_Thread_local
  -DHAVE_SYS_MMAN_H=1 -DHAVE_SYS_RANDOM_H=1 -DNATIVE_LITTLE_ENDIAN=1 -DHAVE_INLINE_ASM=1 -DHAVE_TI_MODE=1
  -DASM_HIDE_SYMBOL=.hidden -DHAVE_WEAK_SYMBOLS=1 -DHAVE_ATOMIC_OPS=1 -DHAVE_ALLOCA_H=1 -DHAVE_ALLOCA=1
  -DHAVE_MMAP=1 -DHAVE_MLOCK=1 -DHAVE_MADVISE=1 -DHAVE_MPROTECT=1
  -DHAVE_POSIX_MEMALIGN=1 -DHAVE_GETPID=1 -DHAVE_NANOSLEEP=1 -DHAVE_EXPLICIT_BZERO=1)
# -g1 -gdwarf-4: memcheck names the lines of a report, and Valgrind 3.19 reads no DWARF 5.
sodium_cflags=(-O2 -g1 -gdwarf-4 -pthread -fvisibility=hidden -fPIC -fno-strict-aliasing -fno-strict-overflow
  -fstack-protector-strong -D_FORTIFY_SOURCE=2 -DSODIUM_STATIC=1 "${sodium_defines[@]}")

cache=$(keldo_cache_dir)
libs="$cache/linux-$arch-clang"
mkdir -p "$libs"
# The sysroot's folder is no part of the key (each checkout has its own); its packages are.
key=$(printf '%s\n' "$("$keldo_clang_cc" --version | head -1)" "$sodium_version" "$sodium_dsc_sha256" \
  ${target_flags[0]:+"${target_flags[0]}"} ${sysroot:+"$(cat "$sysroot/.complete")"} "${sodium_cflags[@]}" | sha256sum | cut -c1-16)
prefix="$libs/libsodium-$key"
exec 9>"$libs/.setup.lock"
flock 9
if [ ! -f "$prefix/.complete" ]; then
  work=$(mktemp -d "$libs/tmp.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  deb_source "libsodium=$sodium_version" "$sodium_dsc_sha256" "$work/src"
  src="$work/src/src/libsodium"
  mkdir -p "$work/obj" "$work/stage/lib" "$work/stage/include/sodium"
  sed -e 's/@VERSION@/1.0.18/' -e 's/@SODIUM_LIBRARY_VERSION_MAJOR@/10/' \
    -e 's/@SODIUM_LIBRARY_VERSION_MINOR@/3/' -e 's/@SODIUM_LIBRARY_MINIMAL_DEF@//' \
    "$src/include/sodium/version.h.in" >"$src/include/sodium/version.h"
  # One object per source, named by its path (several files share a name).
  (cd "$src" && find . -name '*.c' ! -path '*/sandy2x/*' ! -name 'salsa20_xmm6.c' -printf '%P\n' | sort \
    | xargs -P "$jobs" -I{} sh -c 'f=$1 d=$2; shift 2; o=$(echo "$f" | tr / _); exec "$0" "$@" -c "$f" -o "$d/${o%.c}.o"' \
      "$keldo_clang_cc" {} "$work/obj" "${target_flags[@]}" -I include/sodium -I include "${sodium_cflags[@]}" >"$work/build.log" 2>&1 \
    && (cd "$work/obj" && llvm-ar-19 rcs "$work/stage/lib/libsodium.a" *.o) \
    && cp include/sodium.h "$work/stage/include/" && cp include/sodium/*.h "$work/stage/include/sodium/") \
    || { tail -40 "$work"/*.log >&2; echo "setup_ct_sodium: the libsodium build failed" >&2; exit 1; }
  touch "$work/stage/.complete"
  rm -rf "$prefix" && mv "$work/stage" "$prefix"
fi
echo "$prefix"
