// The macOS module check's fast test: no Zig, no LLVM. The check reads the samples of fixtures/ (built by
// fixtures/build_samples.sh) through what Debian's LLVM 19 tools printed about them, recorded in recorded/
// (record_samples.sh), and must pass the one linked as the module is and refuse the others, saying why; a fault
// put into a listing must be found as the tool would show it: in the unwind data and the stack protector
// (--runtime), and in the load commands, exports and imports (--linkage), the imports that pin the module too.
// The code signature and the DIT instructions, which the check reads from the bytes itself, are checked on bytes
// made here. The slow test (check_macos_module_test.sh, the macOS stage) runs the same check on the samples as
// built, and on the module.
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

// The recorded listings of SAMPLE, unpacked, by name.
function recordings(sample) {
  const from = path.join(here, 'recorded', sample);
  return new Map(fs.readdirSync(from).map((name) =>
    [name.replace(/\.gz$/, ''), zlib.gunzipSync(fs.readFileSync(path.join(from, name))).toString('latin1')]));
}
const listing = (sample, prefix) => [...recordings(sample)].find(([name]) => name.startsWith(prefix))[1];
// The image offset of the sample's catching function, as llvm-nm printed it.
const CATCHER = /^0*([0-9a-f]+) \(__TEXT,__text\) external _keldo_sample_catcher$/m
  .exec(listing('sample', 'nm_-m_'))[1];

// What the sample exports (its exported-symbols list, fixtures/build_samples.sh), as a Linux module's entry points
// are given to the check.
const ENTRY_POINTS = ['keldo_sample_catcher', 'keldo_sample_guarded', 'keldo_sample_register'];
const MODES = {
  runtime: (file) => ['--runtime', file, '_keldo_sample_catcher'],
  linkage: (file, entryPoints = ENTRY_POINTS) =>
    ['--linkage', file, path.join(path.dirname(file), 'libSystem.tbd'), ...entryPoints],
};

// Runs `check_macos_module.mjs --runtime` (or --linkage, with `entryPoints`) on the recorded SAMPLE, with the
// listing whose name starts with each key of `faults` edited by its function first. The recordings are unpacked
// for the stand-ins to read.
async function check(sample, { mode = 'runtime', faults = {}, entryPoints } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-macos-check-'));
  let env = null;
  try {
    const recorded = path.join(dir, 'recorded');
    fs.mkdirSync(recorded);
    for (const [name, text] of recordings(sample)) fs.writeFileSync(path.join(recorded, name), text, 'latin1');
    const file = path.join(dir, `${sample}.dylib`);
    fs.renameSync(path.join(recorded, `${sample}.dylib`), file);
    // The libSystem stub is read through its recording; the stand-in knows a file by its name.
    fs.writeFileSync(path.join(dir, 'libSystem.tbd'), '');
    for (const [prefix, edit] of Object.entries(faults)) {
      const name = fs.readdirSync(recorded).find((f) => f.startsWith(prefix));
      assert.ok(name, `no recording ${prefix}...`);
      const text = fs.readFileSync(path.join(recorded, name), 'latin1');
      const edited = edit(text);
      assert.notEqual(edited, text, `the fault changed nothing in ${name}`);
      fs.writeFileSync(path.join(recorded, name), edited, 'latin1');
    }
    env = recordedLlvm(recorded);
    return await new Promise((resolve) => {
      execFile(process.execPath, [checker, ...MODES[mode](file, entryPoints)], { env },
        (error, stdout, stderr) => resolve({ status: error ? error.code : 0, stdout, stderr }));
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    // The stand-ins' folder, which recordedLlvm puts first on PATH.
    if (env) fs.rmSync(env.PATH.split(path.delimiter)[0], { recursive: true, force: true });
  }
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
      const r = await check(sample);
      if (!refused) {
        assert.equal(r.status, 0, r.stderr);
        assert.match(r.stdout, /1 personality routine \(___gxx_personality_v0\); [1-9]\d* LSDAs; /);
        assert.match(r.stdout, /catching functions with an LSDA: 1 _keldo_sample_catcher/);
        assert.match(r.stdout, /___stack_chk_fail called \d+ times from \d+ functions, [1-9]\d* times from [1-9]\d* of ours/);
      } else {
        assert.equal(r.status, 1, r.stdout);
        assert.match(r.stderr, refused);
        assert.doesNotMatch(r.stderr, /cannot read it/);
      }
    });
  }
  test('sample: its load commands, exports and imports pass, and it pins itself', async () => {
    const r = await check('sample', { mode: 'linkage' });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /LC_BUILD_VERSION platform macos, minos 11\.0, /);
    assert.match(r.stdout, /links \/usr\/lib\/libSystem\.B\.dylib \(version [\d.]+\)\n/);
    assert.match(r.stdout, /exports \(export trie and symbol table\): (_keldo_sample_\w+ ?){3}\n/);
    assert.match(r.stdout, /undefined symbols: 1 Node-API, \d+ others, against the [1-9]\d+ names of libSystem\.tbd/);
    assert.match(r.stdout, /pins itself: _dladdr imported, _dlopen imported/);
  });
});

