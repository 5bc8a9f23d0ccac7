#!/usr/bin/env bash
# The module must need nothing but libc, libm, libstdc++, libgcc_s and the dynamic loader, export only its
# entry points, and carry the hardening it is built with (below). It reads the ELF file itself (readelf, nm,
# objdump), so it checks a module built for another architecture as well as a native one.
# Usage: checks/module/check_module.sh MODULE [UNSTRIPPED] (UNSTRIPPED: see below)
set -euo pipefail
module=$1
if ! dynamic=$(readelf -d "$module" 2>&1) || ! grep -q '(NEEDED)' <<<"$dynamic"; then
  echo "check_module: cannot read the dynamic section of $module" >&2
  echo "$dynamic" >&2
  exit 1
fi
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic" | sort)
machine=$(readelf -h "$module" | sed -n 's/^ *Machine: *//p')
if command -v file >/dev/null; then
  echo "check_module: $(file -b "$module")"
else
  echo "check_module: $machine"
fi
echo "check_module: NEEDED $(echo $needed)"
unexpected=$(grep -v -E '^(libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|ld-linux-(x86-64|aarch64)\.so\.[12])$' <<<"$needed" || true)
if [ -n "$unexpected" ]; then
  echo "check_module: $module needs libraries beyond libc, libm, libstdc++, libgcc_s and the loader:" >&2
  echo "$unexpected" >&2
  exit 1
fi
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
expected=$(printf '%s\n' napi_register_module_v1 node_api_module_get_api_version_v1 | sort)
if [ "$exported" != "$expected" ]; then
  echo "check_module: the exported symbols are not exactly the entry points:" >&2
  diff <(echo "$expected") <(echo "$exported") >&2 || true
  exit 1
fi
echo "check_module: exports $(echo $exported)"

# The hardening every module is built with (cmake/hardening.cmake), read from the file:
# - relocations resolved at load (BIND_NOW) and their table made read-only (GNU_RELRO), and a stack that is
#   not executable (GNU_STACK without E);
# - the stack protector and glibc's checked functions in our own code: calls to __stack_chk_fail and to
#   __*_chk from functions of ours (named keldo::, or C functions named keldo_). The static libcrypto,
#   libssl and libsodium from Debian call both too, so a call anywhere in the module would prove nothing.
# Our functions are found by name in the symbol table. A stripped module (scripts/release.sh) is read with the
# file it was stripped from, given second, whose code must be the same.
symbols=$module
if ! readelf -SW "$module" | grep -q ' \.symtab '; then
  symbols=${2:-}
  if [ -z "$symbols" ]; then
    echo "check_module: $module has no symbol table: name the module it was stripped from second" >&2
    exit 1
  fi
  # The bytes of .text (any architecture: readelf gives its file offset and size).
  text_of() {
    local offset size
    read -r offset size < <(readelf -SW "$1" | sed 's/^ *\[ *[0-9]*\]//' | awk '$1 == ".text" { print $4, $5 }')
    [ -n "$size" ] || { echo "no .text in $1"; return; }
    tail -c +$((0x$offset + 1)) "$1" | head -c $((0x$size)) | sha256sum | cut -d' ' -f1
  }
  if [ "$(text_of "$module")" != "$(text_of "$symbols")" ]; then
    echo "check_module: the code of $module is not the code of $symbols" >&2
    exit 1
  fi
fi
failures=()
segments=$(readelf -lW "$module")
grep -q ' GNU_RELRO ' <<<"$segments" || failures+=("no GNU_RELRO segment: the relocated data stays writable")
if ! grep -q -E '\((FLAGS|FLAGS_1)\).*\b(BIND_NOW|NOW)\b' <<<"$dynamic"; then
  failures+=("no BIND_NOW: symbols are bound lazily and the GOT stays writable")
fi
stack=$(awk '$1 == "GNU_STACK" { print $7 }' <<<"$segments")
[ -n "$stack" ] && [[ $stack != *E* ]] || failures+=("the stack is executable (GNU_STACK ${stack:-missing})")
case "$machine" in
  *X86-64*) objdump=objdump ;;
  *AArch64*) objdump=aarch64-linux-gnu-objdump ;;
  *) echo "check_module: no disassembler for $machine" >&2; exit 1 ;;
esac
# Per call target: all calls, calls from our functions, and how many of our functions make them.
calls=$("$objdump" -d --no-show-raw-insn "$symbols" | awk '
  /^[0-9a-f]+ <.*>:$/ { fn = $2; own = (fn ~ /keldo/); next }
  match($0, /<__[a-z0-9_]*_chk(_fail)?@plt>/) {
    target = substr($0, RSTART + 1, RLENGTH - 6)
    all[target]++
    if (own) { mine[target]++; if (!((target, fn) in seen)) { seen[target, fn] = 1; fns[target]++ } }
  }
  END { for (t in all) printf "%s %d %d %d\n", t, all[t], mine[t] + 0, fns[t] + 0 }' | sort)
stack_own=$(awk '$1 == "__stack_chk_fail" { print $4 }' <<<"$calls")
fortify_own=$(awk '$1 != "__stack_chk_fail" && $3 > 0 { print $1 }' <<<"$calls")
[ "${stack_own:-0}" -gt 0 ] || failures+=("no function of ours calls __stack_chk_fail: our code has no stack protector")
[ -n "$fortify_own" ] || failures+=("no function of ours calls a __*_chk function: our code is not fortified")
flags=$(sed -n -E 's/.*\((FLAGS|FLAGS_1)\) +(Flags: *)?(.*)/\1 \3/p' <<<"$dynamic" | paste -sd';' -)
echo "check_module: GNU_RELRO $(grep -q ' GNU_RELRO ' <<<"$segments" && echo present || echo absent);" \
  "GNU_STACK ${stack:-absent}; ${flags:-no FLAGS or FLAGS_1}"
# The CPU's control-flow property note (IBT and SHSTK on x86-64, BTI and PAC on arm64) is kept by the linker
# only where every input has it. Our objects have it; Debian 12's glibc start files (crti.o, crtn.o) and
# libc_nonshared.a, most members of its static libcrypto, libssl and libsodium, and on arm64 libgcc.a and
# crtbeginS.o/crtendS.o have none: the modules cannot carry it. It is shown, not required.
properties=$(readelf -nW "$module" | sed -n -E 's/^ *(x86 feature|AArch64 feature): *(.*)/\1: \2/p' | paste -sd';' -)
echo "check_module: GNU property note: ${properties:-none}"
while read -r target all mine fns; do
  [ -n "$target" ] && echo "check_module: $target: $all calls, $mine of them in $fns functions of ours"
done <<<"$calls"
if [ ${#failures[@]} -gt 0 ]; then
  for f in "${failures[@]}"; do echo "check_module: $module: $f" >&2; done
  exit 1
fi
echo "check_module: $module exports only its entry points and carries its hardening"
