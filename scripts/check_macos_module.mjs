// The form of the macOS module, read from the Mach-O file itself (loader.h, cs_blobs.h, the text-stub format,
// compact_unwind_encoding.h and the DWARF call-frame format of .eh_frame are public), so that it runs on the
// Linux machine that cross-builds the module. Called by check_macos_module.sh:
//   node scripts/check_macos_module.mjs MODULE LIBSYSTEM_TBD ENTRY_POINT...
// ENTRY_POINT... are the Linux module's exported symbols. With --runtime FILE PREFIX... only the stack
// protector and the unwind data are checked (see the end). Prints what it checked; on any fault it says each
// one on stderr and exits 1.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const TAG = 'check_macos_module';

const MH_MAGIC_64 = 0xfeedfacf;
const CPU_TYPE_ARM64 = 0x0100000c;
const FILE_TYPES = { 6: 'MH_DYLIB', 8: 'MH_BUNDLE' };
const MH_TWOLEVEL = 0x80;

const LC_SYMTAB = 0x2;
const LC_DYSYMTAB = 0xb;
const LC_SEGMENT_64 = 0x19;
const LC_CODE_SIGNATURE = 0x1d;
const LC_VERSION_MIN_MACOSX = 0x24;
const LC_BUILD_VERSION = 0x32;
const LC_DYLD_INFO = 0x22;
const LC_DYLD_INFO_ONLY = 0x80000022;
const LC_DYLD_EXPORTS_TRIE = 0x80000033;
const LC_DYLD_CHAINED_FIXUPS = 0x80000034;
// The commands that link a library; a symbol's library ordinal counts them in file order from 1.
const DYLIB_COMMANDS = {
  0xc: 'LC_LOAD_DYLIB', 0x80000018: 'LC_LOAD_WEAK_DYLIB', 0x8000001f: 'LC_REEXPORT_DYLIB',
  0x20: 'LC_LAZY_LOAD_DYLIB', 0x80000023: 'LC_LOAD_UPWARD_DYLIB',
};
const PLATFORM_MACOS = 1;
const MINOS = 0xb0000;  // 11.0.0, as xxxx.yy.zz

const LIBSYSTEM = '/usr/lib/libSystem.B.dylib';
const ALLOWED_LIBRARIES = [LIBSYSTEM, '/usr/lib/libc++.1.dylib'];
// Special library ordinals: in a symbol table entry (unsigned byte) and in bind opcodes (signed).
const DYNAMIC_LOOKUP_ORDINAL = 0xfe;
const BIND_SPECIAL_DYLIB_FLAT_LOOKUP = -2;
const NODE_API = /^_(napi_|node_api_)/;

const CSMAGIC_EMBEDDED_SIGNATURE = 0xfade0cc0;
const CSMAGIC_CODEDIRECTORY = 0xfade0c02;
const CSSLOT_CODEDIRECTORY = 0;
const CSSLOT_ALTERNATE_CODEDIRECTORIES = 0x1000;
const CS_ADHOC = 0x2;
const CS_HASH_TYPES = { 1: ['sha1', 20], 2: ['sha256', 32], 3: ['sha256', 20], 4: ['sha384', 48] };
const CS_HASHTYPE_SHA256 = 2;

export class NotMachO extends Error {}

// Bounds-checked little-endian reads over the whole file.
class Reader {
  constructor(buf) { this.buf = buf; }
  check(offset, size, what) {
    if (offset < 0 || size < 0 || offset + size > this.buf.length) {
      throw new Error(`${what} (bytes ${offset}..${offset + size}) lies outside the file (${this.buf.length} bytes)`);
    }
  }
  u8(o, what = 'a field') { this.check(o, 1, what); return this.buf.readUInt8(o); }
  u16(o, what = 'a field') { this.check(o, 2, what); return this.buf.readUInt16LE(o); }
  u32(o, what = 'a field') { this.check(o, 4, what); return this.buf.readUInt32LE(o); }
  u64(o, what = 'a field') { this.check(o, 8, what); return Number(this.buf.readBigUInt64LE(o)); }
  cstring(o, end, what = 'a string') {
    this.check(o, 0, what);
    const stop = this.buf.indexOf(0, o);
    if (stop < 0 || stop >= end) throw new Error(`${what} at byte ${o} is not terminated`);
    return this.buf.toString('latin1', o, stop);
  }
}

// ULEB128/SLEB128 at pos.at, advancing it; end bounds the encoded table.
function uleb(buf, pos, end) {
  let value = 0n;
  let shift = 0n;
  for (;;) {
    if (pos.at >= end) throw new Error('a ULEB128 number runs past its table');
    const byte = buf[pos.at++];
    value |= BigInt(byte & 0x7f) << shift;
    shift += 7n;
    if (!(byte & 0x80)) return Number(value);
  }
}
function sleb(buf, pos, end) {
  let value = 0n;
  let shift = 0n;
  let byte;
  do {
    if (pos.at >= end) throw new Error('a SLEB128 number runs past its table');
    byte = buf[pos.at++];
    value |= BigInt(byte & 0x7f) << shift;
    shift += 7n;
  } while (byte & 0x80);
  if (byte & 0x40) value -= 1n << shift;
  return Number(value);
}
function cstringAt(buf, pos, end) {
  const stop = buf.indexOf(0, pos.at);
  if (stop < 0 || stop >= end) throw new Error('a name runs past its table');
  const s = buf.toString('latin1', pos.at, stop);
  pos.at = stop + 1;
  return s;
}

function describeMagic(buf) {
  if (buf.length >= 4 && buf.readUInt32BE(0) === 0x7f454c46) return 'it is an ELF file';
  if (buf.length >= 4 && [0xcafebabe, 0xcafebabf].includes(buf.readUInt32BE(0))) {
    return 'it is a universal (fat) file; a thin arm64 Mach-O is expected';
  }
  if (buf.length < 4) return `it has only ${buf.length} bytes`;
  return `its first four bytes are ${buf.subarray(0, 4).toString('hex')}`;
}

