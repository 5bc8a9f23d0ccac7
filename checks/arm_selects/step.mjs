// One instruction's effect on the state (state.mjs): a load or store (a site where its address is tainted), a
// call (a site where it passes a tainted argument its callee touches memory through), a tail call or a return
// (what the function hands back), a move of the stack pointer, and every other write of a register.
//
// `reading` is the function being read (flow.mjs): {domain, table, ownSelects, flows, returned, writes}; `sites`
// collects the sites, or is null while the flow settles.
import {
  ARGUMENT_REGISTERS, ATOMIC, CALL, CALLER_SAVED, EXCLUSIVE_STORE, FRAME_POINTER, READS_DESTINATION,
  THREAD_LOCAL_CALL_CHANGES, WRITES_FRESH, WRITES_NO_REGISTER, addressOperand, bytesOf, generalRegister, immediate,
  isStore, makesSelected, outlinedAtomic, registerOf, splitOperands, vectorRegister,
} from './arm.mjs';
import {
  EVERY_ARGUMENT, calleeName, calleeOf, importAddressBits, memoryFunction, returnsFirstArgument,
} from './callees.mjs';
import { follows } from './rules.mjs';
import {
  ARGUMENT_DOMAIN, SELECT_DOMAIN, State, entryArgument, exactNumber, keepWrittenByBoth, pointeeBit,
} from './state.mjs';
import { argumentAddresses, argumentSummary, pointeeSlotsOf, selectSummary } from './summaries.mjs';

export function step(reading, insn, k, s, sites) {
  const m = insn.mnemonic;
  const ops = insn.ops;
  const memoryOperand = ops.findIndex((o) => o.startsWith('['));
  if (memoryOperand >= 0) return stepMemory(reading, insn, memoryOperand, s, sites);
  const { domain } = reading;
  if (CALL.test(m) && follows('thread-local-calls') && isThreadLocalCall(insn, s)) {
    const target = generalRegister(ops[0]);
    const t = domain.join(s.taint[0], s.taint[target]);
    if (sites && t !== domain.none) sites.push({ at: insn.address, instruction: `${m}\t${insn.operands}`, taint: t });
    changedByCall(s, insn, THREAD_LOCAL_CALL_CHANGES[reading.table?.machO ? 'macos' : 'linux'], domain);
    return;
  }
  if (CALL.test(m)) {
    const c = calleeOf(insn, reading.table);
    const atomic = follows('read-write-atomics') && outlinedAtomic(c.fn ? c.fn.name : c.imported);
    if (atomic) {
      callAtomic(reading, insn, atomic, s, sites);
      return;
    }
    reportCall(reading, insn, s, sites, c);
    const result = callResult(reading, insn, s, c);
    changedByCall(s, insn, CALLER_SAVED, domain);
    s.taint[0] = result[0];
    s.taint[1] = result[1];
    s.vector.fill(domain.none);
    return;
  }
  const flow = reading.flows[k];
  if (flow.tail) {
    const c = flow.indirect ? {} : calleeOf(insn, reading.table);
    reportCall(reading, insn, s, sites, c);
    const result = callResult(reading, insn, s, c);
    reading.returned = reading.returned.map((t, r) => domain.join(t, result[r]));
    noteStores(reading, s);
    return;
  }
  if (flow.ret) {
    reading.returned = reading.returned.map((t, r) => domain.join(t, s.taint[r]));
    noteStores(reading, s);
    return;
  }
  if (WRITES_NO_REGISTER.test(m)) return;
  const destinationOperand = ops[0] || '';
  if (destinationOperand === 'sp') {
    const imm = immediate(ops[2]);
    const scale = ops[3] === 'lsl #12' ? 4096 : 1;
    const moves = /^(add|sub)$/.test(m) && ops[1] === 'sp' && imm !== null;
    s.moveStackPointer(moves ? (m === 'add' ? imm : -imm) * scale : null);
    return;
  }
  const dest = generalRegister(destinationOperand);
  if (dest === null) {
    const v = vectorRegister(destinationOperand);
    if (v !== null) stepVector(reading, insn, v, s);
    return;
  }
  stepRegister(reading, insn, dest, s);
  // Whatever is written into the frame pointer, it stays the frame's base; where it is made from the stack
  // pointer, its offset from the entry's is known.
  if (dest === FRAME_POINTER) {
    s.newValue(FRAME_POINTER, 'fp');
    const by = m === 'mov' && ops.length === 2 ? 0 : m === 'add' && ops.length === 3 ? immediate(ops[2]) : null;
    s.fpEntry = ops[1] === 'sp' && by !== null && s.spDelta !== null ? s.spDelta + by : null;
  }
}

