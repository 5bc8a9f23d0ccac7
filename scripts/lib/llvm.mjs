// The module checks read binaries through Debian's LLVM 19 tools (llvm-objdump, llvm-readobj, llvm-nm,
// llvm-cxxfilt), which read ELF and Mach-O alike on this machine: running them, and parsing what they print.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const LLVM_SUFFIX = process.env.KELDO_LLVM_SUFFIX ?? '-19';
// dsymutil alone goes without the llvm- prefix.
export const tool = (name) => `${name === 'dsymutil' ? '' : 'llvm-'}${name}${LLVM_SUFFIX}`;

// A tool's whole standard output (for outputs of a few MiB: symbol tables, load commands).
export function run(name, args) {
  try {
    return execFileSync(tool(name), args, { encoding: 'latin1', maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error(`${tool(name)} is not installed (Debian's llvm-19)`);
    const said = String(e.stderr || '').trim().split('\n').slice(0, 3).join('; ');
    throw new Error(`${tool(name)} ${args.join(' ')} failed: ${said || e.message}`);
  }
}

// Each line of a tool's standard output (the disassembly of a module is hundreds of MiB). The output goes to a
// file first, which takes the tool half the time that a pipe does, and is read back line by line.
export async function* lines(name, args) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-llvm-'));
  try {
    const out = path.join(work, 'out.txt');
    const fd = fs.openSync(out, 'w');
    try {
      execFileSync(tool(name), args, { stdio: ['ignore', fd, 'pipe'], maxBuffer: 1 << 26 });
    } catch (e) {
      if (e.code === 'ENOENT') throw new Error(`${tool(name)} is not installed (Debian's llvm-19)`);
      throw new Error(`${tool(name)} ${args.join(' ')} failed: ${String(e.stderr || e.message).trim().split('\n')[0]}`);
    } finally {
      fs.closeSync(fd);
    }
    const input = fs.createReadStream(out, { encoding: 'latin1' });
    yield* readline.createInterface({ input, crlfDelay: Infinity });
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// Demangled names, in order, through one llvm-cxxfilt run; Mach-O's extra leading underscore goes first.
export function demangle(names, { machO = false } = {}) {
  if (names.length === 0) return [];
  const input = names.map((n) => (machO && n.startsWith('_') ? n.slice(1) : n)).join('\n') + '\n';
  const out = execFileSync(tool('cxxfilt'), [], { input, encoding: 'latin1', maxBuffer: 1 << 30 });
  const result = out.split('\n').slice(0, names.length);
  if (result.length !== names.length) throw new Error(`${tool('cxxfilt')} returned ${result.length} names for ${names.length}`);
  return result;
}

// The file format and machine as llvm-readobj names them ("elf64-littleaarch64" or "Mach-O arm64"; "aarch64").
export function fileFormat(file) {
  const out = run('readobj', ['--file-header', file]);
  const format = /^Format: (.+)$/m.exec(out);
  const arch = /^Arch: (.+)$/m.exec(out);
  if (!format || !arch) throw new Error(`${tool('readobj')} names no file format for ${file}`);
  return { format: format[1].trim(), arch: arch[1].trim(), machO: /^Mach-O/.test(format[1]) };
}

// Every defined symbol's names by address (llvm-nm): llvm-objdump heads a function with one of the names at
// its address, and the others (aliases, folded copies, an object file's section symbol) are found here.
export function namesByAddress(file) {
  const out = new Map();
  for (const line of run('nm', ['--defined-only', '--no-sort', file]).split('\n')) {
    const m = /^([0-9a-f]+) (\S) (.+)$/.exec(line);
    if (!m) continue;
    const address = parseInt(m[1], 16);
    if (!out.has(address)) out.set(address, []);
    out.get(address).push(m[3]);
  }
  return out;
}

// The disassembly of a module's code, function by function: yields {name, address, instructions}, each
// instruction {address, mnemonic, operands} (operands as printed, without the trailing comment and the
// symbolic target llvm-objdump adds).
export async function* disassembly(file) {
  let fn = null;
  const header = /^([0-9a-f]+) <(.*)>:$/;
  const insn = /^\s*([0-9a-f]+):\s+(\S+)(?:\s+(.*))?$/;
  for await (const line of lines('objdump', ['-d', '--no-show-raw-insn', '--no-print-imm-hex', file])) {
    let m = header.exec(line);
    if (m) {
      if (fn) yield fn;
      fn = { name: m[2], address: parseInt(m[1], 16), instructions: [] };
      continue;
    }
    if (!fn || !(m = insn.exec(line))) continue;
    const operands = (m[3] || '').replace(/\s*\/\/.*$/, '').replace(/\s*<[^<>]*>$/, '').trim();
    fn.instructions.push({ address: parseInt(m[1], 16), mnemonic: m[2], operands });
  }
  if (fn) yield fn;
}

// ---- Mach-O, as llvm-objdump --macho, llvm-nm -m and llvm-dwarfdump print it ----

const hex = (s) => parseInt(s, 16);

// The Mach header and the load commands (llvm-objdump --macho --private-headers): {header: {magic, cputype,
// filetype, flags: [names]}, commands: [{index, cmd, offset, size, fields: Map, sections: [...]}]}. A
// command's file offset follows from the sizes before it (the commands start after the 32-byte header).
export function machOHeaders(file) {
  const lines = run('objdump', ['--macho', '--private-headers', file]).split('\n');
  const h = lines.findIndex((l) => /^\s*magic\s+cputype/.test(l));
  if (h < 0) throw new Error(`${tool('objdump')} shows no Mach header in ${file}`);
  const [magic, cputype, cpusubtype, caps, filetype, ncmds, sizeofcmds, ...flags] = lines[h + 1].trim().split(/\s+/);
  const header = { magic, cputype, cpusubtype, caps, filetype, ncmds: Number(ncmds), sizeofcmds: Number(sizeofcmds), flags };
  const commands = [];
  let section = null;
  let offset = 32;
  for (const line of lines.slice(h + 2)) {
    let m;
    if ((m = /^Load command (\d+)$/.exec(line))) {
      commands.push({ index: Number(m[1]), fields: new Map(), sections: [] });
      section = null;
      continue;
    }
    const c = commands[commands.length - 1];
    if (!c) continue;
    if (/^Section$/.test(line)) { section = { fields: new Map() }; c.sections.push(section); continue; }
    if (!(m = /^\s*(\S+(?: (?:stamp|version))?)\s+(.*?)\s*$/.exec(line))) continue;
    const [, key, value] = m;
    if (key === 'cmd' && !c.cmd) { c.cmd = value; continue; }
    if (key === 'cmdsize' && c.size === undefined) { c.size = Number(value); c.offset = offset; offset += c.size; continue; }
    (section || c).fields.set(key, value);
  }
  for (const c of commands) {
    // A section's header lies in its LC_SEGMENT_64 after the command's 72 bytes, 80 bytes each.
    c.sections = c.sections.map((s, i) => ({
      headerOffset: c.offset + 72 + 80 * i,
      name: s.fields.get('sectname'), segment: s.fields.get('segname'), addr: hex(s.fields.get('addr')),
      size: hex(s.fields.get('size')), offset: Number(s.fields.get('offset')), type: s.fields.get('type'),
      reserved1: parseInt(s.fields.get('reserved1'), 10), reserved2: parseInt(s.fields.get('reserved2'), 10),
    }));
  }
  return { header, commands };
}

// The symbol table (llvm-nm -m): defined symbols [{address, section, name, external, weak, privateExternal}]
// and undefined ones [{name, library}], library being the short name llvm-nm gives ("libSystem"), or
// "dynamically looked up", or null in a flat-namespace image.
export function machOSymbols(file) {
  const defined = [];
  const undefined = [];
  for (const line of run('nm', ['-m', file]).split('\n')) {
    let m = /^\s+\((?:undefined|prebound undefined)\) (?:\[[^\]]*\] )*(?:weak )?(?:private )?(?:non-)?external (?:\[[^\]]*\] )*(\S+)(?: \((?:from (.+)|(dynamically looked up))\))?$/.exec(line);
    if (m) { undefined.push({ name: m[1], library: m[2] || m[3] || null }); continue; }
    m = /^([0-9a-f]+) \(([^)]*)\) (?:\[[^\]]*\] )*(weak )?(private external|non-external|external)( \(was a private external\))? (?:\[[^\]]*\] )*(\S+)$/.exec(line);
    if (!m) continue;
    defined.push({
      address: hex(m[1]), section: m[2], name: m[6], external: m[4] === 'external', weak: Boolean(m[3]),
      privateExternal: m[4] === 'private external' || Boolean(m[5]),
    });
  }
  return { defined, undefined };
}

