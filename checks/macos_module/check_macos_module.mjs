// The form of the macOS module, read on the Linux machine that cross-builds it: Debian's LLVM 19 tools
// (checks/lib/llvm.mjs) read its load commands, symbols, exports, binds, unwind data and code; what no tool
// reads, the code signature's page hashes (cs_blobs.h is public), is read here. Called by
// check_macos_module.sh:
//   node checks/macos_module/check_macos_module.mjs MODULE LIBSYSTEM_TBD ENTRY_POINT...
// ENTRY_POINT... are the Linux module's exported symbols. With --runtime FILE PREFIX... only the stack
// protector and the unwind data are checked, with --linkage FILE LIBSYSTEM_TBD ENTRY_POINT... only the load
// commands, the exports and the imports (see the end). With --skip-code-if-refused first, a file already
// refused by the parts before it is not disassembled for the stack protector's calls, the one part that
// takes seconds (for the check's own test, which needs each faulty copy's reasons, not a full reading).
// Prints what it checked; on any fault it says each one on stderr and exits 1.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import {
  fileFormat, machOBinds, machOCallsTo, machOEhFrame, machOExports, machOHeaders, machOSymbols, machOUnwindInfo, run,
} from '../lib/llvm.mjs';

const TAG = 'check_macos_module';

const FILE_TYPES = { DYLIB: 'MH_DYLIB', BUNDLE: 'MH_BUNDLE' };
const DYLIB_COMMANDS = ['LC_LOAD_DYLIB', 'LC_LOAD_WEAK_DYLIB', 'LC_REEXPORT_DYLIB', 'LC_LAZY_LOAD_DYLIB', 'LC_LOAD_UPWARD_DYLIB'];
const MINOS = '11.0.0';

const LIBSYSTEM = '/usr/lib/libSystem.B.dylib';
const ALLOWED_LIBRARIES = [LIBSYSTEM, '/usr/lib/libc++.1.dylib'];
const NODE_API = /^_(napi_|node_api_)/;
// How llvm-nm and llvm-objdump name a library: its install name's file name up to the first dot.
const shortName = (installName) => path.basename(installName).replace(/\..*$/, '');

const CSMAGIC_EMBEDDED_SIGNATURE = 0xfade0cc0;
const CSMAGIC_CODEDIRECTORY = 0xfade0c02;
const CSSLOT_CODEDIRECTORY = 0;
const CSSLOT_ALTERNATE_CODEDIRECTORIES = 0x1000;
const CS_ADHOC = 0x2;
const CS_HASH_TYPES = { 1: ['sha1', 20], 2: ['sha256', 32], 3: ['sha256', 20], 4: ['sha384', 48] };
const CS_HASHTYPE_SHA256 = 2;

export class NotMachO extends Error {}

// Everything the tools say about a Mach-O file, each part read when first asked for.
export class MachO {
  constructor(file) {
    const { format, arch } = fileFormat(file);
    if (!/^Mach-O/.test(format)) {
      throw new NotMachO(`not a Mach-O file: ${/^elf/.test(format) ? `it is an ELF file (${format})` : `it is ${format}`}`);
    }
    if (/universal|fat/i.test(format)) throw new NotMachO('not a Mach-O file: it is a universal (fat) file; a thin arm64 Mach-O is expected');
    this.file = file;
    this.arch = arch;
    Object.assign(this, machOHeaders(file));
  }
  get symbols() { return (this._symbols ??= machOSymbols(this.file)); }
  get binds() { return (this._binds ??= machOBinds(this.file)); }
  commandsOf(cmd) { return this.commands.filter((c) => c.cmd === cmd); }
  section(name) {
    for (const c of this.commands) for (const s of c.sections) if (s.name === name && s.size) return s;
    return null;
  }
  get twoLevel() { return this.header.flags.includes('TWOLEVEL'); }
  libraries() {
    return this.commands.filter((c) => DYLIB_COMMANDS.includes(c.cmd)).map((c) => ({
      kind: c.cmd, name: c.fields.get('name').replace(/ \(offset \d+\)$/, ''),
      version: c.fields.get('current version'),
    }));
  }
  // Every defined symbol, local ones too (the module's own functions are all hidden).
  definedSymbols() {
    const byAddress = new Map();
    const byName = new Map();
    for (const { address, name } of this.symbols.defined) {
      if (!byAddress.has(address)) byAddress.set(address, []);
      byAddress.get(address).push(name);
      if (!byName.has(name)) byName.set(name, address);
    }
    return { byAddress, byName };
  }
  name(address) {
    const names = (this._defined ??= this.definedSymbols()).byAddress.get(address);
    return names ? names[0] : `0x${address.toString(16)}`;
  }
  // What a pointer slot holds at load: the symbol bound to it, or the one whose address is rebased into it
  // (the 8 bytes at the slot, found through the segments the tool lists).
  pointee(address) {
    const bound = this.binds.find((b) => b.address === address);
    if (bound) return bound.name;
    const segment = this.commandsOf('LC_SEGMENT_64').map((c) => ({
      vmaddr: parseInt(c.fields.get('vmaddr'), 16), fileoff: Number(c.fields.get('fileoff')), filesize: Number(c.fields.get('filesize')),
    })).find((g) => address >= g.vmaddr && address + 8 <= g.vmaddr + g.filesize);
    if (!segment) throw new Error(`a pointer at 0x${address.toString(16)} is in no segment's file content`);
    this.buf ??= fs.readFileSync(this.file);
    return this.name(Number(this.buf.readBigUInt64LE(segment.fileoff + address - segment.vmaddr)));
  }
}

