// A module file that is not whole (a copy or download cut short, an empty or text file in its place) is refused
// by index.js with a message that names the file and what to do, and an ordinary exit: the loader maps a file cut
// short without looking, and Node.js died of SIGBUS (exit 135) with nothing printed; an empty or text file drew
// the loader's words and the glibc and Node.js floors, which were not the fault. index.js reads the size the
// file's own headers need (ELF: its segments and section headers; Mach-O: its segments and code signature).
// A file it cannot read (its permissions or its folder's, a directory in its place) is refused in the same
// words, where the bare EACCES or EISDIR of the read once reached the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { addonPath } from './bindings_support.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
const module = fs.readFileSync(addonPath);
const size = module.length;

// A 64-bit arm64 Mach-O dylib of `size` bytes: a __TEXT segment over the first 16 KiB, a __LINKEDIT segment
// over [16 KiB, linkeditEnd) and a code signature over [signature, size of the whole).
function machO({ linkeditEnd, signature }) {
  const commands = Buffer.alloc(72 + 72 + 16);
  const segment = (at, name, fileoff, filesize) => {
    commands.writeUInt32LE(0x19, at); // LC_SEGMENT_64
    commands.writeUInt32LE(72, at + 4);
    commands.write(name, at + 8, 'latin1');
    commands.writeBigUInt64LE(BigInt(fileoff), at + 40);
    commands.writeBigUInt64LE(BigInt(filesize), at + 48);
  };
  segment(0, '__TEXT', 0, 16384);
  segment(72, '__LINKEDIT', 16384, linkeditEnd - 16384);
  commands.writeUInt32LE(0x1d, 144); // LC_CODE_SIGNATURE
  commands.writeUInt32LE(16, 148);
  commands.writeUInt32LE(signature[0], 152);
  commands.writeUInt32LE(signature[1], 156);
  const header = Buffer.alloc(32);
  header.writeUInt32LE(0xfeedfacf, 0);
  header.writeUInt32LE(0x0100000c, 4); // arm64
  header.writeUInt32LE(6, 12); // a dynamic library
  header.writeUInt32LE(3, 16);
  header.writeUInt32LE(commands.length, 20);
  return Buffer.concat([header, commands]);
}
const padTo = (bytes, length) => Buffer.concat([bytes, Buffer.alloc(length - bytes.length)]);
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Root reads every file whatever its permissions: as root, the child makes itself nobody (65534) before it
// requires anything. It does so itself, not through a tool that starts it, so that it is the same Node.js that a
// stage's emulator starts (scripts/cross/emulated_children.cjs). Where there are no user ids (Windows), the cases
// of permissions are left out.
const asRoot = process.getuid?.() === 0;
const childUid = asRoot ? 65534 : process.getuid?.();
const permissions = typeof process.setuid === 'function';
const becomeNobody = asRoot ? 'process.setgroups([]); process.setgid(65534); process.setuid(65534);\n' : '';

// Each case: what build/ holds (the bytes, or what makes it), and the start of what follows the file's name in
// the message (undefined: the file is whole by its headers and reaches the loader); each ends with the remedy.
const cutShort = (at) => `is damaged: it is ${at} bytes, but its `;
const denied = `cannot be read by this user (uid ${childUid}): permission denied (EACCES). Let it read the file and ` +
  'search the folders above it, or build it again with `bash scripts/build.sh`.';
const cases = [
  ['empty', Buffer.alloc(0), 'is damaged: it is empty'],
  ['a text file', Buffer.from('version https://git-lfs.github.com/spec/v1\noid sha256:0\n'),
    'is damaged: it is neither an ELF nor a Mach-O file (it begins "version https://")'],
  ['the ELF header alone', module.subarray(0, 64), cutShort(64)],
  ...[4096, 65536, Math.floor(size / 2), size - 1].map((at) => [`cut at byte ${at}`, module.subarray(0, at),
    cutShort(at)]),
  ['a Mach-O cut within its __LINKEDIT', padTo(machO({ linkeditEnd: 40000, signature: [40000, 100] }), 30000),
    'is damaged: it is 30000 bytes, but its segments end at byte 40000: it was cut short'],
  ['a Mach-O cut within its code signature', padTo(machO({ linkeditEnd: 40000, signature: [38000, 4000] }), 40000),
    'is damaged: it is 40000 bytes, but its code signature would end at byte 42000: it was cut short'],
  ['a whole Mach-O', padTo(machO({ linkeditEnd: 40000, signature: [38000, 2000] }), 40000), undefined],
  ['a directory', (file) => fs.mkdirSync(file),
    'is a directory, not a module file. Remove it and build it again with `bash scripts/build.sh`.'],
  ...(permissions ? [
    ['a file its user may not read', (file) => fs.writeFileSync(file, module, { mode: 0o200 }), denied],
    ['in a folder its user may not search', (file) => {
      fs.writeFileSync(file, module);
      fs.chmodSync(path.dirname(file), 0o600);
    }, denied],
  ] : []),
];

