// Where the 64-bit Arm code selects an address: every load or store whose base or index register holds what a
// conditional select (csel, csinc, csinv, csneg and their aliases cset, csetm, cinc, cinv, cneg) or a carry or
// borrow made into a value (adc, sbc, ngc) wrote, and every call or tail call that passes such a value to a
// callee that loads or stores through it. The value is followed through moves and any arithmetic (an index made
// of two flags with orr, a row scaled by umaddl, shifts and extensions), through memory (a store at a constant
// offset from any base read back from there, a store or load at a run-time offset as any slot of its base),
// through x0-x18 and the frame across a jump table's branch, into the callees of the module (which argument
// registers each one touches memory through, its own callees included; an import touches memory through every
// argument, but the C library's memory functions through their pointers and the allocators through none) and
// out of them (a selected value a callee returns or stores through its argument's pointer). Such a load touches
// one of two addresses as a condition says: when the condition is a secret, the cache sees it. It reads our
// functions (in the keldo namespace, or named with one of its types), libsecp256k1's (secp256k1_*), libsodium's
// (crypto_*, sodium_*, ge25519_*, fe25519_*, sc25519_*, ...) and BLAKE3's (blake3_*), in the disassembly of the
// module as built (llvm-objdump), for the Linux ELF (g++) and the macOS Mach-O (clang) alike.
//   node checks/arm_selects/check.mjs [--public FILE] [--recorded] MODULE|DISASSEMBLY
// (--recorded: the file is llvm-objdump's output for an object, as test.sh --record keeps it)
// Each site found is printed; one in a function that FILE names as public for the module's target passes, any
// other fails, and so does an entry of FILE that names no site (it would hide the next one unseen).
// FILE (default: public.txt beside this file): blocks of
//   linux|macos  SITES|returns  DEMANGLED NAME (each * matches any text)
//     why the selects there depend on nothing secret (one or more indented lines)
// (consecutive entry lines share the reason that follows them)
// where SITES is the number of sites named, so that one more is seen, or * where the reason holds for any
// number and the name pins it (a C++ library's tree walk over a key type, say). An entry names functions: a
// source file would pass what any function inlines from it, a lookup keyed by a secret among them. A "returns"
// entry names functions whose own selects and carries, as they hand them back to a caller, are public (or data
// no caller uses as an address): their callers take them as plain values. One whose functions hand back nothing
// to a function read fails too.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { demangle, disassembly, fileFormat, machOStubs, namesByAddress, parseDisassembly, run } from '../lib/llvm.mjs';

const TAG = 'check_arm_selects';

const SELECTS = new Set(['csel', 'csinc', 'csinv', 'csneg', 'cset', 'csetm', 'cinc', 'cinv', 'cneg']);
// A carry or a borrow made into a value (adc x8, xzr, xzr is cset hs; ngc makes its mask) selects as a
// select does.
const CARRIES = new Set(['adc', 'adcs', 'sbc', 'sbcs', 'ngc', 'ngcs']);
const SOURCES = (m) => SELECTS.has(m) || CARRIES.has(m);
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

// The C library's functions that return their first argument (the destination).
const RETURNS_FIRST = new Set(['memcpy', 'memmove', 'memset', '__memcpy_chk', '__memmove_chk', '__memset_chk', 'strcpy', 'strcat']);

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

// The taint of a register or a memory cell is a number: in the select domain the address of the select it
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