// The embedded signature: each CodeDirectory's page hashes against the file's pages. Returns {errors, notes}.
export function checkCodeSignature(buf, dataoff, datasize) {
  const errors = [];
  const notes = [];
  const be = (o, what) => {
    if (o < dataoff || o + 4 > dataoff + datasize) throw new Error(`${what} lies outside the signature`);
    return buf.readUInt32BE(o);
  };
  if (dataoff + datasize > buf.length) {
    return { errors: [`the signature (bytes ${dataoff}..${dataoff + datasize}) runs past the end of the file`], notes };
  }
  if (dataoff + datasize !== buf.length) {
    errors.push(`${buf.length - dataoff - datasize} bytes after the signature are not signed`);
  }
  if (be(dataoff, 'the SuperBlob') !== CSMAGIC_EMBEDDED_SIGNATURE) {
    return { errors: [...errors, 'the code signature is not an embedded-signature SuperBlob'], notes };
  }
  const count = be(dataoff + 8, 'the SuperBlob count');
  const blobs = [];
  for (let i = 0; i < count; i++) {
    const type = be(dataoff + 12 + 8 * i, 'a SuperBlob index entry');
    const at = dataoff + be(dataoff + 16 + 8 * i, 'a SuperBlob index entry');
    blobs.push({ type, at, length: be(at + 4, 'a blob header') });
  }
  const directories = blobs.filter((b) => b.type === CSSLOT_CODEDIRECTORY ||
    (b.type >= CSSLOT_ALTERNATE_CODEDIRECTORIES && b.type < CSSLOT_ALTERNATE_CODEDIRECTORIES + 5));
  if (directories.length === 0) return { errors: [...errors, 'the code signature has no CodeDirectory'], notes };
  let sha256 = false;
  for (const cd of directories) {
    const at = cd.at;
    if (be(at, 'a CodeDirectory') !== CSMAGIC_CODEDIRECTORY) {
      errors.push(`SuperBlob slot 0x${cd.type.toString(16)} is not a CodeDirectory`);
      continue;
    }
    if (at + cd.length > dataoff + datasize) throw new Error('a CodeDirectory runs past the signature');
    const version = be(at + 8, 'the CodeDirectory version');
    const flags = be(at + 12, 'the CodeDirectory flags');
    const hashOffset = be(at + 16, 'the CodeDirectory hash offset');
    const identOffset = be(at + 20, 'the CodeDirectory identifier');
    const nSpecialSlots = be(at + 24, 'the CodeDirectory special slots');
    const nCodeSlots = be(at + 28, 'the CodeDirectory code slots');
    let codeLimit = be(at + 32, 'the CodeDirectory code limit');
    const [hashSize, hashType, , pageShift] = buf.subarray(at + 36, at + 40);
    if (version >= 0x20100 && be(at + 44, 'the scatter offset') !== 0) {
      errors.push('the CodeDirectory uses a scatter vector, which this check does not read');
      continue;
    }
    if (version >= 0x20300) {
      const high = be(at + 56, 'the 64-bit code limit');
      const low = be(at + 60, 'the 64-bit code limit');
      if (high || low) codeLimit = high * 2 ** 32 + low;
    }
    const known = CS_HASH_TYPES[hashType];
    if (!known || known[1] !== hashSize) {
      errors.push(`a CodeDirectory has hash type ${hashType} with ${hashSize}-byte hashes, which this check does not know`);
      continue;
    }
    if (hashType === CS_HASHTYPE_SHA256) sha256 = true;
    const hash = (bytes) => crypto.createHash(known[0]).update(bytes).digest().subarray(0, hashSize);
    const pageSize = pageShift ? 2 ** pageShift : Math.max(codeLimit, 1);  // 0: one hash over all
    const pages = Math.ceil(codeLimit / pageSize);
    const name = hashType === CS_HASHTYPE_SHA256 ? 'SHA-256' : `hash type ${hashType}`;
    if (codeLimit !== dataoff) {
      errors.push(`the ${name} CodeDirectory signs the first ${codeLimit} bytes, but the signature starts at byte ${dataoff}`);
    }
    if (nCodeSlots !== pages) {
      errors.push(`the ${name} CodeDirectory has ${nCodeSlots} page hashes for ${pages} pages of ${pageSize} bytes`);
    }
    if (at + hashOffset + nCodeSlots * hashSize > at + cd.length || hashOffset < nSpecialSlots * hashSize) {
      throw new Error('the CodeDirectory hash slots run outside it');
    }
    const mismatches = [];
    for (let page = 0; page < Math.min(pages, nCodeSlots); page++) {
      const start = page * pageSize;
      const stop = Math.min(start + pageSize, codeLimit);
      const signed = buf.subarray(at + hashOffset + page * hashSize, at + hashOffset + (page + 1) * hashSize);
      const actual = hash(buf.subarray(start, stop));
      if (!actual.equals(signed)) mismatches.push({ page, start, stop, signed, actual });
    }
    for (const m of mismatches.slice(0, 5)) {
      errors.push(`page hash mismatch (${name}): page ${m.page} of ${pages} (file bytes ${m.start}..${m.stop - 1}) ` +
        `is signed as ${m.signed.toString('hex')}, but hashes to ${m.actual.toString('hex')}`);
    }
    if (mismatches.length > 5) errors.push(`page hash mismatch (${name}): ${mismatches.length - 5} more pages`);
    const identifier = buf.toString('latin1', at + identOffset, buf.indexOf(0, at + identOffset));
    notes.push(`${name} CodeDirectory, ${flags & CS_ADHOC ? 'ad hoc' : 'not ad hoc'}, identifier "${identifier}": ` +
      `${pages} pages of ${pageSize} bytes up to byte ${codeLimit}, ${pages - mismatches.length} match`);
  }
  if (!sha256) errors.push('no CodeDirectory hashes with SHA-256');
  return { errors, notes };
}

