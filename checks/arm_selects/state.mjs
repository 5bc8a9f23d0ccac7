// What the select check knows at one point of a function: each register's taint and where it points, and the
// taint of the memory it has seen written; how two paths' knowledge merges; and the model of memory through
// which a stored value is read back.
import { FRAME_POINTER, REGISTERS, ARGUMENT_REGISTERS, VECTOR_REGISTERS, generalRegister } from './arm.mjs';
import { follows } from './rules.mjs';

// A taint is a number. In the select domain it is the address of the select a value comes from (NONE, -1, for
// none; a merge keeps the lower address, so that passes over a loop settle); in the argument domain a bit for
// each argument register at the function's entry that the value comes from (0 for none).
export const NONE = -1;
// The most bytes one cell of memory holds.
const CELL = 8;
export const SELECT_DOMAIN = {
  none: NONE,
  join: (a, b) => (a === NONE ? b : b === NONE ? a : Math.min(a, b)),
  entry: () => NONE,
};
export const ARGUMENT_DOMAIN = {
  none: 0,
  join: (a, b) => a | b,
  entry: (r) => (r < ARGUMENT_REGISTERS ? 1 << r : 0),
};
// The argument domain's bits above the registers' stand for what the caller left in an argument's pointee (a
// value loaded through the argument's pointer as it came in): bits 8 to 15 for any slot of x0-x7's pointee, and
// bits 16 to 31 for slots (an argument and a constant offset from it), one each as the function first loads them
// and, once they run out, shared in turn by the slots loaded after. `pointees` is the function's numbering: a Map
// from "R@OFFSET" to its bit, and `slots[bit]` the [R, OFFSET] pairs it stands for (OFFSET null for any).
export const POINTEE_ANY = 8;
const POINTEE_SLOTS = 16;
export function pointeeBit(pointees, r, at) {
  const key = at === null ? `${r}@*` : `${r}@${at}`;
  let bit = pointees.map.get(key);
  if (bit === undefined) {
    bit = at === null ? POINTEE_ANY + r : POINTEE_SLOTS + (pointees.count++ % POINTEE_SLOTS);
    pointees.map.set(key, bit);
    (pointees.slots[bit] ||= []).push([r, at]);
  }
  return 1 << bit;
}
export const newPointees = () => ({ map: new Map(), slots: [], count: 0 });

// The bases that are places in the frame: at a constant offset from the stack pointer ('sp') or the frame
// pointer ('fp') as they were at the function's entry, or somewhere in the frame ('stack').
const FRAME_BASES = new Set(['sp', 'fp', 'stack']);
export const isFrameBase = (base) => FRAME_BASES.has(base);
const isFrameCell = (key) => /^(sp|fp)(@?)-?\d+[*-]?$/.test(key) || key === 'stack*';

// Whether a cell "BASE@OFFSET" lies below offset `from` (null: nothing does).
const below = (key, from) => {
  if (from === null || from === undefined) return false;
  const m = /@(-?\d+)$/.exec(key);
  return m !== null && Number(m[1]) < from;
};

// The argument register (x0-x8) whose value at the function's entry a base is ("in3"), or null.
export function entryArgument(base) {
  const m = /^in([0-8])$/.exec(base);
  return m ? Number(m[1]) : null;
}

// Narrows `into`, a Map of cells to the bytes stored there (State.written), to the cells `from` has too, each with
// the fewer bytes of the two: what every path stored. Returns whether `into` changed.
export function keepWrittenByBoth(into, from) {
  let changed = false;
  for (const [key, bytes] of into) {
    const other = from.get(key);
    if (other === undefined) into.delete(key);
    else if (other < bytes) into.set(key, other);
    else continue;
    changed = true;
  }
  return changed;
}

// A constant of 64 bits as a Number where it is one exactly, or null.
export const exactNumber = (v) =>
  (v >= BigInt(Number.MIN_SAFE_INTEGER) && v <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(v) : null);

