#!/usr/bin/env bash
# check_module.sh must pass a small module built with the hardening of cmake/hardening.cmake
# (checks/module/fixtures) and refuse it built without each part, saying which: no BIND_NOW, no RELRO, an
# executable stack, no stack protector, no fortified calls. The Linux modules never carry the CPU's
# control-flow property note (glibc's crti.o and crtn.o lack it), so no refusal is expected there.
# check_floors.sh must pass a small module (fixtures/floors.cpp) that needs no more than a README states and
# refuse it built to need a newer glibc or a libstdc++ the README does not allow, or to leave a C++ runtime
# symbol (__cxa_pure_virtual) to the loader unversioned and weak, and refuse a README whose floors sentence is
# missing, says two glibc versions or is contradicted elsewhere in it; the checkout's own README.md must state
# its floors in the form the check reads.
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

# The floors. floors NAME FLAGS...: the floors sample built with FLAGS (--as-needed: libstdc++ only where used).
floors() {
  local name=$1
  shift
  "${cxx[@]}" -O2 -fPIC -shared -Wl,--as-needed "$@" "$here/fixtures/floors.cpp" -o "$work/$name.so"
}
# readme NAME SENTENCE: a README of that sentence, wrapped as README.md's lines may be.
readme() { printf '# A package\n\nIt needs Node.js 18 or newer.\n%s\n' "$(fold -s -w 60 <<<"$2")" >"$work/$1.md"; }
# expect_floors NAME README PATTERN: check_floors.sh on the sample NAME against README passes (PATTERN empty) or
# refuses it saying PATTERN.
expect_floors() {
  status=0
  bash "$here/check_floors.sh" "$work/$1.so" "$2" >"$work/out" 2>&1 || status=$?
  verdict check_module_test "$1 against $(basename "$2")" "$work/out" "$3"
}
floors floors
floors floors-glibc-2.36 -DKELDO_NEWER_GLIBC
floors floors-libstdcxx -DKELDO_LIBSTDCXX
# A pure virtual function's slot: left to the loader (the weak reference takes nothing from libstdc++.a), and
# linked in as the modules link it (a weak transactional-memory clone left in both).
floors floors-pure-virtual -DKELDO_PURE_VIRTUAL -fno-rtti
floors floors-pure-virtual-linked -DKELDO_PURE_VIRTUAL -fno-rtti -static-libstdc++ -Wl,--exclude-libs,ALL \
  -Wl,--require-defined=__cxa_pure_virtual
glibc='On Linux, the modules need glibc'
readme no-libstdcxx "$glibc 2.34 or newer (\`GLIBC_2.34\`), and no libstdc++: they carry their own."
readme glibc-2.36-libstdcxx \
  "$glibc 2.36 or newer (\`GLIBC_2.36\`) and libstdc++ from GCC 12 or newer (\`GLIBCXX_3.4.30\`)."
readme libstdcxx-3.4.29 \
  "$glibc 2.34 or newer (\`GLIBC_2.34\`) and libstdc++ from GCC 11.1 or newer (\`GLIBCXX_3.4.29\`)."
readme two-glibcs "$glibc 2.35 or newer (\`GLIBC_2.34\`), and no libstdc++."
readme no-sentence 'It runs on Linux with glibc 2.34 or newer.'
readme contradicted "$glibc 2.34 or newer (\`GLIBC_2.34\`), and no libstdc++. Release modules need \`GLIBC_2.36\`."
expect_floors floors "$work/no-libstdcxx.md" ''
expect_floors floors "$here/../../README.md" ''
expect_floors floors-glibc-2.36 "$work/no-libstdcxx.md" 'it needs GLIBC_2\.36, newer than the GLIBC_2\.34 that'
expect_floors floors-glibc-2.36 "$work/glibc-2.36-libstdcxx.md" ''
expect_floors floors-libstdcxx "$work/no-libstdcxx.md" \
  'it needs libstdc\+\+ \(GLIBCXX_3\.4\.30\), which .* says it does not'
expect_floors floors-libstdcxx "$work/glibc-2.36-libstdcxx.md" ''
expect_floors floors-libstdcxx "$work/libstdcxx-3.4.29.md" \
  'it needs GLIBCXX_3\.4\.30, newer than the GLIBCXX_3\.4\.29 that'
expect_floors floors-pure-virtual "$work/no-libstdcxx.md" \
  'it imports the C\+\+ runtime.s __cxa_pure_virtual \(unversioned, weak\), which the loader binds'
expect_floors floors-pure-virtual-linked "$work/no-libstdcxx.md" ''
expect_floors floors "$work/two-glibcs.md" 'says glibc 2\.35 but `GLIBC_2\.34` in the same sentence'
expect_floors floors "$work/no-sentence.md" 'must state the Linux floors in one sentence'
expect_floors floors "$work/contradicted.md" \
  'names other versions than its floors sentence.s: GLIBC_2\.36'

if [ $failures -ne 0 ]; then
  echo "check_module_test: $failures of the check's verdicts went wrong" >&2
  exit 1
fi
echo "check_module_test: the checks pass the hardened $arch sample and the one within its floors, and refuse each" \
  "unhardened one, each above its README's floors and the one that leaves a C++ runtime symbol to the loader," \
  "saying why"
