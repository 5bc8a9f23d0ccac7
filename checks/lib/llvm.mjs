// The module checks read binaries through Debian's LLVM 19 tools (llvm-objdump, llvm-readobj, llvm-nm,
// llvm-cxxfilt), which read ELF and Mach-O alike on this machine: running them, and parsing what they print.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const LLVM_SUFFIX = process.env.KELDO_LLVM_SUFFIX ?? '-19';
// dsymutil alone goes without the llvm- prefix.
export const tool = (name) => `${name === 'dsymutil' ? '' : 'llvm-'}${name}${LLVM_SUFFIX}`;

// With KELDO_LLVM_CACHE naming a folder, what a tool printed about a file is kept there, keyed by the tool
// (its path, size and time), its arguments and the file's bytes, so that the checks of one CI run that read
// the same module do not run the same tool on it again: the disassembly of a module takes seconds, and the
// module check and the select check both read it. A copy with one byte changed has another key. Without the
// variable nothing is kept.
const CACHE = process.env.KELDO_LLVM_CACHE || null;
const digests = new Map();
function fileDigest(file) {
  const { size, mtimeMs, ino } = fs.statSync(file);
  const stamp = `${ino}:${size}:${mtimeMs}`;
  const known = digests.get(file);
  if (known && known.stamp === stamp) return known.digest;
  const digest = crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
  digests.set(file, { stamp, digest });
  return digest;
}
const tools = new Map();
function toolIdentity(name) {
  if (!tools.has(name)) {
    const dir = (process.env.PATH || '').split(path.delimiter).find((d) => d && fs.existsSync(path.join(d, tool(name))));
    if (!dir) throw new Error(`${tool(name)} is not installed (Debian's llvm-19)`);
    const found = fs.realpathSync(path.join(dir, tool(name)));
    const { size, mtimeMs } = fs.statSync(found);
    tools.set(name, `${found}:${size}:${mtimeMs}`);
  }
  return tools.get(name);
}
// The path in the cache of the tool's output for `file` (one of args), or null without a cache.
function cached(name, args, file) {
  if (!CACHE || !file) return null;
  fs.mkdirSync(CACHE, { recursive: true });
  const key = crypto.createHash('sha256')
    .update(JSON.stringify([toolIdentity(name), args, fileDigest(file)])).digest('hex');
  return path.join(CACHE, `${name}-${key}.txt`);
}