// The header and the load commands: [{cmd, offset, size}].
export function parseMachO(buf) {
  if (buf.length < 32 || buf.readUInt32LE(0) !== MH_MAGIC_64) {
    throw new NotMachO(`not a Mach-O file: ${describeMagic(buf)}`);
  }
  const r = new Reader(buf);
  const header = {
    cputype: r.u32(4), cpusubtype: r.u32(8), filetype: r.u32(12), ncmds: r.u32(16), sizeofcmds: r.u32(20),
    flags: r.u32(24),
  };
  const end = 32 + header.sizeofcmds;
  r.check(32, header.sizeofcmds, 'the load commands');
  const commands = [];
  for (let i = 0, at = 32; i < header.ncmds; i++) {
    const cmd = r.u32(at, 'a load command');
    const size = r.u32(at + 4, 'a load command');
    if (size < 8 || at + size > end) throw new Error(`load command ${i} (0x${cmd.toString(16)}) overruns the load commands`);
    commands.push({ cmd, offset: at, size });
    at += size;
  }
  return { r, header, commands };
}

function versionString(v) { return `${v >>> 16}.${(v >> 8) & 0xff}.${v & 0xff}`; }
function shortVersion(v) { return versionString(v).replace(/\.0$/, ''); }

function linkedLibraries({ r, commands }) {
  return commands.filter((c) => DYLIB_COMMANDS[c.cmd]).map((c) => ({
    kind: DYLIB_COMMANDS[c.cmd],
    name: r.cstring(c.offset + r.u32(c.offset + 8), c.offset + c.size, 'a library name'),
    version: versionString(r.u32(c.offset + 16)),
  }));
}

// The nlist_64 entries that are not debugging entries: {type, name, desc, value}.
function symbolEntries({ r, commands }) {
  const c = commands.find((x) => x.cmd === LC_SYMTAB);
  if (!c) throw new Error('no LC_SYMTAB');
  const [symoff, nsyms, stroff, strsize] = [8, 12, 16, 20].map((o) => r.u32(c.offset + o));
  r.check(symoff, nsyms * 16, 'the symbol table');
  r.check(stroff, strsize, 'the string table');
  const out = [];
  for (let i = 0; i < nsyms; i++) {
    const at = symoff + 16 * i;
    const type = r.u8(at + 4);
    if (type & 0xe0) continue;
    out.push({
      type, name: r.cstring(stroff + r.u32(at), stroff + strsize, 'a symbol name'), desc: r.u16(at + 6),
      value: r.u64(at + 8),
    });
  }
  return out;
}

// The external defined names and the undefined names with their library ordinals.
export function symbolTable(macho) {
  const defined = [];
  const undefined = [];
  for (const { type, name, desc } of symbolEntries(macho)) {
    if (!(type & 0x01)) continue;  // local symbols
    const kind = type & 0x0e;
    if (kind === 0x0 || kind === 0xc) {  // N_UNDF, N_PBUD
      undefined.push({ name, ordinal: desc >> 8 });
    } else if (!(type & 0x10)) {  // not N_PEXT (private external)
      defined.push(name);
    }
  }
  return { defined, undefined };
}

// The names in the export trie that dyld reads, or null when the file has none.
export function exportTrie({ r, commands }) {
  let off;
  let size;
  const info = commands.find((c) => c.cmd === LC_DYLD_INFO || c.cmd === LC_DYLD_INFO_ONLY);
  const trie = commands.find((c) => c.cmd === LC_DYLD_EXPORTS_TRIE);
  if (trie) [off, size] = [r.u32(trie.offset + 8), r.u32(trie.offset + 12)];
  else if (info) [off, size] = [r.u32(info.offset + 40), r.u32(info.offset + 44)];
  if (!size) return null;
  r.check(off, size, 'the export trie');
  const buf = r.buf;
  const end = off + size;
  const names = [];
  const seen = new Set();
  const walk = (node, prefix) => {
    if (seen.has(node)) throw new Error('the export trie has a cycle');
    seen.add(node);
    const pos = { at: off + node };
    const terminal = uleb(buf, pos, end);
    if (terminal) names.push(prefix);
    pos.at += terminal;
    if (pos.at >= end) throw new Error('an export trie node runs past the trie');
    const children = buf[pos.at++];
    for (let i = 0; i < children; i++) {
      const edge = cstringAt(buf, pos, end);
      walk(uleb(buf, pos, end), prefix + edge);
    }
  };
  walk(0, '');
  return names;
}

