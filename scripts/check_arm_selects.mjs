// Where the 64-bit Arm code selects an address: every load or store whose base or index register holds what a
// conditional select (csel, csinc, csinv, csneg and their aliases cset, csetm, cinc, cinv, cneg) wrote, through
// moves and address arithmetic (add, sub, madd, shifts and extensions), in our functions (in the keldo
// namespace, or named with one of its types) and in libsecp256k1's (secp256k1_*). Such a load touches one of
// two addresses as a condition says: when the condition is a secret, the cache sees it. Valgrind cannot run Arm
// code here, so the disassembly of the module as built is read (llvm-objdump), for the Linux ELF (g++) and the
// macOS Mach-O (clang) alike.
//   node scripts/check_arm_selects.mjs [--public FILE] MODULE
// Each site found is printed; one in a function that FILE names as public for the module's target passes, any
// other fails, and so does an entry of FILE that names no site (it would hide the next one unseen).
// FILE (default: scripts/arm_selects_public.txt): blocks of
//   linux|macos  SITES  DEMANGLED NAME (each * matches any text)
//     why the selects there depend on nothing secret (one or more indented lines)
// where SITES is the number of sites named, so that one more is seen, or * where the reason holds for any
// number (a C++ library's tree walk over a key type, say). NAME is a function's demangled name, or @ and the
// source file the select instruction comes from (the line table's: libc++'s <string>, say).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { demangle, disassembly, fileFormat, namesByAddress, run } from './lib/llvm.mjs';

const TAG = 'check_arm_selects';

const SELECTS = new Set(['csel', 'csinc', 'csinv', 'csneg', 'cset', 'csetm', 'cinc', 'cinv', 'cneg']);
// What carries a selected value on into an address: a move, or address arithmetic on it.
const CARRIES = new Set(['mov', 'add', 'adds', 'sub', 'subs', 'madd', 'lsl', 'ubfiz', 'sbfiz', 'sxtw', 'uxtw']);
// What writes no general register (compares, branches, barriers, hints).
const NO_WRITE = /^(cmp|cmn|tst|ccmp|ccmn|fcmpe?|fccmpe?|b\..*|bc\..*|b|br|bra.*|ret.*|cbn?z|tbn?z|nop|hint|bti|pac.*|aut.*|xpac.*|msr|dmb|dsb|isb|yield|brk|udf|hlt|svc|prfm|prfum)$/;
const CALL = /^(bl|blr|blra.*)$/;
const CALLER_SAVED = [...Array(19).keys(), 30];

// Our functions: mangled in the keldo namespace or with one of its types or lambdas in the name, or C
// functions named keldo_; libsecp256k1's: secp256k1_*.
export function scopeOf(name, { machO }) {
  const n = machO && name.startsWith('_') ? name.slice(1) : name;
  if (/^_Z/.test(n) && /(^|[^0-9])5keldo/.test(n)) return 'ours';
  if (/^keldo_/.test(n)) return 'ours';
  if (/^secp256k1_/.test(n)) return 'libsecp256k1';
  return null;
}

function reg(operand) {
  const m = /^[xw]([0-9]|[12][0-9]|30)$/.exec(operand);
  return m ? Number(m[1]) : null;
}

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

const NONE = -1;
// The registers' taint: for each general register the address of the select its value comes from, or NONE.
// Merging keeps the lower address, so that passes over a loop settle.
function merge(into, from) {
  let changed = false;
  for (let r = 0; r < 31; r++) {
    if (from[r] !== NONE && (into[r] === NONE || from[r] < into[r])) { into[r] = from[r]; changed = true; }
  }
  return changed;
}

