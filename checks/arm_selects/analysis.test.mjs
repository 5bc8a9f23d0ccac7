// The select check's analysis on small hand-written functions, one behaviour each, where the fixtures' code
// cannot pin it down: what a call does to the registers and what an import touches memory through, what a merge of
// two paths keeps in memory, how the frame's slots follow the stack pointer. Each case names the instructions that
// must be sites and no other.
//   node --test checks/arm_selects/analysis.test.mjs
import assert from 'node:assert/strict';
import test from 'node:test';
import { parseDisassembly } from '../lib/llvm.mjs';
import { scanFunctions } from './scan.mjs';

// llvm-objdump's text for one function (of ours at 0x1000 unless named) written as lines of code: "name:" a label,
// "bl @callee" a call relocated to an import or to a function of the module by name (as in an object file),
// "b.eq .label" a branch to a label.
function assemble(lines, name = '_ZN5keldo5probeEv', start = 0x1000) {
  const labels = new Map();
  let address = start;
  for (const line of lines) {
    if (line.endsWith(':')) labels.set(line.slice(0, -1), address);
    else address += 4;
  }
  const out = [`${start.toString(16).padStart(16, '0')} <${name}>:`];
  address = start;
  for (const line of lines) {
    if (line.endsWith(':')) continue;
    const [, mnemonic, operands = ''] = /^(\S+)\s*(.*)$/.exec(line);
    const callee = /^@(\S+)$/.exec(operands);
    const text = operands.replace(/\.\w+$/, (l) => `0x${labels.get(l.slice(1)).toString(16)}`);
    out.push(`    ${address.toString(16)}:      \t${mnemonic}\t${callee ? '0x0' : text}`);
    if (callee) out.push(`\t\t${address.toString(16)}:  R_AARCH64_CALL26\t${callee[1]}`);
    address += 4;
  }
  return out;
}

// libstdc++'s assertion failure as the Linux module links it in: it hands what its caller left in x2-x7 to
// fprintf, which the check knows nothing of, and ends in abort.
const ASSERT_FAIL = '_ZSt21__glibcxx_assert_failPKciS0_S0_';
const LIBRARY = [{
  name: ASSERT_FAIL, code: ['stp x29, x30, [sp, #-16]!', 'mov x4, x2', 'mov x2, x0', 'mov w3, w1', 'bl @fprintf',
    'bl @abort'],
}, {
  // Callees given an object's address: one loads a pointer from its second word and reads through it; one stores
  // its own value there first; one only stores there (a constructor); one loads eighteen words, then a pointer
  // from offset 200 that it reads through.
  name: 'reader', code: ['ldr x1, [x0, #8]', 'ldrb w0, [x1]', 'ret'],
}, {
  name: 'refill_then_read', code: ['str x1, [x0, #8]', 'ldr x2, [x0, #8]', 'ldrb w0, [x2]', 'ret'],
}, {
  name: 'construct', code: ['str xzr, [x0, #8]', 'ret'],
}, {
  name: 'reader_of_many',
  code: [...Array.from({ length: 18 }, (_, k) => `ldr x${3 + (k % 4)}, [x0, #${8 * k}]`), 'ldr x1, [x0, #200]',
    'ldrb w0, [x1]', 'ret'],
}, {
  // A callee that selects between its two pointer arguments and reads through the one chosen.
  name: 'read_chosen', code: ['cmp w2, #0', 'csel x3, x0, x1, eq', 'ldrb w0, [x3]', 'ret'],
}, {
  // Callees whose arguments come on the stack (a ninth, a variadic one on macOS), read from the entry's stack
  // pointer and from the frame pointer set from it.
  name: 'read_stack_argument', code: ['ldr x1, [sp]', 'ldrb w0, [x1]', 'ret'],
}, {
  name: 'read_stack_argument_by_fp',
  code: ['stp x29, x30, [sp, #-32]!', 'mov x29, sp', 'ldr x1, [x29, #40]', 'ldrb w0, [x1]', 'ldp x29, x30, [sp], #32',
    'ret'],
}, {
  // A callee that calls through its argument, moved out of the argument registers.
  name: 'call_argument', code: ['mov x9, x0', 'mov x0, #0', 'blr x9', 'ret'],
}, {
  // A recursion that swaps its two pointers each time round and reads through the first at the end: it reads
  // through both, as only a second reading of it under what the first found can tell.
  name: 'swap_recurse', code: ['cbz x2, .base', 'stp x29, x30, [sp, #-16]!', 'sub x2, x2, #1', 'mov x9, x0',
    'mov x0, x1', 'mov x1, x9', 'bl @swap_recurse', 'ldp x29, x30, [sp], #16', 'ret', 'base:', 'ldrb w0, [x0]',
    'ret'],
}, {
  // A callee that calls through a register with a pointer it loads from its argument's object (libc++'s
  // std::function: the object holds a pointer to its own storage, where the lambda's captures are).
  name: 'call_held', code: ['stp x29, x30, [sp, #-16]!', 'ldr x0, [x0, #24]', 'ldr x9, [x0]', 'ldr x9, [x9, #48]',
    'blr x9', 'ldp x29, x30, [sp], #16', 'ret'],
}, {
  // A getter of its argument's second word; a callee that moves that word on in place; one that stores its
  // second argument there.
  name: 'get_second', code: ['ldr x0, [x0, #8]', 'ret'],
}, {
  name: 'advance_second', code: ['ldr x1, [x0, #8]', 'add x1, x1, #32', 'str x1, [x0, #8]', 'ret'],
}, {
  name: 'keep_second', code: ['str x1, [x0, #8]', 'ret'],
}, {
  // One that stores its second argument's low half in the high half of its argument's second word.
  name: 'keep_high', code: ['str w1, [x0, #12]', 'ret'],
}];
const DEMANGLED = new Map([[ASSERT_FAIL, 'std::__glibcxx_assert_fail(char const*, int, char const*, char const*)']]);

