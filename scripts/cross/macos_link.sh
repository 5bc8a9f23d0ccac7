#!/usr/bin/env bash
# Links a macOS arm64 module with LLVM's ld64.lld (Debian's lld-19) in place of Zig's own Mach-O linker, which
# puts every symbol of the static libc++ into the export trie, hidden or not, and takes no exported-symbols
# list. (lld before 15 drops __eh_frame under -dead_strip, and with it every exception a function unwinding
# through DWARF would throw.) CMake calls it as the module's link command: KELDO_ZIG_DIR, the libSystem stub
# to link against, then the compiler's link arguments (objects, archives, -o, -Wl,... with the
# exported-symbols list; compiler flags are ignored). The C++ runtime is Zig's: libc++, libc++abi and
# compiler-rt as Zig builds them for the target, found by a probe link that Zig's driver describes. KELDO_MACOS_LD
# names another linker (check_macos_module_test.sh links a sample with lld-14 as the module once was).
set -euo pipefail
zig_dir=$1
libsystem_tbd=$2
shift 2
root=$(cd "$(dirname "$0")/../.." && pwd)
out= inputs=() ld_flags=() dynamic_lookup=0
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out=$2; shift ;;
    -Wl,-undefined,dynamic_lookup) dynamic_lookup=1 ;;
    -Wl,*) IFS=, read -ra parts <<<"${1#-Wl,}"; ld_flags+=("${parts[@]}") ;;
    -l* | -L*) ld_flags+=("$1") ;;
    *.o | *.a) inputs+=("$1") ;;
    *) ;;
  esac
  shift
done
[ -n "$out" ] || { echo "macos_link: no -o OUTPUT" >&2; exit 2; }
[ -f "$libsystem_tbd" ] || { echo "macos_link: no libSystem stub $libsystem_tbd" >&2; exit 2; }

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'int keldo_link_probe() { return 0; }' >"$probe/probe.cpp"
line=$(cd "$probe" && ZIG_VERBOSE_LINK=1 "$zig_dir/bin/zig-c++" -O2 -shared probe.cpp -o probe.dylib \
  -Wl,-undefined,dynamic_lookup 2>&1 | grep '^zig ld ')
runtime=()
for lib in libc++.a libc++abi.a libcompiler_rt.a; do
  path=$(tr ' ' '\n' <<<"$line" | grep "/$lib$" | head -1)
  [ -f "$path" ] || { echo "macos_link: Zig's $lib not found in: $line" >&2; exit 1; }
  runtime+=("$path")
done
# Zig's compiler-rt defines the stack protector's guard as a constant, and its failure and checked-copy
# functions: renamed out of the way, they bind to libSystem's, whose guard is random in every process.
renames=()
for sym in ___stack_chk_guard ___stack_chk_fail ___memcpy_chk ___memmove_chk ___memset_chk ___strcat_chk \
  ___strcpy_chk ___strncat_chk ___strncpy_chk; do
  renames+=(--redefine-sym "$sym=___keldo_zig_unused$sym")
done
llvm-objcopy-19 "${renames[@]}" "${runtime[2]}" "$probe/libcompiler_rt.a"
runtime[2]=$probe/libcompiler_rt.a

# Only Node-API's functions (those of Node-API 8, which the module targets) are left for the loader to find in
# the process; any other name must be in the stub, or the link fails.
undefined=()
if [ $dynamic_lookup = 1 ]; then
  while read -r sym; do undefined+=(-U "_$sym"); done < <(node -e '
    const v8 = require(process.argv[1]).v8;
    for (const s of [...v8.js_native_api_symbols, ...v8.node_api_symbols]) console.log(s);
  ' "$root/node_modules/node-api-headers/symbols.js")
  [ ${#undefined[@]} -gt 0 ] || { echo "macos_link: no Node-API symbols read from node-api-headers" >&2; exit 1; }
fi

exec "${KELDO_MACOS_LD:-ld64.lld-19}" -arch arm64 -platform_version macos 11.0 11.0 -dylib \
  -install_name "@rpath/$(basename "$out")" -dead_strip \
  -o "$out" "${inputs[@]}" "${runtime[@]}" "$libsystem_tbd" "${undefined[@]}" "${ld_flags[@]}"