// The registers a call changes hold what it made of them, each a new value.
function changedByCall(s, insn, registers, domain) {
  for (const r of registers) {
    s.taint[r] = domain.none;
    s.newValue(r, `c${insn.address}.${r}`);
  }
}

// The call for a thread-local variable's address: a blr through the first word of the descriptor that x0 points to,
// where x0 is an address the code made (adrp, adr) or loaded from one (Darwin's pointer to the descriptor): Linux's
// TLS descriptor call (adrp x0; ldr x1, [x0, lo]; add x0, x0, lo; blr x1) and Darwin's TLV getter (adrp x0;
// ldr x0, [x0, off]; ldr x8, [x0]; blr x8). It changes only a few registers (THREAD_LOCAL_CALL_CHANGES), and the
// compilers keep values in the others across it.
function isThreadLocalCall(insn, s) {
  if (!/^blr/.test(insn.mnemonic)) return false;
  const target = generalRegister(insn.ops[0]);
  if (target === null || target === 0) return false;
  const p = s.place(0, 0);
  return p.key !== null && s.base[target] === `(${p.key})` && /^(g\d+|\(g\d+@-?\d+\))$/.test(p.base);
}

// A write of general register `dest` by anything but a load, a call or a branch.
function stepRegister(reading, insn, dest, s) {
  const { domain } = reading;
  const m = insn.mnemonic;
  const ops = insn.ops;
  if (reading.ownSelects && makesSelected(m) && domain === SELECT_DOMAIN) {
    s.taint[dest] = insn.address;
    s.newValue(dest, `d${insn.address}`);
    return;
  }
  if (WRITES_FRESH.test(m)) {
    s.taint[dest] = domain.none;
    // (An address the code makes, a global's, is named for isThreadLocalCall.)
    s.newValue(dest, `${/^adrp?$/.test(m) ? 'g' : 'd'}${insn.address}`);
    return;
  }
  // A load from the code's literal pool (a constant, or a pointer the linker put there) at the address it names.
  if (/^ldr/.test(m) && addressOperand(ops[1]) !== undefined) {
    s.taint[dest] = domain.none;
    s.newValue(dest, `(g${insn.address}@0)`);
    return;
  }
  // Everything else carries its register operands on: moves, arithmetic, logic, shifts, bit fields, extensions,
  // multiplies (madd, umaddl), a select's own operands, a carry's.
  let t = READS_DESTINATION.test(m) ? s.taint[dest] : domain.none;
  for (const o of ops.slice(1)) t = domain.join(t, operandTaint(s, o));
  s.taint[dest] = t;
  // The constant it holds: a move of an immediate, a movk into a constant, a move of a constant.
  let constant = null;
  if (m === 'mov' && ops.length === 2) constant = immediate(ops[1]) ?? s.constantOf(ops[1]);
  else if (m === 'movk' && s.constant[dest] !== null) {
    const imm = immediate(ops[1]);
    const shift = /^lsl #(\d+)$/.exec(ops[2] || 'lsl #0');
    if (imm !== null && shift) {
      const by = BigInt(shift[1]);
      constant = exactNumber(BigInt.asIntN(64, (BigInt(s.constant[dest]) & ~(0xffffn << by)) | (BigInt(imm) << by)));
    }
  }
  // The base it points into: a move's, or an addition's or subtraction's first operand (by a constant, or a
  // register holding one, the offset follows).
  const src = ops.length >= 2 ? registerOf(ops[1]) : null;
  const srcBase = src === 'sp' ? 'sp' : src === null ? null : s.base[src];
  const srcOffset = src === 'sp' ? 0 : src === null ? null : s.offset[src];
  const srcLowest = src === 'sp' || src === null ? null : s.lowest[src];
  if (srcBase !== null && srcBase !== undefined && m === 'mov' && ops.length === 2) {
    s.base[dest] = srcBase;
    s.offset[dest] = srcOffset;
    s.lowest[dest] = srcLowest;
  } else if (srcBase !== null && srcBase !== undefined && /^(add|sub)$/.test(m) && ops.length >= 3) {
    const imm = immediate(ops[2]) ?? s.constantOf(ops[2], generalRegister(ops[2]) !== null ? ops[3] : undefined);
    const scale = generalRegister(ops[2]) === null && ops[3] === 'lsl #12' ? 4096 : 1;
    const delta = imm === null ? null : (m === 'add' ? imm : -imm) * scale;
    s.base[dest] = srcBase;
    s.offset[dest] = delta !== null && srcOffset !== null ? srcOffset + delta : null;
    s.lowest[dest] = delta !== null && srcOffset === null && srcLowest !== null ? srcLowest + delta : null;
    const lost = s.offset[dest] === null && s.lowest[dest] === null;
    if (lost && (srcBase === 'sp' || srcBase === 'fp')) s.base[dest] = 'stack';
  } else s.newValue(dest, `d${insn.address}`);
  s.constant[dest] = constant;
}

