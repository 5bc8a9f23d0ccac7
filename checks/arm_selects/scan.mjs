// Reading a module (or an object's recorded disassembly): which functions are read, their sites, and the source
// file of each site's select from the line tables.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demangle, disassembly, fileFormat, machOStubs, namesByAddress, parseDisassembly, run } from '../lib/llvm.mjs';
import { functionTable } from './callees.mjs';
import { selectedAddresses } from './flow.mjs';

// Our functions: mangled in the keldo namespace or with one of its types or lambdas in the name, or C functions
// named keldo_; libsecp256k1's: secp256k1_*; libsodium's (its public crypto_* and sodium_* functions and the
// internal ones named by what they work on), and BLAKE3's (blake3_*, keyed with the executor's secret key).
export function scopeOf(name, { machO }) {
  const n = machO && name.startsWith('_') ? name.slice(1) : name;
  if (/^_Z/.test(n) && /(^|[^0-9])5keldo/.test(n)) return 'ours';
  if (/^keldo_/.test(n)) return 'ours';
  if (/^secp256k1_/.test(n)) return 'libsecp256k1';
  // (OpenSSL, linked beside it, has functions of its own named blake2b_*, poly1305_* and chacha20_*.)
  if (/^_?(crypto_|sodium_|randombytes_|ge25519_|fe25519_|sc25519_|ristretto255_|escrypt_|argon2_)/.test(n)) {
    return 'libsodium';
  }
  if (/^blake3_/.test(n)) return 'blake3';
  return null;
}

// The source file of each select instruction, from the line table (the innermost inlined code's file): the ELF
// module carries it; for the Mach-O module dsymutil gathers it from the objects that the link left in the build
// folder. An address without a line gets none.
function selectSources(file, machO, addresses) {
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
      const m = /^(.*):(\d+):(\d+)$/.exec(lines[k].trim());
      if (m && m[1] !== '??') out.set(a, path.normalize(m[1]));
    });
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  return out;
}

// Reads the module; returns {target, format, functions, found: [{function, demangled, scope, sites}], handedBack}.
export async function scan(file, { entries = [] } = {}) {
  const { format, arch, machO } = fileFormat(file);
  if (arch !== 'aarch64') throw new Error(`${file} is ${format} for ${arch}, not 64-bit Arm code`);
  const result = await scanFunctions(disassembly(file), {
    machO, format, aliases: namesByAddress(file), stubs: machO ? machOStubs(file) : new Map(), entries,
  });
  const sources = selectSources(file, machO, [...new Set(result.found.flatMap((f) => f.sites.map((x) => x.select)))]);
  for (const f of result.found) for (const x of f.sites) x.source = sources.get(x.select) ?? null;
  return result;
}

// Reads a recorded disassembly of an object file (llvm-objdump with DISASSEMBLE's arguments, as
// checks/arm_selects/test.sh --record writes it): the same verdicts without the file or, with
// { demangle: (names) => names }, without any tool. Its sites have no source line.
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
  return scanFunctions(parseDisassembly(text.split('\n')), { machO, format: m[1], aliases, demangle: names, entries });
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
  for await (const fn of functions) {
    all.push(fn);
    // The function is read when any of its names is in scope; it is shown by that name.
    let scope = null;
    for (const name of [fn.name, ...(aliases.get(fn.address) || [])]) {
      if ((scope = scopeOf(name, { machO }))) {
        fn.name = name;
        break;
      }
    }
    if (scope) mine.push({ fn, scope });
  }
  const table = functionTable(all, stubs, { machO });
  // The imports' demangled names (PLT entries, stubs, an object file's undefined callees), for their parameters.
  const imported = [...new Set([...all.filter((f) => /@plt$/.test(f.name)).map((f) => f.name.replace(/@plt$/, '')),
    ...stubs.values(), ...all.flatMap((f) => f.instructions.map((i) => i.relocation).filter(Boolean))])];
  const importedDemangled = names(imported, { machO });
  table.importsDemangled = new Map(imported.map((n, k) => [n, importedDemangled[k]]));
  // The functions that hand back public values, by their demangled names (any function of the module: a C++
  // library's too, which the check follows into but does not read for sites).
  const target = machO ? 'macos' : 'linux';
  const handing = entries.filter((e) => e.returns && e.target === target);
  // Each entry's functions that did hand a selected value back (selectSummary adds them as it reads them).
  const handedBack = new Map(handing.map((e) => [e, new Set()]));
  if (handing.length) {
    const every = names(all.map((f) => f.name), { machO });
    all.forEach((f, k) => {
      const e = handing.find((x) => x.pattern.test(every[k]));
      if (e) table.handsBack.set(f.address, { functions: handedBack.get(e), demangled: every[k] });
    });
  }
  for (const { fn, scope } of mine) {
    const sites = selectedAddresses(fn, table);
    if (sites.length) found.push({ function: fn.name, address: fn.address, scope, sites });
  }
  const demangled = names(found.map((f) => f.function), { machO });
  found.forEach((f, k) => { f.demangled = demangled[k]; });
  for (const f of found) for (const x of f.sites) x.source = null;
  const calleeNames = [...new Set(found.flatMap((f) => f.sites.map((x) => x.callee).filter(Boolean)))];
  const calleesDemangled = names(calleeNames, { machO });
  const demangledCallees = new Map(calleeNames.map((n, k) => [n, calleesDemangled[k]]));
  for (const f of found) for (const x of f.sites) if (x.callee) x.callee = demangledCallees.get(x.callee);
  return { target, format, functions: mine.length, found, handedBack };
}
