// The macOS module check's fast test: no Zig, no LLVM. The check reads the samples of fixtures/ (built by
// fixtures/build_samples.sh) through what Debian's LLVM 19 tools printed about them, recorded in recorded/
// (record_samples.sh), and must pass the one linked as the module is and refuse the others, saying why; a fault
// put into a listing must be found as the tool would show it. The code signature and the DIT instructions,
// which the check reads from the bytes itself, are checked on bytes made here. The slow test
// (check_macos_module_test.sh, the macOS stage) runs the same check on the samples as built, and on the module.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { recordedLlvm } from '../lib/recorded_llvm.mjs';
import { checkCodeSignature, checkDit } from './check_macos_module.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const checker = path.join(here, 'check_macos_module.mjs');

// Runs `check_macos_module.mjs --runtime` on the recorded SAMPLE, with the listing whose name starts with
// each key of `faults` edited by its function first. The recordings are unpacked for the stand-ins to read.
async function runtimeCheck(sample, faults = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-macos-check-'));
  const recordings = path.join(dir, 'recorded');
  fs.mkdirSync(recordings);
  const from = path.join(here, 'recorded', sample);
  for (const name of fs.readdirSync(from)) {
    const text = zlib.gunzipSync(fs.readFileSync(path.join(from, name)));
    fs.writeFileSync(path.join(recordings, name.replace(/\.gz$/, '')), text);
  }
  const file = path.join(dir, `${sample}.dylib`);
  fs.renameSync(path.join(recordings, `${sample}.dylib`), file);
  for (const [prefix, edit] of Object.entries(faults)) {
    const name = fs.readdirSync(recordings).find((f) => f.startsWith(prefix));
    assert.ok(name, `no recording ${prefix}...`);
    const text = fs.readFileSync(path.join(recordings, name), 'latin1');
    const edited = edit(text);
    assert.notEqual(edited, text, `the fault changed nothing in ${name}`);
    fs.writeFileSync(path.join(recordings, name), edited, 'latin1');
  }
  const r = await new Promise((resolve) => {
    execFile(process.execPath, [checker, '--runtime', file, '_keldo_sample_catcher'], { env: recordedLlvm(recordings) },
      (error, stdout, stderr) => resolve({ status: error ? error.code : 0, stdout, stderr }));
  });
  fs.rmSync(dir, { recursive: true, force: true });
  return r;
}

const SAMPLES = [
  { sample: 'sample', refused: null },
  {
    sample: 'sample-lld14',
    refused: /DWARF-mode entries of __unwind_info name no FDE that covers their function: .* names __eh_frame offset 0, a CIE/,
  },
  { sample: 'sample-guard', refused: /___stack_chk_guard is defined inside the library, not taken from \/usr\/lib\/libSystem\.B\.dylib/ },
  {
    sample: 'sample-unprotected',
    refused: /no function of ours calls ___stack_chk_fail: our code has no stack protector \(1 calls, in _sample_third_party_copy\)/,
  },
];
describe('the samples as recorded', { concurrency: true }, () => {
  for (const { sample, refused } of SAMPLES) {
    test(`${sample}: ${refused ? 'refused, saying why' : 'passes, linked as the module is'}`, async () => {
      const r = await runtimeCheck(sample);
      if (!refused) {
        assert.equal(r.status, 0, r.stderr);
        assert.match(r.stdout, /catching functions with an LSDA: 1 _keldo_sample_catcher/);
        assert.match(r.stdout, /___stack_chk_fail called \d+ times from \d+ functions, [1-9]\d* times from [1-9]\d* of ours/);
      } else {
        assert.equal(r.status, 1, r.stdout);
        assert.match(r.stderr, refused);
        assert.doesNotMatch(r.stderr, /cannot read it/);
      }
    });
  }
});

// Faults as the tools would show them in the sample linked as the module is.
const LISTING_FAULTS = [
  {
    what: 'no personality routine in __unwind_info',
    faults: { 'objdump_--macho_--unwind-info': (t) => t.replace(/^\s*personality\[\d+\]: .*\n/gm, '') },
    says: /__unwind_info names no personality routine/,
  },
  {
    what: 'the catching function without an LSDA',
    faults: {
      'objdump_--macho_--unwind-info': (t) => t.replace(/^.*function offset=0x00000868, LSDA offset=.*\n/gm, '')
        .replace(/(function offset=0x00000868, encoding(?:\[\d+\])?=0x)([0-9a-f])/g, (_, a, d) => `${a}${(parseInt(d, 16) & 0xb).toString(16)}`),
    },
    says: /functions of the catching functions \(_keldo_sample_catcher\) carry no LSDA.*_keldo_sample_catcher/,
  },
  {
    what: 'the stack guard bound to another library',
    faults: { 'objdump_--macho_--bind_': (t) => t.replace(/libSystem(\s+___stack_chk_guard)/, 'libFoo   $1') },
    says: /___stack_chk_guard is bound to libFoo, not to \/usr\/lib\/libSystem\.B\.dylib/,
  },
  {
    what: 'no call of ___stack_chk_fail from our function',
    faults: {
      'objdump_-d_': (t) => {
        // The sample's own function (keldo) keeps its head but loses its branches.
        let ours = false;
        return t.split('\n').filter((l) => {
          const head = /^[0-9a-f]+ <(.*)>:$/.exec(l);
          if (head) ours = /keldo/.test(head[1]);
          return head || !ours;
        }).join('\n');
      },
    },
    says: /no function of ours calls ___stack_chk_fail/,
  },
];
describe('the sample with a fault in a listing', { concurrency: true }, () => {
  for (const { what, faults, says } of LISTING_FAULTS) {
    test(`with ${what}: refused`, async () => {
      const r = await runtimeCheck('sample', faults);
      assert.equal(r.status, 1, r.stdout);
      assert.match(r.stderr, says);
    });
  }
});