// The symbols that libSystem exports for arm64 macOS, its own and those of the libraries it re-exports, from
// the text stub as llvm-readtapi writes it in the JSON form (tbd-v5). The set's version is libSystem's.
export function libSystemSymbols(tbdFile, target = 'arm64-macos') {
  const work = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'keldo-tbd-'));
  let doc;
  try {
    const out = path.join(work, 'libSystem.json');
    run('readtapi', ['--filetype=tbd-v5', tbdFile, `--o=${out}`]);
    doc = JSON.parse(fs.readFileSync(out, 'utf8'));
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  const main = doc.main_library;
  const installName = (d) => (d.install_names || [])[0]?.name;
  if (!main || installName(main) !== LIBSYSTEM) {
    throw new Error(`the libSystem stub describes ${main ? installName(main) : 'nothing'}, not ${LIBSYSTEM}`);
  }
  const byName = new Map([main, ...(doc.libraries || [])].map((d) => [installName(d), d]));
  const forTarget = (entries) => (entries || []).filter((e) => !e.targets || e.targets.includes(target));
  const symbols = new Set();
  symbols.version = (main.current_versions || [])[0]?.version || '1';
  const add = (kind, names) => {
    for (const n of names || []) {
      if (kind === 'objc_class') symbols.add(`_OBJC_CLASS_$_${n}`).add(`_OBJC_METACLASS_$_${n}`);
      else if (kind === 'objc_eh_type') symbols.add(`_OBJC_EHTYPE_$_${n}`);
      else if (kind === 'objc_ivar') symbols.add(`_OBJC_IVAR_$_${n}`);
      else symbols.add(n);
    }
  };
  const visit = (d, seen) => {
    if (seen.has(d)) return;
    seen.add(d);
    for (const e of [...forTarget(d.exported_symbols), ...forTarget(d.reexported_symbols)]) {
      for (const part of [e.data, e.text]) {
        if (!part) continue;
        for (const [kind, names] of Object.entries(part)) add(kind, names);
      }
    }
    for (const e of forTarget(d.reexported_libraries)) {
      for (const lib of e.names || []) {
        const sub = byName.get(lib);
        if (!sub) throw new Error(`the libSystem stub re-exports ${lib} but does not describe it`);
        visit(sub, seen);
      }
    }
  };
  visit(main, new Set());
  return symbols;
}

