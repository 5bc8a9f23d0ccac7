#!/usr/bin/env bash
# Links a macOS arm64 module with LLVM's ld64.lld (Debian's lld-14) in place of Zig's own Mach-O linker, which
# puts every symbol of the static libc++ into the export trie, hidden or not, and takes no exported-symbols
# list. CMake calls it as the module's link command: KELDO_ZIG_DIR and then the compiler's link arguments
# (objects, archives, -o, -Wl,... with the exported-symbols list; compiler flags are ignored). The C++ runtime is Zig's: libc++,
# libc++abi and compiler-rt as Zig builds them for the target, found by a probe link that Zig describes.
set -euo pipefail
zig_dir=$1
shift
out= inputs=() ld_flags=()
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out=$2; shift ;;
    -Wl,*) IFS=, read -ra parts <<<"${1#-Wl,}"; ld_flags+=("${parts[@]}") ;;
    -l* | -L*) ld_flags+=("$1") ;;
    *.o | *.a) inputs+=("$1") ;;
    *) ;;
  esac
  shift
done
[ -n "$out" ] || { echo "macos_link: no -o OUTPUT" >&2; exit 2; }

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'int keldo_link_probe() { return 0; }' >"$probe/probe.cpp"
line=$(cd "$probe" && ZIG_VERBOSE_LINK=1 "$zig_dir/bin/c++" -O2 -shared probe.cpp -o probe.dylib \
  -Wl,-undefined,dynamic_lookup 2>&1 | grep '^zig ld ')
runtime=()
for lib in libc++.a libc++abi.a libcompiler_rt.a; do
  path=$(tr ' ' '\n' <<<"$line" | grep "/$lib$" | head -1)
  [ -f "$path" ] || { echo "macos_link: Zig's $lib not found in: $line" >&2; exit 1; }
  runtime+=("$path")
done

exec ld64.lld-14 -arch arm64 -platform_version macos 11.0 11.0 -dylib \
  -install_name "@rpath/$(basename "$out")" -dead_strip \
  -o "$out" "${inputs[@]}" "${runtime[@]}" "$zig_dir/lib/libc/darwin/libSystem.11.tbd" "${ld_flags[@]}"
