// What a function of the module does, as its callers see it: which arguments it touches memory through and
// which its results are made from (the argument summary), and which selected values it hands back (the select
// summary). Each is worked out once, by reading the function (flow.mjs), which in turn asks for its callees'.
import { ARGUMENT_REGISTERS, CALL, makesSelected } from './arm.mjs';
import { analyseFunction } from './flow.mjs';
import { ARGUMENT_DOMAIN, NONE, SELECT_DOMAIN } from './state.mjs';

// What a function does with its arguments: {addresses, returns}, a bit per argument register that it touches
// memory through (as an address's base or index, through moves, arithmetic and memory, or by passing it on to a
// callee that does), and for each result register (x0, x1) a bit per argument register it is made from.
// A cycle of calls is read to a fixed point (summarise, below).
// Its bits above the registers' stand for slots of an argument's pointee (or of the caller's outgoing arguments
// on the stack, ['sp', OFFSET]) whose value, as the caller left it, it touches memory through (state.mjs,
// ARGUMENT_DOMAIN): `slots` names them, and `slotsOf(bits)` those of any bits (what it returns is made of). Its
// `carries` are what it stores through an argument's pointer made of its caller's values: [R, OFFSET (null for a
// run-time one), BITS].
export function argumentSummary(fn, table) {
  return summarise(table, 'argumentSummaries', fn, NO_ARGUMENTS, () => readArguments(fn, table));
}
const NO_ARGUMENTS = { addresses: 0, returns: [0, 0], slots: [], stores: [], carries: [], slotsOf: () => [] };
function readArguments(fn, table) {
  let addresses = 0;
  const { returned, slots, stores, carries } = analyseFunction(fn, ARGUMENT_DOMAIN, table, (site) => {
    addresses |= site.taint;
  });
  const summary = {
    addresses: addresses & ARGUMENT_BITS,
    returns: returned,
    slots: pointeeSlotsOf(addresses, slots),
    slotsOf: (bits) => pointeeSlotsOf(bits, slots),
    carries: [...carries].map(([key, bits]) => {
      const [r, at] = key.split('@');
      return [Number(r), at === '*' ? null : Number(at), bits];
    }),
    stores: [...stores].map(([key, bytes]) => {
      const m = /^in(\d)@(-?\d+)$/.exec(key);
      return [Number(m[1]), Number(m[2]), bytes];
    }),
  };
  return summary;
}
export const argumentAddresses = (fn, table) => argumentSummary(fn, table).addresses;
const ARGUMENT_BITS = (1 << ARGUMENT_REGISTERS) - 1;
// The slots [R, OFFSET] (OFFSET null for any) that the bits above the registers' stand for.
export function pointeeSlotsOf(bits, slots) {
  const out = [];
  for (let bit = ARGUMENT_REGISTERS; bit < 32; bit++) if (bits & (1 << bit) && slots[bit]) out.push(...slots[bit]);
  return out;
}