// The names in the export trie that dyld reads.
export function machOExports(file) {
  return run('objdump', ['--macho', '--exports-trie', file]).split('\n')
    .map((l) => /^0x[0-9A-Fa-f]+\s+(\S+)/.exec(l)).filter(Boolean).map((m) => m[1]);
}

// The bind and lazy-bind tables: [{name, library, table, address}], library as llvm-objdump names the
// ordinal ("libSystem", "flat-namespace", "this-image", ...).
export function machOBinds(file) {
  const out = [];
  for (const [flag, table] of [['--bind', 'bind'], ['--lazy-bind', 'lazy bind']]) {
    for (const line of run('objdump', ['--macho', flag, file]).split('\n')) {
      const f = line.trim().split(/\s+/);
      if (f.length < 5 || !/^0x[0-9A-Fa-f]+$/.test(f[2])) continue;
      out.push({ name: f[f.length - 1], library: f[f.length - 2], table, address: hex(f[2]) });
    }
  }
  return out;
}

// __unwind_info (llvm-objdump --unwind-info): {personalities: [image offsets of the pointer slots], entries:
// [{start, end, encoding}] (image offsets), lsdas: Map(function offset -> LSDA offset)}, or null without it.
export function machOUnwindInfo(file) {
  const text = run('objdump', ['--macho', '--unwind-info', file]);
  if (!/Contents of __unwind_info section/.test(text)) return null;
  const personalities = [];
  const lsdas = new Map();
  const entries = [];
  const indexStarts = [];
  const common = [];
  let part = null;
  let pageEncodings = [];
  for (const line of text.split('\n')) {
    let m;
    if (/^\s*Common encodings:/.test(line)) part = 'common';
    else if (/^\s*Personality functions:/.test(line)) part = 'personality';
    else if (/^\s*Top level indices:/.test(line)) part = 'index';
    else if (/^\s*LSDA descriptors:/.test(line)) part = 'lsda';
    else if (/^\s*Second level indices:/.test(line)) part = 'pages';
    else if (part === 'common' && (m = /encoding\[\d+\]: 0x([0-9a-f]+)/.exec(line))) common.push(hex(m[1]));
    else if (part === 'personality' && (m = /personality\[\d+\]: 0x([0-9a-f]+)/.exec(line))) personalities.push(hex(m[1]));
    else if (part === 'index' && (m = /function offset=0x([0-9a-f]+)/.exec(line))) indexStarts.push(hex(m[1]));
    else if (part === 'lsda' && (m = /function offset=0x([0-9a-f]+), LSDA offset=0x([0-9a-f]+)/.exec(line))) {
      lsdas.set(hex(m[1]), hex(m[2]));
    } else if (part === 'pages' && /Second level index\[/.test(line)) pageEncodings = [];
    else if (part === 'pages' && (m = /encoding\[\d+\]: 0x([0-9a-f]+)/.exec(line))) pageEncodings.push(hex(m[1]));
    else if (part === 'pages' && (m = /function offset=0x([0-9a-f]+), encoding(?:\[(\d+)\])?=0x([0-9a-f]+)/.exec(line))) {
      entries.push({ start: hex(m[1]), encoding: hex(m[3]) });
    }
  }
  if (indexStarts.length < 1) throw new Error('__unwind_info has no index');
  entries.sort((a, b) => a.start - b.start);
  const end = indexStarts[indexStarts.length - 1];
  entries.forEach((e, i) => { e.end = i + 1 < entries.length ? entries[i + 1].start : end; });
  return { personalities, entries, lsdas, common };
}

// __eh_frame (llvm-dwarfdump --eh-frame): records by section offset, CIEs with the address of their
// personality pointer, FDEs with their range, CIE and LSDA; or null without the section.
export function machOEhFrame(file) {
  const text = run('dwarfdump', ['--eh-frame', file]);
  const at = text.indexOf('.eh_frame contents:');
  if (at < 0) return null;
  const records = new Map();
  let cur = null;
  let fdes = 0;
  for (const line of text.slice(at).split('\n')) {
    let m;
    if ((m = /^([0-9a-f]{8,16}) [0-9a-f]+ [0-9a-f]+ CIE/.exec(line))) {
      cur = { kind: 'CIE', offset: hex(m[1]), personality: null };
      records.set(cur.offset, cur);
    } else if ((m = /^([0-9a-f]{8,16}) [0-9a-f]+ [0-9a-f]+ FDE cie=([0-9a-f]+) pc=([0-9a-f]+)\.\.\.([0-9a-f]+)/.exec(line))) {
      cur = { kind: 'FDE', offset: hex(m[1]), cieOffset: hex(m[2]), begin: hex(m[3]), end: hex(m[4]), lsda: null };
      records.set(cur.offset, cur);
      fdes++;
    } else if (cur && (m = /^\s+Personality Address: ([0-9a-f]+)/.exec(line))) cur.personality = hex(m[1]);
    else if (cur && (m = /^\s+LSDA Address: ([0-9a-f]+)/.exec(line))) cur.lsda = hex(m[1]) || null;
  }
  for (const r of records.values()) if (r.kind === 'FDE') r.cie = records.get(r.cieOffset) || null;
  return { records, fdes };
}

// Where __text calls an imported function through its stub (llvm-objdump --macho -d names the stub's
// symbol): [{at, function}], function being the symbol that heads the code. The disassembly goes to a file
// first, which takes the tool half the time that a pipe does.
export function machOCallsTo(file, name) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-calls-'));
  let text;
  try {
    const out = path.join(work, 'code.txt');
    const fd = fs.openSync(out, 'w');
    try {
      execFileSync(tool('objdump'), ['--macho', '-d', '--no-show-raw-insn', file], { stdio: ['ignore', fd, 'pipe'] });
    } catch (e) {
      throw new Error(`${tool('objdump')} --macho -d ${file} failed: ${String(e.stderr || e.message).trim().split('\n')[0]}`);
    } finally {
      fs.closeSync(fd);
    }
    text = fs.readFileSync(out, 'latin1');
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  const calls = [];
  const wanted = `; symbol stub for: ${name}`;
  let fn = null;
  for (const line of text.split('\n')) {
    if (line.endsWith(':') && !/^\s/.test(line)) { fn = line.slice(0, -1); continue; }
    if (!line.endsWith(wanted)) continue;
    const m = /^\s*([0-9a-f]+):\s+bl?\s+0x[0-9a-f]+ ; symbol stub for: /.exec(line);
    if (m) calls.push({ at: hex(m[1]), function: fn || `0x${m[1]}` });
  }
  return calls;
}