// A state: the registers' taint; what each register points into (its base: 'sp' or 'fp' for the frame with an
// offset from the stack or frame pointer, 'stack' for somewhere in the frame, else the name of the value it
// was derived from, the entry's in0..in30, a load's, a call's, a merge's; and the offset from that base,
// or null); and the memory cells' taint: "sp16", "fp-8" for a frame slot, "stack*" for a frame slot at a
// run-time offset (any slot of a local array), "BASE@16" for a constant offset from any other base and
// "BASE@*" for a run-time one.
function newState(domain, entry) {
  const regs = new Int32Array(31);
  for (let r = 0; r < 31; r++) regs[r] = entry ? domain.entry(r) : domain.none;
  const ids = new Array(31);
  const offs = new Array(31);
  if (entry) for (let r = 0; r < 31; r++) { ids[r] = r === 29 ? 'fp' : `in${r}`; offs[r] = 0; }
  return { regs, ids, offs, los: new Array(31).fill(null), vals: new Array(31).fill(null), mem: new Map(), seen: entry };
}
const copy = (s) => ({
  regs: Int32Array.from(s.regs), ids: s.ids.slice(), offs: s.offs.slice(), los: s.los.slice(), vals: s.vals.slice(), mem: new Map(s.mem), seen: s.seen,
});
function mergeInto(domain, into, from, k) {
  let changed = false;
  if (!into.seen) {
    into.seen = true;
    into.ids = from.ids.slice();
    into.offs = from.offs.slice();
    into.los = from.los.slice();
    into.vals = from.vals.slice();
    changed = true;
  } else {
    for (let r = 0; r < 31; r++) {
      const a = into.ids[r];
      const b = from.ids[r];
      // Two paths bring two bases: two places in the frame are somewhere in the frame; otherwise the register
      // is a base of its own from here, named by the merge.
      let id = a === b ? a : STACK.has(a) && STACK.has(b) ? 'stack' : `phi${k}.${r}`;
      const off = id === a && a === b && into.offs[r] === from.offs[r] ? into.offs[r] : null;
      // Two places in the frame from the same pointer (a pointer walking up an array): at or above the lower
      // one, in the array that starts there. A bound that falls again (a pointer walking down) is given up.
      let lo = null;
      if (off === null && id === a && (a === 'sp' || a === 'fp')) {
        const low = (o, l) => (o !== null ? o : l);
        const x = low(into.offs[r], into.los[r]);
        const y = low(from.offs[r], from.los[r]);
        if (x !== null && y !== null) lo = Math.min(x, y);
        if (lo !== null && into.offs[r] === null && lo < into.los[r]) lo = null;
        if (lo === null) id = 'stack';
      }
      if (id !== a || off !== into.offs[r] || lo !== into.los[r]) {
        into.ids[r] = id;
        into.offs[r] = off;
        into.los[r] = lo;
        changed = true;
      }
      if (into.vals[r] !== null && into.vals[r] !== from.vals[r]) { into.vals[r] = null; changed = true; }
    }
  }
  for (let r = 0; r < 31; r++) {
    const v = domain.join(into.regs[r], from.regs[r]);
    if (v !== into.regs[r]) { into.regs[r] = v; changed = true; }
  }
  for (const [key, t] of from.mem) {
    const old = into.mem.has(key) ? into.mem.get(key) : domain.none;
    const v = domain.join(old, t);
    if (v !== old) { into.mem.set(key, v); changed = true; }
  }
  return changed;
}
const STACK = new Set(['sp', 'fp', 'stack']);
const isFrameSlot = (key) => /^(sp|fp)(@?)-?\d+\*?$/.test(key) || key === 'stack*';