// The instructions flagged as sites in the function, read beside the library's functions (as in a Mach-O module
// with { machO }: the function named with its extra underscore).
async function sites(lines, { machO = false } = {}) {
  const library = LIBRARY.flatMap((f, k) => ['', ...assemble(f.code, f.name, 0x2000 + k * 0x100)]);
  const text = [...assemble(lines, machO ? '__ZN5keldo5probeEv' : undefined), ...library];
  const { found } = await scanFunctions(parseDisassembly(text), {
    machO, format: machO ? 'Mach-O arm64' : 'elf64-littleaarch64',
    demangle: (names) => names.map((n) => DEMANGLED.get(n) ?? n),
  });
  return found.flatMap((f) => f.sites.map((x) => x.instruction.replace('\t', ' ')));
}

// x2 holds a selected pointer; x5 a plain one.
const SELECT = ['cmp w1, #0', 'csel x2, x0, x3, eq'];

const CASES = [
  {
    name: 'memcpy touches memory through its pointers, not through its size',
    code: [...SELECT, 'mov x19, x2', 'mov x1, x19', 'mov x0, x5', 'mov x2, #32', 'bl @memcpy', 'mov x1, x5',
      'mov x0, x5', 'mov x2, x19', 'bl @memcpy', 'ret'],
    sites: ['bl 0x0'],
  },
  {
    name: 'memcpy\'s destination, returned, is the pointer it was given',
    code: [...SELECT, 'mov x0, x2', 'mov x1, x5', 'mov x2, #32', 'bl @memcpy', 'ldrb w6, [x0]', 'ret'],
    sites: ['bl 0x0', 'ldrb w6, [x0]'],
  },
  {
    name: 'an import the check knows nothing of touches memory through every argument',
    code: [...SELECT, 'mov x7, x2', 'mov x2, #0', 'bl @frobnicate', 'ret'],
    sites: ['bl 0x0'],
  },
  {
    name: 'a call through a register touches memory through every argument',
    code: [...SELECT, 'mov x6, x2', 'mov x2, #0', 'blr x9', 'ret'],
    sites: ['blr x9'],
  },
  {
    name: 'a tail call through a register touches memory through every argument',
    code: [...SELECT, 'mov x0, x2', 'br x9'],
    sites: ['br x9'],
  },
  {
    name: 'an allocator touches no memory through its size',
    code: [...SELECT, 'mov x0, x2', 'bl @malloc', 'ret'],
    sites: [],
  },
  {
    name: 'a call leaves x0-x18 without the values before it, and keeps x19-x28',
    code: [...SELECT, 'mov x9, x2', 'mov x18, x2', 'mov x19, x2', 'mov x0, #0', 'mov x2, #0', 'bl @malloc',
      'ldrb w6, [x9]', 'ldrb w6, [x18]', 'ldrb w6, [x0]', 'ldrb w7, [x19]', 'ret'],
    sites: ['ldrb w7, [x19]'],
  },
  {
    name: 'a value stored on the path that reaches a merge second is still in memory after it',
    code: [...SELECT, 'cbz w4, .store', 'b .join', 'store:', 'str x2, [sp, #8]', 'join:', 'ldr x5, [sp, #8]',
      'ldrb w6, [x5]', 'ret'],
    sites: ['ldrb w6, [x5]'],
  },
  {
    name: 'a value stored on the path that reaches a merge first is still in memory after it',
    code: [...SELECT, 'cbz w4, .join', 'str x2, [sp, #8]', 'join:', 'ldr x5, [sp, #8]', 'ldrb w6, [x5]', 'ret'],
    sites: ['ldrb w6, [x5]'],
  },
  {
    name: 'a value stored through another base on one path is still in memory after the merge',
    code: [...SELECT, 'cbz w4, .join', 'str x2, [x8, #16]', 'join:', 'ldr x5, [x8, #16]', 'ldrb w6, [x5]', 'ret'],
    sites: ['ldrb w6, [x5]'],
  },
  {
    name: 'a library function linked in that does not return counts as its import, through its pointer parameters',
    code: [...SELECT, 'mov x19, x2', 'mov x5, x2', 'mov x0, x6', 'mov x2, x6', 'mov x3, x6', `bl @${ASSERT_FAIL}`,
      'ldrb w6, [x19]', 'ret'],
    sites: [],
  },
  {
    name: 'a library function linked in that does not return still counts through its pointer parameters',
    code: [...SELECT, 'mov x0, x2', 'mov x2, x6', 'mov x3, x6', `bl @${ASSERT_FAIL}`, 'ret'],
    sites: ['bl 0x0'],
  },
  {
    name: 'a frame slot follows the stack pointer as sub and add move it',
    code: [...SELECT, 'str x2, [sp, #16]', 'sub sp, sp, #16', 'ldr x5, [sp, #32]', 'ldrb w6, [x5]', 'ldr x7, [sp, #16]',
      'ldrb w8, [x7]', 'add sp, sp, #16', 'ldr x9, [sp, #16]', 'ldrb w10, [x9]', 'ret'],
    sites: ['ldrb w6, [x5]', 'ldrb w10, [x9]'],
  },
  {
    name: 'a frame slot follows the stack pointer as a pre-index store and a post-index load move it',
    code: [...SELECT, 'str x2, [sp, #16]', 'stp x29, x30, [sp, #-32]!', 'ldr x5, [sp, #48]', 'ldrb w6, [x5]',
      'ldr x7, [sp, #16]', 'ldrb w8, [x7]', 'ldp x29, x30, [sp], #32', 'ldr x9, [sp, #16]', 'ldrb w10, [x9]', 'ret'],
    sites: ['ldrb w6, [x5]', 'ldrb w10, [x9]'],
  },
  {
    name: 'a pointer into the frame follows the stack pointer as it moves',
    code: [...SELECT, 'add x11, sp, #16', 'sub sp, sp, #32', 'str x2, [x11]', 'ldr x5, [sp, #48]', 'ldrb w6, [x5]',
      'ldr x7, [sp, #16]', 'ldrb w8, [x7]', 'ret'],
    sites: ['ldrb w6, [x5]'],
  },
  {
    name: 'a load at a run-time offset from a pointer into another base reads that base from the pointer up',
    code: [...SELECT, 'str x2, [x0]', 'str x2, [x0, #80]', 'add x6, x0, #64', 'ldr x7, [x6, x3]', 'ldrb w8, [x7]',
      'str xzr, [x0, #80]', 'ldr x9, [x6, x3]', 'ldrb w10, [x9]', 'ret'],
    sites: ['ldrb w8, [x7]'],
  },
  // A local object whose second word holds the selected pointer, its address passed to a callee.
  {
    name: 'a callee that loads a pointer from its argument\'s pointee and reads through it reads the caller\'s',
    code: [...SELECT, 'sub sp, sp, #32', 'str x2, [sp, #24]', 'add x0, sp, #16', 'bl @reader', 'add sp, sp, #32',
      'ret'],
    sites: ['bl 0x0'],
  },
  {
    name: 'a callee that stores its own value there before loading it reads none of its caller\'s',
    code: [...SELECT, 'sub sp, sp, #32', 'str x2, [sp, #24]', 'add x0, sp, #16', 'mov x1, x5', 'bl @refill_then_read',
      'add sp, sp, #32', 'ret'],
    sites: [],
  },
  {
    name: 'a slot a callee stores on every path holds the callee\'s value after the call',
    code: [...SELECT, 'sub sp, sp, #32', 'str x2, [sp, #24]', 'add x0, sp, #16', 'bl @construct', 'add x0, sp, #16',
      'bl @reader', 'add sp, sp, #32', 'ret'],
    sites: [],
  },
  {
    name: 'past sixteen slots a callee\'s slots share their marks, and the others\' stay apart',
    code: [...SELECT, 'mov x19, x2', 'sub sp, sp, #256', 'str x19, [sp, #8]', 'mov x0, sp', 'bl @reader_of_many',
      'str x19, [sp, #200]', 'mov x0, sp', 'bl @reader_of_many', 'add sp, sp, #256', 'ret'],
    sites: ['bl 0x0'],
  },
];

