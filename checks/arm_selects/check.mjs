// Where the 64-bit Arm code selects an address: every load or store whose base or index register holds what a
// conditional select (csel, csinc, csinv, csneg and their aliases cset, csetm, cinc, cinv, cneg) wrote, and
// every call or tail call that passes such a value to a callee that loads or stores through it. The value is
// followed through moves and any arithmetic (an index made of two flags with orr, a row scaled by umaddl,
// shifts and extensions), through a spill to the stack and its reload, and into the callees of the module
// (which argument registers each one touches memory through, its own callees included; an import touches
// memory through every argument, but the C library's memory functions through their pointers and the
// allocators through none). Such a load touches one of two addresses as a condition says: when the condition
// is a secret, the cache sees it. It reads our functions (in the keldo namespace, or named with one of its
// types), libsecp256k1's (secp256k1_*), libsodium's (crypto_*, sodium_*, ge25519_*, fe25519_*, sc25519_*, ...)
// and BLAKE3's (blake3_*), in the disassembly of the module as built (llvm-objdump), for the Linux ELF (g++)
// and the macOS Mach-O (clang) alike.
//   node checks/arm_selects/check.mjs [--public FILE] [--recorded] MODULE|DISASSEMBLY
// (--recorded: the file is llvm-objdump's output for an object, as test.sh --record keeps it)
// Each site found is printed; one in a function that FILE names as public for the module's target passes, any
// other fails, and so does an entry of FILE that names no site (it would hide the next one unseen).
// FILE (default: public.txt beside this file): blocks of
//   linux|macos  SITES  DEMANGLED NAME (each * matches any text)
//     why the selects there depend on nothing secret (one or more indented lines)
// (consecutive entry lines share the reason that follows them)
// where SITES is the number of sites named, so that one more is seen, or * where the reason holds for any
// number and the name pins it (a C++ library's tree walk over a key type, say). An entry names functions: a
// source file would pass what any function inlines from it, a lookup keyed by a secret among them.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { demangle, disassembly, fileFormat, machOStubs, namesByAddress, parseDisassembly, run } from '../lib/llvm.mjs';

const TAG = 'check_arm_selects';

const SELECTS = new Set(['csel', 'csinc', 'csinv', 'csneg', 'cset', 'csetm', 'cinc', 'cinv', 'cneg']);
// What writes a general register without carrying its register operands on: an address of the code or
// data, a system register, a constant.
const FRESH = /^(adrp?|mrs|movz|movn)$/;
// What writes part of its destination and keeps the rest (inserts, movk): it reads the destination too.
const READS_DEST = /^(movk|bfi|bfxil|bfm|bfc)$/;
// What writes no general register (compares, branches, barriers, hints).
const NO_WRITE = /^(cmp|cmn|tst|ccmp|ccmn|fcmpe?|fccmpe?|b\..*|bc\..*|b|br|bra.*|ret.*|cbn?z|tbn?z|nop|hint|bti|pac.*|aut.*|xpac.*|msr|dmb|dsb|isb|yield|brk|udf|hlt|svc|prfm|prfum|sev.*|wf[ei]|clrex)$/;
const CALL = /^(bl|blr|blra.*)$/;
const NO_RETURN = /^_?(__stack_chk_fail|abort|__cxa_throw|__cxa_rethrow|_Unwind_Resume|_ZSt\d+__throw_\w+|_ZSt9terminatev|__assert_fail|_ZSt21__glibcxx_assert_failPKciS0_S0_|exit|_exit)(@plt)?$/;
const CALLER_SAVED = [...Array(19).keys(), 30];
const ARGUMENTS = 8;
// Imported functions that touch memory through some of their arguments (a bit per argument register) and no
// other: the C library's memory and string functions, and the allocators, whose size touches no memory.
// Every other import, and a call through a register, counts as touching memory through each argument.
const IMPORTS = new Map(Object.entries({
  memcpy: 0b11, memmove: 0b11, memcmp: 0b11, bcmp: 0b11, memset: 0b1, bzero: 0b1, memchr: 0b1, strlen: 0b1,
  strnlen: 0b1, strcmp: 0b11, strncmp: 0b11, __memcpy_chk: 0b11, __memmove_chk: 0b11, __memset_chk: 0b1,
  memset_s: 0b1, explicit_bzero: 0b1,
  malloc: 0, calloc: 0, aligned_alloc: 0, _Znwm: 0, _Znam: 0, _ZnwmSt11align_val_t: 0, _ZnamSt11align_val_t: 0,
  _ZnwmRKSt9nothrow_t: 0, __cxa_allocate_exception: 0, free: 0b1, _ZdlPv: 0b1, _ZdlPvm: 0b1, _ZdaPv: 0b1,
  _ZdlPvSt11align_val_t: 0b1, _ZdlPvmSt11align_val_t: 0b1, __stack_chk_fail: 0, pthread_mutex_lock: 0b1,
  pthread_mutex_unlock: 0b1, abort: 0, __cxa_guard_acquire: 0b1, __cxa_guard_release: 0b1, __cxa_guard_abort: 0b1,
  _Unwind_Resume: 0b1, __cxa_throw: 0b111, __cxa_begin_catch: 0b1, __cxa_end_catch: 0,
}));

