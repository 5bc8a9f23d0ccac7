#!/usr/bin/env bash
# The macOS module check must refuse what is not the module and say why: the Linux module (not Mach-O), and
# copies of the macOS module with one fault each: a byte changed in the code of a signed page, minos 12.0,
# a library other than the system's, no personality routine in __unwind_info, no __gcc_except_tab, no instruction
# that sets data-independent timing. Each copy must fail naming its fault, where the module itself shows no
# such fault. Its stack-protector and unwind parts (--runtime) and its load-command, export and import parts
# (--linkage) must pass a small throw-and-catch library (checks/macos_module/fixtures) linked as the module is,
# and the former must refuse it linked by lld-14, as the module once was,
# whose DWARF-mode unwind entries name no FDE, linked with a fixed stack guard of its own, and compiled without
# the stack protector (beside a third-party function compiled with it).
# Usage: KELDO_ZIG_DIR=DIR KELDO_LIBSYSTEM_TBD=FILE checks/macos_module/check_macos_module_test.sh MACOS_MODULE LINUX_MODULE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/verdict.sh"
if [ $# -ne 2 ] || [ ! -f "${KELDO_LIBSYSTEM_TBD:-}" ] || [ ! -x "${KELDO_ZIG_DIR:-}/bin/c++" ]; then
  echo "usage: KELDO_ZIG_DIR=DIR KELDO_LIBSYSTEM_TBD=FILE $0 MACOS_MODULE LINUX_MODULE" >&2
  exit 2
fi
macos=$1
linux=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The tools' cache (checks/lib/llvm.mjs) serves the module's own check only: the copies and samples made
# here are read once.
llvm_cache=${KELDO_LLVM_CACHE:-}
unset KELDO_LLVM_CACHE

# Runs the check on a file (with runtime_only=1: only its stack-protector and unwind parts, for the sample's
# catching function); its status in $status, everything it said in $work/out.
run_check() {
  status=0
  if [ "${runtime_only:-0}" = 1 ]; then
    node "$here/check_macos_module.mjs" --runtime "$1" _keldo_sample_catcher >"$work/out" 2>&1 || status=$?
  elif [ "$1" = "$macos" ]; then
    KELDO_LLVM_CACHE=$llvm_cache bash "$here/check_macos_module.sh" "$1" "$linux" >"$work/out" 2>&1 || status=$?
  else
    bash "$here/check_macos_module.sh" "$1" "$linux" >"$work/out" 2>&1 || status=$?
  fi
}

# expect_failure NAME FILE PATTERN: the check must fail on FILE and say PATTERN (an extended regex).
expect_failure() {
  run_check "$2"
  verdict check_macos_module_test "$1" "$work/out" "$3"
}

# patch KIND FILE: puts one fault into FILE and prints what the check must say (for code-byte: the offset of
# the changed byte).
patch() {
  node --input-type=module - "$here/../lib/llvm.mjs" "$@" <<'EOF'
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';
const [lib, kind, file] = process.argv.slice(2);
const { machOHeaders } = await import(pathToFileURL(lib).href);
const buf = fs.readFileSync(file);
const { commands } = machOHeaders(file);
const find = (cmd) => {
  const c = commands.find((x) => x.cmd === cmd);
  if (!c) throw new Error(`no load command ${cmd}`);
  return c.offset;
};
const section = (name) => {
  for (const c of commands) for (const s of c.sections) if (s.name === name) return s;
  throw new Error(`no ${name} section`);
};
let expect;
if (kind === 'code-byte') {
  // One byte in the middle of __TEXT,__text.
  const s = section('__text');
  const at = s.offset + Math.floor(s.size / 2);
  buf[at] ^= 0x01;
  expect = String(at);
} else if (kind === 'minos') {
  buf.writeUInt32LE(0xc0000, find('LC_BUILD_VERSION') + 12);
  expect = 'LC_BUILD_VERSION minos 12\\.0\\.0, not 11\\.0';
} else if (kind === 'library') {
  const at = buf.indexOf('/usr/lib/libSystem.B.dylib\0', find('LC_LOAD_DYLIB'));
  const last = commands[commands.length - 1];
  if (at < 0 || at > last.offset + last.size) throw new Error('no LC_LOAD_DYLIB of libSystem');
  buf.write('/usr/lib/libSysteX.B.dylib', at, 'latin1');
  expect = 'links /usr/lib/libSysteX\\.B\\.dylib \\(LC_LOAD_DYLIB\\)';
} else if (kind === 'personality') {
  buf.writeUInt32LE(0, section('__unwind_info').offset + 16);  // the personality count
  expect = '__unwind_info names no personality routine';
} else if (kind === 'dit') {
  // Every msr DIT, #1 in the code becomes a nop.
  const s = section('__text');
  let count = 0;
  for (let at = s.offset; at + 4 <= s.offset + s.size; at += 4) {
    if (buf.readUInt32LE(at) === 0xd503415f) { buf.writeUInt32LE(0xd503201f, at); ++count; }
  }
  if (count === 0) throw new Error('no msr DIT, #1 to take out');
  expect = 'no msr DIT, #1 in the code: the module never sets data-independent timing';
} else if (kind === 'except-tab') {
  buf.write('__gcc_except_taX', section('__gcc_except_tab').headerOffset, 'latin1');
  expect = 'no __gcc_except_tab section: no function has a table of what it catches';
} else {
  throw new Error(`unknown fault ${kind}`);
}
fs.writeFileSync(file, buf);
console.log(expect);
EOF
}

expect_failure 'the Linux module' "$linux" 'not a Mach-O file: it is an ELF file'

# The module itself must show none of the faults put in below, or their failures would prove nothing.
run_check "$macos"
if grep -q -E 'page hash mismatch|LC_BUILD_VERSION minos .*, not|links /usr/lib/libSysteX|not a Mach-O|names no personality routine|no __gcc_except_tab section|no msr DIT' "$work/out"; then
  echo "check_macos_module_test: FAIL the module itself already shows a fault the test puts in:" >&2
  sed 's/^/  /' "$work/out" >&2
  failures=$((failures + 1))
fi

# The faulty copies are made, then checked side by side, one check per core; their verdicts follow in order.
# A copy already refused is not disassembled (--skip-code-if-refused): what each is refused for is found
# before that, and reading its code would take as long as the module's.
faults=(code-byte minos library personality except-tab dit)
for fault in "${faults[@]}"; do
  cp "$macos" "$work/$fault.node"
  patch "$fault" "$work/$fault.node" >"$work/$fault.expected"
done
printf '%s\n' "${faults[@]}" | xargs -P "$(nproc)" -n 1 bash -c 'status=0
  bash "$1/check_macos_module.sh" --skip-code-if-refused "$2/$4.node" "$3" >"$2/$4.out" 2>&1 || status=$?
  echo "$status" >"$2/$4.status"' check "$here" "$work" "$linux"
for fault in "${faults[@]}"; do
  status=$(cat "$work/$fault.status")
  expected=$(cat "$work/$fault.expected")
  cp "$work/$fault.out" "$work/out"
  if [ "$fault" = code-byte ]; then
    # The mismatch must name the page that holds the changed byte.
    offset=$expected
    verdict check_macos_module_test "a byte changed at $offset in a signed page" "$work/out" 'page hash mismatch'
    range=$(grep -o -E -m1 'page hash mismatch .*file bytes [0-9]+\.\.[0-9]+' "$work/out" | grep -o -E '[0-9]+\.\.[0-9]+$' || true)
    if [ -z "$range" ] || [ "$offset" -lt "${range%..*}" ] || [ "$offset" -gt "${range#*..}" ]; then
      echo "check_macos_module_test: FAIL the mismatch names bytes ${range:-none}, not the page of byte $offset" >&2
      failures=$((failures + 1))
    fi
  else
    verdict check_macos_module_test "$fault" "$work/out" "$expected"
  fi
done

# The samples (checks/macos_module/fixtures/build_samples.sh), the one linked as the module is first.
bash "$here/fixtures/build_samples.sh" "$KELDO_ZIG_DIR" "$KELDO_LIBSYSTEM_TBD" "$work"
runtime_only=1
run_check "$work/sample.dylib"
if [ "$status" -ne 0 ]; then
  echo "check_macos_module_test: FAIL the sample linked as the module is refused:" >&2
  sed 's/^/  /' "$work/out" >&2
  failures=$((failures + 1))
else
  echo "check_macos_module_test: ok the sample linked as the module is passes: $(grep -m1 'unwind:' "$work/out")"
fi
# Its load commands, exports and imports too, as the fast test reads them recorded: it exports what its list
# names and pins itself, as the module must.
if node "$here/check_macos_module.mjs" --linkage "$work/sample.dylib" "$KELDO_LIBSYSTEM_TBD" keldo_sample_catcher \
  keldo_sample_guarded keldo_sample_register >"$work/out" 2>&1; then
  echo "check_macos_module_test: ok the sample linked as the module is passes --linkage: $(grep -m1 'pins itself' "$work/out")"
else
  echo "check_macos_module_test: FAIL the sample linked as the module is refused by --linkage:" >&2
  sed 's/^/  /' "$work/out" >&2
  failures=$((failures + 1))
fi
expect_failure 'the sample linked by lld-14' "$work/sample-lld14.dylib" \
  'DWARF-mode entries of __unwind_info name no FDE that covers their function: .* names __eh_frame offset 0, a CIE'
expect_failure 'the sample with a fixed stack guard' "$work/sample-guard.dylib" \
  '___stack_chk_guard is defined inside the library, not taken from /usr/lib/libSystem\.B\.dylib'
# Our sample compiled with the stack protector off: the third-party function still calls the failure
# function, ours do not.
expect_failure 'the sample compiled without the stack protector' "$work/sample-unprotected.dylib" \
  'no function of ours calls ___stack_chk_fail: our code has no stack protector \(1 calls, in _sample_third_party_copy\)'
runtime_only=0

if [ "$failures" -ne 0 ]; then
  echo "check_macos_module_test: $failures of the check's refusals went wrong" >&2
  exit 1
fi
echo "check_macos_module_test: the check refuses the Linux module, each faulty copy and each faulty sample, saying why"