// A write of SIMD register `v` by anything but a load: it carries its register operands on (both halves alike),
// and a write of one lane keeps the rest.
function stepVector(reading, insn, v, s) {
  const { domain } = reading;
  let t = /\[\d+\]$/.test(insn.ops[0]) ? s.vectorTaint(v) : domain.none;
  for (const o of insn.ops.slice(1)) t = domain.join(t, operandTaint(s, o));
  s.vector[2 * v] = t;
  s.vector[2 * v + 1] = t;
}

// The taint an operand brings: a general register's, or a SIMD register's (both halves); none for anything else.
function operandTaint(s, o) {
  const r = generalRegister(o);
  if (r !== null) return s.taint[r];
  const v = vectorRegister(o);
  return v !== null ? s.vectorTaint(v) : s.domain.none;
}

// A load or store: a site where its base or index is tainted; then what it reads into registers or writes into
// memory, and a write-back's move of its base.
function stepMemory(reading, insn, memoryOperand, s, sites) {
  const { domain } = reading;
  const m = insn.mnemonic;
  const ops = insn.ops;
  const preIndex = /\]!$/.test(ops[memoryOperand]);
  const postOperand = memoryOperand + 1 < ops.length ? ops[memoryOperand + 1] : null;
  const inner = splitOperands(ops[memoryOperand].replace(/^\[/, '').replace(/\]!?$/, ''));
  const base = registerOf(inner[0]);
  const index = inner.length > 1 ? generalRegister(inner[1]) : null;
  const used = [typeof base === 'number' ? base : null, index].filter((r) => r !== null);
  const taint = used.reduce((t, r) => domain.join(t, s.taint[r]), domain.none);
  if (sites && taint !== domain.none) {
    sites.push({ at: insn.address, instruction: insn.shown ?? `${m}\t${insn.operands}`, taint });
  }
  // The address's offset from its base: the immediate (none after a post-index), or null for a register.
  let off = inner.length > 1 ? immediate(inner[1]) : 0;
  if (index !== null) off = s.constantOf(inner[1], inner[2]);
  const p = base === null ? { frame: false, base: 'unknown', key: null } : s.place(base, off);
  // An index that may be negative (not a 32-bit one zero-extended) may reach below its base.
  const signedIndex = index !== null && !(/^w/.test(inner[1]) && /^uxtw/.test(inner[2] || 'uxtw'));
  const data = ops.slice(0, memoryOperand);
  if (ATOMIC.test(m) && follows('read-write-atomics')) {
    stepAtomic(reading, insn, data, p, s);
    return;
  }
  if (isStore(m)) {
    const exclusive = EXCLUSIVE_STORE.test(m);
    const values = exclusive ? data.slice(1) : data;
    let at = p.at;
    for (const o of values) {
      const r = generalRegister(o);
      const v = vectorRegister(o);
      // (A SIMD register's 16 bytes go to two cells, its low and high 8 bytes.)
      const halves = v !== null ? (bytesOf(o) > 8 ? [s.vector[2 * v], s.vector[2 * v + 1]] : [s.vector[2 * v]])
        : [r === null ? domain.none : s.taint[r]];
      halves.forEach((t, h) => {
        if (p.key === null) {
          noteWriteThroughArgument(reading, p, t);
          s.storeAnywhere(p, t, { down: signedIndex && follows('stores-below') });
        } else {
          const key = State.keyAt(p, at + 8 * h);
          const bytes = Math.min(8, accessBytes(m, o));
          const q = { ...p, key, at: at + 8 * h };
          noteWriteThroughArgument(reading, q, t);
          writeAt(s, q, t, bytes);
        }
      });
      if (at !== undefined && at !== null) at += bytesOf(o);
    }
    const status = exclusive ? generalRegister(data[0]) : null;
    if (status !== null) {
      s.taint[status] = domain.none;
      s.newValue(status, `d${insn.address}`);
    }
  } else {
    let at = p.at;
    data.forEach((o, n) => {
      const r = generalRegister(o);
      // (A pair's second cell is looked up in the frame's arrays by the first one's offset.)
      const q = p.key === null ? p : { ...p, key: State.keyAt(p, at), at };
      if (r !== null) {
        s.taint[r] = loadFrom(reading, s, q, accessBytes(m, o));
        // What was loaded from one place is one value: reloaded from there, it is the same base.
        s.newValue(r, q.key !== null ? `(${q.key})` : `l${insn.address}.${n}`);
      }
      const v = vectorRegister(o);
      if (v !== null) {
        const high = q.key === null ? q : { ...q, key: State.keyAt(p, at + 8), at: at + 8 };
        s.vector[2 * v] = loadFrom(reading, s, q, Math.min(8, bytesOf(o)));
        s.vector[2 * v + 1] = bytesOf(o) > 8 ? loadFrom(reading, s, high, 8) : domain.none;
      }
      if (at !== undefined && at !== null) at += bytesOf(o);
    });
  }
  // A write-back moves the base: by the immediate, or by a register (a post-index) that carries its taint.
  const writeBack = preIndex || postOperand !== null;
  const by = preIndex ? off : immediate(postOperand);
  const byRegister = generalRegister(postOperand);
  if (base === 'sp' && writeBack) s.moveStackPointer(byRegister !== null ? null : by);
  else if (typeof base === 'number' && base !== FRAME_POINTER && writeBack) {
    s.constant[base] = null;
    if (byRegister !== null) {
      s.taint[base] = domain.join(s.taint[base], s.taint[byRegister]);
      s.offset[base] = null;
      s.lowest[base] = null;
    } else if (s.offset[base] !== null && by !== null) s.offset[base] += by;
    else if (s.lowest[base] !== null && by !== null) s.lowest[base] += by;
    else {
      s.offset[base] = null;
      s.lowest[base] = null;
    }
  }
}