// The selected-address sites of one function: [{at, instruction, select}], by a forward data flow over its
// branches (a jump table's targets, which it cannot see, start clean).
export function selectedAddresses(fn) {
  // Only a select taints a register: a function without one has no site.
  if (!fn.instructions.some((i) => SELECTS.has(i.mnemonic))) return [];
  const insns = fn.instructions.map((i) => ({ ...i, ops: splitOperands(i.operands) }));
  const index = new Map(insns.map((i, k) => [i.address, k]));
  const states = insns.map(() => new Int32Array(31).fill(NONE));
  const flow = insns.map((i) => {
    const m = i.mnemonic;
    const last = i.ops[i.ops.length - 1] || '';
    const target = /^0x[0-9a-f]+$/.test(last) ? index.get(parseInt(last, 16)) : undefined;
    if (m === 'b') return { next: false, target };
    if (/^(br|braa.*|brab.*|ret.*|eret.*)$/.test(m)) return { next: false };
    if (/^(b\..*|bc\..*|cbn?z|tbn?z)$/.test(m)) return { next: true, target };
    return { next: true };
  });

  const step = (i, s, sites) => {
    const m = i.mnemonic;
    const ops = i.ops;
    const mem = ops.findIndex((o) => o.startsWith('['));
    if (mem >= 0) {
      const inner = splitOperands(ops[mem].replace(/^\[/, '').replace(/\]!?$/, ''));
      const used = [reg(inner[0]), inner.length > 1 ? reg(inner[1]) : null].filter((r) => r !== null);
      const from = used.find((r) => s[r] !== NONE);
      if (sites && from !== undefined) sites.push({ at: i.address, instruction: `${m}\t${i.operands}`, select: s[from] });
      // A post-index by a register moves the base by it.
      const post = mem + 1 < ops.length ? reg(ops[mem + 1]) : null;
      if (post !== null && reg(inner[0]) !== null && s[post] !== NONE) s[reg(inner[0])] = s[post];
      // Stores write no register but the exclusive ones' status; loads and atomics write what precedes the address.
      const written = /^st/.test(m) ? (/^stl?x(r[bh]?|p)$/.test(m) ? [reg(ops[0])] : []) : ops.slice(0, mem).map(reg);
      for (const r of written) if (r !== null) s[r] = NONE;
      return;
    }
    if (CALL.test(m)) { for (const r of CALLER_SAVED) s[r] = NONE; return; }
    if (NO_WRITE.test(m)) return;
    const dest = reg(ops[0] || '');
    if (dest === null) return;
    if (SELECTS.has(m)) { s[dest] = i.address; return; }
    if (CARRIES.has(m)) {
      let origin = NONE;
      for (const o of ops.slice(1)) {
        const r = reg(o);
        if (r !== null && s[r] !== NONE && (origin === NONE || s[r] < origin)) origin = s[r];
      }
      s[dest] = origin;
      return;
    }
    s[dest] = NONE;
  };

  for (let pass = 0, changed = true; changed; pass++) {
    if (pass > 64) throw new Error(`the data flow of ${fn.name} does not settle`);
    changed = false;
    for (let k = 0; k < insns.length; k++) {
      const s = Int32Array.from(states[k]);
      step(insns[k], s, null);
      if (flow[k].next && k + 1 < insns.length && merge(states[k + 1], s)) changed = true;
      if (flow[k].target !== undefined && merge(states[flow[k].target], s)) changed = true;
    }
  }
  const sites = [];
  for (let k = 0; k < insns.length; k++) step(insns[k], Int32Array.from(states[k]), sites);
  const byAddress = new Map(insns.map((i) => [i.address, `${i.mnemonic}\t${i.operands}`]));
  return sites.map((x) => ({ ...x, selectInstruction: byAddress.get(x.select) }));
}

