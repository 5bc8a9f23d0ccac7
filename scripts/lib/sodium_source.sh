# Sourced: libsodium compiled straight from Debian's source package, for the macOS module
# (scripts/cross/setup_macos_arm64.sh) and for the constant-time check's clang builds (scripts/setup_ct_sodium.sh),
# so that both compile the same sources the same way. Its configure script (which Debian's tarball lacks, so it
# needs autoreconf first) makes hundreds of slow test compiles: the defines are what it finds on every target
# here (128-bit integers, little endian, weak symbols, atomics, TLS, and no x86 intrinsics or assembly, which
# leaves out the four x86-only files); each caller adds its system's own (how symbols are hidden, libSystem's or
# glibc's functions). SODIUM_STATIC keeps its API hidden as well.
source scripts/lib/deb_source.sh

sodium_version=1.0.18-1+deb12u1
sodium_dsc_sha256=2c23c57b5a9385dab5a1916014c9b5f2cdd7dadeb8a35b28c1bfb603ce7095c4
sodium_defines=(-DCONFIGURED=1 -DSTDC_HEADERS=1 -DHAVE_SYS_TYPES_H=1 -DHAVE_SYS_STAT_H=1 -DHAVE_STDLIB_H=1
  -DHAVE_STRING_H=1 -DHAVE_MEMORY_H=1 -DHAVE_STRINGS_H=1 -DHAVE_INTTYPES_H=1 -DHAVE_STDINT_H=1 -DHAVE_UNISTD_H=1
  -DHAVE_DLFCN_H=1 -D_ALL_SOURCE=1 -D_GNU_SOURCE=1 -D_POSIX_PTHREAD_SEMANTICS=1
  -D_TANDEM_SOURCE=1 -D__EXTENSIONS__=1 -DHAVE_C_VARARRAYS=1 -DHAVE_PTHREAD=1 -DTLS=_Thread_local
  -DHAVE_SYS_MMAN_H=1 -DHAVE_SYS_RANDOM_H=1 -DNATIVE_LITTLE_ENDIAN=1 -DHAVE_INLINE_ASM=1 -DHAVE_TI_MODE=1
  -DHAVE_WEAK_SYMBOLS=1 -DHAVE_ATOMIC_OPS=1 -DHAVE_ALLOCA_H=1 -DHAVE_ALLOCA=1
  -DHAVE_MMAP=1 -DHAVE_MLOCK=1 -DHAVE_MADVISE=1 -DHAVE_MPROTECT=1
  -DHAVE_POSIX_MEMALIGN=1 -DHAVE_GETPID=1 -DHAVE_NANOSLEEP=1)
# The stack protector and fortified calls as in our own code.
sodium_cflags=(-O2 -pthread -fvisibility=hidden -fPIC -fno-strict-aliasing -fno-strict-overflow
  -fstack-protector-strong -D_FORTIFY_SOURCE=2 -DSODIUM_STATIC=1 "${sodium_defines[@]}")

# sodium_compile CC AR WORK FLAGS...: fetches the source into WORK/src and compiles it with CC and FLAGS (after
# sodium_cflags) into WORK/stage: lib/libsodium.a and include/. On failure it prints the end of the logs, which
# stay in WORK, and returns 1.
sodium_compile() {
  local cc=$1 ar=$2 work=$3
  shift 3
  local src="$work/src/src/libsodium"
  deb_source "libsodium=$sodium_version" "$sodium_dsc_sha256" "$work/src" || return 1
  mkdir -p "$work/obj" "$work/stage/lib" "$work/stage/include/sodium"
  sed -e 's/@VERSION@/1.0.18/' -e 's/@SODIUM_LIBRARY_VERSION_MAJOR@/10/' \
    -e 's/@SODIUM_LIBRARY_VERSION_MINOR@/3/' -e 's/@SODIUM_LIBRARY_MINIMAL_DEF@//' \
    "$src/include/sodium/version.h.in" >"$src/include/sodium/version.h"
  # One object per source, named by its path (several files share a name).
  (cd "$src" && find . -name '*.c' ! -path '*/sandy2x/*' ! -name 'salsa20_xmm6.c' -printf '%P\n' | sort \
    | xargs -P "${KELDO_JOBS:-$(nproc)}" -I{} sh -c 'f=$1 d=$2; shift 2; o=$(echo "$f" | tr / _); exec "$0" "$@" -c "$f" -o "$d/${o%.c}.o"' \
      "$cc" {} "$work/obj" -I include/sodium -I include "${sodium_cflags[@]}" "$@" >"$work/build.log" 2>&1 \
    && (cd "$work/obj" && "$ar" rcs "$work/stage/lib/libsodium.a" *.o) \
    && cp include/sodium.h "$work/stage/include/" && cp include/sodium/*.h "$work/stage/include/sodium/") \
    || { tail -40 "$work"/*.log >&2; return 1; }
}
