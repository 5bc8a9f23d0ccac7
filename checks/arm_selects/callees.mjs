// The module's functions as callees: which function or import a call reaches, and what an import touches memory
// through or returns. What the module's own functions do with their arguments and hand back is in summaries.mjs.
import { ARGUMENT_REGISTERS, NO_RETURN, addressOperand, splitOutside } from './arm.mjs';

// The module's functions, for following a call into its callee: by address, by name (an object file's calls name
// their callee by relocation), and the imported functions' stubs (Mach-O) by address. scanFunctions adds the
// imports' demangled names (importsDemangled) and the functions the public list says hand back public values
// (handsBack); the summaries are kept here as they are made.
export function functionTable(fns, stubs = new Map(), { machO = false } = {}) {
  return {
    byAddress: new Map(fns.map((f) => [f.address, f])), byName: new Map(fns.map((f) => [f.name, f])), stubs, machO,
    argumentSummaries: new Map(), selectSummaries: new Map(), importsDemangled: new Map(), handsBack: new Map(),
    demangled: new Map(),
  };
}

// The callee of a call or tail call: {fn} for a function of the module, {imported: NAME} for one it imports, {}
// for a call through a register. A library function that does not return and is linked into the module
// (libstdc++'s assertion failure and __throw_* functions, in the Linux module) counts as its import does: it
// reports its arguments and ends the process, and what its body passes to fprintf on the way (every register
// its caller left, to an import the check knows nothing of) is no address its caller chose.
export function calleeOf(insn, table) {
  if (!table) return {};
  if (insn.relocation) {
    const f = table.byName.get(insn.relocation);
    return f && !NO_RETURN.test(f.name) ? { fn: f } : { imported: insn.relocation };
  }
  const address = addressOperand(insn.ops[insn.ops.length - 1]);
  if (address === undefined) return {};
  const f = table.byAddress.get(address);
  // llvm-objdump shows each PLT entry as a function of its own, NAME@plt.
  if (f && /@plt$/.test(f.name)) return { imported: f.name.replace(/@plt$/, '') };
  if (f && NO_RETURN.test(f.name)) return { imported: f.name };
  if (f) return { fn: f };
  if (table.stubs.has(address)) return { imported: table.stubs.get(address) };
  if (insn.symbol && /@plt$/.test(insn.symbol)) return { imported: insn.symbol.replace(/@plt$/, '') };
  return { imported: insn.symbol || `0x${address.toString(16)}` };
}

// The name a callee is shown by: its own, an import's, or a call through a register's.
export const calleeName = (c) => (c.fn ? c.fn.name
  : c.imported !== undefined ? c.imported : 'a function through a register');

// Imported functions that touch memory through some of their arguments (a bit per argument register) and no
// other: the C library's memory and string functions, and the allocators, whose size touches no memory.
// Every other import, and a call through a register, counts as touching memory through each argument.
export const IMPORTS = new Map(Object.entries({
  memcpy: 0b11, memmove: 0b11, memcmp: 0b11, bcmp: 0b11, memset: 0b1, bzero: 0b1, memchr: 0b1, strlen: 0b1,
  strnlen: 0b1, strcmp: 0b11, strncmp: 0b11, __memcpy_chk: 0b11, __memmove_chk: 0b11, __memset_chk: 0b1,
  memset_s: 0b1, explicit_bzero: 0b1,
  malloc: 0, calloc: 0, aligned_alloc: 0, _Znwm: 0, _Znam: 0, _ZnwmSt11align_val_t: 0, _ZnamSt11align_val_t: 0,
  _ZnwmRKSt9nothrow_t: 0, __cxa_allocate_exception: 0, free: 0b1, _ZdlPv: 0b1, _ZdlPvm: 0b1, _ZdaPv: 0b1,
  _ZdlPvSt11align_val_t: 0b1, _ZdlPvmSt11align_val_t: 0b1, __stack_chk_fail: 0, pthread_mutex_lock: 0b1,
  pthread_mutex_unlock: 0b1, abort: 0, __cxa_guard_acquire: 0b1, __cxa_guard_release: 0b1, __cxa_guard_abort: 0b1,
  _Unwind_Resume: 0b1, __cxa_throw: 0b111, __cxa_begin_catch: 0b1, __cxa_end_catch: 0,
}));
export const EVERY_ARGUMENT = (1 << ARGUMENT_REGISTERS) - 1;

// The C library's functions that copy or fill memory, by the name of their plain form: imported, or linked into
// the module.
const MEMORY_FUNCTIONS = new Map([['memcpy', 'memcpy'], ['memmove', 'memcpy'], ['__memcpy_chk', 'memcpy'],
  ['__memmove_chk', 'memcpy'], ['memset', 'memset'], ['__memset_chk', 'memset']]);
export const memoryFunction = (c, table) => {
  const name = c.fn ? c.fn.name : c.imported;
  return name === undefined ? null : MEMORY_FUNCTIONS.get(bareName(name, table)) ?? null;
};

// The C library's functions that return their first argument (the destination).
const RETURNS_FIRST = new Set(['memcpy', 'memmove', 'memset', '__memcpy_chk', '__memmove_chk', '__memset_chk', 'strcpy',
  'strcat']);

// An import's name without Mach-O's leading underscore and a version (memcpy@GLIBC_2.17).
export const bareName = (name, table) =>
  (table.machO && name.startsWith('_') ? name.slice(1) : name).replace(/@.*$/, '');
export const returnsFirstArgument = (name, table) => RETURNS_FIRST.has(bareName(name, table));

// The scopes whose functions take no object in x0: namespaces, not classes.
const NAMESPACES =
  /^(std|std::__cxx11|std::__detail|std::__exception_ptr|__gnu_cxx|__cxxabiv1|std::chrono|std::filesystem|std::pmr)$/;
// What an import touches memory through (a bit per argument register): the table's bits for a C function it
// names; for a C++ function, its pointer and reference parameters (and the object of a member function, in x0),
// read from its demangled name; for any other, every argument register.
export function importAddressBits(name, table) {
  const n = bareName(name, table);
  if (IMPORTS.has(n)) return IMPORTS.get(n);
  const demangled = table.importsDemangled.get(name);
  const m = demangled && /^(.*?)\((.*)\)( const)?$/.exec(demangled);
  if (!m || !/^_Z/.test(n)) return EVERY_ARGUMENT;
  // The qualified name's scope and the parameters, split at the commas outside brackets.
  const params = splitOutside(m[2], '<([', '>)]');
  const qualified = m[1].replace(/<.*>/g, '<>');
  const scope = qualified.includes('::') ? qualified.slice(0, qualified.lastIndexOf('::')) : '';
  const member = scope !== '' && !NAMESPACES.test(scope);
  let bits = member ? 1 : 0;
  params.forEach((p, k) => {
    const r = k + (member ? 1 : 0);
    if (r < ARGUMENT_REGISTERS && /[*&]$|\(\*\)/.test(p)) bits |= 1 << r;
  });
  return bits;
}