// Our functions: mangled in the keldo namespace or with one of its types or lambdas in the name, or C
// functions named keldo_; libsecp256k1's: secp256k1_*; libsodium's (its public crypto_* and sodium_*
// functions and the internal ones named by what they work on), and BLAKE3's (blake3_*, keyed with the
// executor's secret key).
export function scopeOf(name, { machO }) {
  const n = machO && name.startsWith('_') ? name.slice(1) : name;
  if (/^_Z/.test(n) && /(^|[^0-9])5keldo/.test(n)) return 'ours';
  if (/^keldo_/.test(n)) return 'ours';
  if (/^secp256k1_/.test(n)) return 'libsecp256k1';
  // (OpenSSL, linked beside it, has functions of its own named blake2b_*, poly1305_* and chacha20_*.)
  if (/^_?(crypto_|sodium_|randombytes_|ge25519_|fe25519_|sc25519_|ristretto255_|escrypt_|argon2_)/.test(n)) return 'libsodium';
  if (/^blake3_/.test(n)) return 'blake3';
  return null;
}

// A general register's number (x0-x30, w0-w30), 'sp' for the stack pointer, or null.
function reg(operand) {
  const m = /^[xw]([0-9]|[12][0-9]|30)$/.exec(operand);
  if (m) return Number(m[1]);
  return operand === 'sp' || operand === 'wsp' ? 'sp' : null;
}
const gpr = (operand) => { const r = reg(operand); return typeof r === 'number' ? r : null; };
const width = (operand) => (/^w/.test(operand) ? 4 : 8);

// Operands split on the commas outside brackets and braces.
function splitOperands(text) {
  const out = [];
  let depth = 0;
  let cur = '';
  for (const c of text) {
    if (c === '[' || c === '{') depth++;
    if (c === ']' || c === '}') depth--;
    if (c === ',' && depth === 0) { out.push(cur.trim()); cur = ''; } else cur += c;
  }
  if (cur.trim()) out.push(cur.trim());
  return out;
}

// The taint of a register or a stack slot is a number: in the select domain the address of the select it
// comes from (NONE, -1, for none; merging keeps the lower address, so that passes over a loop settle), in
// the argument domain a bit for each argument register at the function's entry that it comes from (0 for
// none).
const NONE = -1;
const SELECT_DOMAIN = {
  none: NONE,
  join: (a, b) => (a === NONE ? b : b === NONE ? a : Math.min(a, b)),
  entry: () => NONE,
};
const ARGUMENT_DOMAIN = {
  none: 0,
  join: (a, b) => a | b,
  entry: (r) => (r < ARGUMENTS ? 1 << r : 0),
};