// The listings a fault is put into, by the start of their names.
const HEADERS = 'objdump_--macho_--private-headers';
const UNWIND = 'objdump_--macho_--unwind-info';
const EH_FRAME = 'dwarfdump_--eh-frame';
const NM = 'nm_-m_';
const TRIE = 'objdump_--macho_--exports-trie';
const BIND = 'objdump_--macho_--bind_';
const LAZY_BIND = 'objdump_--macho_--lazy-bind';
// Takes out the lines of a listing that name SYMBOL (as the last word).
const without = (symbol) => (t) => t.replace(new RegExp(`^.*\\s${symbol}(?: \\(from \\w+\\))?\\n`, 'gm'), '');
const LIBSYSTEM = '/usr/lib/libSystem\\.B\\.dylib';

// Faults as the tools would show them in the sample linked as the module is.
const LISTING_FAULTS = [
  {
    what: 'no personality routine in __unwind_info',
    faults: { [UNWIND]: (t) => t.replace(/^\s*personality\[\d+\]: .*\n/gm, '') },
    says: [/__unwind_info names no personality routine/],
  },
  {
    // The slot the unwind data names holds C's routine, which runs no C++ catch.
    what: 'a personality routine other than libc++abi\'s',
    faults: { [NM]: (t) => t.replace(/ ___gxx_personality_v0$/m, ' ___gcc_personality_v0') },
    says: [
      /personality routines of __unwind_info are not ___gxx_personality_v0: ___gcc_personality_v0/,
      /functions with an LSDA have the personality routine ___gcc_personality_v0, not ___gxx_personality_v0/,
    ],
  },
  {
    what: 'no __gcc_except_tab',
    faults: { [HEADERS]: (t) => t.replace(/sectname __gcc_except_tab$/m, 'sectname __gcc_except_taX') },
    says: [
      /no __gcc_except_tab section: no function has a table of what it catches/,
      /LSDAs lie outside __gcc_except_tab/,
    ],
  },
  {
    what: 'the catching function\'s LSDA outside __gcc_except_tab',
    faults: {
      [UNWIND]: (t) => t.replace(new RegExp(`(function offset=0x0*${CATCHER}, LSDA offset=)0x[0-9a-f]+`), '$10x0'),
    },
    says: [/1 LSDAs lie outside __gcc_except_tab: _keldo_sample_catcher's at 0x0$/m],
  },
  {
    what: 'the catching function without an LSDA',
    faults: {
      [UNWIND]: (t) => t.replace(new RegExp(`^.*function offset=0x0*${CATCHER}, LSDA offset=.*\\n`, 'gm'), '')
        .replace(new RegExp(`(function offset=0x0*${CATCHER}, encoding(?:\\[\\d+\\])?=0x)([0-9a-f])`, 'g'),
          (_, a, d) => `${a}${(parseInt(d, 16) & 0xb).toString(16)}`),
    },
    says: [/functions of the catching functions \(_keldo_sample_catcher\) carry no LSDA.*_keldo_sample_catcher/],
  },
  {
    what: 'an FDE that does not cover the function whose DWARF-mode entry names it',
    faults: { [EH_FRAME]: (t) => t.replace(/( FDE cie=[0-9a-f]+ pc=)[0-9a-f]+\.\.\.[0-9a-f]+/, '$10...4') },
    says: [/1 DWARF-mode entries of __unwind_info name no FDE that covers their function: .* covers 0x0\.\.0x4$/m],
  },
  {
    what: 'the stack guard bound to another library',
    faults: { [BIND]: (t) => t.replace(/libSystem(\s+___stack_chk_guard)/, 'libFoo   $1') },
    says: [new RegExp(`___stack_chk_guard is bound to libFoo, not to ${LIBSYSTEM}`)],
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
    says: [/no function of ours calls ___stack_chk_fail/],
  },
  // What --linkage reads: the load commands, the symbol table, the export trie and the bind tables.
  {
    mode: 'linkage',
    what: 'minos 12.0',
    faults: { [HEADERS]: (t) => t.replace(/^(\s*minos) 11\.0$/m, '$1 12.0') },
    says: [/LC_BUILD_VERSION minos 12\.0\.0, not 11\.0/],
  },
  {
    mode: 'linkage',
    what: 'a build for iOS',
    faults: { [HEADERS]: (t) => t.replace(/^(\s*platform) macos$/m, '$1 ios') },
    says: [/LC_BUILD_VERSION platform ios, not macos/],
  },
  {
    mode: 'linkage',
    what: 'the older LC_VERSION_MIN_MACOSX in place of LC_BUILD_VERSION',
    faults: { [HEADERS]: (t) => t.replace(/cmd LC_BUILD_VERSION$/m, 'cmd LC_VERSION_MIN_MACOSX') },
    says: [/0 LC_BUILD_VERSION commands, not one \(it has the older LC_VERSION_MIN_MACOSX\)/],
  },
  {
    mode: 'linkage',
    what: 'a library other than the system\'s in place of libSystem',
    faults: { [HEADERS]: (t) => t.replace('name /usr/lib/libSystem.B.dylib', 'name /opt/lib/libSystem.B.dylib') },
    says: [
      new RegExp(`links /opt/lib/libSystem\\.B\\.dylib \\(LC_LOAD_DYLIB\\); only ${LIBSYSTEM} and /usr/lib/libc\\+\\+`),
      new RegExp(`does not link ${LIBSYSTEM}`),
    ],
  },
  {
    mode: 'linkage',
    what: 'libSystem of another version than the stub\'s',
    faults: {
      // The version of the library it links, not the sample's own (LC_ID_DYLIB) before it.
      [HEADERS]: (t) => t.replace(/(libSystem\.B\.dylib \(offset \d+\)\n.*\n\s*current version) \S+$/m, '$1 1351.0.0'),
    },
    says: [/links libSystem version 1351\.0\.0, but libSystem\.tbd describes version [\d.]+/],
  },
  {
    mode: 'linkage',
    what: 'a hidden function exported in the symbol table',
    faults: { [NM]: (t) => t.replace(/non-external \(was a private external\) (_sample_third_\w+)$/m, 'external $1') },
    says: [/the external defined symbols are not exactly the Linux module's entry points .*: 4 of them/],
    not: /export trie/,
  },
  {
    mode: 'linkage',
    what: 'a name in the export trie that is not an entry point',
    faults: { [TRIE]: (t) => `${t}0x00000CD0  _sample_third_party_copy\n` },
    says: [/the export trie does not hold exactly the Linux module's entry points .*: 4 names/],
    not: /external defined symbols/,
  },
  {
    mode: 'linkage',
    what: 'an entry point of the Linux module that it does not export',
    entryPoints: [...ENTRY_POINTS, 'keldo_sample_unexported'],
    says: [/the external defined symbols are not exactly .*_keldo_sample_unexported.*: 3 of them/, /export trie does/],
  },
  {
    mode: 'linkage',
    what: 'an import that libSystem does not export',
    faults: { [NM]: (t) => `${t}                 (undefined) external _keldo_elsewhere (from libSystem)\n` },
    says: [/undefined symbol _keldo_elsewhere is neither a Node-API symbol nor exported by the libSystem stub/],
  },
  {
    mode: 'linkage',
    what: 'a Node-API function bound to libSystem, not looked up at load',
    faults: { [NM]: (t) => t.replace(/(_napi_get_undefined) \(dynamically looked up\)/, '$1 (from libSystem)') },
    says: [/_napi_get_undefined is a Node-API symbol bound to libSystem in the symbol table, not looked up at load/],
  },
  {
    mode: 'linkage',
    what: 'a function of libSystem bound to another library',
    faults: { [LAZY_BIND]: (t) => t.replace(/libSystem(\s+_strlen)$/m, 'libFoo   $1') },
    says: [new RegExp(`undefined symbol _strlen is bound to libFoo in the lazy bind table, not to ${LIBSYSTEM}`)],
  },
  // The module pins itself at registration (dladdr, then dlopen with RTLD_NODELETE).
  ...['_dladdr', '_dlopen'].map((name) => ({
    mode: 'linkage',
    what: `no ${name}`,
    faults: { [NM]: without(name), [LAZY_BIND]: without(name) },
    says: [new RegExp(`^\\S+ \\S+: ${name} is not imported from ${LIBSYSTEM}: the module does not pin itself`, 'm')],
  })),
  // Imported means both: named undefined from libSystem in the symbol table, and bound to libSystem by dyld.
  ...[[LAZY_BIND, 'in no bind table'], [NM, 'not in the symbol table']].map(([from, what]) => ({
    mode: 'linkage',
    what: `_dladdr ${what}`,
    faults: { [from]: without('_dladdr') },
    says: [new RegExp(`_dladdr is not imported from ${LIBSYSTEM}: the module does not pin itself`)],
  })),
];
describe('the sample with a fault in a listing', { concurrency: true }, () => {
  for (const { mode = 'runtime', what, faults, entryPoints, says, not } of LISTING_FAULTS) {
    test(`with ${what}: refused (--${mode})`, async () => {
      const r = await check('sample', { mode, faults, entryPoints });
      assert.equal(r.status, 1, r.stdout);
      for (const pattern of says) assert.match(r.stderr, pattern);
      if (not) assert.doesNotMatch(r.stderr, not);
      assert.doesNotMatch(r.stderr, /cannot read it/);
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