// The state before an instruction.
//   taint[r]: register r's taint.
//   base[r]: what r points into: 'sp' or 'fp' (the frame, at offset[r] from that register at the entry),
//     'stack' (somewhere in the frame), else the name of the value it was made from: the entry's in0..in30,
//     a load's, a call's, a merge's.
//   offset[r]: r's offset from its base, or null when it changes at run time.
//   lowest[r]: where offset[r] is null, the offset at or above which r points into the frame (a pointer walking
//     up an array that starts there), or null.
//   constant[r]: the number r holds on every path, or null (a frame's large offsets are moved into a register).
//   memory: the taint of each memory cell that holds a tainted value: "sp16" or "fp-8" for a frame slot, "stack*"
//     for a frame slot at a run-time offset (any slot of a local array), "sp@16*" for a run-time slot of the
//     array that starts at sp+16, "sp@16-" for one below sp+16 (a signed index down from a pointer past an
//     array's end), "BASE@16" for a constant offset from any other base and "BASE@*" for a run-time one.
//   spDelta: how far the stack pointer has moved since the entry (null: by a run-time amount), and fpEntry the
//     frame pointer's offset from the entry's stack pointer (null: unknown), so that a load from the caller's
//     outgoing arguments (a ninth argument, a variadic one on macOS) is known as one.
//   reached: whether any path has reached it yet.
export class State {
  constructor(domain, entry) {
    this.domain = domain;
    this.taint = new Int32Array(REGISTERS);
    for (let r = 0; r < REGISTERS; r++) this.taint[r] = entry ? domain.entry(r) : domain.none;
    this.base = new Array(REGISTERS);
    this.offset = new Array(REGISTERS);
    if (entry) {
      for (let r = 0; r < REGISTERS; r++) {
        this.base[r] = r === FRAME_POINTER ? 'fp' : `in${r}`;
        this.offset[r] = 0;
      }
    }
    this.lowest = new Array(REGISTERS).fill(null);
    this.constant = new Array(REGISTERS).fill(null);
    this.memory = new Map();
    // The bytes a cell of memory at a constant place holds from its offset, where fewer than 8 (a cell holds at
    // most 8: a SIMD register's halves are two): a load reads every cell that overlaps its bytes. (Null while there
    // is none: the state is copied at every block.)
    this.width = null;
    // Whether a cell may lie off the 8-byte grid or hold fewer than 8 bytes: while none does, a load or store of 8
    // bytes on the grid meets only the cell at its offset.
    this.odd = false;
    // The cells at a constant offset from an argument's value at the entry ("in0@8") that every path here has
    // stored to, with the fewest bytes any path stored there: a load of no more bytes from one reads what the
    // function stored, never what its caller left there.
    this.written = new Map();
    // The taint of each SIMD register's low and high 8 bytes (vector[2 * v], vector[2 * v + 1]).
    this.vector = new Int32Array(2 * VECTOR_REGISTERS).fill(domain.none);
    this.spDelta = entry ? 0 : null;
    this.fpEntry = null;
    this.reached = entry;
  }

  copy() {
    const s = Object.create(State.prototype);
    s.domain = this.domain;
    s.taint = Int32Array.from(this.taint);
    s.base = this.base.slice();
    s.offset = this.offset.slice();
    s.lowest = this.lowest.slice();
    s.constant = this.constant.slice();
    s.memory = new Map(this.memory);
    s.width = this.width?.size ? new Map(this.width) : null;
    s.odd = this.odd;
    s.written = new Map(this.written);
    s.vector = Int32Array.from(this.vector);
    s.spDelta = this.spDelta;
    s.fpEntry = this.fpEntry;
    s.reached = this.reached;
    return s;
  }