// The checker's own rules, each a case that fails where the rule is dropped: every select and carry makes a
// selected value; in a callee's summary a select carries both its operands on; a write-back moves its base; a
// SIMD register's high half is stored; an index register counts with a shift or an extension.
const SELECTING = ['csel x2, x0, x3, eq', 'csinc x2, x0, x3, eq', 'csinv x2, x0, x3, eq', 'csneg x2, x0, x3, eq',
  'cset x2, eq', 'csetm x2, eq', 'cinc x2, x0, eq', 'cinv x2, x0, eq', 'cneg x2, x0, eq', 'adc x2, xzr, xzr',
  'adcs x2, x0, xzr', 'sbc x2, x0, xzr', 'sbcs x2, x0, xzr', 'ngc x2, xzr', 'ngcs x2, xzr'];
for (const select of SELECTING) {
  CASES.push({ name: `${select.split(' ')[0]} makes a selected value`, code: ['cmp w1, #0', select, 'ldrb w6, [x0, x2]',
    'ret'], sites: ['ldrb w6, [x0, x2]'] });
}
CASES.push(
  {
    name: 'a callee that selects between its arguments reads through each',
    code: [...SELECT, 'mov x0, x2', 'mov x1, x5', 'mov w2, #1', 'bl @read_chosen', 'mov x0, x5', 'mov x1, x19',
      'mov w2, #1', 'bl @read_chosen', 'ret'],
    sites: ['bl 0x0'],
  },
  {
    name: 'a pre-index store moves its base: what it stored is read at the base\'s new place',
    code: [...SELECT, 'str x2, [x8, #16]!', 'ldr x5, [x8]', 'ldrb w6, [x5]', 'ret'],
    sites: ['ldrb w6, [x5]'],
  },
  {
    name: 'a post-index store moves its base after the store',
    code: [...SELECT, 'str x2, [x8], #16', 'ldr x5, [x8, #-16]', 'ldrb w6, [x5]', 'ret'],
    sites: ['ldrb w6, [x5]'],
  },
  {
    name: 'a post-index load by a selected register makes its base selected',
    code: [...SELECT, 'ldr x6, [x0], x2', 'ldrb w7, [x0]', 'ret'],
    sites: ['ldrb w7, [x0]'],
  },
  {
    name: 'a SIMD register stores its high half: a q register and a pair of them',
    code: [...SELECT, 'str x2, [sp, #24]', 'ldr q0, [sp, #16]', 'str q0, [x8]', 'ldr x5, [x8, #8]', 'ldrb w6, [x5]',
      'stp q1, q0, [x9]', 'ldr x7, [x9, #24]', 'ldrb w6, [x7]', 'ret'],
    sites: ['ldrb w6, [x5]', 'ldrb w6, [x7]'],
  },
  {
    name: 'an index register counts shifted or extended',
    code: [...SELECT, 'ldr x6, [x0, x2, lsl #3]', 'ldrb w6, [x0, w2, uxtw]', 'ldrh w6, [x0, w2, sxtw #1]',
      'str x6, [x0, x2, sxtx]', 'ret'],
    sites: ['ldr x6, [x0, x2, lsl #3]', 'ldrb w6, [x0, w2, uxtw]', 'ldrh w6, [x0, w2, sxtw #1]',
      'str x6, [x0, x2, sxtx]'],
  },
);
// Where the model of a call or of memory stops, the value is still followed, or the place counts as a site.
CASES.push(
  {
    name: 'an argument passed on the stack reaches the callee\'s load from there, by sp or by the frame pointer',
    code: [...SELECT, 'mov x19, x2', 'sub sp, sp, #16', 'str x19, [sp]', 'bl @read_stack_argument', 'str xzr, [sp]',
      'str x19, [sp, #8]', 'bl @read_stack_argument', 'bl @read_stack_argument_by_fp', 'add sp, sp, #16', 'ret'],
    sites: ['bl 0x0', 'bl 0x0'],
  },
  {
    name: 'a call or branch through a selected register is a site, and so is a call passing one to a callee that does',
    code: [...SELECT, 'mov x19, x2', 'mov x0, #0', 'mov x1, #0', 'blr x2', 'mov x0, x20', 'bl @call_argument',
      'cbz w4, .out', 'mov x0, x19', 'bl @call_argument', 'out:', 'mov x0, #0', 'br x19'],
    sites: ['blr x2', 'bl 0x0', 'br x19'],
  },
  {
    name: 'a call through a register or to an unknown import may load an address from its argument\'s pointee',
    code: [...SELECT, 'mov x19, x2', 'sub sp, sp, #32', 'str x19, [sp, #8]', 'mov x0, sp', 'mov x2, #0', 'blr x9',
      'str x19, [sp, #24]', 'add x0, sp, #16', 'bl @frobnicate', 'add x0, sp, #16', 'bl @memcmp', 'add sp, sp, #32',
      'ret'],
    sites: ['blr x9', 'bl 0x0'],
  },
  {
    name: 'a pointer an unread callee is given from its caller\'s object may reach what that object holds',
    code: [...SELECT, 'sub sp, sp, #96', 'str x2, [sp, #16]', 'mov x2, #0', 'add x0, sp, #8', 'str x0, [sp, #32]',
      'bl @call_held', 'str xzr, [sp, #64]', 'add x0, sp, #56', 'str x0, [sp, #80]', 'bl @call_held',
      'add sp, sp, #96', 'ret'],
    sites: ['bl 0x0'],
  },
  {
    name: 'a recursion reads through what its calls back into it read through, to a fixed point',
    code: [...SELECT, 'mov x1, x2', 'mov x0, x5', 'mov x2, #3', 'bl @swap_recurse', 'mov x0, x5', 'mov x1, x5',
      'bl @swap_recurse', 'ret'],
    sites: ['bl 0x0'],
  },
  {
    name: 'memcpy copies what the source holds, cell by cell for a constant length',
    code: [...SELECT, 'sub sp, sp, #64', 'str x2, [sp, #16]', 'add x0, sp, #32', 'add x1, sp, #16', 'mov x2, #16',
      'bl @memcpy', 'ldr x5, [sp, #32]', 'ldrb w6, [x5]', 'ldr x7, [sp, #40]', 'ldrb w8, [x7]', 'add sp, sp, #64',
      'ret'],
    sites: ['ldrb w6, [x5]'],
  },
  {
    name: 'memcpy of a run-time length copies what the source holds anywhere in the destination',
    code: [...SELECT, 'sub sp, sp, #64', 'str x2, [sp, #16]', 'add x0, sp, #32', 'add x1, sp, #16', 'mov x2, x9',
      'bl @memcpy', 'ldr x5, [sp, #32]', 'ldrb w6, [x5]', 'ldr x7, [sp, #40]', 'ldrb w8, [x7]', 'add sp, sp, #64',
      'ret'],
    sites: ['ldrb w6, [x5]', 'ldrb w8, [x7]'],
  },
  {
    name: 'memset fills its destination with its value',
    code: [...SELECT, 'sub sp, sp, #64', 'add x0, sp, #32', 'mov x1, x2', 'mov x2, #16', 'bl @memset',
      'ldr x5, [sp, #40]', 'ldrb w6, [x5]', 'add sp, sp, #64', 'ret'],
    sites: ['ldrb w6, [x5]'],
  },
  {
    name: 'a callee hands back what it loaded from its argument\'s pointee as the caller stored it',
    code: [...SELECT, 'sub sp, sp, #32', 'str x2, [sp, #24]', 'add x0, sp, #16', 'bl @get_second', 'ldrb w6, [x0]',
      'str xzr, [sp, #24]', 'add x0, sp, #16', 'bl @get_second', 'ldrb w6, [x0, #1]', 'add sp, sp, #32', 'ret'],
    sites: ['ldrb w6, [x0]'],
  },
  {
    name: 'a callee that moves a selected field on in place leaves it selected',
    code: [...SELECT, 'sub sp, sp, #32', 'str x2, [sp, #24]', 'add x0, sp, #16', 'bl @advance_second',
      'ldr x5, [sp, #24]', 'ldrb w6, [x5]', 'add sp, sp, #32', 'ret'],
    sites: ['ldrb w6, [x5]'],
  },
  {
    name: 'a callee that stores a selected argument through another leaves it there',
    code: [...SELECT, 'sub sp, sp, #32', 'add x0, sp, #16', 'mov x1, x2', 'bl @keep_second', 'ldr x5, [sp, #24]',
      'ldrb w6, [x5]', 'add sp, sp, #32', 'ret'],
    sites: ['ldrb w6, [x5]'],
  },
  {
    name: 'a store at a signed run-time index from a pointer past an array reaches the slots below it',
    code: [...SELECT, 'sub sp, sp, #64', 'add x5, sp, #32', 'neg x9, x4', 'str x2, [x5, x9, lsl #3]',
      'ldr x7, [sp, #8]', 'ldrb w8, [x7]', 'ldr x7, [sp, x4, lsl #3]', 'ldrb w8, [x7, #1]', 'add sp, sp, #64', 'ret'],
    sites: ['ldrb w8, [x7]', 'ldrb w8, [x7, #1]'],
  },
  {
    name: 'a store at a zero-extended index reaches only the slots above its pointer',
    code: [...SELECT, 'sub sp, sp, #64', 'add x5, sp, #32', 'str x2, [x5, w4, uxtw #3]', 'ldr x7, [sp, #8]',
      'ldrb w8, [x7]', 'ldr x7, [sp, #40]', 'ldrb w8, [x7, #1]', 'add sp, sp, #64', 'ret'],
    sites: ['ldrb w8, [x7, #1]'],
  },
);

