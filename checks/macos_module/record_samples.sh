#!/usr/bin/env bash
# Records the samples of checks/macos_module/fixtures as check_macos_module.mjs --runtime reads them, and the
# one linked as the module is as --linkage reads it too (with the libSystem stub, as libSystem.tbd), for its
# fast test (check_macos_module.test.mjs), which then needs no Zig or LLVM: what Debian's LLVM 19 tools print
# about each sample (checks/lib/recorded_llvm.mjs) and the sample's bytes the check reads itself, into
# checks/macos_module/recorded/. Kept small, compressed: of the disassembly only the function heads and the
# direct branches, all the check reads of it (the calls of ___stack_chk_fail); of the file only its load
# commands and data segments (the pointers the unwind data names), the code and the rest zeroed.
# Run again when the samples or the check's reading change.
# Usage: KELDO_ZIG_DIR=DIR KELDO_LIBSYSTEM_TBD=FILE checks/macos_module/record_samples.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/recorded
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/fixtures/build_samples.sh" "${KELDO_ZIG_DIR:?}" "${KELDO_LIBSYSTEM_TBD:?}" "$work"
# The stub under a name of its own: a recording is found by its files' names.
cp "$KELDO_LIBSYSTEM_TBD" "$work/libSystem.tbd"
rm -rf "$out"
mkdir -p "$out"
for sample in sample sample-lld14 sample-guard sample-unprotected; do
  KELDO_LLVM_RECORD=1 node "$here/../lib/recorded_llvm.mjs" "$out/$sample" \
    node "$here/check_macos_module.mjs" --runtime "$work/$sample.dylib" _keldo_sample_catcher >/dev/null 2>&1 || true
  if [ "$sample" = sample ]; then
    KELDO_LLVM_RECORD=1 node "$here/../lib/recorded_llvm.mjs" "$out/$sample" node "$here/check_macos_module.mjs" \
      --linkage "$work/$sample.dylib" "$work/libSystem.tbd" keldo_sample_catcher keldo_sample_guarded \
      keldo_sample_register
  fi
  for f in "$out/$sample"/objdump_-d_*; do
    [ -f "$f" ] || continue
    grep -E '^[0-9a-f]+ <.*>:$|^\s*[0-9a-f]+:\s+bl?\s' "$f" >"$f.heads" || true
    mv "$f.heads" "$f"
  done
  # The file's bytes, but those of its code and read-only sections, which the check reads only through the tools.
  node --input-type=module - "$here/../lib/llvm.mjs" "$work/$sample.dylib" "$out/$sample/$sample.dylib" <<'JS'
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';
const [lib, from, to] = process.argv.slice(2);
const { machOHeaders } = await import(pathToFileURL(lib).href);
const buf = fs.readFileSync(from);
const keep = Buffer.alloc(buf.length);
const { commands } = machOHeaders(from);
const last = commands[commands.length - 1];
buf.copy(keep, 0, 0, last.offset + last.size);
for (const c of commands.filter((x) => x.cmd === 'LC_SEGMENT_64' && /^__DATA/.test(x.fields.get('segname')))) {
  const off = Number(c.fields.get('fileoff'));
  buf.copy(keep, off, off, off + Number(c.fields.get('filesize')));
}
fs.writeFileSync(to, keep);
JS
  gzip -9n "$out/$sample"/*
done
du -sh "$out"
