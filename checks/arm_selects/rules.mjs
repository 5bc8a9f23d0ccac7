// The rules by which the check follows a value where its model of a call or of memory once stopped, each by
// name, so that a run can leave out those whose sites on a module are not yet judged (--pending RULE,...): the
// fixtures and the fast tests run every rule, and a rule left out of a module's run is named in its output.
export const RULES = Object.freeze([
  'stack-arguments', // a load from the caller's outgoing arguments (a ninth, a variadic one on macOS)
  'call-targets', // a call or branch through a register that holds a selected value
  'memory-functions', // memcpy, memmove and memset carry what they copy or fill
  'handed-back-pointees', // a callee hands back what it loaded from its argument's pointee
  'carried-into-pointees', // a callee stores its caller's values (or what it made of them) through an argument
  'stores-below', // a store at a signed run-time index reaches the frame's slots below its base
  'unread-callees', // a callee the check cannot read may load an address from what its arguments point to
  'read-write-atomics', // swp, cas, ld<op> and st<op> (and g++'s outlined calls for them) store as well as load
  'thread-local-calls', // the call for a thread-local variable's address keeps all but a few registers
  'bytes-in-words', // a store reaches a load that overlaps any of its bytes, not only one at its offset
]);

const on = new Set(RULES);

export const follows = (rule) => on.has(rule);

// Leaves out the rules named (all of them followed again with none); an unknown name throws.
export function leaveOut(names) {
  for (const name of names) if (!RULES.includes(name)) throw new Error(`no rule named ${name} (${RULES.join(', ')})`);
  on.clear();
  for (const rule of RULES) if (!names.includes(rule)) on.add(rule);
}
