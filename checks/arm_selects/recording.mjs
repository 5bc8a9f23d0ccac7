// How recorded/ is made from fixtures/: each fixture compiled as its module is (for Linux by Debian's cross g++
// 12, for macOS by Debian's clang 19 in the macOS set-up's Zig wrapper), then llvm-objdump's disassembly,
// llvm-nm's symbols and the source line of each instruction (llvm-symbolizer, files named as lines.mjs names
// them, so the same in every checkout) of the object. test.sh compiles through here, records with --record, and
// compares what it compiled with what is recorded; recorded.test.mjs compares too, where the compilers are
// installed.
//   node checks/arm_selects/recording.mjs compile TARGET SOURCE OBJECT
//   node checks/arm_selects/recording.mjs record|compare TARGET [FOLDER] (FOLDER: where popf.o, shapes.o and
//     edges.o are already compiled; by default they are compiled here)
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { DISASSEMBLE, tool } from '../lib/llvm.mjs';
import { sourceLines } from './lines.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repository = path.resolve(here, '../..');
export const FIXTURES = ['popf', 'shapes', 'edges'];
export const TARGETS = ['aarch64', 'aarch64-macos'];
export const recordedFile = (fixture, target, kind) => path.join(here, 'recorded', `${fixture}.${target}.${kind}`);
export const RECORD_COMMAND = (target) =>
  `${target === 'aarch64-macos' ? 'KELDO_ZIG_DIR=DIR ' : ''}bash checks/arm_selects/test.sh ${target} --record`;

// The macOS set-up's Zig folder, whose bin/c++ wraps Debian's clang 19 with the target, libc++ and the flags.
function zigDir() {
  if (process.env.KELDO_ZIG_DIR) return process.env.KELDO_ZIG_DIR;
  const r = spawnSync('bash', ['-c', 'source scripts/cross/macos_env.sh && keldo_zig_dir'], {
    cwd: repository, encoding: 'utf8',
  });
  return r.status === 0 ? r.stdout.trim() : null;
}
const onPath = (name) =>
  (process.env.PATH || '').split(path.delimiter).some((d) => d && fs.existsSync(path.join(d, name)));

// The target's compiler and the module's optimisation and code generation (cmake/hardening.cmake; for macOS the
// wrappers carry the target and the unwind and frame pointer flags): {command, args} or {missing: why}.
export function compilerOf(target) {
  if (target === 'aarch64') {
    if (!onPath('aarch64-linux-gnu-g++')) {
      return { missing: 'aarch64-linux-gnu-g++ is not installed (scripts/cross/setup_arm64.sh installs it)' };
    }
    return {
      command: 'aarch64-linux-gnu-g++',
      args: ['-std=c++2b', '-O2', '-fPIC', '-fvisibility=hidden', '-fstack-protector-strong',
        '-fstack-clash-protection', '-mbranch-protection=standard', '-D_GLIBCXX_ASSERTIONS', '-g1'],
    };
  }
  if (target === 'aarch64-macos') {
    const zig = zigDir();
    const command = zig && path.join(zig, 'bin', 'c++');
    if (!command || !fs.existsSync(command)) {
      return { missing: `the macOS compiler's wrapper ${command || '(KELDO_ZIG_DIR)'} is not there ` +
        '(scripts/cross/setup_macos_arm64.sh writes it)' };
    }
    if (!onPath('clang++-19')) return { missing: 'clang++-19 is not installed (scripts/setup.sh installs it)' };
    return {
      command,
      args: ['-std=c++2b', '-O2', '-fvisibility=hidden', '-fstack-protector-strong',
        '-D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_FAST', '-g'],
    };
  }
  throw new Error(`no target ${target}: ${TARGETS.join(' or ')}`);
}

export function compile(target, source, object) {
  const c = compilerOf(target);
  if (c.missing) throw new Error(c.missing);
  // (The macOS wrapper names its own hardening mode, which the module's flag replaces: clang warns so.)
  execFileSync(c.command, [...c.args, '-c', source, '-o', object], { stdio: ['ignore', 'ignore', 'pipe'] });
}

// What is recorded of a compiled fixture FOLDER/FIXTURE.o: {txt, nm, lines}. The disassembly is made in the
// folder, so that it names the object by its file name only.
export function recordingOf(folder, fixture) {
  const object = `${fixture}.o`;
  const options = { cwd: folder, encoding: 'latin1', maxBuffer: 1 << 26 };
  const txt = execFileSync(tool('objdump'), [...DISASSEMBLE, object], options);
  return {
    txt,
    nm: execFileSync(tool('nm'), ['--defined-only', '--no-sort', object], options),
    lines: linesOf(path.join(folder, object), txt),
  };
}

