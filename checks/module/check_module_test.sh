#!/usr/bin/env bash
# check_module.sh must pass a small module built with the hardening of cmake/hardening.cmake
# (checks/module/fixtures) and refuse it built without each part, saying which: no BIND_NOW, no RELRO, an
# executable stack, no stack protector, no fortified calls. The Linux modules never carry the CPU's
# control-flow property note (glibc's crti.o and crtn.o lack it), so no refusal is expected there.
# Usage: checks/module/check_module_test.sh [x86_64|aarch64] (default: x86_64)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/verdict.sh"
arch=${1:-x86_64}
case "$arch" in
  x86_64) cxx=(g++) cpu_flags=(-fcf-protection=full) ;;
  aarch64) cxx=(aarch64-linux-gnu-g++ "--sysroot=$here/../../.deps/sysroot-arm64") cpu_flags=(-mbranch-protection=standard) ;;
  *) echo "usage: $0 [x86_64|aarch64]" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

compile=(-O2 -fPIC -fvisibility=hidden -fstack-protector-strong -fstack-clash-protection "${cpu_flags[@]}"
  -D_FORTIFY_SOURCE=3 -D_GLIBCXX_ASSERTIONS)
link=(-shared "-Wl,--version-script=$here/../../executor/src/bindings/nodejs/exports.map" -Wl,-z,relro -Wl,-z,now
  -Wl,-z,noexecstack)
# build NAME DROP ADD...: the sample without the flag DROP (a pattern), with ADD.
build() {
  local name=$1 drop=$2 flags=()
  shift 2
  for f in "${compile[@]}" "${link[@]}"; do [[ $f == $drop ]] || flags+=("$f"); done
  "${cxx[@]}" "${flags[@]}" "$@" "$here/fixtures/sample.cpp" -o "$work/$name.so"
}

# expect NAME PATTERN [UNSTRIPPED]: the check passes the sample NAME (PATTERN empty) or refuses it saying
# PATTERN; UNSTRIPPED names the sample it was stripped from.
expect() {
  status=0
  bash "$here/check_module.sh" "$work/$1.so" ${3:+"$work/$3.so"} >"$work/out" 2>&1 || status=$?
  verdict check_module_test "$1" "$work/out" "$2"
}

build hardened ''
expect hardened ''
build lazy -Wl,-z,now -Wl,-z,lazy
expect lazy 'no BIND_NOW'
build no-relro -Wl,-z,relro -Wl,-z,norelro
expect no-relro 'no GNU_RELRO segment'
build execstack -Wl,-z,noexecstack -Wl,-z,execstack
expect execstack 'the stack is executable \(GNU_STACK RWE\)'
build no-stack-protector -fstack-protector-strong -fno-stack-protector
expect no-stack-protector 'no function of ours calls __stack_chk_fail'
build no-fortify -D_FORTIFY_SOURCE=3 -U_FORTIFY_SOURCE
expect no-fortify 'no function of ours calls a __\*_chk function'
# Stripped, it is read with the file it was stripped from, and only with that one.
"$(case $arch in aarch64) echo aarch64-linux-gnu-;; esac)objcopy" --strip-all "$work/hardened.so" "$work/stripped.so"
expect stripped '' hardened
expect stripped 'has no symbol table: name the module it was stripped from second'
expect stripped 'the code of .*/stripped\.so is not the code of .*/no-fortify\.so' no-fortify

if [ $failures -ne 0 ]; then
  echo "check_module_test: $failures of the check's verdicts went wrong" >&2
  exit 1
fi
echo "check_module_test: the check passes the hardened $arch sample and refuses each unhardened one, saying why"