// An embedded signature as ld64 writes one: a SuperBlob with one SHA-256 CodeDirectory over 4 KiB pages.
function signed(code) {
  const pages = Math.ceil(code.length / 4096);
  const ident = Buffer.from('sample\0');
  const cdHeader = 44;
  const hashOffset = cdHeader + ident.length;
  const cd = Buffer.alloc(hashOffset + 32 * pages);
  cd.writeUInt32BE(0xfade0c02, 0);
  cd.writeUInt32BE(cd.length, 4);
  cd.writeUInt32BE(0x20001, 8);  // a version before the scatter vector
  cd.writeUInt32BE(0x2, 12);  // ad hoc
  cd.writeUInt32BE(hashOffset, 16);
  cd.writeUInt32BE(cdHeader, 20);
  cd.writeUInt32BE(0, 24);
  cd.writeUInt32BE(pages, 28);
  cd.writeUInt32BE(code.length, 32);
  cd.set([32, 2, 0, 12], 36);  // hash size, SHA-256, spare, page shift
  ident.copy(cd, cdHeader);
  for (let p = 0; p < pages; p++) {
    crypto.createHash('sha256').update(code.subarray(p * 4096, (p + 1) * 4096)).digest().copy(cd, hashOffset + 32 * p);
  }
  const superBlob = Buffer.alloc(20);
  superBlob.writeUInt32BE(0xfade0cc0, 0);
  superBlob.writeUInt32BE(20 + cd.length, 4);
  superBlob.writeUInt32BE(1, 8);
  superBlob.writeUInt32BE(0, 12);
  superBlob.writeUInt32BE(20, 16);
  return Buffer.concat([code, superBlob, cd]);
}

test('the code signature: every page hash matches, and a changed byte is named by its page', () => {
  const code = crypto.randomBytes(3 * 4096 + 100);
  const file = signed(code);
  const good = checkCodeSignature(file, code.length, file.length - code.length);
  assert.deepEqual(good.errors, []);
  assert.match(good.notes[0], /SHA-256 CodeDirectory, ad hoc, identifier "sample": 4 pages of 4096 bytes up to byte 12388, 4 match/);
  const bad = Buffer.from(file);
  bad[2 * 4096 + 7] ^= 1;
  const { errors } = checkCodeSignature(bad, code.length, file.length - code.length);
  assert.equal(errors.length, 1);
  assert.match(errors[0], /^page hash mismatch \(SHA-256\): page 2 of 4 \(file bytes 8192\.\.12287\)/);
  const trailing = Buffer.concat([file, Buffer.alloc(8)]);
  assert.match(checkCodeSignature(trailing, code.length, file.length - code.length).errors.join('\n'),
    /8 bytes after the signature are not signed/);
});

test('data-independent timing: both instructions found in __text and named by function; a module without one is refused', () => {
  const words = [0xd503201f, 0xd503415f, 0xd503201f, 0xd65f03c0, 0xd503405f, 0xd65f03c0];
  const buf = Buffer.alloc(64 + 4 * words.length);
  words.forEach((w, i) => buf.writeUInt32LE(w, 64 + 4 * i));
  const macho = (text) => ({
    section: (name) => (name === '__text' ? { offset: 64, addr: 0x1000, size: text.length * 4 } : null),
    symbols: { defined: [{ address: 0x1000, name: '_set_dit', section: '__TEXT,__text' }, { address: 0x1010, name: '_give_back', section: '__TEXT,__text' }] },
  });
  const found = { errors: [], report: [] };
  checkDit(macho(words), buf, found);
  assert.deepEqual(found.errors, []);
  assert.match(found.report[0], /msr DIT, #1 at 1 sites \(_set_dit\), msr DIT, #0 at 1 \(_give_back\)/);
  const nop = Buffer.from(buf);
  nop.writeUInt32LE(0xd503201f, 64 + 4);
  const refused = { errors: [], report: [] };
  checkDit(macho(words), nop, refused);
  assert.deepEqual(refused.errors, ['no msr DIT, #1 in the code: the module never sets data-independent timing']);
});