// The module's functions, for following a call into its callee: by address, by name (an object file's
// calls name their callee by relocation), and the imported functions' stubs (Mach-O) by address.
export function functionTable(fns, stubs = new Map(), { machO = false } = {}) {
  return {
    byAddress: new Map(fns.map((f) => [f.address, f])), byName: new Map(fns.map((f) => [f.name, f])), stubs, machO,
    summaries: new Map(), selectSummaries: new Map(),
  };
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
const bareName = (name, table) => (table.machO && name.startsWith('_') ? name.slice(1) : name).replace(/@.*$/, '');
function importBits(name, table) {
  const n = bareName(name, table);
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

// What a function does with its arguments: {addresses, returns}, a bit per argument register that it
// touches memory through (as an address's base or index, through moves, arithmetic and memory, or by
// passing it on to a callee that does), and for each result register (x0, x1) a bit per argument register
// it is made from.
// A function being followed (a recursion) counts as doing neither.
export function argumentSummary(fn, table) {
  const known = table.summaries.get(fn.address);
  if (known !== undefined) return known;
  table.summaries.set(fn.address, { addresses: 0, returns: [0, 0] });
  let addresses = 0;
  const { returned } = flow(fn, ARGUMENT_DOMAIN, table, (site) => { addresses |= site.taint; });
  const summary = { addresses, returns: returned };
  table.summaries.set(fn.address, summary);
  return summary;
}
export const argumentAddresses = (fn, table) => argumentSummary(fn, table).addresses;

// What a function hands back that a select of its own, or of a callee, made: {returns}, whether it returns
// one in x0 and whether in x1 (each register on its own: a function that keeps its argument in x0 and leaves
// a carry's limb in x1 returns no selected value in x0), and {writes}, where it stores one through an
// argument's pointer (a Map from the argument register to the offsets from it, null for a run-time one). A
// function being followed counts as handing back none.
// A function that the public list says hands back public values ("returns" entries) is summarised without its
// own selects and carries: what its callees hand back through it still counts.
const NOTHING = { returns: [false, false], writes: new Map() };
const summaryOf = ({ returned, writes }) => ({ returns: returned.map((t) => t !== NONE), writes });
const sameSummary = (a, b) => a.returns.every((r, k) => r === b.returns[k]) &&
  JSON.stringify([...a.writes].map(([r, o]) => [r, [...o]])) === JSON.stringify([...b.writes].map(([r, o]) => [r, [...o]]));
export function selectSummary(fn, table) {
  const known = table.selectSummaries.get(fn.address);
  if (known !== undefined) return known;
  table.selectSummaries.set(fn.address, NOTHING);
  let result = NOTHING;
  if (mayMakeSelected(fn)) {
    result = summaryOf(flow(fn, SELECT_DOMAIN, table, () => {}));
    const hit = table.handsBack?.get(fn.address);
    if (hit) {
      const trimmed = summaryOf(flow(fn, SELECT_DOMAIN, table, () => {}, { own: false }));
      if (!sameSummary(result, trimmed)) hit.functions.add(hit.demangled);
      result = trimmed;
    }
  }
  table.selectSummaries.set(fn.address, result);
  return result;
}
// Only a select, a carry made into a value, or a callee's result can make a selected value.
const mayMakeSelected = (fn) => fn.instructions.some((i) => SOURCES(i.mnemonic) || CALL.test(i.mnemonic) || i.mnemonic === 'b');

const IMMEDIATE = /^#(-?\d+)$/;
const immediate = (op) => { const m = IMMEDIATE.exec(op || ''); return m ? Number(m[1]) : null; };
// The bytes a register operand moves to or from memory.
const bytesOf = (o) => ({ x: 8, w: 4, d: 8, s: 4, h: 2, b: 1 })[o[0]] ?? 16;

// Forward data flow over a function's branches; report(site) gets each load or store whose address is
// tainted, and each call that passes a tainted argument its callee touches memory through: {at, instruction,
// taint, callee}. Returns {returned}: the taint of what the function returns in x0 and in x1.
function flow(fn, domain, table, report, { own = true } = {}) {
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
    // An indirect branch is a tail call through a register, or a jump table's branch to one of its targets.
    if (/^(br|braa.*|brab.*)$/.test(m)) return { next: false, tail: true, indirect: true };
    if (/^(ret.*|eret.*)$/.test(m)) return { next: false, ret: true };
    if (/^(b\..*|bc\..*|cbn?z|tbn?z)$/.test(m)) return { next: true, target };
    // A call that does not return: what follows it is another path's.
    if (m === 'bl' && NO_RETURN.test(i.relocation || i.symbol || '')) return { next: false };
    return { next: true };
  });
  // The instructions no branch that the code shows reaches: a jump table's targets and the exception landing
  // pads. Each starts with what every indirect branch of the function holds (a jump table keeps every
  // register and the frame).
  const reached = new Uint8Array(insns.length);
  reached[0] = 1;
  flows.forEach((f, k) => {
    if (f.next && k + 1 < insns.length) reached[k + 1] = 1;
    if (f.target !== undefined) reached[f.target] = 1;
  });
  const orphans = [];
  for (let k = 1; k < insns.length; k++) if (!reached[k]) orphans.push(k);
  const none = domain.none;
  const tainted = (t) => t !== none;
  const memOf = (s, k) => (s.mem.has(k) ? s.mem.get(k) : none);
  const weak = (s, key, t) => { if (tainted(t)) s.mem.set(key, domain.join(memOf(s, key), t)); };
  let returned = [none, none];
  // Where a selected value is stored through an argument's pointer (the select domain).
  const writes = new Map();
  const wrote = (p, t) => {
    const m = /^in([0-7])$/.exec(p.id);
    if (!m || domain !== SELECT_DOMAIN || !tainted(t)) return;
    const r = Number(m[1]);
    if (!writes.has(r)) writes.set(r, new Set());
    writes.get(r).add(p.key === null ? null : p.at);
  };

  // Where an access goes: {stack, key} for a constant place (a frame slot, or a base's offset), {stack, id}
  // for a run-time one.
  const place = (s, base, off) => {
    let id;
    let at = off;
    if (base === 'sp' || base === 29) id = base === 'sp' ? 'sp' : 'fp';
    else {
      id = s.ids[base];
      at = off === null || s.offs[base] === null ? null : s.offs[base] + off;
    }
    const stack = STACK.has(id);
    // A run-time offset from a known place in the frame: an array that starts there (up to the next one).
    const start = base === 'sp' || base === 29 ? 0 : s.offs[base] ?? s.los[base];
    const array = stack && id !== 'stack' && start !== null ? { key: `${id}@${start}*`, start } : null;
    if (id === 'stack' || at === null) return { stack, id, key: null, array };
    return { stack, id, key: stack ? `${id}${at}` : `${id}@${at}`, at };
  };
  // The array of the frame that a slot lies in: the one that starts nearest below it.
  const arrayOf = (s, id, at) => {
    let best = null;
    for (const key of s.mem.keys()) {
      const m = /^(sp|fp)@(-?\d+)\*$/.exec(key);
      if (m && m[1] === id && Number(m[2]) <= at && (best === null || Number(m[2]) > best.start)) best = { key, start: Number(m[2]) };
    }
    return best ? best.key : null;
  };
  const load = (s, p) => {
    if (p.key !== null) {
      let t = domain.join(memOf(s, p.key), memOf(s, p.stack ? 'stack*' : `${p.id}@*`));
      const array = p.stack ? arrayOf(s, p.id, p.at) : null;
      return array ? domain.join(t, memOf(s, array)) : t;
    }
    let t = none;
    if (p.array) {
      // Any slot of the array: what was stored at a run-time slot, and at a constant one above its start.
      t = domain.join(memOf(s, p.array.key), memOf(s, 'stack*'));
      for (const [key, v] of s.mem) {
        const m = /^(sp|fp)(-?\d+)$/.exec(key);
        if (m && m[1] === p.id && Number(m[2]) >= p.array.start) t = domain.join(t, v);
      }
      return t;
    }
    for (const [key, v] of s.mem) if (p.stack ? isFrameSlot(key) : key.startsWith(`${p.id}@`)) t = domain.join(t, v);
    return t;
  };
  const weakAt = (s, p, t) => weak(s, p.array ? p.array.key : p.stack ? 'stack*' : `${p.id}@*`, t);
  // The stack pointer moved by delta bytes (null: by a run-time amount): its slots and the registers that
  // point into the frame by it follow; after a run-time move they are somewhere in the frame.
  const moveSp = (s, delta) => {
    const moved = [];
    for (const [key, v] of [...s.mem]) {
      const m = /^sp(@?)(-?\d+)(\*?)$/.exec(key);
      if (!m) continue;
      s.mem.delete(key);
      if (delta === null) weak(s, 'stack*', v); else moved.push([`sp${m[1]}${Number(m[2]) - delta}${m[3]}`, v]);
    }
    for (const [key, v] of moved) s.mem.set(key, v);
    for (let r = 0; r < 31; r++) {
      if (s.ids[r] !== 'sp') continue;
      if (delta === null || (s.offs[r] === null && s.los[r] === null)) { s.ids[r] = 'stack'; s.offs[r] = null; s.los[r] = null; } else if (s.offs[r] === null) s.los[r] -= delta; else s.offs[r] -= delta;
    }
  };

  // What a callee returns, made from the state before the call: a selected value when its summary says so
  // (the call stands for the select), the arguments its result is made from, or an import's first argument
  // where the C library returns it.
  const result = (i, s, c) => {
    const t = [none, none];
    if (c.fn) {
      if (domain === SELECT_DOMAIN) {
        const summary = selectSummary(c.fn, table);
        for (const k of [0, 1]) if (summary.returns[k]) t[k] = i.address;
        // What the callee stores through its arguments' pointers lands where they point (the call stands for
        // the select).
        for (const [r, offsets] of summary.writes) {
          for (const off of offsets) {
            const p = place(s, r, off);
            wrote(p, i.address);
            if (p.key !== null) weak(s, p.key, i.address);
            else weakAt(s, p, i.address);
          }
        }
      }
      let args = false;
      for (let r = 0; r < ARGUMENTS; r++) if (tainted(s.regs[r])) args = true;
      if (args) {
        const { returns } = argumentSummary(c.fn, table);
        for (const k of [0, 1]) for (let r = 0; r < ARGUMENTS; r++) if (returns[k] & (1 << r)) t[k] = domain.join(t[k], s.regs[r]);
      }
    } else if (c.imported !== undefined && RETURNS_FIRST.has(bareName(c.imported, table))) t[0] = s.regs[0];
    return t;
  };

  const calls = (i, s, sites, c) => {
    if (!sites) return;
    let passed = none;
    const args = [];
    for (let r = 0; r < ARGUMENTS; r++) if (tainted(s.regs[r])) args.push(r);
    if (!args.length) return;
    const bits = c.fn ? argumentAddresses(c.fn, table) : c.imported !== undefined ? importBits(c.imported, table) : (1 << ARGUMENTS) - 1;
    for (const r of args) if (bits & (1 << r)) passed = domain.join(passed, s.regs[r]);
    if (tainted(passed)) {
      sites.push({ at: i.address, instruction: `${i.mnemonic}\t${i.operands}`, taint: passed,
        callee: c.fn ? c.fn.name : c.imported !== undefined ? c.imported : 'a function through a register' });
    }
  };

  const fresh = (s, r, id) => { s.ids[r] = id; s.offs[r] = 0; s.los[r] = null; s.vals[r] = null; };
  // A register's value where it is a constant on every path (a large offset into a frame is moved into a
  // register first), shifted or extended as an operand's modifier says; null when unknown.
  const valueOf = (s, operand, modifier) => {
    const r = gpr(operand);
    if (r === null || s.vals[r] === null) return null;
    let v = BigInt(s.vals[r]);
    if (/^w/.test(operand)) v = BigInt.asUintN(32, v);
    const m = /^(lsl|uxtw|sxtw|uxtx|sxtx)(?: #(\d+))?$/.exec(modifier || 'lsl #0');
    if (!m) return null;
    if (m[1] === 'sxtw') v = BigInt.asIntN(32, v);
    if (m[1] === 'uxtw') v = BigInt.asUintN(32, v);
    v = BigInt.asIntN(64, v << BigInt(m[2] || 0));
    return v >= BigInt(Number.MIN_SAFE_INTEGER) && v <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(v) : null;
  };

  const step = (i, k, s, sites) => {
    const m = i.mnemonic;
    const ops = i.ops;
    const mem = ops.findIndex((o) => o.startsWith('['));
    if (mem >= 0) {
      const preIndex = /\]!$/.test(ops[mem]);
      const postOp = mem + 1 < ops.length ? ops[mem + 1] : null;
      const inner = splitOperands(ops[mem].replace(/^\[/, '').replace(/\]!?$/, ''));
      const base = reg(inner[0]);
      const index = inner.length > 1 ? gpr(inner[1]) : null;
      const used = [typeof base === 'number' ? base : null, index].filter((r) => r !== null);
      const taint = used.reduce((t, r) => domain.join(t, s.regs[r]), none);
      if (sites && tainted(taint)) sites.push({ at: i.address, instruction: `${m}\t${i.operands}`, taint });
      // The address's offset from its base: the immediate (none after a post-index), or null for a register.
      let off = inner.length > 1 ? immediate(inner[1]) : 0;
      if (index !== null) off = valueOf(s, inner[1], inner[2]);
      const p = base === null ? { stack: false, id: 'unknown', key: null } : place(s, base, off);
      const isStore = /^st/.test(m) && !/^st(add|clr|eor|set|smax|smin|umax|umin)/.test(m);
      const data = ops.slice(0, mem);
      if (isStore) {
        // The exclusive stores write their status into the first register.
        const values = /^stl?x(r[bh]?|p)$/.test(m) ? data.slice(1) : data;
        let at = p.at;
        for (const o of values) {
          const r = gpr(o);
          const t = r === null ? none : s.regs[r];
          if (p.key === null) { wrote(p, t); weakAt(s, p, t); } else {
            // A store at a constant place replaces what was there.
            const key = p.stack ? `${p.id}${at}` : `${p.id}@${at}`;
            wrote({ ...p, key, at }, t);
            if (tainted(t)) s.mem.set(key, t); else s.mem.delete(key);
          }
          if (at !== undefined && at !== null) at += bytesOf(o);
        }
        if (/^stl?x(r[bh]?|p)$/.test(m) && gpr(data[0]) !== null) { s.regs[gpr(data[0])] = none; fresh(s, gpr(data[0]), `d${i.address}`); }
      } else {
        let at = p.at;
        data.forEach((o, n) => {
          const r = gpr(o);
          const q = p.key === null ? p : { ...p, key: p.stack ? `${p.id}${at}` : `${p.id}@${at}` };
          if (r !== null) {
            s.regs[r] = load(s, q);
            // What was loaded from one place is one value: reloaded from there, it is the same base.
            fresh(s, r, q.key !== null ? `(${q.key})` : `l${i.address}.${n}`);
          }
          if (at !== undefined && at !== null) at += bytesOf(o);
        });
      }
      // A write-back moves the base: by the immediate, or by a register (a post-index) that carries its taint.
      const step = preIndex ? off : immediate(postOp);
      const postReg = gpr(postOp);
      if (base === 'sp' && (preIndex || postOp !== null)) moveSp(s, postReg !== null ? null : step);
      else if (typeof base === 'number' && base !== 29 && (preIndex || postOp !== null)) {
        s.vals[base] = null;
        if (postReg !== null) { s.regs[base] = domain.join(s.regs[base], s.regs[postReg]); s.offs[base] = null; s.los[base] = null; }
        else if (s.offs[base] !== null && step !== null) s.offs[base] += step;
        else if (s.los[base] !== null && step !== null) s.los[base] += step;
        else { s.offs[base] = null; s.los[base] = null; }
      }
      return;
    }
    if (CALL.test(m)) {
      const c = callee(i, table);
      calls(i, s, sites, c);
      const t = result(i, s, c);
      for (const r of CALLER_SAVED) { s.regs[r] = none; fresh(s, r, `c${i.address}.${r}`); }
      s.regs[0] = t[0];
      s.regs[1] = t[1];
      return;
    }
    if (flows[k].tail) {
      const c = flows[k].indirect ? {} : callee(i, table);
      calls(i, s, sites, c);
      const t = result(i, s, c);
      returned = returned.map((r, k) => domain.join(r, t[k]));
      return;
    }
    if (flows[k].ret) {
      returned = returned.map((r, k) => domain.join(r, s.regs[k]));
      return;
    }
    if (NO_WRITE.test(m)) return;
    const destOperand = ops[0] || '';
    if (destOperand === 'sp') {
      const imm = immediate(ops[2]);
      const shifted = ops[3] === 'lsl #12' ? 4096 : 1;
      if (/^(add|sub)$/.test(m) && ops[1] === 'sp' && imm !== null) moveSp(s, (m === 'add' ? imm : -imm) * shifted);
      else moveSp(s, null);
      return;
    }
    const dest = gpr(destOperand);
    if (dest === null) return;
    const finish = () => { if (dest === 29) fresh(s, 29, 'fp'); };
    if (own && SOURCES(m) && domain === SELECT_DOMAIN) { s.regs[dest] = i.address; fresh(s, dest, `d${i.address}`); return finish(); }
    if (FRESH.test(m)) { s.regs[dest] = none; fresh(s, dest, `d${i.address}`); return finish(); }
    // Everything else carries its register operands on: moves, arithmetic, logic, shifts, bit fields,
    // extensions, multiplies (madd, umaddl), a select's own operands, a carry's.
    let t = READS_DEST.test(m) ? s.regs[dest] : none;
    for (const o of ops.slice(1)) {
      const r = gpr(o);
      if (r !== null) t = domain.join(t, s.regs[r]);
    }
    s.regs[dest] = t;
    // The constant it holds: a move of an immediate, a movk into a constant, a move of a constant.
    let val = null;
    if (m === 'mov' && ops.length === 2) val = immediate(ops[1]) ?? valueOf(s, ops[1]);
    else if (m === 'movk' && s.vals[dest] !== null) {
      const imm = immediate(ops[1]);
      const sh = /^lsl #(\d+)$/.exec(ops[2] || 'lsl #0');
      if (imm !== null && sh) {
        const k = BigInt(sh[1]);
        const v = BigInt.asIntN(64, (BigInt(s.vals[dest]) & ~(0xffffn << k)) | (BigInt(imm) << k));
        if (v >= BigInt(Number.MIN_SAFE_INTEGER) && v <= BigInt(Number.MAX_SAFE_INTEGER)) val = Number(v);
      }
    }
    // The base it points into: a move's, or an addition's or subtraction's first operand (by a constant, or a
    // register holding one, the offset follows).
    const src = ops.length >= 2 ? reg(ops[1]) : null;
    const srcId = src === 'sp' ? 'sp' : src === null ? null : s.ids[src];
    const srcOff = src === 'sp' ? 0 : src === null ? null : s.offs[src];
    const srcLo = src === 'sp' || src === null ? null : s.los[src];
    if (srcId !== null && srcId !== undefined && m === 'mov' && ops.length === 2) { s.ids[dest] = srcId; s.offs[dest] = srcOff; s.los[dest] = srcLo; }
    else if (srcId !== null && srcId !== undefined && /^(add|sub)$/.test(m) && ops.length >= 3) {
      const imm = immediate(ops[2]) ?? valueOf(s, ops[2], gpr(ops[2]) !== null ? ops[3] : undefined);
      const shifted = gpr(ops[2]) === null && ops[3] === 'lsl #12' ? 4096 : 1;
      s.ids[dest] = srcId;
      s.offs[dest] = imm !== null && srcOff !== null ? srcOff + (m === 'add' ? imm : -imm) * shifted : null;
      s.los[dest] = imm !== null && srcOff === null && srcLo !== null ? srcLo + (m === 'add' ? imm : -imm) * shifted : null;
      if (s.offs[dest] === null && s.los[dest] === null && (srcId === 'sp' || srcId === 'fp')) s.ids[dest] = 'stack';
    } else fresh(s, dest, `d${i.address}`);
    s.vals[dest] = val;
    return finish();
  };

  // The basic blocks: an instruction that a branch targets, that follows a branch, a return or a call that does
  // not return, or that no branch reaches (a landing pad, a table's target) starts one. Within a block each
  // instruction's state is the one before it stepped, so only a block's entry state is kept and merged into.
  const leader = new Uint8Array(insns.length + 1);
  leader[0] = 1;
  leader[insns.length] = 1;
  flows.forEach((f, k) => {
    if (f.target !== undefined) leader[f.target] = 1;
    if (f.target !== undefined || !f.next) leader[k + 1] = 1;
  });
  for (const o of orphans) leader[o] = 1;
  const starts = [];
  for (let k = 0; k < insns.length; k++) if (leader[k]) starts.push(k);
  const blockOf = new Int32Array(insns.length).fill(-1);
  starts.forEach((k, b) => { blockOf[k] = b; });
  const ends = starts.map((k, b) => (b + 1 < starts.length ? starts[b + 1] : insns.length));
  // Every block starts unreached but the entry's, where the argument domain's arguments hold their own bits.
  const states = starts.map((k) => newState(domain, k === 0));
  // Sweeps in address order over the blocks whose entry state changed since they were last stepped.
  const dirty = new Uint8Array(starts.length);
  dirty[0] = 1;
  const run = (b, s, sites) => {
    for (let k = starts[b]; k < ends[b]; k++) step(insns[k], k, s, sites);
    return ends[b] - 1;
  };
  for (let pass = 0, changed = true; changed; pass++) {
    if (pass > 64) throw new Error(`the data flow of ${fn.name} does not settle`);
    changed = false;
    for (let b = 0; b < starts.length; b++) {
      if (!dirty[b] || !states[b].seen) continue;
      dirty[b] = 0;
      const s = copy(states[b]);
      const k = run(b, s, null);
      const to = [flows[k].next ? k + 1 : -1, flows[k].target ?? -1];
      if (flows[k].indirect) to.push(...orphans);
      for (const t of to) {
        if (t < 0 || t >= insns.length) continue;
        const c = blockOf[t];
        if (mergeInto(domain, states[c], s, t)) { dirty[c] = 1; changed = true; }
      }
    }
    // A landing pad (or a table's target in a function without an indirect branch) starts clean.
    for (const o of orphans) {
      const st = states[blockOf[o]];
      if (st.seen) continue;
      st.seen = true;
      for (let r = 0; r < 31; r++) { st.ids[r] = r === 29 ? 'fp' : `pad${o}.${r}`; st.offs[r] = 0; st.los[r] = null; }
      dirty[blockOf[o]] = 1;
      changed = true;
    }
  }
  returned = [none, none];
  writes.clear();
  const sites = [];
  for (let b = 0; b < starts.length; b++) if (states[b].seen) run(b, copy(states[b]), sites);
  for (const x of sites) report(x);
  return { returned, writes };
}