// Compact unwind encodings for arm64 (compact_unwind_encoding.h).
const UNWIND_HAS_LSDA = 0x40000000;
const UNWIND_PERSONALITY_MASK = 0x30000000;
const UNWIND_ARM64_MODE_MASK = 0x0f000000;
const UNWIND_ARM64_MODE_DWARF = 0x03000000;
const UNWIND_ARM64_DWARF_SECTION_OFFSET = 0x00ffffff;
const PERSONALITY = '___gxx_personality_v0';
// Where the module catches a C++ exception to turn it into a JavaScript one: the native callback of every
// export, the settling of a promise, the closures queued to the JavaScript thread, and the encoding and
// decoding that turn a thrown encoding error into an error result.
export const MODULE_CATCHERS = [
  { name: 'entry', what: 'the native callback of every export', prefix: '__ZN5keldo8bindings6nodejs5entryIX' },
  { name: 'settle_with', what: 'the settling of a promise', prefix: '__ZN5keldo8bindings6nodejs11settle_withI' },
  {
    name: 'EnvironmentQueue::call_js', what: 'the queued closures',
    prefix: '__ZN5keldo8bindings6nodejs16EnvironmentQueue7call_jsE',
  },
  { name: 'decode', what: 'decoding', prefix: '__ZN5keldo6decodeI' },
  { name: 'decode_budgeted', what: 'budgeted decoding', prefix: '__ZN5keldo15decode_budgetedI' },
  { name: 'encode_into', what: 'encoding', prefix: '__ZN5keldo11encode_intoI' },
];

// What is wrong with the module's exception handling, read from its unwind data: a personality routine that
// is libc++abi's, the exception tables present, every DWARF-mode entry on an FDE that covers its function,
// and an LSDA on each function of catchers ({what, prefix}: functions whose names start so, of which there
// must be one at least) so that what it catches is caught. Fills errors and report; returns the counts.
export function checkUnwind(macho, catchers, { errors, report }) {
  if (macho.commandsOf('LC_DYLD_CHAINED_FIXUPS').length) {
    errors.push('binds through chained fixups, which this check does not read');
    return null;
  }
  const text = macho.commands.find((c) => c.cmd === 'LC_SEGMENT_64' && c.fields.get('segname') === '__TEXT');
  if (!text) throw new Error('no __TEXT segment');
  const base = parseInt(text.fields.get('vmaddr'), 16);  // the unwind data's function offsets count from the header
  const compact = machOUnwindInfo(macho.file);
  if (!compact) {
    errors.push('no __unwind_info section: nothing can unwind through the module');
    return null;
  }
  const eh = machOEhFrame(macho.file);
  const exceptTab = macho.section('__gcc_except_tab');
  const inExceptTab = (a) => exceptTab && a >= exceptTab.addr && a < exceptTab.addr + exceptTab.size;
  const problems = (what, list) => {
    if (list.length === 0) return;
    errors.push(`${list.length} ${what}: ${list.slice(0, 5).join('; ')}${list.length > 5 ? '; ...' : ''}`);
  };

  const personalities = compact.personalities.map((p) => macho.pointee(base + p));
  if (personalities.length === 0) {
    errors.push('__unwind_info names no personality routine: no C++ exception can be caught');
  }
  problems(`personality routines of __unwind_info are not ${PERSONALITY}`,
    personalities.filter((p) => p !== PERSONALITY));
  if (!exceptTab) errors.push('no __gcc_except_tab section: no function has a table of what it catches');
  if (!eh) errors.push('no __eh_frame section: no function unwinds through DWARF');

  const dwarfMode = (e) => (e.encoding & UNWIND_ARM64_MODE_MASK) === UNWIND_ARM64_MODE_DWARF;
  const record = (e) => eh && eh.records.get(e.encoding & UNWIND_ARM64_DWARF_SECTION_OFFSET);
  const dwarf = compact.entries.filter(dwarfMode);
  const badDwarf = [];
  for (const e of dwarf) {
    const offset = e.encoding & UNWIND_ARM64_DWARF_SECTION_OFFSET;
    const start = base + e.start;
    const r = record(e);
    const name = macho.name(start);
    if (!r) badDwarf.push(`${name} names __eh_frame offset ${offset}, where no record starts`);
    else if (r.kind !== 'FDE') badDwarf.push(`${name} names __eh_frame offset ${offset}, a CIE`);
    else if (!(r.begin <= start && start < r.end)) {
      badDwarf.push(`${name} (0x${start.toString(16)}) names the FDE at ${offset}, which covers ` +
        `0x${r.begin.toString(16)}..0x${r.end.toString(16)}`);
    }
  }
  problems('DWARF-mode entries of __unwind_info name no FDE that covers their function', badDwarf);

  // Each function's LSDA: from __unwind_info for compact entries, from its FDE for DWARF-mode ones.
  const lsdaOf = (e) => {
    if (dwarfMode(e)) {
      const r = record(e);
      return r && r.kind === 'FDE' ? r.lsda : null;
    }
    return e.encoding & UNWIND_HAS_LSDA && compact.lsdas.has(e.start) ? base + compact.lsdas.get(e.start) : null;
  };
  const badLsda = [];
  const badPersonality = new Set();
  let lsdas = 0;
  for (const e of compact.entries) {
    const lsda = lsdaOf(e);
    if (lsda === null) continue;
    lsdas++;
    if (!inExceptTab(lsda)) badLsda.push(`${macho.name(base + e.start)}'s at 0x${lsda.toString(16)}`);
    // A personality is named through a pointer slot: the CIE's (DWARF mode) or __unwind_info's.
    const slot = dwarfMode(e) ? record(e).cie?.personality
      : compact.personalities[((e.encoding & UNWIND_PERSONALITY_MASK) >>> 28) - 1];
    const name = slot === undefined || slot === null ? 'none' : macho.pointee(dwarfMode(e) ? slot : base + slot);
    if (name !== PERSONALITY) badPersonality.add(name);
  }
  problems('LSDAs lie outside __gcc_except_tab', badLsda);
  if (badPersonality.size) {
    errors.push(`functions with an LSDA have the personality routine ${[...badPersonality].join(', ')}, ` +
      `not ${PERSONALITY}`);
  }

  const findEntry = (address) => {
    const at = address - base;
    let [lo, hi] = [0, compact.entries.length - 1];
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const e = compact.entries[mid];
      if (at < e.start) hi = mid - 1;
      else if (at >= e.end) lo = mid + 1;
      else return e;
    }
    return null;
  };
  const caught = [];
  const defined = macho.definedSymbols().byName;
  for (const { name, what, prefix } of catchers) {
    const functions = [...defined].filter(([n]) => n.startsWith(prefix));
    if (functions.length === 0) errors.push(`no function ${prefix}... (${what}, ${name}) to check for an LSDA`);
    const without = functions.filter(([, a]) => { const e = findEntry(a); return !e || lsdaOf(e) === null; });
    problems(`functions of ${what} (${name}) carry no LSDA, so what they catch unwinds through them`,
      without.map(([n]) => n));
    caught.push(`${functions.length - without.length} ${name}`);
  }

  const counts = {
    entries: compact.entries.length, dwarf: dwarf.length, personalities: personalities.length, lsdas,
    fdes: eh ? eh.fdes : 0,
  };
  report.push(`unwind: ${counts.entries} __unwind_info entries, ${counts.dwarf} of them DWARF-mode; ` +
    `${counts.personalities} personality routine${counts.personalities === 1 ? '' : 's'} ` +
    `(${personalities.join(', ') || 'none'}); ${counts.lsdas} LSDAs${exceptTab ? '' : ', no __gcc_except_tab'}; ` +
    `${counts.fdes} FDEs in __eh_frame${eh ? '' : ' (none)'}; ` +
    `catching functions with an LSDA: ${caught.join(', ') || 'none named'}`);
  return counts;
}