// What a function hands back that a select of its own, or of a callee, made: {returns}, whether it returns one in
// x0 and whether in x1 (each register on its own: a function that keeps its argument in x0 and leaves a carry's
// limb in x1 returns no selected value in x0), and {writes}, where it stores one through an argument's pointer
// or where x8 points (a Map from the register, x0-x8, to the offsets from it, null for a run-time one), a cycle
// of calls read to a fixed point.
// A function that the public list says hands back public values ("returns" entries) is summarised without its
// own selects and carries in the results the entry names (x0, x1, [xN] what it stores through argument xN's
// pointer or where x8 points): what it hands back in the others, and what its callees hand back through it, still
// count.
const NOTHING = { returns: [false, false], writes: new Map() };
const summaryOf = ({ returned, writes }) => ({ returns: returned.map((t) => t !== NONE), writes });
const offsetsText = (offsets) => JSON.stringify(offsets ? [...offsets] : null);
// An entry that names its callers ("<- NAME") holds for those: any other caller (`caller`, the function whose call
// is read) takes the function's own selected values as selected.
export function selectSummary(fn, table, caller = null) {
  const listed = table.handsBack.get(fn.address);
  const { raw, result } = summariesOf(fn, table);
  if (!listed?.callers) return result;
  const name = caller && table.demangled.get(caller.address);
  const by = name === undefined || name === null ? undefined : listed.callers.find((c) => c.pattern.test(name));
  if (!by) return raw;
  listed.callersSeen.add(by);
  return result;
}
function summariesOf(fn, table) {
  return summarise(table, 'selectSummaries', fn, { raw: NOTHING, result: NOTHING }, () => readSelects(fn, table));
}
function readSelects(fn, table) {
  let result = NOTHING;
  if (mayMakeSelected(fn)) {
    result = summaryOf(analyseFunction(fn, SELECT_DOMAIN, table, () => {}));
    const listed = table.handsBack.get(fn.address);
    if (listed) {
      const withoutOwn = summaryOf(analyseFunction(fn, SELECT_DOMAIN, table, () => {}, { ownSelects: false }));
      // The results named whose selected values the function's own selects made: the entry holds for them.
      const own = new Set();
      const returns = result.returns.map((t, k) => {
        if (!listed.named.has(`x${k}`)) return t;
        if (t !== withoutOwn.returns[k]) own.add(`x${k}`);
        return withoutOwn.returns[k];
      });
      const writes = new Map();
      for (const r of new Set([...result.writes.keys(), ...withoutOwn.writes.keys()])) {
        const named = listed.named.has(`[x${r}]`);
        const offsets = (named ? withoutOwn : result).writes.get(r);
        if (named && offsetsText(offsets) !== offsetsText(result.writes.get(r))) own.add(`[x${r}]`);
        if (offsets) writes.set(r, offsets);
      }
      if (own.size) {
        listed.functions.set(listed.demangled, new Set([...(listed.functions.get(listed.demangled) || []), ...own]));
        for (const r of own) listed.results.add(r);
      }
      return { raw: result, result: { returns, writes } };
    }
  }
  return { raw: result, result };
}

// A summary worked out once per function (`kind`: the table's Map of them), and to a fixed point over a cycle of
// calls. A call back into a function still being read stands for what is assumed of it so far (first `none`:
// it does nothing), and every function read since depends on that assumption; once the cycle's first function
// is read, it is read again under what it was found to do, those functions' summaries dropped and read anew,
// until what it does stays the same. (Without this, what a recursion does was taken to be nothing, and the
// summaries of a cycle's functions followed the order they were first asked for.)
const ROUNDS = 20;
function summarise(table, kind, fn, none, read) {
  const memo = table[kind];
  const cycle = (table.cycles ||= {})[kind] ||= { at: new Map(), frames: [] };
  const at = cycle.at.get(fn.address);
  if (at !== undefined) {
    for (let k = at + 1; k < cycle.frames.length; k++) cycle.frames[k].low = Math.min(cycle.frames[k].low, at);
    cycle.frames[at].called = true;
    return memo.get(fn.address) ?? none;
  }
  const known = memo.get(fn.address);
  if (known !== undefined) return known;
  const index = cycle.frames.length;
  const frame = { low: index, called: false, members: [] };
  cycle.frames.push(frame);
  cycle.at.set(fn.address, index);
  let summary;
  try {
    for (let round = 1; ; round++) {
      frame.called = false;
      summary = read();
      if (!frame.called || sameSummary(summary, memo.get(fn.address) ?? none)) break;
      if (round === ROUNDS) throw new Error(`${fn.name}: its cycle of calls finds no fixed point in ${ROUNDS} rounds`);
      memo.set(fn.address, summary);
      for (const a of frame.members) memo.delete(a);
      frame.members = [];
    }
  } finally {
    cycle.frames.pop();
    cycle.at.delete(fn.address);
  }
  memo.set(fn.address, summary);
  // Read under an assumption about a function further up: read again when that one is.
  if (frame.low < index) cycle.frames[frame.low].members.push(fn.address, ...frame.members);
  return summary;
}
const sameSummary = (a, b) => textOf(a) === textOf(b);
const textOf = (summary) => JSON.stringify(summary, (key, value) => {
  if (typeof value === 'function') return undefined;
  if (value instanceof Map) return [...value].map(([k, v]) => [k, textOf(v)]).sort();
  if (value instanceof Set) return [...value].map((v) => JSON.stringify(v)).sort();
  return value;
});

// Only a select, a carry made into a value, or a callee's result can make a selected value.
export const mayMakeSelected = (fn) =>
  fn.instructions.some((i) => makesSelected(i.mnemonic) || CALL.test(i.mnemonic) || i.mnemonic === 'b');