test('a damaged or unreadable module file is refused with its name and what to do, and no signal; a whole one ' +
  'loads', async (t) => {
  if (!permissions) t.diagnostic('no user ids here: the cases of permissions are left out');
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-damaged-'));
  fs.chmodSync(scratch, 0o755);
  try {
    // Each case a checkout's copy (index.js and build/), and one laid out as an installed package (dist/).
    const dirs = cases.map(([, content], i) => {
      const dir = path.join(scratch, String(i));
      fs.mkdirSync(path.join(dir, 'build'), { recursive: true });
      fs.copyFileSync(path.join(root, 'index.js'), path.join(dir, 'index.js'));
      const file = path.join(dir, 'build', 'libkeldo_executor.node');
      if (Buffer.isBuffer(content)) fs.writeFileSync(file, content);
      else content(file);
      return dir;
    });
    const installed = path.join(scratch, 'installed');
    const release = path.join(installed, 'dist', `${process.platform}-${process.arch}`, 'libkeldo_executor.node');
    fs.mkdirSync(path.dirname(release), { recursive: true });
    fs.copyFileSync(path.join(root, 'index.js'), path.join(installed, 'index.js'));
    fs.writeFileSync(release, module.subarray(0, 65536));
    const whole = path.join(scratch, 'whole');
    fs.mkdirSync(path.join(whole, 'build'), { recursive: true });
    fs.copyFileSync(path.join(root, 'index.js'), path.join(whole, 'index.js'));
    fs.copyFileSync(addonPath, path.join(whole, 'build', 'libkeldo_executor.node'));

    // One child requires them all: a signal would end it, and the exit code would show it.
    const program = `${becomeNobody}const results = [];
for (const dir of process.argv.slice(1)) {
  try {
    results.push({ functions: Object.keys(require(dir)).length });
  } catch (e) {
    results.push({ message: e.message });
  }
}
console.log(JSON.stringify(results));`;
    const argv = ['-e', program, ...dirs, installed, whole];
    const { code, signal, stdout, stderr } = await new Promise((resolve) => {
      execFile(process.execPath, argv, { cwd: scratch }, (error, out, err) =>
        resolve({ code: error?.code ?? 0, signal: error?.signal ?? null, stdout: out, stderr: err }));
    });
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, stderr);
    const results = JSON.parse(stdout);

    cases.forEach(([what, , end], i) => {
      const file = path.join(dirs[i], 'build', 'libkeldo_executor.node');
      const { message } = results[i];
      if (end === undefined) {
        // Whole by its headers: the loader's own refusal (a Mach-O on Linux), not ours.
        assert.match(message, new RegExp(`^libkeldo_executor: ${escape(file)} does not load: `), what);
        return;
      }
      assert.ok(message?.startsWith(`libkeldo_executor: ${file} ${end}`), `${what}: ${message}`);
      assert.match(message, /[Bb]uild it again with `bash scripts\/build\.sh`\.$/, what);
    });
    // An installed package (no scripts/) has nothing to build with.
    assert.match(results.at(-2).message, new RegExp(`^libkeldo_executor: ${escape(release)} is damaged: it is ` +
      '65536 bytes, but its [a-z ]+ end at byte \\d+: it was cut short\\. Reinstall the package\\.$'));
    assert.deepEqual(results.at(-1), { functions: 71 });
  } finally {
    if (!asRoot) execFileSync('chmod', ['-R', 'u+rwx', scratch]);
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
