// Reading one function: its basic blocks, a forward data flow over its branches to a fixed point (each block's
// entry state merged from the paths into it, state.mjs), then one more pass over every block that collects the
// sites (step.mjs). The sites of a function in the select domain are selectedAddresses below; the argument
// domain gives its callers its argument summary (summaries.mjs).
import {
  CALL, CONDITIONAL_BRANCH, INDIRECT_BRANCH, NO_RETURN, RETURN, addressOperand, splitOperands,
} from './arm.mjs';
import { SELECT_DOMAIN, State, newPointees } from './state.mjs';
import { step } from './step.mjs';
import { mayMakeSelected } from './summaries.mjs';

// The function's instructions with their operands split, and the linker's patch for the Cortex-A53 erratum
// 843419 (GNU ld's e843419@... stubs: a branch to a copy of the one load or store it moved out, which branches
// straight back) read as that instruction in its place, not as a tail call. Kept on the function: it is read
// once per domain and per callee summary.
function instructionsOf(fn, table) {
  if (fn.insns) return fn.insns;
  fn.insns = fn.instructions.map((i) => {
    const patch = i.mnemonic === 'b' && table ? table.byAddress.get(parseInt(i.operands, 16)) : undefined;
    const isPatch = patch && /^e843419@/.test(patch.name) && patch.instructions.length >= 2;
    const [moved, back] = isPatch ? patch.instructions : [null, null];
    if (moved && back.mnemonic === 'b' && parseInt(back.operands, 16) === i.address + 4) {
      const { mnemonic, operands } = moved;
      return { ...i, mnemonic, operands, symbol: undefined, ops: splitOperands(operands) };
    }
    return { ...i, ops: splitOperands(i.operands) };
  });
  return fn.insns;
}

// Where each instruction goes on: {next} (falls through), {target} (the index of a branch's target in the
// function), {tail} (a tail call, {indirect} through a register or a jump table), {ret}.
function controlFlowOf(insns) {
  const index = new Map(insns.map((i, k) => [i.address, k]));
  return insns.map((i) => {
    const m = i.mnemonic;
    const address = addressOperand(i.ops[i.ops.length - 1]);
    const target = address === undefined ? undefined : index.get(address);
    if (m === 'b') return target === undefined || i.relocation ? { next: false, tail: true } : { next: false, target };
    // An indirect branch is a tail call through a register, or a jump table's branch to one of its targets.
    if (INDIRECT_BRANCH.test(m)) return { next: false, tail: true, indirect: true };
    if (RETURN.test(m)) return { next: false, ret: true };
    if (CONDITIONAL_BRANCH.test(m)) return { next: true, target };
    // A call that does not return: what follows it is another path's.
    if (m === 'bl' && NO_RETURN.test(i.relocation || i.symbol || '')) return { next: false };
    return { next: true };
  });
}