// The stack protector's guard is random in every process only as libSystem's: Zig's compiler-rt defines a
// fixed one, with a failure function of its own. The two must be imported from libSystem, and one of them
// at least (what the compiler's stack protector uses), never defined inside.
export const STACK_PROTECTOR = ['___stack_chk_guard', '___stack_chk_fail'];
export async function checkStackProtector(macho, { errors, report }, { skipCodeIfRefused = false } = {}) {
  const defined = macho.definedSymbols().byName;
  const libSystem = macho.libraries().some((l) => l.name === LIBSYSTEM) ? shortName(LIBSYSTEM) : null;
  const imports = [
    ...macho.symbols.undefined,
    ...macho.binds.filter((b) => b.library !== 'this-image'),
  ].filter((i) => STACK_PROTECTOR.includes(i.name));
  for (const name of STACK_PROTECTOR) {
    if (defined.has(name)) errors.push(`${name} is defined inside the library, not taken from ${LIBSYSTEM}`);
  }
  for (const i of imports) {
    if (!libSystem || (macho.twoLevel && i.library !== libSystem)) {
      errors.push(`${i.name} is bound to ${i.library || 'no library'}, not to ${LIBSYSTEM}`);
    }
  }
  if (imports.length === 0) errors.push(`neither ${STACK_PROTECTOR.join(' nor ')} is imported from ${LIBSYSTEM}`);
  const names = [...new Set(imports.map((i) => i.name))];
  if (skipCodeIfRefused && errors.length) {
    report.push(`stack protector: ${names.join(' and ') || 'nothing'} imported from libSystem; the calls of ` +
      '___stack_chk_fail are not read, as the file is already refused');
    return;
  }
  // The static libsodium and OpenSSL call the failure function too: our own functions must, or our code
  // has no stack protector.
  const calls = await machOCallsTo(macho.file, '___stack_chk_fail', macho.commands);
  const own = calls.filter((c) => OWN_FUNCTION.test(c.function));
  const functions = (list) => new Set(list.map((c) => c.function)).size;
  if (own.length === 0) {
    const others = [...new Set(calls.map((c) => c.function))];
    errors.push(`no function of ours calls ___stack_chk_fail: our code has no stack protector (${calls.length} ` +
      `calls, in ${others.slice(0, 5).join(' ') || 'no function'}${others.length > 5 ? ' ...' : ''})`);
  }
  report.push(`stack protector: ${names.join(' and ') || 'nothing'} imported from libSystem; ___stack_chk_fail ` +
    `called ${calls.length} times from ${functions(calls)} functions, ${own.length} times from ${functions(own)} of ours`);
}