// The atomics that read and write memory: what they write is in the cell after them (swp's value, cas's new value
// beside the old, ld<op>'s operand combined with the old), what they load is what the cell held, and st<op> loads
// nothing into its register; g++'s outlined atomics are read as the instructions they stand for.
CASES.push(
  {
    name: 'swp writes its first register into the cell and loads what the cell held into its second',
    code: [...SELECT, 'swpal x2, x6, [x8]', 'ldr x7, [x8]', 'ldrb w9, [x7]', 'ldrb w9, [x6]', 'str x2, [x10]',
      'swpal x5, x11, [x10]', 'ldrb w9, [x11]', 'ldr x7, [x10]', 'ldrb w9, [x7, #1]', 'ret'],
    sites: ['ldrb w9, [x7]', 'ldrb w9, [x11]'],
  },
  {
    name: 'cas may write its second register into the cell and loads what the cell held into its first',
    code: [...SELECT, 'str x2, [x10]', 'mov x6, x5', 'casal x6, x5, [x10]', 'ldrb w9, [x6]', 'ldr x7, [x10]',
      'ldrb w9, [x7]', 'mov x11, x5', 'casb w11, w2, [x8]', 'ldrb w9, [x0, x11]', 'ldrb w7, [x8]', 'ldrb w9, [x0, x7]',
      'ret'],
    sites: ['ldrb w9, [x6]', 'ldrb w9, [x7]', 'ldrb w9, [x0, x7]'],
  },
  {
    name: 'casp writes its second pair of registers into the cell and loads the old pair into its first',
    code: [...SELECT, 'mov x3, x5', 'caspal x6, x7, x2, x3, [x8]', 'ldr x9, [x8]', 'ldrb w9, [x9]', 'ret'],
    sites: ['ldrb w9, [x9]'],
  },
  {
    name: 'ld<op> writes the old value combined with its first register; st<op> keeps its register',
    code: [...SELECT, 'ldaddal x2, x6, [x8]', 'ldr x7, [x8]', 'ldrb w9, [x0, x7]', 'ldrb w9, [x0, x6]',
      'stsetl w2, [x10]', 'ldrb w9, [x0, x2]', 'ret'],
    sites: ['ldrb w9, [x0, x7]', 'ldrb w9, [x0, x2]'],
  },
  {
    name: 'a selected address given to an atomic is a site',
    code: [...SELECT, 'ldclral x5, x6, [x2]', 'ret'],
    sites: ['ldclral x5, x6, [x2]'],
  },
  {
    name: 'g++\'s outlined atomics are read as the instructions they stand for',
    code: [...SELECT, 'mov x19, x8', 'mov x20, x2', 'mov x0, x2', 'mov x1, x19', 'bl @__aarch64_swp8_acq_rel',
      'ldr x7, [x19]', 'ldrb w9, [x7]', 'mov x0, #1', 'mov x1, x20', 'bl @__aarch64_ldadd4_relax', 'mov x0, x5',
      'mov x1, x21', 'mov x2, x20', 'bl @__aarch64_cas8_acq', 'ret'],
    sites: ['ldrb w9, [x7]', 'bl 0x0', 'bl 0x0'],
  },
);

