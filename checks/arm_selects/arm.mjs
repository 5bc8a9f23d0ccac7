// The 64-bit Arm instructions as the select check reads them from llvm-objdump's text: which mnemonics make a
// selected value, which write no general register, which call; and operands parsed into registers, immediates
// and the bytes they move.

export const SELECTS = new Set(['csel', 'csinc', 'csinv', 'csneg', 'cset', 'csetm', 'cinc', 'cinv', 'cneg']);
// A carry or a borrow made into a value (adc x8, xzr, xzr is cset hs; ngc makes its mask) selects as a
// select does.
export const CARRIES = new Set(['adc', 'adcs', 'sbc', 'sbcs', 'ngc', 'ngcs']);
export const makesSelected = (mnemonic) => SELECTS.has(mnemonic) || CARRIES.has(mnemonic);
// What writes a general register without carrying its register operands on: an address of the code or
// data, a system register, a constant.
export const WRITES_FRESH = /^(adrp?|mrs|movz|movn)$/;
// What writes part of its destination and keeps the rest (inserts, movk): it reads the destination too.
export const READS_DESTINATION = /^(movk|bfi|bfxil|bfm|bfc)$/;
// What writes no general register (compares, branches, barriers, hints).
export const WRITES_NO_REGISTER = new RegExp(`^(${[
  'cmp', 'cmn', 'tst', 'ccmp', 'ccmn', 'fcmpe?', 'fccmpe?', 'b\\..*', 'bc\\..*', 'b', 'br', 'bra.*', 'ret.*', 'cbn?z',
  'tbn?z', 'nop', 'hint', 'bti', 'pac.*', 'aut.*', 'xpac.*', 'msr', 'dmb', 'dsb', 'isb', 'yield', 'brk', 'udf', 'hlt',
  'svc', 'prfm', 'prfum', 'sev.*', 'wf[ei]', 'clrex',
].join('|')})$`);
export const CALL = /^(bl|blr|blra.*)$/;
export const INDIRECT_BRANCH = /^(br|braa.*|brab.*)$/;
export const RETURN = /^(ret.*|eret.*)$/;
export const CONDITIONAL_BRANCH = /^(b\..*|bc\..*|cbn?z|tbn?z)$/;
// The exclusive stores, which write their status into their first register.
export const EXCLUSIVE_STORE = /^stl?x(r[bh]?|p)$/;
// The atomics that read and write memory at once: swp writes its first register and loads the old value into its
// second; cas writes its second where the cell held its first, which gets the old value (casp a pair of each);
// ld<op> writes the old value combined with its first register and loads the old value into its second; st<op>
// is ld<op> without a result. Each with its ordering (a, l, al) and its size (b, h).
const OPS = 'add|clr|eor|set|smax|smin|umax|umin';
export const ATOMIC = new RegExp(`^(swp|casp?|ld(${OPS})|st(${OPS}))(a|l|al)?[bh]?$`);
export const isStore = (mnemonic) => /^st/.test(mnemonic) && !ATOMIC.test(mnemonic);
// g++'s outlined atomics (libgcc's, called where the processor may lack them): cas takes the expected value in x0,
// the new one in x1 and the address in x2 (a pair each in x0-x1 and x2-x3, the address in x4, for 16 bytes); swp
// and ld<op> the value in x0 and the address in x1; each returns the old value in x0 (x0-x1).
const OUTLINED_ATOMIC = /^_?__aarch64_(cas|swp|ldadd|ldclr|ldeor|ldset)(1|2|4|8|16)_(relax|acq|rel|acq_rel|sync)$/;
// The instruction an outlined atomic stands for, as llvm-objdump would print it ({mnemonic, operands}), or null.
export function outlinedAtomic(name) {
  const m = OUTLINED_ATOMIC.exec(name || '');
  if (!m) return null;
  const [, op, size] = m;
  if (size === '16') return op === 'cas' ? { mnemonic: 'caspal', operands: 'x0, x1, x2, x3, [x4]' } : null;
  const r = size === '8' ? 'x' : 'w';
  const mnemonic = `${op}al${{ 1: 'b', 2: 'h' }[size] ?? ''}`;
  return { mnemonic, operands: op === 'cas' ? `${r}0, ${r}1, [x2]` : `${r}0, ${r}0, [x1]` };
}
// Calls that do not return: what follows one is another path's.
export const NO_RETURN = new RegExp(`^_?(${[
  '__stack_chk_fail', 'abort', '__cxa_throw', '__cxa_rethrow', '_Unwind_Resume', '_ZSt\\d+__throw_\\w+',
  '_ZSt9terminatev', '__assert_fail', '_ZSt21__glibcxx_assert_failPKciS0_S0_', 'exit', '_exit',
].join('|')})(@plt)?$`);

