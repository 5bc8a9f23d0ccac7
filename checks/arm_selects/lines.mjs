// Source lines: the file and line that the line tables give an instruction (the innermost inlined code's, as the
// table holds it), with the file named the same in every checkout, toolchain folder and build folder, so that
// the listing of sites by line (listing.mjs) does not change when only where things were built does.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { run } from '../lib/llvm.mjs';

export const REPOSITORY = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// A third-party header under the checkout, named from its include folder: the Linux Arm sysroot's
// (.deps/sysroot-arm64/usr/include/boost/...) and the macOS build's host headers
// (build-release-aarch64-macos/host-headers/boost/...) are both boost/...
const INCLUDED = /(?:^|\/)(?:usr\/include|host-headers)\/(.+)$/;

// A file as the line tables name it, named stably: a file of the checkout by its path in it (the checkout's
// third-party headers from their include folder); a file of another checkout that built the objects (a shared
// compiler cache keeps their paths) by the longest tail of its path that is a file here; libc++'s headers
// (in the Zig folder, whose name carries its version) as libc++/NAME; any other header from its last include
// folder (libstdc++'s as c++/12/bits/..., glibc's as bits/...). A path that none of these fits stays as it is.
const names = new Map();
export function sourceName(file, root = REPOSITORY) {
  const key = `${root}\0${file}`;
  if (!names.has(key)) names.set(key, nameOf(path.posix.normalize(file), root));
  return names.get(key);
}
function nameOf(file, root) {
  const inCheckout = (relative) => {
    const m = INCLUDED.exec(relative);
    return m ? m[1] : relative;
  };
  if (!path.posix.isAbsolute(file)) return inCheckout(file);
  if (file.startsWith(`${root}/`)) return inCheckout(file.slice(root.length + 1));
  const parts = file.split('/').filter(Boolean);
  for (let k = 0; k + 2 <= parts.length; k++) {
    const tail = parts.slice(k).join('/');
    if (fs.existsSync(path.join(root, tail))) return inCheckout(tail);
  }
  let m = INCLUDED.exec(file);
  if (m) return m[1];
  if ((m = /\/libcxx\/include\/(.+)$/.exec(file))) return `libc++/${m[1]}`;
  if ((m = /^.*\/include\/(.+)$/.exec(file))) return m[1];
  return file;
}

// One line of llvm-symbolizer's output (FILE:LINE:COLUMN, or ??:0:0) as "FILE:LINE" with the file named stably,
// or null where the table has no file.
export function lineOf(text, root = REPOSITORY) {
  const m = /^(.*):(\d+):\d+$/.exec(text.trim()) ?? /^(.*):(\d+)$/.exec(text.trim());
  if (!m || m[1] === '??' || m[1] === '') return null;
  return `${sourceName(m[1], root)}:${m[2]}`;
}

// The source line of each address of `file` (a module or an object file), in one llvm-symbolizer run: a Map
// from address to "FILE:LINE"; an address without one is left out. The ELF module carries its line tables; for
// the Mach-O module dsymutil gathers them from the objects that the link left in the build folder.
export function sourceLines(file, { machO, addresses, root = REPOSITORY }) {
  const out = new Map();
  if (addresses.length === 0) return out;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-selects-'));
  try {
    const args = [`--obj=${file}`, '--no-inlines', '--functions=none'];
    if (machO) {
      run('dsymutil', [file, '-o', path.join(work, 'module.dSYM')]);
      args.push(`--dsym-hint=${path.join(work, 'module.dSYM')}`);
    }
    fs.writeFileSync(path.join(work, 'addresses'), addresses.map((a) => `0x${a.toString(16)}`).join('\n') + '\n');
    const text = run('symbolizer', [...args, `@${path.join(work, 'addresses')}`]);
    const lines = text.split('\n').filter((l) => l.trim() !== '');
    if (lines.length !== addresses.length) {
      throw new Error(`llvm-symbolizer gave ${lines.length} lines for ${addresses.length} addresses`);
    }
    addresses.forEach((a, k) => {
      const line = lineOf(lines[k], root);
      if (line) out.set(a, line);
    });
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  return out;
}

// The source lines recorded beside a fixture's disassembly (NAME.lines, as recording.mjs writes them: "ADDRESS
// FILE:LINE" a line, the address in hex), or null where there are none.
export function readRecordedLines(file) {
  if (!fs.existsSync(file)) return null;
  const out = new Map();
  for (const line of fs.readFileSync(file, 'latin1').split('\n')) {
    const m = /^([0-9a-f]+) (\S+)$/.exec(line);
    if (m) out.set(parseInt(m[1], 16), m[2]);
  }
  return out;
}