// A state: the registers' taint, and the stack slots' (by "sp+OFFSET" or "fp+OFFSET": what a spill wrote
// there, which a reload reads back).
function newState(domain, entry) {
  const regs = new Int32Array(31);
  for (let r = 0; r < 31; r++) regs[r] = entry ? domain.entry(r) : domain.none;
  return { regs, slots: new Map() };
}
const copy = (s) => ({ regs: Int32Array.from(s.regs), slots: new Map(s.slots) });
function mergeInto(domain, into, from) {
  let changed = false;
  for (let r = 0; r < 31; r++) {
    const v = domain.join(into.regs[r], from.regs[r]);
    if (v !== into.regs[r]) { into.regs[r] = v; changed = true; }
  }
  for (const [k, t] of from.slots) {
    const old = into.slots.has(k) ? into.slots.get(k) : domain.none;
    const v = domain.join(old, t);
    if (v !== old) { into.slots.set(k, v); changed = true; }
  }
  return changed;
}

// The module's functions, for following a call into its callee: by address, by name (an object file's
// calls name their callee by relocation), and the imported functions' stubs (Mach-O) by address.
export function functionTable(fns, stubs = new Map(), { machO = false } = {}) {
  return { byAddress: new Map(fns.map((f) => [f.address, f])), byName: new Map(fns.map((f) => [f.name, f])), stubs, machO, summaries: new Map() };
}

// The callee of a call or tail call: {fn} for a function of the module, {imported: NAME} for one it
// imports, {} for a call through a register.
function callee(i, table) {
  if (!table) return {};
  if (i.relocation) {
    const f = table.byName.get(i.relocation);
    return f ? { fn: f } : { imported: i.relocation };
  }
  const last = i.ops[i.ops.length - 1] || '';
  if (!/^0x[0-9a-f]+$/.test(last)) return {};
  const address = parseInt(last, 16);
  const f = table.byAddress.get(address);
  // llvm-objdump shows each PLT entry as a function of its own, NAME@plt.
  if (f && /@plt$/.test(f.name)) return { imported: f.name.replace(/@plt$/, '') };
  if (f) return { fn: f };
  if (table.stubs.has(address)) return { imported: table.stubs.get(address) };
  if (i.symbol && /@plt$/.test(i.symbol)) return { imported: i.symbol.replace(/@plt$/, '') };
  return { imported: i.symbol || `0x${address.toString(16)}` };
}
// What an import touches memory through: the table's bits for a C function it names; for a C++ function, its
// pointer and reference parameters (and the object of a member function, in x0), read from its demangled
// name; for any other, every argument register.
const NAMESPACES = /^(std|std::__cxx11|std::__detail|std::__exception_ptr|__gnu_cxx|__cxxabiv1|std::chrono|std::filesystem|std::pmr)$/;
function importBits(name, table) {
  const n = (table.machO && name.startsWith('_') ? name.slice(1) : name).replace(/@.*$/, '');
  if (IMPORTS.has(n)) return IMPORTS.get(n);
  const demangled = table.demangled?.get(name);
  const m = demangled && /^(.*?)\((.*)\)( const)?$/.exec(demangled);
  if (!m || !/^_Z/.test(n)) return (1 << ARGUMENTS) - 1;
  // The qualified name's scope and the parameters, split at the commas outside brackets.
  const params = [];
  let depth = 0;
  let cur = '';
  for (const c of m[2]) {
    if ('<(['.includes(c)) depth++;
    if ('>)]'.includes(c)) depth--;
    if (c === ',' && depth === 0) { params.push(cur.trim()); cur = ''; } else cur += c;
  }
  if (cur.trim()) params.push(cur.trim());
  const qualified = m[1].replace(/<.*>/g, '<>');
  const scope = qualified.includes('::') ? qualified.slice(0, qualified.lastIndexOf('::')) : '';
  const member = scope !== '' && !NAMESPACES.test(scope);
  let bits = member ? 1 : 0;
  params.forEach((p, k) => {
    const r = k + (member ? 1 : 0);
    if (r < ARGUMENTS && /[*&]$|\(\*\)/.test(p)) bits |= 1 << r;
  });
  return bits;
}

// Which argument registers a function touches memory through: as an address's base or index, through
// moves, arithmetic and spills, or by passing them on to a callee that does. A function being followed
// (a recursion) counts as touching none.
export function argumentAddresses(fn, table) {
  const known = table.summaries.get(fn.address);
  if (known !== undefined) return known;
  table.summaries.set(fn.address, 0);
  let bits = 0;
  flow(fn, ARGUMENT_DOMAIN, table, (site) => { bits |= site.taint; });
  table.summaries.set(fn.address, bits);
  return bits;
}