// The selected-address sites of one function: [{at, instruction, select, selectInstruction, callee}]: a load
// or store through an address that a select chose (or a carry made, or a callee returned), or a call that
// passes one to a callee that touches memory through it.
export function selectedAddresses(fn, table = null) {
  // Only a select, a carry or a callee's result taints a register: a function without any has no site.
  if (!mayMakeSelected(fn)) return [];
  const sites = [];
  flow(fn, SELECT_DOMAIN, table, (x) => sites.push({ ...x, select: x.taint }));
  const byAddress = new Map(fn.instructions.map((i) => [i.address, i]));
  return sites.map(({ taint, ...x }) => {
    const i = byAddress.get(x.select);
    const text = i ? `${i.mnemonic}\t${i.operands}` : undefined;
    return { ...x, selectInstruction: i && CALL.test(i.mnemonic) ? `${text} (returns a selected value)` : text };
  });
}

// The public list: [{target, name, pattern, sites, returns, reason, line}]; sites is null where any number is
// public; returns is true for an entry whose functions hand back public values (SITES is "returns").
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
    const m = /^(linux|macos)\s+(\d+|\*|returns)\s+(.+?)\s*$/.exec(line);
    if (!m) throw new Error(`${file}:${k + 1}: not "linux|macos SITES|returns NAME": ${line}`);
    const name = m[3];
    // A function's demangled name: a source file (where a select is inlined from) would pass a site in any
    // function that inlines it, a secret's among them.
    if (name.startsWith('@')) throw new Error(`${file}:${k + 1}: ${name} names a source file, not a function`);
    const pattern = new RegExp(`^${name.split('*').map((p) => p.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*')}$`);
    const returns = m[2] === 'returns';
    entries.push({ target: m[1], name, pattern, returns, sites: m[2] === '*' || returns ? null : Number(m[2]), reason: [], line: k + 1 });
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