// The registers a call may change (x0-x18 and the link register), and those that pass arguments (x0-x7).
export const CALLER_SAVED = [...Array(19).keys(), 30];
// The registers that the call for a thread-local variable's address changes, as each ABI says (the flags aside):
// Linux's TLS descriptor call x0 and the link register (the resolver keeps every other register), Darwin's TLV
// getter x0, x16, x17 and the link register (the registers clang's mask for the call, CSR_Darwin_AArch64_TLS,
// leaves out: its fast path computes in x16 and x17).
export const THREAD_LOCAL_CALL_CHANGES = { linux: [0, 30], macos: [0, 16, 17, 30] };
export const ARGUMENT_REGISTERS = 8;
export const REGISTERS = 31;
export const FRAME_POINTER = 29;

// A general register's number (x0-x30, w0-w30), 'sp' for the stack pointer, or null.
export function registerOf(operand) {
  const m = /^[xw]([0-9]|[12][0-9]|30)$/.exec(operand);
  if (m) return Number(m[1]);
  return operand === 'sp' || operand === 'wsp' ? 'sp' : null;
}
// A SIMD and floating-point register's number as a whole register (q0, d0, s0, h0, b0) or a vector (v0.16b, a lane
// v0.d[1]), or null. Their values are followed only as memory copies them (a structure copied 32 bytes at a time).
export function vectorRegister(operand) {
  const m = /^(?:[qdshb]([0-9]|[12][0-9]|3[01])|v([0-9]|[12][0-9]|3[01])\.\w+(\[\d+\])?)$/.exec(operand || '');
  return m ? Number(m[1] ?? m[2]) : null;
}
export const VECTOR_REGISTERS = 32;
// A general register's number, or null (for the stack pointer too).
export const generalRegister = (operand) => {
  const r = registerOf(operand);
  return typeof r === 'number' ? r : null;
};

// Text split on the commas outside the brackets it names (depth counted by open and close).
export function splitOutside(text, open, close) {
  const out = [];
  let depth = 0;
  let cur = '';
  for (const c of text) {
    if (open.includes(c)) depth++;
    if (close.includes(c)) depth--;
    if (c === ',' && depth === 0) {
      out.push(cur.trim());
      cur = '';
    } else cur += c;
  }
  if (cur.trim()) out.push(cur.trim());
  return out;
}
// Operands split on the commas outside brackets and braces.
export const splitOperands = (text) => splitOutside(text, '[{', ']}');

const IMMEDIATE = /^#(-?\d+)$/;
export const immediate = (operand) => {
  const m = IMMEDIATE.exec(operand || '');
  return m ? Number(m[1]) : null;
};
// The bytes a register operand moves to or from memory.
export const bytesOf = (operand) => ({ x: 8, w: 4, d: 8, s: 4, h: 2, b: 1 })[operand[0]] ?? 16;
// A branch's target as llvm-objdump prints it (0x1f4), or undefined.
export const addressOperand = (operand) => (/^0x[0-9a-f]+$/.test(operand || '') ? parseInt(operand, 16) : undefined);