// A store of `bytes` at a constant place q replaces what was there; where q is in an argument's pointee, the
// function stored those bytes there on this path.
function writeAt(s, q, t, bytes) {
  s.write(q, t, bytes);
  if (entryArgument(q.base) !== null) s.written.set(q.key, bytes);
}

// A read-modify-write atomic (arm.mjs, ATOMIC), which has no write-back: the cell it writes holds the value it is
// given (swp), or may hold it beside what it held (cas writes only where the cell held the expected value; ld<op>
// writes the old value combined with the one given); the registers it loads into get what the cell held.
function stepAtomic(reading, insn, data, p, s) {
  const { domain } = reading;
  const m = insn.mnemonic;
  const bytes = /b$/.test(m) ? 1 : /h$/.test(m) ? 2 : bytesOf(data[0]);
  const pair = m.startsWith('casp');
  const compare = m.startsWith('cas');
  const given = pair ? data.slice(2, 4) : compare ? data.slice(1, 2) : data.slice(0, 1);
  const into = pair ? data.slice(0, 2) : compare ? data.slice(0, 1) : data.slice(1, 2);
  const cells = given.map((o, n) => {
    const at = p.at + n * bytes;
    return p.key === null ? p : { ...p, key: State.keyAt(p, at), at };
  });
  const held = cells.map((q) => loadFrom(reading, s, q, bytes));
  cells.forEach((q, n) => {
    const r = generalRegister(given[n]);
    const t = r === null ? domain.none : s.taint[r];
    noteWriteThroughArgument(reading, q, t);
    if (q.key === null) s.storeAnywhere(q, t);
    else if (m.startsWith('swp')) writeAt(s, q, t, Math.min(8, bytes));
    else s.addTo(q.key, t, Math.min(8, bytes));
  });
  into.forEach((o, n) => {
    const r = generalRegister(o);
    if (r === null) return;
    s.taint[r] = held[n];
    s.newValue(r, cells[n].key !== null ? `(${cells[n].key})` : `l${insn.address}.${n}`);
  });
}