// "ADDRESS FILE:LINE" for each instruction of the disassembly `txt` of `object` that the line table places. An
// object's addresses are its sections' own: the fixtures' code is in one section. (The object's own debug data
// is read: dsymutil gathers a linked module's only.)
function linesOf(object, txt) {
  if ((txt.match(/^Disassembly of section /gm) || []).length !== 1) {
    throw new Error(`${object}: its code is not in one section, so its addresses name no one instruction`);
  }
  const addresses = [...new Set([...txt.matchAll(/^\s*([0-9a-f]+):\s+[a-z]/gm)].map((m) => parseInt(m[1], 16)))];
  const lines = sourceLines(object, { machO: false, addresses, root: repository });
  return addresses.filter((a) => lines.has(a)).map((a) => `${a.toString(16)} ${lines.get(a)}\n`).join('');
}

// The symbols that scanRecorded reads: those at an address where the disassembly heads a function. (The others
// lie in the data and debug sections, whose addresses in a Mach-O object follow the length of the source's
// path.)
function symbolsRead(nm, txt) {
  const heads = new Set([...txt.matchAll(/^([0-9a-f]+) <.*>:$/gm)].map((m) => parseInt(m[1], 16)));
  return nm.split('\n').filter((l) => {
    const m = /^([0-9a-f]+) \S /.exec(l);
    return m && heads.has(parseInt(m[1], 16));
  }).join('\n');
}

// Compiles the fixtures into FOLDER unless they are there.
function compiled(target, folder) {
  for (const f of FIXTURES) {
    const object = path.join(folder, `${f}.o`);
    if (!fs.existsSync(object)) compile(target, path.join(here, 'fixtures', `${f}.cpp`), object);
  }
}

export function record(target, folder) {
  compiled(target, folder);
  for (const f of FIXTURES) {
    const { txt, nm, lines } = recordingOf(folder, f);
    fs.writeFileSync(recordedFile(f, target, 'txt'), txt, 'latin1');
    fs.writeFileSync(recordedFile(f, target, 'nm'), nm, 'latin1');
    fs.writeFileSync(recordedFile(f, target, 'lines'), lines, 'latin1');
  }
}

// How the recorded files differ from what the compiler makes of the fixtures now: [] when they match, else one
// line per file that differs, with its first differing line.
export function differences(target, folder) {
  compiled(target, folder);
  const out = [];
  for (const f of FIXTURES) {
    const now = recordingOf(folder, f);
    for (const kind of ['txt', 'nm', 'lines']) {
      const file = recordedFile(f, target, kind);
      const kept = fs.existsSync(file) ? fs.readFileSync(file, 'latin1') : '';
      const [a, b] = kind === 'nm' ? [symbolsRead(kept, now.txt), symbolsRead(now.nm, now.txt)] : [kept, now[kind]];
      if (a === b) continue;
      const left = a.split('\n');
      const right = b.split('\n');
      let k = 0;
      while (k < left.length && left[k] === right[k]) k++;
      const name = path.relative(repository, file);
      out.push(`${name} line ${k + 1}: recorded "${left[k] ?? ''}", now "${right[k] ?? ''}"`);
    }
  }
  return out;
}

export function withWorkFolder(body) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-selects-recording-'));
  try {
    return body(work);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [command, target, ...rest] = process.argv.slice(2);
  const tag = 'check_arm_selects_recording';
  try {
    if (command === 'compile' && rest.length === 2) compile(target, rest[0], rest[1]);
    else if ((command === 'record' || command === 'compare') && rest.length <= 1) {
      const run = (folder) => {
        if (command === 'record') {
          record(target, folder);
          console.log(`${tag}: recorded the fixtures' disassembly (${target}) in ${path.join(here, 'recorded')}`);
          return 0;
        }
        const found = differences(target, folder);
        for (const d of found) console.error(`${tag}: FAIL ${d}`);
        if (found.length) {
          console.error(`${tag}: recorded/ no longer matches fixtures/ (${target}); ` +
            `record it again: ${RECORD_COMMAND(target)}`);
          return 1;
        }
        console.log(`${tag}: ok recorded/ matches fixtures/ as ${target}'s compiler builds them`);
        return 0;
      };
      process.exit(rest.length ? run(rest[0]) : withWorkFolder(run));
    } else {
      console.error(`usage: node ${process.argv[1]} compile TARGET SOURCE OBJECT | record|compare TARGET [FOLDER]`);
      process.exit(2);
    }
  } catch (e) {
    console.error(`${tag}: ${e.message}`);
    process.exit(1);
  }
}