// Forward data flow over a function's branches in `domain`; report(site) gets each load or store whose address is
// tainted, and each call that passes a tainted argument its callee touches memory through: {at, instruction,
// taint, callee}. Returns {returned, writes}: the taint of what the function returns in x0 and in x1, and where it
// stores a selected value through an argument's pointer (the select domain). With ownSelects false, the
// function's own selects and carries make no selected value (a function listed as handing back public values).
export function analyseFunction(fn, domain, table, report, { ownSelects = true } = {}) {
  const insns = instructionsOf(fn, table);
  const flows = controlFlowOf(insns);
  // The instructions no branch that the code shows reaches: a jump table's targets and the exception landing pads.
  // Each starts with what every indirect branch of the function holds (a jump table keeps every register and the
  // frame).
  const reached = new Uint8Array(insns.length);
  reached[0] = 1;
  flows.forEach((f, k) => {
    if (f.next && k + 1 < insns.length) reached[k + 1] = 1;
    if (f.target !== undefined) reached[f.target] = 1;
  });
  const unseen = [];
  for (let k = 1; k < insns.length; k++) if (!reached[k]) unseen.push(k);

  // The basic blocks: an instruction that a branch targets, that follows a branch, a return or a call that does
  // not return, or that no branch reaches starts one. Within a block each instruction's state is the one before it
  // stepped, so only a block's entry state is kept and merged into.
  const leader = new Uint8Array(insns.length + 1);
  leader[0] = 1;
  leader[insns.length] = 1;
  flows.forEach((f, k) => {
    if (f.target !== undefined) leader[f.target] = 1;
    if (f.target !== undefined || !f.next) leader[k + 1] = 1;
  });
  for (const k of unseen) leader[k] = 1;
  const starts = [];
  for (let k = 0; k < insns.length; k++) if (leader[k]) starts.push(k);
  const blockOf = new Int32Array(insns.length).fill(-1);
  starts.forEach((k, b) => { blockOf[k] = b; });
  const ends = starts.map((k, b) => (b + 1 < starts.length ? starts[b + 1] : insns.length));

  const reading = {
    domain, table, ownSelects, flows, returned: [domain.none, domain.none], writes: new Map(), pointees: newPointees(),
    carries: new Map(), fn,
  };
  const run = (b, s, sites) => {
    for (let k = starts[b]; k < ends[b]; k++) step(reading, insns[k], k, s, sites);
    return ends[b] - 1;
  };
  // Every block starts unreached but the entry's, where the argument domain's arguments hold their own bits.
  const states = starts.map((k) => new State(domain, k === 0));
  // Sweeps in address order over the blocks whose entry state changed since they were last stepped.
  const dirty = new Uint8Array(starts.length);
  dirty[0] = 1;
  for (let pass = 0, changed = true; changed; pass++) {
    if (pass > 64) throw new Error(`the data flow of ${fn.name} does not settle`);
    changed = false;
    for (let b = 0; b < starts.length; b++) {
      if (!dirty[b] || !states[b].reached) continue;
      dirty[b] = 0;
      const s = states[b].copy();
      const last = run(b, s, null);
      const to = [flows[last].next ? last + 1 : -1, flows[last].target ?? -1];
      if (flows[last].indirect) to.push(...unseen);
      for (const t of to) {
        if (t < 0 || t >= insns.length) continue;
        const c = blockOf[t];
        if (states[c].merge(s, t)) {
          dirty[c] = 1;
          changed = true;
        }
      }
    }
    // A landing pad (or a table's target in a function without an indirect branch) starts clean.
    for (const k of unseen) {
      const st = states[blockOf[k]];
      if (st.reached) continue;
      st.startUnseen(k);
      dirty[blockOf[k]] = 1;
      changed = true;
    }
  }
  // The settled states, read once more: the sites, and what the function hands back from every path.
  reading.returned = [domain.none, domain.none];
  reading.writes.clear();
  reading.carries.clear();
  reading.stores = null;
  const sites = [];
  for (let b = 0; b < starts.length; b++) if (states[b].reached) run(b, states[b].copy(), sites);
  for (const x of sites) report(x);
  return {
    returned: reading.returned,
    writes: reading.writes,
    slots: reading.pointees.slots,
    stores: reading.stores ?? new Map(),
    carries: reading.carries,
  };
}

// The selected-address sites of one function: [{at, instruction, select, selectInstruction, callee}]: a load or
// store through an address that a select chose (or a carry made, or a callee returned), or a call that passes one
// to a callee that touches memory through it.
export function selectedAddresses(fn, table = null) {
  // Only a select, a carry or a callee's result taints a register: a function without any has no site.
  if (!mayMakeSelected(fn)) return [];
  const sites = [];
  analyseFunction(fn, SELECT_DOMAIN, table, (x) => sites.push({ ...x, select: x.taint }));
  const byAddress = new Map(fn.instructions.map((i) => [i.address, i]));
  return sites.map(({ taint, ...x }) => {
    const i = byAddress.get(x.select);
    const text = i ? `${i.mnemonic}\t${i.operands}` : undefined;
    return { ...x, selectInstruction: i && CALL.test(i.mnemonic) ? `${text} (returns a selected value)` : text };
  });
}