// A function of ours: keldo:: (mangled ...5keldo...) or a C function named keldo_.
const OWN_FUNCTION = /keldo/;

// The export names that the module registers, from its export table (the rows of module.cpp) and the count
// the table asserts.
// Data-independent timing (core/dit.h): the module must set PSTATE.DIT (msr DIT, #1) and give the JavaScript
// thread its value back (msr DIT, #0). The instructions are found as words of __TEXT,__text, where arm64 code
// keeps no data: no disassembly needed.
const MSR_DIT = { 1: 0xd503415f, 0: 0xd503405f };
export function checkDit(macho, buf, { errors, report }) {
  const text = macho.section('__text');
  if (!text) return;
  const found = { 1: [], 0: [] };
  for (let at = 0; at + 4 <= text.size; at += 4) {
    const word = buf.readUInt32LE(text.offset + at);
    for (const bit of [1, 0]) if (word === MSR_DIT[bit]) found[bit].push(text.addr + at);
  }
  // Each site named by the function that holds it (the nearest symbol at or below it in __text).
  const functions = macho.symbols.defined.filter((s) => s.section === '__TEXT,__text').sort((a, b) => a.address - b.address);
  const holder = (address) => {
    let name = '?';
    for (const f of functions) if (f.address <= address) name = f.name; else break;
    return name;
  };
  const where = (sites) => [...new Set(sites.map(holder))].join(' ');
  for (const bit of [1, 0]) {
    if (found[bit].length === 0) {
      errors.push(`no msr DIT, #${bit} in the code: the module never ${bit ? 'sets' : 'clears'} data-independent timing`);
    }
  }
  report.push(`data-independent timing: msr DIT, #1 at ${found[1].length} sites (${where(found[1])}), ` +
    `msr DIT, #0 at ${found[0].length} (${where(found[0])})`);
}

