// Where the 64-bit Arm code selects an address: every load or store whose base or index register holds what a
// conditional select (csel, csinc, csinv, csneg and their aliases cset, csetm, cinc, cinv, cneg) or a carry or
// borrow made into a value (adc, sbc, ngc) wrote, and every call or tail call that passes such a value to a
// callee that loads or stores through it. The value is followed through moves and any arithmetic (an index made
// of two flags with orr, a row scaled by umaddl, shifts and extensions), through memory (a store at a constant
// offset from any base read back from there, a store or load at a run-time offset as any slot of its base),
// through x0-x18 and the frame across a jump table's branch, into the callees of the module (which argument
// registers each one touches memory through, its own callees included; an import touches memory through every
// argument, but the C library's memory functions through their pointers and the allocators through none) and
// out of them (a selected value a callee returns, stores through its argument's pointer, or stores where x8
// points: a result larger than 16 bytes, which its caller reads back). Such a load touches one of two addresses
// as a condition says: when the condition is a secret, the cache sees it. It reads our
// functions (in the keldo namespace, or named with one of its types), libsecp256k1's (secp256k1_*), libsodium's
// (crypto_*, sodium_*, ge25519_*, fe25519_*, sc25519_*, ...) and BLAKE3's (blake3_*), in the disassembly of the
// module as built (llvm-objdump), for the Linux ELF (g++) and the macOS Mach-O (clang) alike.
//   node checks/arm_selects/check.mjs [--public FILE] [--listing FILE] [--write-listing] [--recorded]
//     MODULE|DISASSEMBLY
// (--recorded: the file is llvm-objdump's output for an object, as test.sh --record keeps it)
// Each site found is printed with its source line and its select's; one in a function that FILE names as public
// for the module's target passes, any other fails, and so does an entry of FILE that names no site (it would hide
// the next one unseen). The sites passed by count, by function and source line, must be as the listing beside
// the list says (listed-linux.txt or listed-macos.txt; listing.mjs), or the check fails showing the lines that
// differ: a count that changes is reviewed as the named sites that came or went. --write-listing writes the
// listing from the module instead. With --public and no --listing, no listing is compared.
// FILE (default: public.txt beside this file): blocks of
//   linux|macos  SITES|returns RESULTS  DEMANGLED NAME (each * matches any text)
//     why the selects there depend on nothing secret (one or more indented lines)
// (consecutive entry lines share the reason that follows them)
// where SITES is the number of sites named, so that one more is seen, or * where the reason holds for any
// number and the name pins it (a C++ library's tree walk over a key type, say). An entry names functions: a
// source file would pass what any function inlines from it, a lookup keyed by a secret among them. A "returns"
// entry names functions whose own selects and carries, as they hand them back to a caller in RESULTS (x0, x1,
// [xN], what they store through argument xN's pointer, or [x8], where x8 points, joined by commas), are public
// (or data no caller uses as an address): their callers take those as plain values, and every other result as
// usual. One whose functions hand back nothing to a function read fails too, and so does a result named that none
// hands back. Lines "  <- CALLER" (demangled, * for any text) right after a returns entry scope it to those
// callers; any other caller takes the values as selected, and a caller named that calls none of them fails.
// The parts: arm.mjs (the instructions), state.mjs (what is known at a point: registers and the memory model),
// step.mjs (one instruction), flow.mjs (one function to a fixed point), callees.mjs and summaries.mjs (calls:
// imports, and what the module's functions do with their arguments and hand back), scan.mjs (the module) and
// list.mjs (the public list and the verdicts), lines.mjs (source lines) and listing.mjs (the listing).
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { judge, readPublicList } from './list.mjs';
import { keepListing, listingFile } from './listing.mjs';
import { leaveOut } from './rules.mjs';
import { scan, scanRecorded } from './scan.mjs';

export { judge, readPublicList } from './list.mjs';
export { scan, scanFunctions, scanRecorded, scopeOf } from './scan.mjs';
export { selectedAddresses } from './flow.mjs';
export { argumentAddresses, argumentSummary, selectSummary } from './summaries.mjs';
export { functionTable } from './callees.mjs';
export { formatListing, keepListing, listingDifferences, listingOf, readListing } from './listing.mjs';

const TAG = 'check_arm_selects';

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = process.argv.slice(2);
  let list = path.join(path.dirname(fileURLToPath(import.meta.url)), 'public.txt');
  let recorded = false;
  let write = false;
  let listing = null;
  let pending = [];
  const given = [];
  for (;;) {
    if (args[0] === '--public' || args[0] === '--listing') {
      if (args[0] === '--public') list = args[1];
      else listing = args[1];
      given.push(args[0], args[1]);
      args.splice(0, 2);
    } else if (args[0] === '--pending') {
      pending = args[1].split(',').filter(Boolean);
      given.push(args[0], args[1]);
      args.splice(0, 2);
    } else if (args[0] === '--recorded') {
      recorded = true;
      given.push(args.shift());
    } else if (args[0] === '--write-listing') {
      write = true;
      args.shift();
    } else break;
  }
  if (args.length !== 1 || (write && given.includes('--public') && !listing)) {
    console.error(`usage: node ${process.argv[1]} [--public FILE] [--listing FILE] [--write-listing] [--recorded] ` +
      '[--pending RULE,...] MODULE|DISASSEMBLY (--write-listing with --public needs --listing)');
    process.exit(2);
  }
  const [file] = args;
  const script = path.relative(process.cwd(), fileURLToPath(import.meta.url));
  const command = (module = file) => ['node', script, ...given, '--write-listing', module].join(' ');
  try {
    leaveOut(pending);
  } catch (e) {
    console.error(`${TAG}: ${e.message}`);
    process.exit(2);
  }
  try {
    const entries = readPublicList(list);
    const result = recorded ? await scanRecorded(file, { entries }) : await scan(file, { entries });
    const { lines, errors } = judge(result, entries, path.basename(list));
    // The default list's listing is kept beside it; another list's only where it is named.
    if (listing || !given.includes('--public')) {
      const kept = keepListing(result, entries, { file: listing ?? listingFile(result.target), write, command });
      lines.push(...kept.lines);
      errors.push(...kept.errors);
    }
    const sites = result.found.reduce((n, f) => n + f.sites.length, 0);
    console.log(`${TAG}: ${file} (${result.format}): ${result.functions} functions of ours, libsecp256k1's, ` +
      `libsodium's and BLAKE3's read, ${sites} selected-address sites in ${result.found.length} of them`);
    for (const l of lines) console.log(`${TAG}: ${l}`);
    // A rule left out is a gap in this verdict, said where the verdict is.
    if (pending.length) {
      console.log(`${TAG}: ${file}: NOT FOLLOWED here, their sites not yet judged: ${pending.join(', ')}`);
    }
    // (The listing's lines that differ are indented, and go without the module's name.)
    for (const e of errors) console.error(e.startsWith('  ') ? `${TAG}: ${e}` : `${TAG}: ${file}: ${e}`);
    if (errors.length) process.exit(1);
    console.log(`${TAG}: ${file}: every selected address is fixed or named public in ${path.basename(list)}`);
  } catch (e) {
    console.error(`${TAG}: ${file}: cannot read it: ${e.message}`);
    process.exit(1);
  }
}