// A call to one of g++'s outlined atomics is read as the instruction it stands for (a site where its address is
// selected, none for the value it writes), then as a call: x0 (and x1 for a pair) hold what it loaded.
function callAtomic(reading, insn, atomic, s, sites) {
  const ops = splitOperands(atomic.operands);
  const shown = `${insn.mnemonic}\t${insn.operands}`;
  stepMemory(reading, { ...insn, ...atomic, ops, shown }, ops.length - 1, s, sites);
  const results = atomic.mnemonic.startsWith('casp') ? [0, 1] : [0];
  changedByCall(s, insn, CALLER_SAVED.filter((r) => !results.includes(r)), reading.domain);
  s.vector.fill(reading.domain.none);
}

// Where a selected value is stored through an argument's pointer (the select domain): the argument register and
// the offset from it (null for a run-time one), for the function's select summary. x8 counts as an argument: it
// holds the address where a result larger than 16 bytes goes, which the caller reads it back from.
function noteWriteThroughArgument(reading, p, t) {
  const r = entryArgument(p.base);
  if (r === null || t === reading.domain.none) return;
  // In the argument domain: what the caller's values (arguments, their pointees) that it stores there are made of.
  if (reading.domain === ARGUMENT_DOMAIN) {
    if (!follows('carried-into-pointees')) return;
    const key = `${r}@${p.key === null ? '*' : p.at}`;
    reading.carries.set(key, (reading.carries.get(key) ?? 0) | t);
    return;
  }
  if (!reading.writes.has(r)) reading.writes.set(r, new Set());
  reading.writes.get(r).add(p.key === null ? null : p.at);
}

// The cells every path that ends the function has stored to through an argument's pointer or where x8 points, as
// [R, OFFSET, BYTES] of the argument's value at the entry: the fewest bytes any path stored there.
function noteStores(reading, s) {
  if (reading.stores) keepWrittenByBoth(reading.stores, s.written);
  else reading.stores = new Map(s.written);
}

// The bytes one register of a load or store moves: a byte's or halfword's access moves less than its register.
const accessBytes = (mnemonic, operand) =>
  /^(ld|st)\w*b$/.test(mnemonic) ? 1
    : /^(ld|st)\w*h$/.test(mnemonic) ? 2
      : /^ld\w*sw$/.test(mnemonic) ? 4 : bytesOf(operand);

