// Reading a module (or an object's recorded disassembly): which functions are read, their sites, and the source
// line of each site and of its select from the line tables.
import fs from 'node:fs';
import { demangle, disassembly, fileFormat, machOStubs, namesByAddress, parseDisassembly } from '../lib/llvm.mjs';
import { NO_RETURN } from './arm.mjs';
import { functionTable } from './callees.mjs';
import { selectedAddresses } from './flow.mjs';
import { readRecordedLines, sourceLines } from './lines.mjs';

// Our functions: mangled in the keldo namespace or with one of its types or lambdas in the name, or C functions
// named keldo_; libsecp256k1's: secp256k1_* and its nonce functions (nonce_function_*, given the secret key);
// libsodium's (its public crypto_* and sodium_* functions and the internal ones named by what they work on), and
// BLAKE3's (blake3_*, keyed with the executor's secret key).
export function scopeOf(name, { machO }) {
  const n = machO && name.startsWith('_') ? name.slice(1) : name;
  if (/^_Z/.test(n) && /(^|[^0-9])5keldo/.test(n)) return 'ours';
  if (/^keldo_/.test(n)) return 'ours';
  if (/^(secp256k1_|nonce_function_)/.test(n)) return 'libsecp256k1';
  // (OpenSSL, linked beside it, has functions of its own named blake2b_*, poly1305_* and chacha20_*.)
  if (/^_?(crypto_|sodium_|randombytes_|ge25519_|fe25519_|sc25519_|ristretto255_|escrypt_|argon2_)/.test(n)) {
    return 'libsodium';
  }
  if (/^blake3_/.test(n)) return 'blake3';
  return null;
}

// Gives each site its source line (`line`) and its select's (`selectLine`), "FILE:LINE" or null, from `lines`
// (by the addresses the file gives: a code section moved apart (sectionsApart) has none).
function placeSites(found, lines) {
  for (const f of found) {
    for (const x of f.sites) {
      x.line = (!f.moved && lines.get(x.at)) || null;
      x.selectLine = (!f.moved && lines.get(x.select)) || null;
    }
  }
}

// An object file's code sections each start at address 0 (a COMDAT inline function's section beside .text, a
// cold section), so that one address would name a function in each: every section after the first is moved past
// the ones before it, its branches' targets with it, and each function keeps the address it had (`given`). A
// function that starts below the one before it, or where one with instructions started, starts another section
// (not one that starts below the end of the one before: a linked module's assembly functions end in data that
// llvm-objdump reads as instructions past their end); a linked module's sections follow each other, and nothing
// moves.
const BRANCH = /^(b|bl|b\..*|bc\..*|cbn?z|tbn?z)$/;
function sectionsApart(fn, at) {
  fn.given = fn.address;
  const n = fn.instructions.length;
  if (fn.address < at.start || (fn.address === at.start && at.full)) {
    at.shift = Math.ceil(at.top / 0x1000) * 0x1000 + 0x1000 - fn.address;
  }
  at.full = fn.address === at.start ? at.full || n > 0 : n > 0;
  at.start = fn.address;
  if (at.shift) {
    fn.address += at.shift;
    fn.moved = true;
    for (const i of fn.instructions) {
      i.address += at.shift;
      const target = /^(.*?)(0x[0-9a-f]+)$/.exec(i.operands);
      if (target && BRANCH.test(i.mnemonic)) {
        i.operands = `${target[1]}0x${(parseInt(target[2], 16) + at.shift).toString(16)}`;
      }
    }
  }
  at.top = Math.max(at.top, n ? fn.instructions[n - 1].address + 4 : fn.address);
}

// Reads the module; returns {target, format, functions, found: [{function, demangled, scope, sites}], handedBack},
// each site with its source line and its select's.
export async function scan(file, { entries = [] } = {}) {
  const { format, arch, machO } = fileFormat(file);
  if (arch !== 'aarch64') throw new Error(`${file} is ${format} for ${arch}, not 64-bit Arm code`);
  const result = await scanFunctions(disassembly(file), {
    machO, format, aliases: namesByAddress(file), stubs: machO ? machOStubs(file) : new Map(), entries,
  });
  const addresses = [...new Set(result.found.filter((f) => !f.moved)
    .flatMap((f) => f.sites.flatMap((x) => [x.at, x.select])))];
  placeSites(result.found, sourceLines(file, { machO, addresses }));
  return result;
}