  // Merges another path's state in at instruction `at`; returns whether anything changed.
  merge(from, at) {
    const { domain } = this;
    let changed = false;
    if (!this.reached) {
      this.reached = true;
      this.base = from.base.slice();
      this.offset = from.offset.slice();
      this.lowest = from.lowest.slice();
      this.constant = from.constant.slice();
      this.written = new Map(from.written);
      this.spDelta = from.spDelta;
      this.fpEntry = from.fpEntry;
      changed = true;
    } else {
      if (keepWrittenByBoth(this.written, from.written)) changed = true;
      for (const field of ['spDelta', 'fpEntry']) {
        if (this[field] !== null && this[field] !== from[field]) {
          this[field] = null;
          changed = true;
        }
      }
      for (let r = 0; r < REGISTERS; r++) {
        const a = this.base[r];
        const b = from.base[r];
        // Two paths bring two bases: two places in the frame are somewhere in the frame; otherwise the register
        // is a base of its own from here, named by the merge.
        let base = a === b ? a : isFrameBase(a) && isFrameBase(b) ? 'stack' : `phi${at}.${r}`;
        const offset = base === a && a === b && this.offset[r] === from.offset[r] ? this.offset[r] : null;
        // Two places in the frame from the same pointer (a pointer walking up an array): at or above the lower
        // one, in the array that starts there. A bound that falls again (a pointer walking down) is given up.
        let lowest = null;
        if (offset === null && base === a && (a === 'sp' || a === 'fp')) {
          const bound = (o, l) => (o !== null ? o : l);
          const x = bound(this.offset[r], this.lowest[r]);
          const y = bound(from.offset[r], from.lowest[r]);
          if (x !== null && y !== null) lowest = Math.min(x, y);
          if (lowest !== null && this.offset[r] === null && lowest < this.lowest[r]) lowest = null;
          if (lowest === null) base = 'stack';
        }
        if (base !== a || offset !== this.offset[r] || lowest !== this.lowest[r]) {
          this.base[r] = base;
          this.offset[r] = offset;
          this.lowest[r] = lowest;
          changed = true;
        }
        if (this.constant[r] !== null && this.constant[r] !== from.constant[r]) {
          this.constant[r] = null;
          changed = true;
        }
      }
    }
    for (let r = 0; r < REGISTERS; r++) {
      const t = domain.join(this.taint[r], from.taint[r]);
      if (t !== this.taint[r]) {
        this.taint[r] = t;
        changed = true;
      }
    }
    for (let v = 0; v < 2 * VECTOR_REGISTERS; v++) {
      const t = domain.join(this.vector[v], from.vector[v]);
      if (t !== this.vector[v]) {
        this.vector[v] = t;
        changed = true;
      }
    }
    // What either path stored stays stored, over the bytes either stored.
    if (from.odd && !this.odd) {
      this.odd = true;
      changed = true;
    }
    for (const [key, t] of from.memory) {
      const old = this.cell(key);
      const joined = domain.join(old, t);
      if (joined !== old) {
        this.memory.set(key, joined);
        changed = true;
      }
      const bytes = old === domain.none ? from.widthOf(key) : Math.max(this.widthOf(key), from.widthOf(key));
      if (bytes !== this.widthOf(key)) {
        this.setWidth(key, bytes);
        changed = true;
      }
    }
    return changed;
  }

  // Where no path shows how an instruction is reached (a landing pad, a jump table's target in a function
  // without an indirect branch): every register a base of its own but the frame pointer, nothing tainted.
  startUnseen(at) {
    this.reached = true;
    for (let r = 0; r < REGISTERS; r++) {
      this.base[r] = r === FRAME_POINTER ? 'fp' : `pad${at}.${r}`;
      this.offset[r] = 0;
      this.lowest[r] = null;
    }
    this.spDelta = null;
    this.fpEntry = null;
  }

  // Register r holds a value of its own, named `base`, at offset 0 from it.
  newValue(r, base) {
    this.base[r] = base;
    this.offset[r] = 0;
    this.lowest[r] = null;
    this.constant[r] = null;
  }