// The public list: [{target, name, pattern, sites, reason, line}]; sites is null where any number is public.
export function readPublicList(file) {
  const entries = [];
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  lines.forEach((line, k) => {
    if (/^\s*(#|$)/.test(line)) return;
    if (/^\s/.test(line)) {
      if (!entries.length) throw new Error(`${file}:${k + 1}: a reason before any entry`);
      entries[entries.length - 1].reason.push(line.trim());
      return;
    }
    const m = /^(linux|macos)\s+(\d+|\*)\s+(.+?)\s*$/.exec(line);
    if (!m) throw new Error(`${file}:${k + 1}: not "linux|macos SITES NAME": ${line}`);
    const name = m[3];
    // @PATTERN names the source file that the select instruction comes from (the line table's), else the
    // function's demangled name.
    const source = name.startsWith('@');
    const glob = source ? name.slice(1) : name;
    const pattern = new RegExp(`^${glob.split('*').map((p) => p.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*')}$`);
    entries.push({ target: m[1], name, source, pattern, sites: m[2] === '*' ? null : Number(m[2]), reason: [], line: k + 1 });
  });
  for (const e of entries) if (!e.reason.length) throw new Error(`${file}:${e.line}: ${e.name} has no reason`);
  return entries;
}

const matches = (e, f, site) => (e.source ? site.source !== null && e.pattern.test(site.source) : e.pattern.test(f.demangled));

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

// Reads the module; returns {target, functions, found: [{function, demangled, scope, sites}]}.
export async function scan(file) {
  const { format, arch, machO } = fileFormat(file);
  if (arch !== 'aarch64') throw new Error(`${file} is ${format} for ${arch}, not 64-bit Arm code`);
  const found = [];
  let functions = 0;
  const aliases = namesByAddress(file);
  for await (const fn of disassembly(file)) {
    // The function is read when any of its names is ours or libsecp256k1's; it is shown by that name.
    let scope = null;
    for (const name of [fn.name, ...(aliases.get(fn.address) || [])]) {
      if ((scope = scopeOf(name, { machO }))) { fn.name = name; break; }
    }
    if (!scope) continue;
    functions++;
    const sites = selectedAddresses(fn);
    if (sites.length) found.push({ function: fn.name, address: fn.address, scope, sites });
  }
  const names = demangle(found.map((f) => f.function), { machO });
  found.forEach((f, k) => { f.demangled = names[k]; });
  const sources = selectSources(file, machO, [...new Set(found.flatMap((f) => f.sites.map((x) => x.select)))]);
  for (const f of found) for (const x of f.sites) x.source = sources.get(x.select) ?? null;
  return { target: machO ? 'macos' : 'linux', format, functions, found };
}

// Judges what scan found against the public list: {lines, errors}.
export function judge({ target, found }, entries, listName) {
  const mine = entries.filter((e) => e.target === target);
  const lines = [];
  const errors = [];
  const counts = new Map(mine.map((e) => [e, 0]));
  for (const f of found) {
    // Each site is public by the first entry that names its select's source or its function.
    const verdicts = f.sites.map((x) => mine.find((e) => matches(e, f, x)));
    for (const e of verdicts) if (e) counts.set(e, counts.get(e) + 1);
    const open = verdicts.filter((e) => !e).length;
    const by = [...new Set(verdicts.filter(Boolean).map((e) => e.line))].join(', ');
    const verdict = open ? `${open} NOT PUBLIC${by ? `, the rest public (${listName} line ${by})` : ''}`
      : `public (${listName} line ${by})`;
    lines.push(`${f.scope === 'ours' ? 'ours        ' : 'libsecp256k1'} ${f.demangled}: ${f.sites.length} site${f.sites.length === 1 ? '' : 's'}, ${verdict}`);
    f.sites.forEach((x, k) => {
      lines.push(`    +0x${(x.at - f.address).toString(16)} ${x.instruction.replace('\t', ' ')}  <- +0x${(x.select - f.address).toString(16)} ` +
        `${String(x.selectInstruction).replace('\t', ' ')}  (${x.source ? path.basename(x.source) : 'no line'}${verdicts[k] ? '' : ', NOT PUBLIC'})`);
    });
    if (open) errors.push(`${f.demangled} loads or stores through ${open} selected address${open === 1 ? '' : 'es'} not named public`);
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
  let list = path.join(path.dirname(fileURLToPath(import.meta.url)), 'arm_selects_public.txt');
  if (args[0] === '--public') { list = args[1]; args.splice(0, 2); }
  if (args.length !== 1) {
    console.error(`usage: node ${process.argv[1]} [--public FILE] MODULE`);
    process.exit(2);
  }
  const [file] = args;
  try {
    const entries = readPublicList(list);
    const result = await scan(file);
    const { lines, errors } = judge(result, entries, path.basename(list));
    const sites = result.found.reduce((n, f) => n + f.sites.length, 0);
    console.log(`${TAG}: ${file} (${result.format}): ${result.functions} functions of ours and libsecp256k1's read, ` +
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