// What a load from place p reads: what the function stored there and, in the argument domain, what its caller
// left in its argument's pointee (p's base is the argument's value at the entry): a bit for that slot, unless
// every path here stored there first, as many bytes as the load reads.
function loadFrom(reading, s, p, bytes) {
  const t = s.load(p, bytes);
  if (reading.domain !== ARGUMENT_DOMAIN) return t;
  // At or above the entry's stack pointer: the caller's outgoing arguments (the ninth on, a variadic one on
  // macOS), a slot of the caller's as 'sp' names it at the call.
  const from = p.base === 'sp' ? s.spDelta : p.base === 'fp' ? s.fpEntry : null;
  if (follows('stack-arguments') && p.frame && p.key !== null && from !== null && p.at + from >= 0) {
    return t | pointeeBit(reading.pointees, 'sp', p.at + from);
  }
  const r = entryArgument(p.base);
  if (r === null || r >= ARGUMENT_REGISTERS || (p.key !== null && s.written.get(p.key) >= bytes)) return t;
  return t | pointeeBit(reading.pointees, r, p.key === null ? null : p.at);
}

// A call that passes a tainted argument to a callee that touches memory through it is a site; so is one whose
// callee loads an address from its argument's pointee where the function stored a tainted value (a local object
// whose address it passes, or an object larger than 16 bytes passed by value, which it copies to its frame).
function reportCall(reading, insn, s, sites, c) {
  if (!sites) return;
  const { domain, table } = reading;
  const args = [];
  for (let r = 0; r < ARGUMENT_REGISTERS; r++) if (s.taint[r] !== domain.none) args.push(r);
  // A call or branch through a register: the register is the address of the code it goes to.
  const target = follows('call-targets') && /^(blr|br)/.test(insn.mnemonic) ? generalRegister(insn.ops[0]) : null;
  const targetTaint = target === null ? domain.none : s.taint[target];
  // (In the argument domain, the caller's own pointees are read through its arguments' values.)
  const pointees = c.fn && (s.memory.size > 0 || domain === ARGUMENT_DOMAIN);
  // A callee the check cannot read (a call through a register, an import it knows nothing of) may load an address
  // from what its arguments point to: a std::function's captures, a callback's context.
  const unread = follows('unread-callees') && !c.fn &&
    (c.imported === undefined || importAddressBits(c.imported, table) === EVERY_ARGUMENT);
  if (!args.length && !pointees && !unread && targetTaint === domain.none) return;
  const bits = c.fn ? argumentAddresses(c.fn, table) : c.imported !== undefined ? importAddressBits(c.imported, table)
    : EVERY_ARGUMENT;
  let passed = targetTaint;
  for (const r of args) if (bits & (1 << r)) passed = domain.join(passed, s.taint[r]);
  if (pointees) {
    for (const [r, at] of argumentSummary(c.fn, table).slots) {
      passed = domain.join(passed, loadFrom(reading, s, s.place(r, at), 8));
    }
  }
  if (unread) {
    for (let r = 0; r < ARGUMENT_REGISTERS; r++) {
      passed = domain.join(passed, loadFrom(reading, s, s.place(r, null), 8));
      // A pointer it is passed that was loaded from the caller's object (a std::function's pointer to its own
      // storage under libc++): what that object holds may be what the callee loads its address from.
      if (domain === ARGUMENT_DOMAIN) passed = domain.join(passed, wholePointees(reading, s.taint[r]));
    }
  }
  if (passed !== domain.none) {
    const instruction = `${insn.mnemonic}\t${insn.operands}`;
    sites.push({ at: insn.address, instruction, taint: passed, callee: calleeName(c) });
  }
}