  // A register operand's value where it is a constant on every path, shifted or extended as an operand's
  // modifier says; null when unknown.
  constantOf(operand, modifier) {
    const r = generalRegister(operand);
    if (r === null || this.constant[r] === null) return null;
    let v = BigInt(this.constant[r]);
    if (/^w/.test(operand)) v = BigInt.asUintN(32, v);
    const m = /^(lsl|uxtw|sxtw|uxtx|sxtx)(?: #(\d+))?$/.exec(modifier || 'lsl #0');
    if (!m) return null;
    if (m[1] === 'sxtw') v = BigInt.asIntN(32, v);
    if (m[1] === 'uxtw') v = BigInt.asUintN(32, v);
    return exactNumber(BigInt.asIntN(64, v << BigInt(m[2] || 0)));
  }

  // SIMD register v's taint, its two halves' joined.
  vectorTaint(v) {
    return this.domain.join(this.vector[2 * v], this.vector[2 * v + 1]);
  }

  // ---- memory ----

  cell(key) {
    return this.memory.has(key) ? this.memory.get(key) : this.domain.none;
  }
  widthOf(key) {
    return this.width?.get(key) ?? CELL;
  }
  setWidth(key, bytes) {
    if (bytes >= CELL) this.width?.delete(key);
    else (this.width ??= new Map()).set(key, bytes);
  }
  // A cell that may now hold t as well as what it held (a store whose place is not known exactly, or that may
  // leave the old value: a compare and swap), over `bytes` from its offset.
  addTo(key, t, bytes = CELL) {
    if (t === this.domain.none) return;
    if (this.memory.has(key)) bytes = Math.max(bytes, this.widthOf(key));
    if (!this.odd && (bytes < CELL || Number(/-?\d+$/.exec(key)?.[0] ?? 0) % CELL !== 0)) this.odd = true;
    this.memory.set(key, this.domain.join(this.cell(key), t));
    this.setWidth(key, bytes);
  }
  // A store of `bytes` (at most 8) at a constant place p replaces what was there: a cell it covers goes, and the
  // bytes of one it overlaps that lie outside it keep their value (a narrow store inside a wide cell).
  write(p, t, bytes = CELL) {
    const onGrid = !this.odd && p.at % CELL === 0 && bytes === CELL;
    if (this.memory.size && !onGrid && follows('bytes-in-words')) {
      for (let a = p.at - CELL + 1; a < p.at + bytes; a++) {
        const key = a === p.at ? p.key : State.keyAt(p, a);
        const v = this.memory.get(key);
        if (v === undefined) continue;
        const w = this.widthOf(key);
        if (a + w <= p.at) continue;
        this.memory.delete(key);
        this.width?.delete(key);
        if (a < p.at) this.addTo(key, v, p.at - a);
        if (a + w > p.at + bytes) this.addTo(State.keyAt(p, p.at + bytes), v, a + w - p.at - bytes);
      }
    }
    if (t === this.domain.none) {
      this.memory.delete(p.key);
      this.width?.delete(p.key);
      return;
    }
    this.memory.set(p.key, t);
    this.setWidth(p.key, bytes);
    if (!onGrid && (p.at % CELL !== 0 || bytes < CELL)) this.odd = true;
  }
  // What the cells that overlap `bytes` from a constant place p hold.
  overlapping(p, bytes) {
    let t = this.cell(p.key);
    if (this.memory.size <= (t === this.domain.none ? 0 : 1) || !follows('bytes-in-words')) return t;
    if (!this.odd && p.at % CELL === 0 && bytes <= CELL) return t;
    for (let a = p.at - CELL + 1; a < p.at + bytes; a++) {
      if (a === p.at) continue;
      const key = State.keyAt(p, a);
      const v = this.memory.get(key);
      if (v !== undefined && a + this.widthOf(key) > p.at) t = this.domain.join(t, v);
    }
    return t;
  }

  // Where an access through register `base` (a number or 'sp') at offset `off` (null: a run-time one) goes:
  // {frame, base, key, at} for a constant place (a frame slot, or an offset from another base), {frame, base,
  // key: null, array} for a run-time one, array being the frame's array it lies in ({key, start}) or null.
  place(base, off) {
    let name;
    let at = off;
    if (base === 'sp' || base === FRAME_POINTER) name = base === 'sp' ? 'sp' : 'fp';
    else {
      name = this.base[base];
      at = off === null || this.offset[base] === null ? null : this.offset[base] + off;
    }
    const frame = isFrameBase(name);
    // A run-time offset from a known place in the frame: an array that starts there (up to the next one).
    const start = base === 'sp' || base === FRAME_POINTER ? 0 : this.offset[base] ?? this.lowest[base];
    const array = frame && name !== 'stack' && start !== null ? { key: `${name}@${start}*`, start } : null;
    // (A run-time offset from a known place of another base reaches up from there, as in the frame.)
    const from = !frame && base !== 'sp' && base !== FRAME_POINTER ? this.offset[base] : null;
    if (name === 'stack' || at === null) return { frame, base: name, key: null, array, from };
    return { frame, base: name, key: frame ? `${name}${at}` : `${name}@${at}`, at };
  }
  // The key of the cell at offset `at` from a constant place's base (the next register of a pair).
  static keyAt(place, at) {
    return place.frame ? `${place.base}${at}` : `${place.base}@${at}`;
  }

  // The array of the frame that a slot lies in: the one that starts nearest below it.
  arrayHolding(base, at) {
    let best = null;
    for (const key of this.memory.keys()) {
      const m = /^(sp|fp)@(-?\d+)\*$/.exec(key);
      if (m && m[1] === base && Number(m[2]) <= at && (best === null || Number(m[2]) > best.start)) {
        best = { key, start: Number(m[2]) };
      }
    }
    return best ? best.key : null;
  }

  // The taint a load of `bytes` from a place reads.
  load(p, bytes = CELL) {
    const { domain } = this;
    if (p.key !== null) {
      // The cells it overlaps, what was stored at a run-time offset from its base, and the frame's array it lies in.
      let t = domain.join(this.overlapping(p, bytes), this.cell(p.frame ? 'stack*' : `${p.base}@*`));
      if (p.frame) t = domain.join(t, this.below(p.base, p.at));
      const array = p.frame ? this.arrayHolding(p.base, p.at) : null;
      return array ? domain.join(t, this.cell(array)) : t;
    }
    let t = domain.none;
    if (p.array) {
      // Any slot of the array: what was stored at a run-time slot, and at a constant one above its start.
      t = domain.join(domain.join(this.cell(p.array.key), this.cell('stack*')), this.below(p.base, p.array.start));
      for (const [key, v] of this.memory) {
        const m = /^(sp|fp)(-?\d+)$/.exec(key);
        if (m && m[1] === p.base && Number(m[2]) >= p.array.start) t = domain.join(t, v);
      }
      return t;
    }
    // Any cell of the base (or of the frame), from the place the pointer starts at where it is known.
    for (const [key, v] of this.memory) {
      if (p.frame ? isFrameCell(key) : key.startsWith(`${p.base}@`) && !below(key, p.from)) t = domain.join(t, v);
    }
    return t;
  }

  // What was stored at a run-time slot below a frame place above `at` ("sp@S-" with S > at).
  below(base, at) {
    let t = this.domain.none;
    for (const [key, v] of this.memory) {
      const m = /^(sp|fp)@(-?\d+)-$/.exec(key);
      if (m && m[1] === base && Number(m[2]) > at) t = this.domain.join(t, v);
    }
    return t;
  }

  // A store at a run-time place: any slot of its array, of the frame, or of its base may now hold t; with a
  // signed index (`down`), a frame array's slots below its start too (a pointer past its end, indexed back).
  storeAnywhere(p, t, { down = false } = {}) {
    this.addTo(p.array ? p.array.key : p.frame ? 'stack*' : `${p.base}@*`, t);
    if (down && p.array) this.addTo(`${p.base}@${p.array.start}-`, t);
  }

  // The stack pointer moved by delta bytes (null: by a run-time amount): its slots and the registers that
  // point into the frame by it follow; after a run-time move they are somewhere in the frame.
  moveStackPointer(delta) {
    this.spDelta = delta === null || this.spDelta === null ? null : this.spDelta + delta;
    if (delta !== null && delta % CELL !== 0) this.odd = true;
    const moved = [];
    for (const [key, v] of [...this.memory]) {
      const m = /^sp(@?)(-?\d+)([*-]?)$/.exec(key);
      if (!m) continue;
      const bytes = this.widthOf(key);
      this.memory.delete(key);
      this.width?.delete(key);
      if (delta === null) this.addTo('stack*', v);
      else moved.push([`sp${m[1]}${Number(m[2]) - delta}${m[3]}`, v, bytes]);
    }
    for (const [key, v, bytes] of moved) {
      this.memory.set(key, v);
      this.setWidth(key, bytes);
    }
    for (let r = 0; r < REGISTERS; r++) {
      if (this.base[r] !== 'sp') continue;
      if (delta === null || (this.offset[r] === null && this.lowest[r] === null)) {
        this.base[r] = 'stack';
        this.offset[r] = null;
        this.lowest[r] = null;
      } else if (this.offset[r] === null) this.lowest[r] -= delta;
      else this.offset[r] -= delta;
    }
  }
}