// Every symbol a bind table binds, with its library ordinal (signed: -2 is the flat lookup at load) and the
// address of the pointer it binds.
export function bindings(macho) {
  const { r, commands } = macho;
  const info = commands.find((c) => c.cmd === LC_DYLD_INFO || c.cmd === LC_DYLD_INFO_ONLY);
  if (!info) return [];
  const segs = segments(macho);
  const out = [];
  for (const [o, table] of [[16, 'bind'], [32, 'lazy bind']]) {
    const off = r.u32(info.offset + o);
    const size = r.u32(info.offset + o + 4);
    if (!size) continue;
    r.check(off, size, `the ${table} table`);
    const buf = r.buf;
    const end = off + size;
    const pos = { at: off };
    let ordinal = 0;
    let symbol = null;
    let segment = null;
    let offset = 0;
    const bind = () => {
      if (symbol === null) throw new Error(`the ${table} table binds before naming a symbol`);
      const address = segment ? segment.vmaddr + offset : null;
      out.push({ name: symbol, ordinal, table, address });
      offset += 8;
    };
    while (pos.at < end) {
      const byte = buf[pos.at++];
      const imm = byte & 0x0f;
      switch (byte & 0xf0) {
        case 0x00: break;  // DONE: ends one lazy entry
        case 0x10: ordinal = imm; break;
        case 0x20: ordinal = uleb(buf, pos, end); break;
        case 0x30: ordinal = imm ? (0xf0 | imm) << 24 >> 24 : 0; break;
        case 0x40: symbol = cstringAt(buf, pos, end); break;
        case 0x50: break;
        case 0x60: sleb(buf, pos, end); break;
        case 0x70: segment = segs[imm] || null; offset = uleb(buf, pos, end); break;
        case 0x80: offset += uleb(buf, pos, end); break;
        case 0x90: bind(); break;
        case 0xa0: bind(); offset += uleb(buf, pos, end); break;
        case 0xb0: bind(); offset += imm * 8; break;
        case 0xc0: {
          const count = uleb(buf, pos, end);
          const skip = uleb(buf, pos, end);
          for (let i = 0; i < count; i++) { bind(); offset += skip; }
          break;
        }
        case 0xd0: if (imm === 0) uleb(buf, pos, end); break;
        default: throw new Error(`the ${table} table has an unknown opcode 0x${byte.toString(16)}`);
      }
    }
  }
  return out;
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

// The symbols that libSystem exports for arm64 macOS: its own and those of the libraries it re-exports, as the
// text stub lists them (tbd version 4, one YAML document per library). The set's version is libSystem's.
export function libSystemSymbols(text, target = 'arm64-macos') {
  const docs = [];
  let doc = null;
  let top = null;
  let item = null;
  // Join each flow list ([ a, b, ... ]) that spans lines into one line.
  const lines = [];
  for (const line of text.split('\n')) {
    const last = lines.length - 1;
    if (last >= 0 && (lines[last].match(/\[/g) || []).length > (lines[last].match(/\]/g) || []).length) {
      lines[last] += ' ' + line.trim();
    } else {
      lines.push(line);
    }
  }
  const list = (value) => {
    const m = /^\[(.*)\]$/.exec(value.trim());
    const body = m ? m[1] : value;
    return body.split(',').map((s) => s.trim().replace(/^'(.*)'$/, '$1')).filter(Boolean);
  };
  for (const line of lines) {
    if (line.startsWith('---')) {
      if (!/!tapi-tbd/.test(line)) throw new Error(`the libSystem stub has a document that is not tapi-tbd: ${line}`);
      doc = { sections: {} };
      docs.push(doc);
      top = null;
      continue;
    }
    if (!doc || /^\s*(#|$)/.test(line) || line.startsWith('...')) continue;
    const m = /^( *)(- +)?([A-Za-z-]+):\s*(.*)$/.exec(line);
    if (!m) continue;
    const [, indent, dash, key, value] = m;
    if (indent.length === 0 && !dash) {
      top = key;
      if (value) doc[key] = value.replace(/^'(.*)'$/, '$1');
      else doc.sections[key] = [];
      continue;
    }
    const section = doc.sections[top];
    if (!section) continue;
    if (dash) section.push((item = {}));
    if (item) item[key] = list(value);
  }
  if (docs.length === 0 || docs[0]['tbd-version'] !== '4') {
    throw new Error('the libSystem stub is not a version 4 text stub');
  }
  if (docs[0]['install-name'] !== LIBSYSTEM) {
    throw new Error(`the libSystem stub describes ${docs[0]['install-name']}, not ${LIBSYSTEM}`);
  }
  const byName = new Map(docs.map((d) => [d['install-name'], d]));
  const forTarget = (entries) => (entries || []).filter((e) => (e.targets || []).includes(target));
  const symbols = new Set();
  symbols.version = docs[0]['current-version'];
  const visit = (d, seen) => {
    if (seen.has(d)) return;
    seen.add(d);
    for (const e of [...forTarget(d.sections.exports), ...forTarget(d.sections.reexports)]) {
      for (const key of ['symbols', 'weak-symbols', 'thread-local-symbols']) for (const s of e[key] || []) symbols.add(s);
      for (const c of e['objc-classes'] || []) symbols.add(`_OBJC_CLASS_$_${c}`).add(`_OBJC_METACLASS_$_${c}`);
      for (const c of e['objc-eh-types'] || []) symbols.add(`_OBJC_EHTYPE_$_${c}`);
      for (const c of e['objc-ivars'] || []) symbols.add(`_OBJC_IVAR_$_${c}`);
    }
    for (const e of forTarget(d.sections['reexported-libraries'])) {
      for (const lib of e.libraries || []) {
        const sub = byName.get(lib);
        if (!sub) throw new Error(`the libSystem stub re-exports ${lib} but does not describe it`);
        visit(sub, seen);
      }
    }
  };
  visit(docs[0], new Set());
  return symbols;
}

// The segments in load-command order (bind opcodes number them so), each with its sections.
export function segments({ r, commands }) {
  const name = (o) => r.buf.toString('latin1', o, o + 16).replace(/\0[^]*$/, '');
  return commands.filter((c) => c.cmd === LC_SEGMENT_64).map((c) => {
    const nsects = r.u32(c.offset + 64);
    if (72 + 80 * nsects > c.size) {
      throw new Error(`segment ${name(c.offset + 8)} has more sections than its command holds`);
    }
    const sections = [];
    for (let i = 0, at = c.offset + 72; i < nsects; i++, at += 80) {
      sections.push({
        name: name(at), segment: name(at + 16), addr: r.u64(at + 32), size: r.u64(at + 40), offset: r.u32(at + 48),
        flags: r.u32(at + 64), reserved1: r.u32(at + 68), reserved2: r.u32(at + 72),
      });
    }
    return {
      name: name(c.offset + 8), vmaddr: r.u64(c.offset + 24), vmsize: r.u64(c.offset + 32),
      fileoff: r.u64(c.offset + 40), filesize: r.u64(c.offset + 48), sections,
    };
  });
}

// Every defined symbol, local ones too (the module's own functions are all hidden): names by address and
// addresses by name.
export function definedSymbols(macho) {
  const byAddress = new Map();
  const byName = new Map();
  for (const { type, name, value } of symbolEntries(macho)) {
    if ((type & 0x0e) !== 0x0e) continue;  // only N_SECT definitions
    if (!byAddress.has(value)) byAddress.set(value, []);
    byAddress.get(value).push(name);
    if (!byName.has(name)) byName.set(name, value);
  }
  return { byAddress, byName };
}

// Compact unwind encodings for arm64 (compact_unwind_encoding.h).
const UNWIND_HAS_LSDA = 0x40000000;
const UNWIND_PERSONALITY_MASK = 0x30000000;
const UNWIND_ARM64_MODE_MASK = 0x0f000000;
const UNWIND_ARM64_MODE_DWARF = 0x03000000;
const UNWIND_ARM64_DWARF_SECTION_OFFSET = 0x00ffffff;
const UNWIND_SECOND_LEVEL_REGULAR = 2;
const UNWIND_SECOND_LEVEL_COMPRESSED = 3;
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

// The module's memory image: reads at the addresses the unwind data names.
class Image {
  constructor(macho) {
    this.macho = macho;
    this.r = macho.r;
    this.segments = segments(macho);
    const text = this.segments.find((g) => g.name === '__TEXT');
    if (!text) throw new Error('no __TEXT segment');
    this.base = text.vmaddr;  // the unwind data's function offsets count from the Mach-O header
    this.symbols = definedSymbols(macho);
    this.binds = new Map(bindings(macho).map((b) => [b.address, b.name]));
  }
  section(name) {
    for (const g of this.segments) for (const s of g.sections) if (s.name === name && s.size) return s;
    return null;
  }
  // The file offset of size bytes at address, which must lie in a segment's file content.
  fileOffset(address, size, what) {
    const g = this.segments.find((x) => address >= x.vmaddr && address + size <= x.vmaddr + x.filesize);
    if (!g) throw new Error(`${what} at 0x${address.toString(16)} is in no segment's file content`);
    return g.fileoff + address - g.vmaddr;
  }
  name(address) {
    const names = this.symbols.byAddress.get(address);
    return names ? names[0] : `0x${address.toString(16)}`;
  }
  // What a pointer-sized slot holds at load: the symbol bound to it, or the symbol at the address rebased
  // into it.
  pointee(address) {
    if (this.binds.has(address)) return this.binds.get(address);
    return this.name(this.r.u64(this.fileOffset(address, 8, 'a pointer'), 'a pointer'));
  }
}

// __unwind_info: the personality slots and, per function start, its encoding and LSDA (image offsets).
export function compactUnwind(image) {
  const sec = image.section('__unwind_info');
  if (!sec) return null;
  const { r } = image;
  r.check(sec.offset, sec.size, 'the __unwind_info section');
  const inside = (o, n) => {
    if (o < 0 || o + n > sec.size) throw new Error(`__unwind_info: a read at ${o} runs past the section (${sec.size} bytes)`);
    return sec.offset + o;
  };
  const u32 = (o) => r.buf.readUInt32LE(inside(o, 4));
  const u16 = (o) => r.buf.readUInt16LE(inside(o, 2));
  if (u32(0) !== 1) throw new Error(`__unwind_info has version ${u32(0)}, not 1`);
  const [commonOff, commonCount, personalityOff, personalityCount, indexOff, indexCount] =
    [4, 8, 12, 16, 20, 24].map(u32);
  const common = Array.from({ length: commonCount }, (_, i) => u32(commonOff + 4 * i));
  const personalities = Array.from({ length: personalityCount }, (_, i) => u32(personalityOff + 4 * i));
  if (indexCount < 1) throw new Error('__unwind_info has no index');
  const entries = [];
  for (let i = 0; i + 1 < indexCount; i++) {
    const at = indexOff + 12 * i;
    const first = u32(at);
    const page = u32(at + 4);
    if (!page) continue;
    const kind = u32(page);
    const pageEntries = u16(page + 4);
    const count = u16(page + 6);
    if (kind === UNWIND_SECOND_LEVEL_REGULAR) {
      for (let j = 0, at = page + pageEntries; j < count; j++, at += 8) entries.push({ start: u32(at), encoding: u32(at + 4) });
    } else if (kind === UNWIND_SECOND_LEVEL_COMPRESSED) {
      const encodingsOff = u16(page + 8);
      const encodingsCount = u16(page + 10);
      for (let j = 0; j < count; j++) {
        const word = u32(page + pageEntries + 4 * j);
        const which = word >>> 24;
        if (which >= commonCount + encodingsCount) {
          throw new Error(`__unwind_info: encoding index ${which} is past the encodings`);
        }
        const encoding = which < commonCount ? common[which] : u32(page + encodingsOff + 4 * (which - commonCount));
        entries.push({ start: first + (word & 0xffffff), encoding });
      }
    } else {
      throw new Error(`__unwind_info: a second-level page of kind ${kind}`);
    }
  }
  entries.sort((a, b) => a.start - b.start);
  const end = u32(indexOff + 12 * (indexCount - 1));
  entries.forEach((e, i) => { e.end = i + 1 < entries.length ? entries[i + 1].start : end; });
  const lsdas = new Map();
  // The LSDA index runs from the first index entry's LSDA offset to the closing entry's.
  const lsdaEnd = u32(indexOff + 12 * (indexCount - 1) + 8);
  for (let at = u32(indexOff + 8); at < lsdaEnd; at += 8) lsdas.set(u32(at), u32(at + 4));
  return { personalities, entries, lsdas };
}

// DWARF pointer encodings (DW_EH_PE_*): the value at pos (an offset into the section) and the next pos.
function readEncoded(buf, sec, pos, end, encoding, { applied = true } = {}) {
  const at = sec.offset + pos;
  const need = (n) => { if (pos + n > end) throw new Error('__eh_frame: a pointer runs past its record'); };
  let value;
  let next = pos;
  switch (encoding & 0x0f) {
    case 0x00: case 0x04: need(8); value = buf.readBigUInt64LE(at); next += 8; break;
    case 0x02: need(2); value = buf.readUInt16LE(at); next += 2; break;
    case 0x03: need(4); value = buf.readUInt32LE(at); next += 4; break;
    case 0x0a: need(2); value = buf.readInt16LE(at); next += 2; break;
    case 0x0b: need(4); value = buf.readInt32LE(at); next += 4; break;
    case 0x0c: need(8); value = buf.readBigInt64LE(at); next += 8; break;
    case 0x01: case 0x09: {
      const p = { at };
      value = BigInt((encoding & 0x0f) === 0x01 ? uleb(buf, p, sec.offset + end) : sleb(buf, p, sec.offset + end));
      next = p.at - sec.offset;
      break;
    }
    default: throw new Error(`__eh_frame: pointer encoding 0x${encoding.toString(16)}`);
  }
  // Addresses wrap at 64 bits (a negative offset may be stored as an unsigned one).
  let address = BigInt(value);
  const relative = (encoding & 0x70) === 0x10;  // to the field itself
  if (applied && address !== 0n && relative) address += BigInt(sec.addr + pos);
  else if (applied && address !== 0n && (encoding & 0x70) !== 0) {
    throw new Error(`__eh_frame: pointer application 0x${(encoding & 0x70).toString(16)}`);
  }
  value = Number(BigInt.asUintN(64, address));
  return { value, next, indirect: applied && Boolean(encoding & 0x80) };
}

// __eh_frame: its records by offset, CIEs with their personality and encodings, FDEs with their address range
// and LSDA.
export function ehFrame(image) {
  const sec = image.section('__eh_frame');
  if (!sec) return null;
  const { buf } = image.r;
  image.r.check(sec.offset, sec.size, 'the __eh_frame section');
  const records = new Map();
  const cie = (at, end) => {
    const p = { at: sec.offset + at };
    const version = buf[p.at++];
    const augmentation = cstringAt(buf, p, sec.offset + end);
    if (version >= 4) p.at += 2;
    uleb(buf, p, sec.offset + end);
    sleb(buf, p, sec.offset + end);
    if (version === 1) p.at += 1; else uleb(buf, p, sec.offset + end);
    const out = { kind: 'CIE', augmentation, fdeEncoding: 0, lsdaEncoding: 0xff, personality: null };
    if (augmentation[0] !== 'z') return out;
    uleb(buf, p, sec.offset + end);
    for (const c of augmentation.slice(1)) {
      if (c === 'L') out.lsdaEncoding = buf[p.at++];
      else if (c === 'R') out.fdeEncoding = buf[p.at++];
      else if (c === 'P') {
        const encoding = buf[p.at++];
        const v = readEncoded(buf, sec, p.at - sec.offset, end, encoding);
        p.at = sec.offset + v.next;
        out.personality = v;
      } else if (c !== 'S' && c !== 'B') break;
    }
    return out;
  };
  const pending = [];
  for (let at = 0; at + 4 <= sec.size;) {
    let length = buf.readUInt32LE(sec.offset + at);
    let header = 4;
    if (length === 0) break;
    if (length === 0xffffffff) {
      if (at + 12 > sec.size) throw new Error(`__eh_frame: the record at ${at} runs past the section`);
      length = Number(buf.readBigUInt64LE(sec.offset + at + 4));
      header = 12;
    }
    const end = at + header + length;
    if (end > sec.size || length < 4) throw new Error(`__eh_frame: the record at ${at} runs past the section`);
    const id = buf.readUInt32LE(sec.offset + at + header);
    if (id === 0) records.set(at, cie(at + header + 4, end));
    else pending.push({ at, body: at + header + 4, end, cie: at + header - id });
    at = end;
  }
  for (const f of pending) {
    const c = records.get(f.cie);
    if (!c || c.kind !== 'CIE') throw new Error(`__eh_frame: the FDE at ${f.at} names no CIE at ${f.cie}`);
    const begin = readEncoded(buf, sec, f.body, f.end, c.fdeEncoding);
    const range = readEncoded(buf, sec, begin.next, f.end, c.fdeEncoding, { applied: false });
    let lsda = null;
    if (c.augmentation[0] === 'z') {
      const p = { at: sec.offset + range.next };
      uleb(buf, p, sec.offset + f.end);
      if (c.lsdaEncoding !== 0xff) lsda = readEncoded(buf, sec, p.at - sec.offset, f.end, c.lsdaEncoding).value || null;
    }
    records.set(f.at, { kind: 'FDE', begin: begin.value, end: begin.value + range.value, lsda, cie: c });
  }
  return { records, fdes: pending.length };
}

// What is wrong with the module's exception handling, read from its unwind data: a personality routine that
// is libc++abi's, the exception tables present, every DWARF-mode entry on an FDE that covers its function,
// and an LSDA on each function of catchers ({what, prefix}: functions whose names start so, of which there
// must be one at least) so that what it catches is caught. Fills errors and report; returns the counts.
export function checkUnwind(macho, catchers, { errors, report }) {
  if (macho.commands.some((c) => c.cmd === LC_DYLD_CHAINED_FIXUPS)) {
    errors.push('binds through chained fixups, which this check does not read');
    return null;
  }
  const image = new Image(macho);
  const compact = compactUnwind(image);
  if (!compact) {
    errors.push('no __unwind_info section: nothing can unwind through the module');
    return null;
  }
  const eh = ehFrame(image);
  const exceptTab = image.section('__gcc_except_tab');
  const inExceptTab = (a) => exceptTab && a >= exceptTab.addr && a < exceptTab.addr + exceptTab.size;
  const problems = (what, list) => {
    if (list.length === 0) return;
    errors.push(`${list.length} ${what}: ${list.slice(0, 5).join('; ')}${list.length > 5 ? '; ...' : ''}`);
  };

  const personalities = compact.personalities.map((p) => image.pointee(image.base + p));
  if (personalities.length === 0) {
    errors.push('__unwind_info names no personality routine: no C++ exception can be caught');
  }
  problems(`personality routines of __unwind_info are not ${PERSONALITY}`,
    personalities.filter((p) => p !== PERSONALITY));
  if (!exceptTab) errors.push('no __gcc_except_tab section: no function has a table of what it catches');
  if (!eh) errors.push('no __eh_frame section: no function unwinds through DWARF');

  const dwarf = compact.entries.filter((e) => (e.encoding & UNWIND_ARM64_MODE_MASK) === UNWIND_ARM64_MODE_DWARF);
  const badDwarf = [];
  for (const e of dwarf) {
    const offset = e.encoding & UNWIND_ARM64_DWARF_SECTION_OFFSET;
    const start = image.base + e.start;
    const record = eh && eh.records.get(offset);
    const name = image.name(start);
    if (!record) badDwarf.push(`${name} names __eh_frame offset ${offset}, where no record starts`);
    else if (record.kind !== 'FDE') badDwarf.push(`${name} names __eh_frame offset ${offset}, a CIE`);
    else if (!(record.begin <= start && start < record.end)) {
      badDwarf.push(`${name} (0x${start.toString(16)}) names the FDE at ${offset}, which covers ` +
        `0x${record.begin.toString(16)}..0x${record.end.toString(16)}`);
    }
  }
  problems('DWARF-mode entries of __unwind_info name no FDE that covers their function', badDwarf);

  // Each function's LSDA: from __unwind_info for compact entries, from its FDE for DWARF-mode ones.
  const lsdaOf = (e) => {
    if ((e.encoding & UNWIND_ARM64_MODE_MASK) === UNWIND_ARM64_MODE_DWARF) {
      const record = eh && eh.records.get(e.encoding & UNWIND_ARM64_DWARF_SECTION_OFFSET);
      return record && record.kind === 'FDE' ? record.lsda : null;
    }
    return e.encoding & UNWIND_HAS_LSDA && compact.lsdas.has(e.start) ? image.base + compact.lsdas.get(e.start) : null;
  };
  const badLsda = [];
  const badPersonality = new Set();
  let lsdas = 0;
  for (const e of compact.entries) {
    const lsda = lsdaOf(e);
    if (lsda === null) continue;
    lsdas++;
    if (!inExceptTab(lsda)) badLsda.push(`${image.name(image.base + e.start)}'s at 0x${lsda.toString(16)}`);
    const dwarfMode = (e.encoding & UNWIND_ARM64_MODE_MASK) === UNWIND_ARM64_MODE_DWARF;
    const personality = dwarfMode
      ? eh.records.get(e.encoding & UNWIND_ARM64_DWARF_SECTION_OFFSET).cie.personality
      : { value: compact.personalities[((e.encoding & UNWIND_PERSONALITY_MASK) >>> 28) - 1], indirect: true };
    const name = !personality || personality.value === undefined ? 'none'
      : personality.indirect ? image.pointee(dwarfMode ? personality.value : image.base + personality.value)
        : image.name(personality.value);
    if (name !== PERSONALITY) badPersonality.add(name);
  }
  problems('LSDAs lie outside __gcc_except_tab', badLsda);
  if (badPersonality.size) {
    errors.push(`functions with an LSDA have the personality routine ${[...badPersonality].join(', ')}, ` +
      `not ${PERSONALITY}`);
  }

  const findEntry = (address) => {
    const at = address - image.base;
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
  for (const { name, what, prefix } of catchers) {
    const functions = [...image.symbols.byName].filter(([n]) => n.startsWith(prefix));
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
export function checkStackProtector(macho, { errors, report }) {
  const defined = definedSymbols(macho).byName;
  const libSystemOrdinal = linkedLibraries(macho).findIndex((l) => l.name === LIBSYSTEM) + 1;
  const twoLevel = Boolean(macho.header.flags & MH_TWOLEVEL);
  const imports = [
    ...symbolTable(macho).undefined,
    ...bindings(macho).filter((b) => b.ordinal !== 0),
  ].filter((i) => STACK_PROTECTOR.includes(i.name));
  for (const name of STACK_PROTECTOR) {
    if (defined.has(name)) errors.push(`${name} is defined inside the library, not taken from ${LIBSYSTEM}`);
  }
  for (const i of imports) {
    if (!libSystemOrdinal || (twoLevel && i.ordinal !== libSystemOrdinal)) {
      errors.push(`${i.name} is bound to library ordinal ${i.ordinal}, not to ${LIBSYSTEM}`);
    }
  }
  if (imports.length === 0) errors.push(`neither ${STACK_PROTECTOR.join(' nor ')} is imported from ${LIBSYSTEM}`);
  const names = [...new Set(imports.map((i) => i.name))];
  // The static libsodium and OpenSSL call the failure function too: our own functions must, or our code
  // has no stack protector.
  const calls = callsTo(macho, '___stack_chk_fail');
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
const S_SYMBOL_STUBS = 0x8;
const INDIRECT_SYMBOL_LOCAL = 0x80000000;
const INDIRECT_SYMBOL_ABS = 0x40000000;

// Where __text calls an imported function: each BL or B to one of its stubs, with the function it lies in
// (the nearest defined symbol at or below it).
export function callsTo(macho, name) {
  const { r, commands } = macho;
  const symtab = commands.find((c) => c.cmd === LC_SYMTAB);
  const dysymtab = commands.find((c) => c.cmd === LC_DYSYMTAB);
  if (!symtab || !dysymtab) throw new Error('no LC_SYMTAB or LC_DYSYMTAB: the stubs cannot be named');
  const [symoff, nsyms, stroff, strsize] = [8, 12, 16, 20].map((o) => r.u32(symtab.offset + o));
  const [indirectoff, nindirect] = [56, 60].map((o) => r.u32(dysymtab.offset + o));
  r.check(indirectoff, nindirect * 4, 'the indirect symbol table');
  const stubs = new Set();
  const sections = segments(macho).flatMap((g) => g.sections);
  for (const s of sections.filter((x) => (x.flags & 0xff) === S_SYMBOL_STUBS && x.reserved2)) {
    for (let k = 0; k < Math.floor(s.size / s.reserved2); k++) {
      if (s.reserved1 + k >= nindirect) throw new Error(`stub ${k} of ${s.name} has no indirect symbol`);
      const index = r.u32(indirectoff + 4 * (s.reserved1 + k));
      if (index & (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS)) continue;
      if (index >= nsyms) throw new Error(`stub ${k} of ${s.name} names symbol ${index} of ${nsyms}`);
      if (r.cstring(stroff + r.u32(symoff + 16 * index), stroff + strsize, 'a symbol name') === name) {
        stubs.add(s.addr + k * s.reserved2);
      }
    }
  }
  const text = sections.find((x) => x.segment === '__TEXT' && x.name === '__text');
  if (!text) throw new Error('no __TEXT,__text section');
  r.check(text.offset, text.size, '__text');
  const starts = [...definedSymbols(macho).byAddress]
    .filter(([a]) => a >= text.addr && a < text.addr + text.size)
    .map(([a, names]) => [a, names.find((n) => n.startsWith('_')) || names[0]])
    .sort((x, y) => x[0] - y[0]);
  const functionAt = (pc) => {
    let [lo, hi, found] = [0, starts.length - 1, null];
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (starts[mid][0] <= pc) { found = starts[mid][1]; lo = mid + 1; } else hi = mid - 1;
    }
    return found || `0x${pc.toString(16)}`;
  };
  const calls = [];
  if (stubs.size === 0) return calls;
  for (let off = 0; off + 4 <= text.size; off += 4) {
    const word = r.buf.readUInt32LE(text.offset + off);
    const op = word >>> 26;
    if (op !== 0x25 && op !== 0x05) continue;  // BL, B
    const pc = text.addr + off;
    const target = pc + (((word & 0x03ffffff) << 6) >> 4);  // imm26, sign-extended, in words
    if (stubs.has(target)) calls.push({ at: pc, function: functionAt(pc) });
  }
  return calls;
}

// The export names that the module registers, from its export table (the rows of module.cpp) and the count
// the table asserts.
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

// Fills errors and report as it goes, so that what it found before a part it cannot read is still said.
export function checkModule(file, tbdFile, entryPoints, root, { errors, report }) {
  const buf = fs.readFileSync(file);
  const macho = parseMachO(buf);
  const { r, header, commands } = macho;

  const fileType = FILE_TYPES[header.filetype] || `file type ${header.filetype}`;
  const cpu = header.cputype === CPU_TYPE_ARM64 ? 'arm64' : `CPU type 0x${header.cputype.toString(16)}`;
  if (!FILE_TYPES[header.filetype]) errors.push(`${fileType}, not MH_DYLIB (6) or MH_BUNDLE (8)`);
  if (header.cputype !== CPU_TYPE_ARM64) errors.push(`${cpu}, not arm64 (0x${CPU_TYPE_ARM64.toString(16)})`);
  report.push(`Mach-O 64-bit, ${fileType}, ${cpu}, ${commands.length} load commands`);

  const builds = commands.filter((c) => c.cmd === LC_BUILD_VERSION);
  if (builds.length !== 1) {
    errors.push(`${builds.length} LC_BUILD_VERSION commands, not one` +
      (commands.some((c) => c.cmd === LC_VERSION_MIN_MACOSX) ? ' (it has the older LC_VERSION_MIN_MACOSX)' : ''));
  }
  for (const b of builds) {
    const [platform, minos, sdk] = [8, 12, 16].map((o) => r.u32(b.offset + o));
    const name = platform === PLATFORM_MACOS ? 'macos' : platform;
    if (platform !== PLATFORM_MACOS) errors.push(`LC_BUILD_VERSION platform ${platform}, not macos (${PLATFORM_MACOS})`);
    if (minos !== MINOS) errors.push(`LC_BUILD_VERSION minos ${versionString(minos)}, not ${shortVersion(MINOS)}`);
    report.push(`LC_BUILD_VERSION platform ${name}, minos ${shortVersion(minos)}, sdk ${shortVersion(sdk)}`);
  }

  const signatures = commands.filter((c) => c.cmd === LC_CODE_SIGNATURE);
  if (signatures.length !== 1) errors.push(`${signatures.length} LC_CODE_SIGNATURE commands, not one`);
  for (const s of signatures) {
    const { errors: e, notes } = checkCodeSignature(buf, r.u32(s.offset + 8), r.u32(s.offset + 12));
    errors.push(...e);
    for (const n of notes) report.push(`code signature: ${n}`);
  }

  const libraries = linkedLibraries(macho);
  for (const lib of libraries) {
    if (!ALLOWED_LIBRARIES.includes(lib.name)) {
      errors.push(`links ${lib.name} (${lib.kind}); only ${ALLOWED_LIBRARIES.join(' and ')} may be linked`);
    }
  }
  if (!libraries.some((l) => l.name === LIBSYSTEM)) errors.push(`does not link ${LIBSYSTEM}`);
  report.push(`links ${libraries.map((l) => `${l.name} (version ${l.version})`).join(', ') || 'nothing'}`);

  const expected = entryPoints.map((e) => `_${e}`);
  const symtab = symbolTable(macho);
  const trie = exportTrie(macho);
  if (!sameSet(symtab.defined, expected)) {
    errors.push(`the external defined symbols are not exactly the Linux module's entry points (${expected.join(' ')}): ` +
      `${symtab.defined.length} of them, ${symtab.defined.slice(0, 10).join(' ')}${symtab.defined.length > 10 ? ' ...' : ''}`);
  }
  if (trie && !sameSet(trie, expected)) {
    errors.push(`the export trie does not hold exactly the Linux module's entry points (${expected.join(' ')}): ` +
      `${trie.length} names, ${trie.slice(0, 10).join(' ')}${trie.length > 10 ? ' ...' : ''}`);
  }
  const shown = trie || symtab.defined;
  report.push(`exports (${trie ? 'export trie and symbol table' : 'symbol table; no export trie'}): ${shown.slice(0, 10).join(' ')}` +
    `${shown.length > 10 ? ` and ${shown.length - 10} more` : ''}`);

  if (commands.some((c) => c.cmd === LC_DYLD_CHAINED_FIXUPS)) {
    errors.push('binds through chained fixups, which this check does not read');
  }
  const twoLevel = Boolean(header.flags & MH_TWOLEVEL);
  const libSystemOrdinal = libraries.findIndex((l) => l.name === LIBSYSTEM) + 1;
  const stub = libSystemSymbols(fs.readFileSync(tbdFile, 'utf8'));
  // The stub must be the one the module was linked against, or its names would not be what the module may use.
  for (const lib of libraries.filter((l) => l.name === LIBSYSTEM)) {
    if (lib.version.replace(/(\.0)+$/, '') !== stub.version.replace(/(\.0)+$/, '')) {
      errors.push(`links libSystem version ${lib.version}, but ${path.basename(tbdFile)} describes version ${stub.version}`);
    }
  }
  // Each undefined name, from the symbol table and from the bind tables, with the library it is bound to.
  const imports = [
    ...symtab.undefined.map(({ name, ordinal }) =>
      ({ name, ordinal, flat: ordinal === DYNAMIC_LOOKUP_ORDINAL, where: 'symbol table' })),
    ...bindings(macho).map(({ name, ordinal, table }) =>
      ({ name, ordinal, flat: ordinal === BIND_SPECIAL_DYLIB_FLAT_LOOKUP, where: `${table} table` })),
  ];
  const undefinedNames = new Set(symtab.undefined.map((u) => u.name));
  const bad = [];
  for (const i of imports) {
    if (i.where !== 'symbol table' && i.ordinal === 0) continue;  // bound to the module itself
    if (NODE_API.test(i.name)) {
      if (twoLevel && !i.flat) {
        bad.push(`${i.name} is a Node-API symbol bound to library ordinal ${i.ordinal} in the ${i.where}, not looked up at load`);
      }
    } else if (!stub.has(i.name)) {
      bad.push(`${i.name} is neither a Node-API symbol nor exported by the libSystem stub`);
    } else if (twoLevel && libSystemOrdinal && i.ordinal !== libSystemOrdinal) {
      bad.push(`${i.name} is bound to library ordinal ${i.ordinal} in the ${i.where}, not to ${LIBSYSTEM} (${libSystemOrdinal})`);
    }
  }
  for (const b of [...new Set(bad)]) errors.push(`undefined symbol ${b}`);
  const napi = [...undefinedNames].filter((n) => NODE_API.test(n)).length;
  report.push(`${undefinedNames.size} undefined symbols: ${napi} Node-API, ${undefinedNames.size - napi} others, ` +
    `against the ${stub.size} names of ${path.basename(tbdFile)} for arm64-macos`);

  checkStackProtector(macho, { errors, report });
  checkUnwind(macho, MODULE_CATCHERS, { errors, report });

  const names = exportNames(root);
  const missing = names.filter((n) => buf.indexOf(Buffer.from(`${n}\0`, 'latin1')) < 0);
  if (missing.length) errors.push(`${missing.length} of the ${names.length} export names are missing: ${missing.join(' ')}`);
  report.push(`${names.length - missing.length} of the ${names.length} export names present`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  // --runtime FILE PREFIX...: only the parts a small library linked as the module must pass too (the stack
  // protector and unwinding, with the functions whose names start with each PREFIX as the ones that catch).
  const runtimeOnly = process.argv[2] === '--runtime';
  const [file, ...rest] = process.argv.slice(runtimeOnly ? 3 : 2);
  const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
  const found = { errors: [], report: [] };
  try {
    if (runtimeOnly) {
      const macho = parseMachO(fs.readFileSync(file));
      checkStackProtector(macho, found);
      checkUnwind(macho, rest.map((prefix) => ({ name: prefix, what: 'the catching functions', prefix })), found);
    } else {
      const [tbd, ...entryPoints] = rest;
      checkModule(file, tbd, entryPoints, root, found);
    }
  } catch (e) {
    found.errors.push(`${e instanceof NotMachO ? '' : 'cannot read it: '}${e.message}`);
  }
  for (const line of found.report) console.log(`${TAG}: ${line}`);
  for (const e of found.errors) console.error(`${TAG}: ${file}: ${e}`);
  if (found.errors.length) process.exit(1);
  const passed = runtimeOnly ? 'takes its stack guard from libSystem and unwinds as C++ exceptions need'
    : 'has the form of the macOS module';
  console.log(`${TAG}: ${file} ${passed}`);
}