export async function scanFunctions(functions, { machO, format, aliases = new Map(), stubs = new Map(), demangle: names = demangle, entries = [] }) {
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
  // The functions that hand back public values, by their demangled names (any function of the module: a C++
  // library's too, which the check follows into but does not read for sites).
  const target = machO ? 'macos' : 'linux';
  const handing = entries.filter((e) => e.returns && e.target === target);
  // Each entry's functions that did hand a selected value back (selectSummary adds them as it reads them).
  const handedBack = new Map(handing.map((e) => [e, new Set()]));
  table.handsBack = new Map();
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

// Judges what scan found against the public list: {lines, errors}.
export function judge({ target, found, handedBack = new Map() }, entries, listName) {
  const mine = entries.filter((e) => e.target === target && !e.returns);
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
  // A function named as handing back public values that hands back none to a caller read would hide the next
  // one unseen.
  for (const e of entries.filter((x) => x.target === target && x.returns)) {
    const fns = [...(handedBack.get(e) || [])].sort();
    if (!fns.length) errors.push(`line ${e.line}: ${e.name} hands back public values, but no function there hands back a selected value`);
    for (const name of fns) lines.push(`hands back   ${name}: public (${listName} line ${e.line})`);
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
    const result = recorded ? await scanRecorded(file, { entries }) : await scan(file, { entries });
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