// Forward data flow over a function's branches (a jump table's targets, which it cannot see, start clean);
// report(site) gets each load or store whose address is tainted, and each call that passes a tainted
// argument its callee touches memory through: {at, instruction, taint, callee}.
function flow(fn, domain, table, report) {
  const insns = fn.insns || (fn.insns = fn.instructions.map((i) => {
    // The linker's patch for the Cortex-A53 erratum 843419 (GNU ld's e843419@... stubs): a branch to a copy of
    // the one load or store it moved out, which branches straight back. Read as that instruction in its place,
    // not as a tail call.
    const patch = i.mnemonic === 'b' && table ? table.byAddress.get(parseInt(i.operands, 16)) : undefined;
    const moved = patch && /^e843419@/.test(patch.name) && patch.instructions.length >= 2 ? patch.instructions[0] : null;
    if (moved && patch.instructions[1].mnemonic === 'b' && parseInt(patch.instructions[1].operands, 16) === i.address + 4) {
      return { ...i, mnemonic: moved.mnemonic, operands: moved.operands, symbol: undefined, ops: splitOperands(moved.operands) };
    }
    return { ...i, ops: splitOperands(i.operands) };
  }));
  const index = new Map(insns.map((i, k) => [i.address, k]));
  const flows = insns.map((i) => {
    const m = i.mnemonic;
    const last = i.ops[i.ops.length - 1] || '';
    const target = /^0x[0-9a-f]+$/.test(last) ? index.get(parseInt(last, 16)) : undefined;
    if (m === 'b') return target === undefined || i.relocation ? { next: false, tail: true } : { next: false, target };
    if (/^(br|braa.*|brab.*)$/.test(m)) return { next: false, tail: true };
    if (/^(ret.*|eret.*)$/.test(m)) return { next: false };
    if (/^(b\..*|bc\..*|cbn?z|tbn?z)$/.test(m)) return { next: true, target };
    // A call that does not return: what follows it is another path's (an exception's landing pad, which
    // starts clean).
    if (m === 'bl' && NO_RETURN.test(i.relocation || i.symbol || '')) return { next: false };
    return { next: true };
  });
  const none = domain.none;
  const tainted = (t) => t !== none;
  const slotOf = (s, k) => (s.slots.has(k) ? s.slots.get(k) : none);

  const calls = (i, s, sites) => {
    if (!sites) return;
    let passed = none;
    const args = [];
    for (let r = 0; r < ARGUMENTS; r++) if (tainted(s.regs[r])) args.push(r);
    if (!args.length) return;
    const c = callee(i, table);
    const bits = c.fn ? argumentAddresses(c.fn, table) : c.imported !== undefined ? importBits(c.imported, table) : (1 << ARGUMENTS) - 1;
    for (const r of args) if (bits & (1 << r)) passed = domain.join(passed, s.regs[r]);
    if (tainted(passed)) {
      sites.push({ at: i.address, instruction: `${i.mnemonic}\t${i.operands}`, taint: passed,
        callee: c.fn ? c.fn.name : c.imported !== undefined ? c.imported : 'a function through a register' });
    }
  };

  const step = (i, k, s, sites) => {
    const m = i.mnemonic;
    const ops = i.ops;
    const mem = ops.findIndex((o) => o.startsWith('['));
    if (mem >= 0) {
      const writeback = /\]!$/.test(ops[mem]) || mem + 1 < ops.length;
      const inner = splitOperands(ops[mem].replace(/^\[/, '').replace(/\]!?$/, ''));
      const base = reg(inner[0]);
      const index = inner.length > 1 ? gpr(inner[1]) : null;
      const used = [typeof base === 'number' ? base : null, index].filter((r) => r !== null);
      const taint = used.reduce((t, r) => domain.join(t, s.regs[r]), none);
      if (sites && tainted(taint)) sites.push({ at: i.address, instruction: `${m}\t${i.operands}`, taint });
      // A stack slot: the stack or frame pointer and a constant offset (the address itself, before a
      // post-index moves the base).
      let slot = null;
      if ((base === 'sp' || base === 29) && index === null) {
        const off = inner.length > 1 ? Number((/^#(-?\d+)$/.exec(inner[1]) || [])[1] ?? NaN) : 0;
        if (!Number.isNaN(off)) slot = { key: base === 'sp' ? 'sp' : 'fp', off };
      }
      const isStore = /^st/.test(m) && !/^st(add|clr|eor|set|smax|smin|umax|umin)/.test(m);
      const data = ops.slice(0, mem);
      if (isStore) {
        // The exclusive stores write their status into the first register.
        const values = /^stl?x(r[bh]?|p)$/.test(m) ? data.slice(1) : data;
        if (slot) {
          let off = slot.off;
          for (const o of values) {
            const r = gpr(o);
            const t = r === null ? none : s.regs[r];
            const key = `${slot.key}${off}`;
            if (tainted(t)) s.slots.set(key, t); else s.slots.delete(key);
            off += /^[xw]/.test(o) ? width(o) : 16;
          }
        }
        if (/^stl?x(r[bh]?|p)$/.test(m) && gpr(data[0]) !== null) s.regs[gpr(data[0])] = none;
      } else {
        let off = slot ? slot.off : 0;
        for (const o of data) {
          const r = gpr(o);
          if (r !== null) s.regs[r] = slot ? slotOf(s, `${slot.key}${off}`) : none;
          off += /^[xw]/.test(o) ? width(o) : 16;
        }
      }
      // A post-index by a register moves the base by it; a write-back to the stack pointer moves the slots.
      const post = mem + 1 < ops.length ? gpr(ops[mem + 1]) : null;
      if (post !== null && typeof base === 'number' && tainted(s.regs[post])) s.regs[base] = domain.join(s.regs[base], s.regs[post]);
      if (writeback && base === 'sp') for (const key of [...s.slots.keys()]) if (key.startsWith('sp')) s.slots.delete(key);
      return;
    }
    if (CALL.test(m)) {
      calls(i, s, sites);
      for (const r of CALLER_SAVED) s.regs[r] = none;
      return;
    }
    if (flows[k].tail) { calls(i, s, sites); return; }
    if (NO_WRITE.test(m)) return;
    const destOperand = ops[0] || '';
    if (destOperand === 'sp' && /^(add|sub)$/.test(m)) {
      for (const key of [...s.slots.keys()]) if (key.startsWith('sp')) s.slots.delete(key);
      return;
    }
    const dest = gpr(destOperand);
    if (dest === null) return;
    if (SELECTS.has(m) && domain === SELECT_DOMAIN) { s.regs[dest] = i.address; return; }
    if (FRESH.test(m)) { s.regs[dest] = none; return; }
    // Everything else carries its register operands on: moves, arithmetic, logic, shifts, bit fields,
    // extensions, multiplies (madd, umaddl), a select's own operands.
    let t = READS_DEST.test(m) ? s.regs[dest] : none;
    for (const o of ops.slice(1)) {
      const r = gpr(o);
      if (r !== null) t = domain.join(t, s.regs[r]);
    }
    s.regs[dest] = t;
  };

  // Every instruction starts clean (a jump table's targets, which no branch it reads reaches, stay so) but
  // the entry, where the argument domain's arguments hold their own bits.
  const states = insns.map((_, k) => newState(domain, k === 0));
  for (let pass = 0, changed = true; changed; pass++) {
    if (pass > 64) throw new Error(`the data flow of ${fn.name} does not settle`);
    changed = false;
    for (let k = 0; k < insns.length; k++) {
      const s = copy(states[k]);
      step(insns[k], k, s, null);
      for (const to of [flows[k].next ? k + 1 : -1, flows[k].target ?? -1]) {
        if (to < 0 || to >= insns.length) continue;
        if (mergeInto(domain, states[to], s)) changed = true;
      }
    }
  }
  const sites = [];
  for (let k = 0; k < insns.length; k++) {
    step(insns[k], k, copy(states[k]), sites);
  }
  for (const x of sites) report(x);
}

// The selected-address sites of one function: [{at, instruction, select, selectInstruction, callee}]: a load
// or store through an address that a select chose, or a call that passes one to a callee that touches
// memory through it.
export function selectedAddresses(fn, table = null) {
  // Only a select taints a register: a function without one has no site.
  if (!fn.instructions.some((i) => SELECTS.has(i.mnemonic))) return [];
  const sites = [];
  flow(fn, SELECT_DOMAIN, table, (x) => sites.push({ ...x, select: x.taint }));
  const byAddress = new Map(fn.instructions.map((i) => [i.address, `${i.mnemonic}\t${i.operands}`]));
  return sites.map(({ taint, ...x }) => ({ ...x, selectInstruction: byAddress.get(x.select) }));
}

// The public list: [{target, name, pattern, sites, reason, line}]; sites is null where any number is public.
export function readPublicList(file) {
  const entries = [];
  // The entries since the last reason: consecutive entries share the reason that follows them.
  let group = [];
  let reasonSeen = false;
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  lines.forEach((line, k) => {
    if (/^\s*(#|$)/.test(line)) return;
    if (/^\s/.test(line)) {
      if (!entries.length) throw new Error(`${file}:${k + 1}: a reason before any entry`);
      for (const e of group) e.reason.push(line.trim());
      reasonSeen = true;
      return;
    }
    if (reasonSeen) { group = []; reasonSeen = false; }
    const m = /^(linux|macos)\s+(\d+|\*)\s+(.+?)\s*$/.exec(line);
    if (!m) throw new Error(`${file}:${k + 1}: not "linux|macos SITES NAME": ${line}`);
    const name = m[3];
    // A function's demangled name: a source file (where a select is inlined from) would pass a site in any
    // function that inlines it, a secret's among them.
    if (name.startsWith('@')) throw new Error(`${file}:${k + 1}: ${name} names a source file, not a function`);
    const pattern = new RegExp(`^${name.split('*').map((p) => p.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*')}$`);
    entries.push({ target: m[1], name, pattern, sites: m[2] === '*' ? null : Number(m[2]), reason: [], line: k + 1 });
    group.push(entries[entries.length - 1]);
  });
  for (const e of entries) if (!e.reason.length) throw new Error(`${file}:${e.line}: ${e.name} has no reason`);
  return entries;
}

const matches = (e, f) => e.pattern.test(f.demangled);

// The source file of each select instruction, from the line table (the innermost inlined code's file): the
// ELF module carries it; for the Mach-O module dsymutil gathers it from the objects that the link left in the
// build folder. An address without a line gets none.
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
    if (lines.length !== addresses.length) throw new Error(`llvm-symbolizer gave ${lines.length} lines for ${addresses.length} addresses`);
    addresses.forEach((a, k) => {
      const m = /^(.*):(\d+):(\d+)$/.exec(lines[k].trim());
      if (m && m[1] !== '??') out.set(a, path.normalize(m[1]));
    });
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  return out;
}

// Reads the module; returns {target, format, functions, found: [{function, demangled, scope, sites}]}.
export async function scan(file) {
  const { format, arch, machO } = fileFormat(file);
  if (arch !== 'aarch64') throw new Error(`${file} is ${format} for ${arch}, not 64-bit Arm code`);
  const result = await scanFunctions(disassembly(file), {
    machO, format, aliases: namesByAddress(file), stubs: machO ? machOStubs(file) : new Map(),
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
export async function scanRecorded(file, { demangle: names = demangle } = {}) {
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
  return scanFunctions(parseDisassembly(text.split('\n')), { machO, format: m[1], aliases, demangle: names });
}

export async function scanFunctions(functions, { machO, format, aliases = new Map(), stubs = new Map(), demangle: names = demangle }) {
  const found = [];
  // Every function is kept, so that a call can be followed into its callee.
  const all = [];
  const mine = [];
  for await (const fn of functions) {
    all.push(fn);
    // The function is read when any of its names is in scope; it is shown by that name.
    let scope = null;
    for (const name of [fn.name, ...(aliases.get(fn.address) || [])]) {
      if ((scope = scopeOf(name, { machO }))) { fn.name = name; break; }
    }
    if (scope) mine.push({ fn, scope });
  }
  const table = functionTable(all, stubs, { machO });
  // The imports' demangled names (PLT entries, stubs, an object file's undefined callees), for their parameters.
  const imported = [...new Set([...all.filter((f) => /@plt$/.test(f.name)).map((f) => f.name.replace(/@plt$/, '')),
    ...stubs.values(), ...all.flatMap((f) => f.instructions.map((i) => i.relocation).filter(Boolean))])];
  const importedDemangled = names(imported, { machO });
  table.demangled = new Map(imported.map((n, k) => [n, importedDemangled[k]]));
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
  return { target: machO ? 'macos' : 'linux', format, functions: mine.length, found };
}

// Judges what scan found against the public list: {lines, errors}.
export function judge({ target, found }, entries, listName) {
  const mine = entries.filter((e) => e.target === target);
  const lines = [];
  const errors = [];
  const counts = new Map(mine.map((e) => [e, 0]));
  for (const f of found) {
    // Each site is public by the first entry that names its select's source or its function.
    const verdicts = f.sites.map(() => mine.find((e) => matches(e, f)));
    for (const e of verdicts) if (e) counts.set(e, counts.get(e) + 1);
    const open = verdicts.filter((e) => !e).length;
    const by = [...new Set(verdicts.filter(Boolean).map((e) => e.line))].join(', ');
    const verdict = open ? `${open} NOT PUBLIC${by ? `, the rest public (${listName} line ${by})` : ''}`
      : `public (${listName} line ${by})`;
    lines.push(`${f.scope.padEnd(12)} ${f.demangled}: ${f.sites.length} site${f.sites.length === 1 ? '' : 's'}, ${verdict}`);
    f.sites.forEach((x, k) => {
      lines.push(`    +0x${(x.at - f.address).toString(16)} ${x.instruction.replace('\t', ' ')}  <- +0x${(x.select - f.address).toString(16)} ` +
        `${String(x.selectInstruction).replace('\t', ' ')}  (${x.source ? path.basename(x.source) : 'no line'}${verdicts[k] ? '' : ', NOT PUBLIC'})`);
    if (x.callee) lines.push(`        passed to ${x.callee}, which touches memory through it`);
    });
    if (open) errors.push(`${f.demangled} loads or stores through ${open} selected address${open === 1 ? '' : 'es'} not named public (a call that passes one counts)`);
  }
  for (const [e, n] of counts) {
    if (n === 0) errors.push(`line ${e.line}: ${e.name} is public, but the module has no site there`);
    else if (e.sites !== null && n !== e.sites) {
      errors.push(`line ${e.line}: ${e.name} is public for ${e.sites} site${e.sites === 1 ? '' : 's'}, the module has ${n}`);
    }
  }
  return { lines, errors };
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = process.argv.slice(2);
  let list = path.join(path.dirname(fileURLToPath(import.meta.url)), 'public.txt');
  let recorded = false;
  for (;;) {
    if (args[0] === '--public') { list = args[1]; args.splice(0, 2); } else if (args[0] === '--recorded') { recorded = true; args.shift(); } else break;
  }
  if (args.length !== 1) {
    console.error(`usage: node ${process.argv[1]} [--public FILE] [--recorded] MODULE|DISASSEMBLY`);
    process.exit(2);
  }
  const [file] = args;
  try {
    const entries = readPublicList(list);
    const result = recorded ? await scanRecorded(file) : await scan(file);
    const { lines, errors } = judge(result, entries, path.basename(list));
    const sites = result.found.reduce((n, f) => n + f.sites.length, 0);
    console.log(`${TAG}: ${file} (${result.format}): ${result.functions} functions of ours, libsecp256k1's, libsodium's and BLAKE3's read, ` +
      `${sites} selected-address sites in ${result.found.length} of them`);
    for (const l of lines) console.log(`${TAG}: ${l}`);
    for (const e of errors) console.error(`${TAG}: ${file}: ${e}`);
    if (errors.length) process.exit(1);
    console.log(`${TAG}: ${file}: every selected address is fixed or named public in ${path.basename(list)}`);
  } catch (e) {
    console.error(`${TAG}: ${file}: cannot read it: ${e.message}`);
    process.exit(1);
  }
}