// A store reaches every later load that overlaps any of its bytes, whatever their widths and offsets.
CASES.push(
  {
    name: 'a narrow store inside a wider load reaches it, in the frame and through another base',
    code: [...SELECT, 'strb w2, [sp, #9]', 'ldr x5, [sp, #8]', 'ldrb w6, [x0, x5]', 'str w2, [x8, #4]', 'ldr x7, [x8]',
      'ldrb w6, [x0, x7]', 'ldr x9, [x8, #8]', 'ldrb w6, [x0, x9]', 'ret'],
    sites: ['ldrb w6, [x0, x5]', 'ldrb w6, [x0, x7]'],
  },
  {
    name: 'a wide store reaches a narrow load of any of its bytes, and a store straddling two words both',
    code: [...SELECT, 'str x2, [sp, #16]', 'ldr w5, [sp, #20]', 'ldrb w6, [x0, x5]', 'str x2, [x8, #4]',
      'ldr w7, [x8, #8]', 'ldrb w6, [x0, x7]', 'ldr w9, [x8]', 'ldrb w6, [x0, x9]', 'ldr x10, [x8, #8]',
      'ldrb w6, [x0, x10]', 'ret'],
    sites: ['ldrb w6, [x0, x5]', 'ldrb w6, [x0, x7]', 'ldrb w6, [x0, x10]'],
  },
  {
    name: 'a narrow store replaces only its own bytes of a wider cell, and a wide one every narrow cell it covers',
    code: [...SELECT, 'str x2, [sp, #16]', 'str wzr, [sp, #16]', 'ldr w5, [sp, #20]', 'ldrb w6, [x0, x5]',
      'ldr w7, [sp, #16]', 'ldrb w6, [x0, x7]', 'strb w2, [sp, #33]', 'strh w2, [sp, #38]', 'str xzr, [sp, #32]',
      'ldr x9, [sp, #32]', 'ldrb w6, [x0, x9]', 'ret'],
    sites: ['ldrb w6, [x0, x5]'],
  },
  {
    name: 'bytes inside words count in a callee\'s stores into its caller\'s object and in its loads from there',
    code: [...SELECT, 'mov x19, x2', 'sub sp, sp, #64', 'add x0, sp, #16', 'mov x1, x2', 'bl @keep_high',
      'ldr x5, [sp, #24]', 'ldrb w6, [x20, x5]', 'str w19, [sp, #44]', 'add x0, sp, #32', 'bl @reader',
      'add sp, sp, #64', 'ret'],
    sites: ['ldrb w6, [x20, x5]', 'bl 0x0'],
  },
);