// What a callee returns in x0 and x1, made from the state before the call: a selected value where its summary
// says so (the call stands for the select), the arguments its result is made from, or an import's first argument
// where the C library returns it. What the callee stores through its arguments' pointers, or where x8 points,
// lands in the state.
function callResult(reading, insn, s, c) {
  const { domain, table } = reading;
  const result = [domain.none, domain.none];
  const memory = follows('memory-functions') ? memoryFunction(c, table) : null;
  if (memory) {
    copyMemory(memory, s);
    result[0] = s.taint[0];
    return result;
  }
  if (c.fn) {
    // What the callee stores through its arguments' pointers that it made of its caller's values (its arguments,
    // what it loaded from their pointees), and what it hands back loaded from them, read before its stores land.
    const summary = argumentSummary(c.fn, table);
    const carried = !follows('carried-into-pointees') ? []
      : summary.carries.map(([r, at, bits]) => [r, at, callerTaint(reading, s, bits, summary.slotsOf)]);
    const handed = summary.returns.map((bits) =>
      follows('handed-back-pointees') ? callerTaint(reading, s, bits & ~ARGUMENT_BITS, summary.slotsOf) : domain.none);
    // What the callee stores on every path through an argument's pointer (or where x8 points) replaces what was
    // there: a local object a constructor fills, a frame's slot a new object takes over.
    for (const [r, at, bytes] of summary.stores) {
      const p = s.place(r, at);
      if (p.key === null) continue;
      s.write(p, domain.none, bytes);
      if (entryArgument(p.base) !== null) s.written.set(p.key, Math.max(bytes, s.written.get(p.key) ?? 0));
    }
    for (const [r, at, t] of carried) {
      if (t === domain.none) continue;
      const p = s.place(r, at);
      if (p.key !== null) s.addTo(p.key, t);
      else s.storeAnywhere(p, t);
    }
    for (const k of [0, 1]) result[k] = domain.join(result[k], handed[k]);
    if (domain === SELECT_DOMAIN) {
      const selected = selectSummary(c.fn, table, reading.fn);
      for (const k of [0, 1]) if (selected.returns[k]) result[k] = insn.address;
      for (const [r, offsets] of selected.writes) {
        for (const off of offsets) {
          const p = s.place(r, off);
          noteWriteThroughArgument(reading, p, insn.address);
          if (p.key !== null) s.addTo(p.key, insn.address);
          else s.storeAnywhere(p, insn.address);
        }
      }
    }
    for (const k of [0, 1]) {
      for (let r = 0; r < ARGUMENT_REGISTERS; r++) {
        if (summary.returns[k] & (1 << r)) result[k] = domain.join(result[k], s.taint[r]);
      }
    }
  } else if (c.imported !== undefined && returnsFirstArgument(c.imported, reading.table)) result[0] = s.taint[0];
  return result;
}

const ARGUMENT_BITS = (1 << ARGUMENT_REGISTERS) - 1;

// The caller's whole objects (any slot, from the pointer up) whose slots the argument-domain bits t name.
function wholePointees(reading, t) {
  let out = 0;
  for (const [r] of pointeeSlotsOf(t, reading.pointees.slots)) {
    if (r !== 'sp') out |= pointeeBit(reading.pointees, r, null);
  }
  return out;
}

// The caller's taint of what a callee's argument-domain bits stand for: its argument registers, and the slots of
// their pointees (or of its outgoing arguments on the stack) that the bits above name (`slotsOf(bits)`).
function callerTaint(reading, s, bits, slotsOf) {
  const { domain } = reading;
  let t = domain.none;
  for (let r = 0; r < ARGUMENT_REGISTERS; r++) if (bits & (1 << r)) t = domain.join(t, s.taint[r]);
  if (bits & ~ARGUMENT_BITS) {
    for (const [r, at] of slotsOf(bits)) t = domain.join(t, loadFrom(reading, s, s.place(r, at), 8));
  }
  return t;
}

// memcpy and memmove (x0 the destination, x1 the source, x2 the length) copy what the source holds, cell by cell
// where both places and the length are constants, else all of it to any slot of the destination; memset fills
// the destination with x1's value.
function copyMemory(name, s) {
  const to = s.place(0, 0);
  if (name === 'memset') {
    if (s.taint[1] !== s.domain.none) s.storeAnywhere(s.place(0, null), s.taint[1]);
    return;
  }
  const from = s.place(1, 0);
  const length = s.constant[2];
  if (to.key !== null && from.key !== null && length !== null && length <= 4096) {
    for (let k = 0; k < length; k += 8) {
      const bytes = Math.min(8, length - k);
      const t = s.load({ ...from, key: State.keyAt(from, from.at + k), at: from.at + k }, bytes);
      s.write({ ...to, key: State.keyAt(to, to.at + k), at: to.at + k }, t, bytes);
    }
    return;
  }
  const t = s.load(s.place(1, null));
  if (t !== s.domain.none) s.storeAnywhere(s.place(0, null), t);
}