export function exportNames(root) {
  const source = fs.readFileSync(path.join(root, 'executor/src/bindings/nodejs/module.cpp'), 'utf8');
  const names = [...source.matchAll(/^\s*KELDO_EXPORT\((\w+),/gm)].map((m) => m[1]);
  const count = /static_assert\(std::size\(EXPORT_TABLE\) == (\d+)\)/.exec(source);
  if (!count || names.length !== Number(count[1])) {
    throw new Error(`read ${names.length} export names from module.cpp, which asserts ${count ? count[1] : 'no count'}`);
  }
  return names;
}

function sameSet(a, b) {
  const [x, y] = [new Set(a), new Set(b)];
  return x.size === y.size && [...x].every((v) => y.has(v));
}

// The module pins itself in memory when it is registered: dladdr finds the file it was loaded from and dlopen
// opens it again with RTLD_NODELETE, so that it is never unloaded while its runtime's threads live (Node.js
// unloads an add-on whose last environment ends). Both must come from libSystem.
export const SELF_PIN = ['_dladdr', '_dlopen'];

// What the load commands, the symbol table and the bind tables say: the file type and CPU, the build version,
// the linked libraries, the exports against ENTRY_POINTS (without their leading underscore), every import
// either Node-API's (looked up at load) or in the libSystem stub TBD_FILE and bound to libSystem, and the
// imports that pin the module. Fills errors and report.
export function checkLinkage(macho, tbdFile, entryPoints, { errors, report }) {
  const { file, header, commands } = macho;

  const fileType = FILE_TYPES[header.filetype] || `file type ${header.filetype}`;
  const cpu = header.cputype === 'ARM64' ? 'arm64' : `CPU type ${header.cputype}`;
  if (header.magic !== 'MH_MAGIC_64') errors.push(`${header.magic}, not a 64-bit Mach-O (MH_MAGIC_64)`);
  if (!FILE_TYPES[header.filetype]) errors.push(`${fileType}, not MH_DYLIB or MH_BUNDLE`);
  if (header.cputype !== 'ARM64') errors.push(`${cpu}, not arm64`);
  report.push(`Mach-O 64-bit, ${fileType}, ${cpu}, ${commands.length} load commands`);

  // llvm-objdump drops a version's zero patch level: minos and sdk are said as xxxx.yy.zz.
  const full = (v) => (v.split('.').length === 2 ? `${v}.0` : v);
  const short = (v) => full(v).replace(/\.0$/, '');
  const builds = macho.commandsOf('LC_BUILD_VERSION');
  if (builds.length !== 1) {
    errors.push(`${builds.length} LC_BUILD_VERSION commands, not one` +
      (macho.commandsOf('LC_VERSION_MIN_MACOSX').length ? ' (it has the older LC_VERSION_MIN_MACOSX)' : ''));
  }
  for (const b of builds) {
    const [platform, minos, sdk] = ['platform', 'minos', 'sdk'].map((k) => b.fields.get(k));
    if (platform !== 'macos') errors.push(`LC_BUILD_VERSION platform ${platform}, not macos`);
    if (full(minos) !== MINOS) errors.push(`LC_BUILD_VERSION minos ${full(minos)}, not ${short(MINOS)}`);
    report.push(`LC_BUILD_VERSION platform ${platform}, minos ${short(minos)}, sdk ${short(sdk)}`);
  }

  const libraries = macho.libraries();
  for (const lib of libraries) {
    if (!ALLOWED_LIBRARIES.includes(lib.name)) {
      errors.push(`links ${lib.name} (${lib.kind}); only ${ALLOWED_LIBRARIES.join(' and ')} may be linked`);
    }
  }
  if (!libraries.some((l) => l.name === LIBSYSTEM)) errors.push(`does not link ${LIBSYSTEM}`);
  report.push(`links ${libraries.map((l) => `${l.name} (version ${l.version})`).join(', ') || 'nothing'}`);

  const expected = entryPoints.map((e) => `_${e}`);
  const exported = macho.symbols.defined.filter((s) => s.external).map((s) => s.name);
  const trie = macho.commands.some((c) => ['LC_DYLD_INFO', 'LC_DYLD_INFO_ONLY', 'LC_DYLD_EXPORTS_TRIE'].includes(c.cmd) &&
    Number(c.fields.get('export_size') ?? c.fields.get('datasize') ?? 0) > 0) ? machOExports(file) : null;
  if (!sameSet(exported, expected)) {
    errors.push(`the external defined symbols are not exactly the Linux module's entry points (${expected.join(' ')}): ` +
      `${exported.length} of them, ${exported.slice(0, 10).join(' ')}${exported.length > 10 ? ' ...' : ''}`);
  }
  if (trie && !sameSet(trie, expected)) {
    errors.push(`the export trie does not hold exactly the Linux module's entry points (${expected.join(' ')}): ` +
      `${trie.length} names, ${trie.slice(0, 10).join(' ')}${trie.length > 10 ? ' ...' : ''}`);
  }
  const shown = trie || exported;
  report.push(`exports (${trie ? 'export trie and symbol table' : 'symbol table; no export trie'}): ${shown.slice(0, 10).join(' ')}` +
    `${shown.length > 10 ? ` and ${shown.length - 10} more` : ''}`);

  if (macho.commandsOf('LC_DYLD_CHAINED_FIXUPS').length) {
    errors.push('binds through chained fixups, which this check does not read');
  }
  const libSystem = shortName(LIBSYSTEM);
  const stub = libSystemSymbols(tbdFile);
  // The stub must be the one the module was linked against, or its names would not be what the module may use.
  for (const lib of libraries.filter((l) => l.name === LIBSYSTEM)) {
    if (lib.version.replace(/(\.0)+$/, '') !== stub.version.replace(/(\.0)+$/, '')) {
      errors.push(`links libSystem version ${lib.version}, but ${path.basename(tbdFile)} describes version ${stub.version}`);
    }
  }
  // Each undefined name, from the symbol table and from the bind tables, with the library it is bound to.
  const imports = [
    ...macho.symbols.undefined.map(({ name, library }) =>
      ({ name, library, flat: library === 'dynamically looked up', where: 'symbol table' })),
    ...macho.binds.map(({ name, library, table }) =>
      ({ name, library, flat: library === 'flat-namespace', where: `${table} table` })),
  ];
  const undefinedNames = new Set(macho.symbols.undefined.map((u) => u.name));
  const bad = [];
  for (const i of imports) {
    if (i.where !== 'symbol table' && i.library === 'this-image') continue;  // bound to the module itself
    if (NODE_API.test(i.name)) {
      if (macho.twoLevel && !i.flat) {
        bad.push(`${i.name} is a Node-API symbol bound to ${i.library} in the ${i.where}, not looked up at load`);
      }
    } else if (!stub.has(i.name)) {
      bad.push(`${i.name} is neither a Node-API symbol nor exported by the libSystem stub`);
    } else if (macho.twoLevel && libraries.some((l) => l.name === LIBSYSTEM) && i.library !== libSystem) {
      bad.push(`${i.name} is bound to ${i.library} in the ${i.where}, not to ${LIBSYSTEM}`);
    }
  }
  for (const b of [...new Set(bad)]) errors.push(`undefined symbol ${b}`);
  const napi = [...undefinedNames].filter((n) => NODE_API.test(n)).length;
  report.push(`${undefinedNames.size} undefined symbols: ${napi} Node-API, ${undefinedNames.size - napi} others, ` +
    `against the ${stub.size} names of ${path.basename(tbdFile)} for arm64-macos`);

  // In the symbol table and in a bind table, each from libSystem.
  const fromLibSystem = (i) => !macho.twoLevel || i.library === libSystem;
  const unpinned = SELF_PIN.filter((n) => !macho.symbols.undefined.some((u) => u.name === n && fromLibSystem(u)) ||
    !macho.binds.some((b) => b.name === n && fromLibSystem(b)));
  if (unpinned.length) {
    errors.push(`${unpinned.join(' and ')} ${unpinned.length > 1 ? 'are' : 'is'} not imported from ${LIBSYSTEM}: ` +
      'the module does not pin itself in memory (dladdr, then dlopen with RTLD_NODELETE, at registration) and may ' +
      'be unloaded while its threads run');
  }
  report.push(`pins itself: ${SELF_PIN.map((n) => `${n} ${unpinned.includes(n) ? 'not ' : ''}imported`).join(', ')}`);
}

// Fills errors and report as it goes, so that what it found before a part it cannot read is still said.
export async function checkModule(file, tbdFile, entryPoints, root, { errors, report }, options = {}) {
  const buf = fs.readFileSync(file);
  const macho = new MachO(file);
  checkLinkage(macho, tbdFile, entryPoints, { errors, report });

  const signatures = macho.commandsOf('LC_CODE_SIGNATURE');
  if (signatures.length !== 1) errors.push(`${signatures.length} LC_CODE_SIGNATURE commands, not one`);
  for (const s of signatures) {
    const { errors: e, notes } = checkCodeSignature(buf, Number(s.fields.get('dataoff')), Number(s.fields.get('datasize')));
    errors.push(...e);
    for (const n of notes) report.push(`code signature: ${n}`);
  }

  await checkStackProtector(macho, { errors, report }, options);
  checkUnwind(macho, MODULE_CATCHERS, { errors, report });
  checkDit(macho, buf, { errors, report });

  const names = exportNames(root);
  const missing = names.filter((n) => buf.indexOf(Buffer.from(`${n}\0`, 'latin1')) < 0);
  if (missing.length) errors.push(`${missing.length} of the ${names.length} export names are missing: ${missing.join(' ')}`);
  report.push(`${names.length - missing.length} of the ${names.length} export names present`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  // --runtime FILE PREFIX...: only the parts a small library linked as the module must pass too (the stack
  // protector and unwinding, with the functions whose names start with each PREFIX as the ones that catch);
  // --linkage FILE LIBSYSTEM_TBD ENTRY_POINT...: those of checkLinkage, which such a library passes too when it
  // exports ENTRY_POINT... and pins itself. Neither reads the bytes of the code.
  const args = process.argv.slice(2);
  const skipCodeIfRefused = args[0] === '--skip-code-if-refused';
  if (skipCodeIfRefused) args.shift();
  const runtimeOnly = args[0] === '--runtime';
  const linkageOnly = args[0] === '--linkage';
  const [file, ...rest] = args.slice(runtimeOnly || linkageOnly ? 1 : 0);
  const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
  const found = { errors: [], report: [] };
  try {
    if (runtimeOnly) {
      const macho = new MachO(file);
      await checkStackProtector(macho, found, { skipCodeIfRefused });
      checkUnwind(macho, rest.map((prefix) => ({ name: prefix, what: 'the catching functions', prefix })), found);
    } else if (linkageOnly) {
      const [tbd, ...entryPoints] = rest;
      checkLinkage(new MachO(file), tbd, entryPoints, found);
    } else {
      const [tbd, ...entryPoints] = rest;
      await checkModule(file, tbd, entryPoints, root, found, { skipCodeIfRefused });
    }
  } catch (e) {
    found.errors.push(`${e instanceof NotMachO ? '' : 'cannot read it: '}${e.message}`);
  }
  for (const line of found.report) console.log(`${TAG}: ${line}`);
  for (const e of found.errors) console.error(`${TAG}: ${file}: ${e}`);
  if (found.errors.length) process.exit(1);
  const passed = runtimeOnly ? 'takes its stack guard from libSystem and unwinds as C++ exceptions need'
    : linkageOnly ? 'is linked, exports and imports as the macOS module must' : 'has the form of the macOS module';
  console.log(`${TAG}: ${file} ${passed}`);
}