// The call for a thread-local variable's address changes only the registers its ABI says, and the compilers keep
// values in the others across it: Linux's TLS descriptor call x0 (and the link register), Darwin's TLV getter x0,
// x16 and x17; a call through a function pointer at a global's first word with another x0 changes x0-x18.
CASES.push(
  {
    name: 'Linux\'s TLS descriptor call keeps every register but x0',
    code: [...SELECT, 'mov x9, x2', 'mov x18, x2', 'adrp x0, 0x0', 'ldr x1, [x0, #16]', 'add x0, x0, #16', 'blr x1',
      'mrs x10, tpidr_el0', 'ldrb w6, [x9]', 'ldrb w6, [x18, #1]', 'ldr w7, [x10, x0]', 'mov x0, x2', 'ldrb w6, [x0]',
      'adrp x11, 0x0', 'ldr x1, [x11, #16]', 'add x0, x11, #8', 'blr x1', 'ldrb w6, [x9, #2]', 'ret'],
    sites: ['ldrb w6, [x9]', 'ldrb w6, [x18, #1]', 'ldrb w6, [x0]', 'blr x1'],
  },
  {
    name: 'Darwin\'s TLV getter keeps every register but x0, x16 and x17',
    machO: true,
    code: [...SELECT, 'mov x9, x2', 'mov x16, x2', 'mov x17, x2', 'adrp x0, 0x0', 'ldr x0, [x0, #24]', 'ldr x8, [x0]',
      'blr x8', 'ldrb w6, [x9]', 'ldrb w6, [x16]', 'ldrb w6, [x17]', 'adrp x0, 0x0', 'add x0, x0, #40',
      'ldr x8, [x0]', 'blr x8', 'ldrb w6, [x9, #1]', 'ldr x8, [x9, #8]', 'blr x8', 'ldrb w6, [x9, #2]', 'ret'],
    sites: ['ldrb w6, [x9]', 'ldrb w6, [x9, #1]', 'ldr x8, [x9, #8]', 'blr x8'],
  },
);

for (const c of CASES) {
  test(c.name, async () => {
    assert.deepEqual(await sites(c.code, { machO: c.machO }), c.sites);
  });
}