// A tool's whole standard output (for outputs of a few MiB: symbol tables, load commands). With { file }, the
// file it reads, the output comes from the cache when there is one.
export function run(name, args, { file } = {}) {
  const kept = cached(name, args, file);
  if (kept && fs.existsSync(kept)) return fs.readFileSync(kept, 'latin1');
  let out;
  try {
    out = execFileSync(tool(name), args, { encoding: 'latin1', maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error(`${tool(name)} is not installed (Debian's llvm-19)`);
    const said = String(e.stderr || '').trim().split('\n').slice(0, 3).join('; ');
    throw new Error(`${tool(name)} ${args.join(' ')} failed: ${said || e.message}`);
  }
  if (kept) {
    const partial = `${kept}.${process.pid}`;
    fs.writeFileSync(partial, out, 'latin1');
    fs.renameSync(partial, kept);  // a reader sees all of it or nothing
  }
  return out;
}

// Each line of a tool's standard output (the disassembly of a module is a hundred MiB). The output goes to a
// file first, which takes the tool half the time that a pipe does, and is read back line by line; with
// { file } and a cache, that file is kept there, or read from there.
export async function* lines(name, args, { file } = {}) {
  const kept = cached(name, args, file);
  if (kept && fs.existsSync(kept)) {
    yield* readline.createInterface({ input: fs.createReadStream(kept, { encoding: 'latin1' }), crlfDelay: Infinity });
    return;
  }
  const work = fs.mkdtempSync(path.join(kept ? path.dirname(kept) : os.tmpdir(), 'keldo-llvm-'));
  try {
    let out = path.join(work, 'out.txt');
    const fd = fs.openSync(out, 'w');
    try {
      execFileSync(tool(name), args, { stdio: ['ignore', fd, 'pipe'], maxBuffer: 1 << 26 });
    } catch (e) {
      if (e.code === 'ENOENT') throw new Error(`${tool(name)} is not installed (Debian's llvm-19)`);
      throw new Error(`${tool(name)} ${args.join(' ')} failed: ${String(e.stderr || e.message).trim().split('\n')[0]}`);
    } finally {
      fs.closeSync(fd);
    }
    if (kept) {
      fs.renameSync(out, kept);
      out = kept;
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
  const out = run('readobj', ['--file-header', file], { file });
  const format = /^Format: (.+)$/m.exec(out);
  const arch = /^Arch: (.+)$/m.exec(out);
  if (!format || !arch) throw new Error(`${tool('readobj')} names no file format for ${file}`);
  return { format: format[1].trim(), arch: arch[1].trim(), machO: /^Mach-O/.test(format[1]) };
}

// Every defined symbol's names by address (llvm-nm): llvm-objdump heads a function with one of the names at
// its address, and the others (aliases, folded copies, an object file's section symbol) are found here.
export function namesByAddress(file) {
  const out = new Map();
  for (const line of run('nm', ['--defined-only', '--no-sort', file], { file }).split('\n')) {
    const m = /^([0-9a-f]+) (\S) (.+)$/.exec(line);
    if (!m) continue;
    const address = parseInt(m[1], 16);
    if (!out.has(address)) out.set(address, []);
    out.get(address).push(m[3]);
  }
  return out;
}

// The disassembly of a module's code, function by function: yields {name, address, instructions}, each
// instruction {address, mnemonic, operands, symbol, relocation} (operands as printed, without the trailing
// comment and the symbolic target llvm-objdump adds; symbol is that target, "memcpy@plt" say, and relocation
// the symbol an object file's relocation names at the instruction, for a call not linked yet).
export const DISASSEMBLE = ['-d', '-r', '--no-show-raw-insn', '--no-print-imm-hex'];
const FUNCTION_HEADER = /^([0-9a-f]+) <(.*)>:$/;
export async function* disassembly(file) {
  yield* parseDisassembly(lines('objdump', [...DISASSEMBLE, file], { file }));
}
// The same from the lines of llvm-objdump's output with DISASSEMBLE's arguments, read or recorded.
export async function* parseDisassembly(source) {
  let fn = null;
  const header = FUNCTION_HEADER;
  const insn = /^\s*([0-9a-f]+):\s+(\S+)(?:\s+(.*))?$/;
  const relocation = /^\s+([0-9a-f]+):\s+(?:R_AARCH64_|ARM64_RELOC_)\S+\s+(\S+)/;
  for await (const line of source) {
    let m = header.exec(line);
    if (m) {
      if (fn) yield fn;
      fn = { name: m[2], address: parseInt(m[1], 16), instructions: [] };
      continue;
    }
    if (!fn) continue;
    if ((m = relocation.exec(line))) {
      const last = fn.instructions[fn.instructions.length - 1];
      if (last && last.address === parseInt(m[1], 16)) last.relocation = m[2];
      continue;
    }
    if (!(m = insn.exec(line))) continue;
    const text = (m[3] || '').replace(/\s*\/\/.*$/, '');
    const symbol = /\s*<([^<>]*)>$/.exec(text);
    const operands = text.replace(/\s*<[^<>]*>$/, '').trim();
    fn.instructions.push({ address: parseInt(m[1], 16), mnemonic: m[2], operands, symbol: symbol ? symbol[1] : null });
  }
  if (fn) yield fn;
}

// ---- Mach-O, as llvm-objdump --macho, llvm-nm -m and llvm-dwarfdump print it ----

const hex = (s) => parseInt(s, 16);

// The Mach header and the load commands (llvm-objdump --macho --private-headers): {header: {magic, cputype,
// filetype, flags: [names]}, commands: [{index, cmd, offset, size, fields: Map, sections: [...]}]}. A
// command's file offset follows from the sizes before it (the commands start after the 32-byte header).
export function machOHeaders(file) {
  const lines = run('objdump', ['--macho', '--private-headers', file], { file }).split('\n');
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
  for (const line of run('nm', ['-m', file], { file }).split('\n')) {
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
  return run('objdump', ['--macho', '--exports-trie', file], { file }).split('\n')
    .map((l) => /^0x[0-9A-Fa-f]+\s+(\S+)/.exec(l)).filter(Boolean).map((m) => m[1]);
}

// The bind and lazy-bind tables: [{name, library, table, address}], library as llvm-objdump names the
// ordinal ("libSystem", "flat-namespace", "this-image", ...).
export function machOBinds(file) {
  const out = [];
  for (const [flag, table] of [['--bind', 'bind'], ['--lazy-bind', 'lazy bind']]) {
    for (const line of run('objdump', ['--macho', flag, file], { file }).split('\n')) {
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
  const text = run('objdump', ['--macho', '--unwind-info', file], { file });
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
  const text = run('dwarfdump', ['--eh-frame', file], { file });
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

// The stubs through which code calls imported functions (llvm-objdump --macho --indirect-symbols, for the
// sections of type S_SYMBOL_STUBS): a Map from a stub's address to the symbol it calls.
export function machOStubs(file, commands = machOHeaders(file).commands) {
  const stubSections = new Set(commands.flatMap((c) => c.sections)
    .filter((s) => s.type === 'S_SYMBOL_STUBS').map((s) => `(${s.segment},${s.name})`));
  const stubs = new Map();
  let inStubs = false;
  for (const line of run('objdump', ['--macho', '--indirect-symbols', file], { file }).split('\n')) {
    let m;
    if ((m = /^Indirect symbols for (\(\S+\))/.exec(line))) inStubs = stubSections.has(m[1]);
    else if (inStubs && (m = /^0x([0-9a-f]+)\s+\S+\s+(\S+)$/.exec(line))) stubs.set(hex(m[1]), m[2]);
  }
  return stubs;
}

// Where __TEXT,__text calls (bl) or jumps to (b) an imported function through its stub: [{at, function}],
// function being the symbol that heads the code. It reads the same disassembly as the select check
// (disassembly above; llvm-objdump prints a branch as "bl 0x5a4a98 <...>"), and the stubs' symbols from the
// indirect symbol table. Only the lines that name a stub's address are parsed as instructions.
export async function machOCallsTo(file, name, commands = machOHeaders(file).commands) {
  const text = commands.flatMap((c) => c.sections).find((s) => s.segment === '__TEXT' && s.name === '__text');
  if (!text) return [];
  const targets = [...machOStubs(file, commands)].filter(([, n]) => n === name).map(([a]) => `0x${a.toString(16)}`);
  const calls = [];
  if (targets.length === 0) return calls;
  const branch = /^\s*([0-9a-f]+):\s+(bl?)\s+(0x[0-9a-f]+)(?:\s+<[^<>]*>)?$/;
  let fn = null;
  for await (const line of lines('objdump', [...DISASSEMBLE, file], { file })) {
    let m;
    if (line.endsWith('>:') && (m = FUNCTION_HEADER.exec(line))) {
      const address = hex(m[1]);
      fn = address >= text.addr && address < text.addr + text.size ? m[2] : null;
    } else if (fn !== null && targets.some((t) => line.includes(t)) && (m = branch.exec(line)) && targets.includes(m[3])) {
      calls.push({ at: hex(m[1]), function: fn });
    }
  }
  return calls;
}