// Reads a recorded disassembly of an object file (llvm-objdump with DISASSEMBLE's arguments, as
// checks/arm_selects/test.sh --record writes it): the same verdicts without the file or, with
// { demangle: (names) => names }, without any tool. Its sites have the source lines recorded beside it as
// NAME.lines, or none.
// The object's symbols (llvm-nm --defined-only --no-sort), recorded beside it as NAME.nm, name the functions
// that llvm-objdump heads with another name at their address (clang's ltmp0 in a Mach-O object).
export async function scanRecorded(file, { demangle: names = demangle, entries = [] } = {}) {
  const text = fs.readFileSync(file, 'latin1');
  const m = /file format (\S+(?: \S+)?)\s*$/m.exec(text);
  if (!m || !/aarch64|arm64/.test(m[1])) throw new Error(`${file} is no recorded disassembly of 64-bit Arm code`);
  const machO = /^mach-o/i.test(m[1]);
  const aliases = new Map();
  const symbols = file.replace(/\.txt$/, '.nm');
  if (fs.existsSync(symbols)) {
    for (const line of fs.readFileSync(symbols, 'latin1').split('\n')) {
      const s = /^([0-9a-f]+) (\S) (.+)$/.exec(line);
      if (!s) continue;
      const address = parseInt(s[1], 16);
      if (!aliases.has(address)) aliases.set(address, []);
      aliases.get(address).push(s[3]);
    }
  }
  const result = await scanFunctions(parseDisassembly(text.split('\n')),
    { machO, format: m[1], aliases, demangle: names, entries });
  const lines = readRecordedLines(file.replace(/\.txt$/, '.lines'));
  if (lines) placeSites(result.found, lines);
  return result;
}

// Reads functions as parseDisassembly gives them; `entries` (the public list) name the functions that hand back
// public values.
export async function scanFunctions(functions, {
  machO, format, aliases = new Map(), stubs = new Map(), demangle: names = demangle, entries = [],
}) {
  const found = [];
  // Every function is kept, so that a call can be followed into its callee.
  const all = [];
  const mine = [];
  const at = { start: -1, full: false, top: 0, shift: 0 };
  for await (const fn of functions) {
    sectionsApart(fn, at);
    all.push(fn);
  }
  // The symbols at a function's address (llvm-nm's, by the address the file gives) are its names, but for those
  // that head functions elsewhere only: at that address in another section.
  const heading = new Map();
  for (const f of all) heading.set(f.name, [...(heading.get(f.name) || []), f.address]);
  for (const fn of all) {
    // The function is read when any of its names is in scope; it is shown by that name.
    let scope = null;
    const others = (aliases.get(fn.given) || []).filter((a) => !heading.has(a) || heading.get(a).includes(fn.address));
    for (const name of [fn.name, ...others]) {
      if ((scope = scopeOf(name, { machO }))) {
        fn.name = name;
        break;
      }
    }
    if (scope) mine.push({ fn, scope });
  }
  const table = functionTable(all, stubs, { machO });
  // The imports' demangled names (PLT entries, stubs, an object file's undefined callees, the library functions
  // linked in that do not return), for their parameters.
  const imported = [...new Set([...all.filter((f) => /@plt$/.test(f.name)).map((f) => f.name.replace(/@plt$/, '')),
    ...stubs.values(), ...all.flatMap((f) => f.instructions.map((i) => i.relocation).filter(Boolean)),
    ...all.filter((f) => NO_RETURN.test(f.name)).map((f) => f.name)])];
  const importedDemangled = names(imported, { machO });
  table.importsDemangled = new Map(imported.map((n, k) => [n, importedDemangled[k]]));
  // The functions that hand back public values, by their demangled names (any function of the module: a C++
  // library's too, which the check follows into but does not read for sites).
  const target = machO ? 'macos' : 'linux';
  const handing = entries.filter((e) => e.returns && e.target === target);
  // Each entry's functions that did hand a selected value back, each with the results it named that they were,
  // and all those results (selectSummary adds them as it reads them).
  // (An entry that names its callers holds for those only: callersSeen, those that call its functions.)
  const handedBack = new Map(handing.map((e) => [e,
    { functions: new Map(), results: new Set(), callersSeen: new Set() }]));
  if (handing.length) {
    const every = names(all.map((f) => f.name), { machO });
    all.forEach((f, k) => {
      table.demangled.set(f.address, every[k]);
      const e = handing.find((x) => x.pattern.test(every[k]));
      if (e) {
        table.handsBack.set(f.address,
          { ...handedBack.get(e), named: e.results, demangled: every[k], callers: e.callers });
      }
    });
  }
  for (const { fn, scope } of mine) {
    const sites = selectedAddresses(fn, table);
    if (sites.length) found.push({ function: fn.name, address: fn.address, scope, sites, moved: fn.moved });
  }
  const demangled = names(found.map((f) => f.function), { machO });
  found.forEach((f, k) => { f.demangled = demangled[k]; });
  placeSites(found, new Map());
  const calleeNames = [...new Set(found.flatMap((f) => f.sites.map((x) => x.callee).filter(Boolean)))];
  const calleesDemangled = names(calleeNames, { machO });
  const demangledCallees = new Map(calleeNames.map((n, k) => [n, calleesDemangled[k]]));
  for (const f of found) for (const x of f.sites) if (x.callee) x.callee = demangledCallees.get(x.callee);
  return { target, format, functions: mine.length, found, handedBack };
}
