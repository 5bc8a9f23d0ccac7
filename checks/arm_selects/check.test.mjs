// The select check's verdicts on the fixtures as both Arm compilers built them, read from their recorded
// disassembly (recorded/, kept by `test.sh aarch64|aarch64-macos --record`): no compiler and no LLVM tool
// needed, so a fault in the checker shows on any machine in a second, not in the Arm stages.
//   node --test checks/arm_selects/check.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';
import { parseDisassembly } from '../lib/llvm.mjs';
import { judge, readPublicList, scanFunctions, scanRecorded, scopeOf } from './check.mjs';
import { RULES, leaveOut } from './rules.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const recorded = (fixture, target) => path.join(here, 'recorded', `${fixture}.${target}.txt`);
// Names stay mangled: the test runs without llvm-cxxfilt.
const keepNames = (names) => names;

// Every shape of the fixtures (fixtures/shapes.cpp), flagged from both compilers' code, and what it must leave
// alone.
const SHAPES = [
  'index_of_two_flags', 'scaled_row', 'spilled_pointer', 'passed_pointer', 'tail_passed_pointer', 'field_of_object',
  'local_array_slot', 'local_object_to_callee', 'filled_by_callee', 'returned_pointer', 'returned_twice',
  'across_jump_table', 'borrow_index', 'high_word_borrow_index', 'carry_index', 'ge25519_fixture_lookup',
  'blake3_fixture_lookup', 'returned_in_memory', 'local_object_read_by_callee', 'local_object_read_further',
  'wide_object_by_value', 'exchanged_pointer', 'compare_exchanged_pointer', 'fetch_added_index', 'across_thread_local',
  'half_in_word',
];
const NEVER = ['passed_count', 'read_row', 'scale', 'pick_row', 'pick_row_again', 'pick_count', 'returned_count',
  'fill_cursor', 'advance', 'pick_wide', 'read_cursor', 'forward_cursor', 'read_wide_cursor', 'set_high'];
// Where the check's model stops (fixtures/edges.cpp): each shape flagged from both compilers' code, its callees
// left alone (the lambda called through std::function too on macOS, where libc++ calls it through a pointer that
// the function object holds to its own storage, two pointers from the caller's frame).
const EDGES = ['getter_of_field', 'field_updated_in_place', 'ninth_argument', 'variadic_argument',
  'captured_in_function', 'copied_by_memcpy', 'selected_call_target', 'written_down_from_end'];
const EDGES_NEVER = ['row_of', 'next_row', 'read_ninth', 'read_variadic', 'read_first', 'read_second',
  'call_function'];
// fixtures/popf.cpp: g++ keeps the mask form's masks, clang turns it into a selected address.
const POPF = {
  aarch64: ['popf_program_selected_pointer', 'secp256k1_fixture_lookup'],
  'aarch64-macos': ['popf_program_masked', 'secp256k1_fixture_lookup'],
};

// A fixture function's own name: the last part of a mangled name in the fixture's namespace, or a C name.
function shortName(name) {
  const n = name.replace(/^_(?=_Z|[a-z])/, '');
  const m = /arm_select_fixture(\d+)(\w+)/.exec(n);
  return m ? m[2].slice(0, Number(m[1])) : n;
}
const sorted = (a) => [...a].sort();

for (const target of ['aarch64', 'aarch64-macos']) {
  test(`${target}: every shape of the fixtures is flagged, and nothing else`, async () => {
    const { found, target: listTarget } = await scanRecorded(recorded('shapes', target), { demangle: keepNames });
    assert.equal(listTarget, target === 'aarch64' ? 'linux' : 'macos');
    const flagged = found.map((f) => shortName(f.function));
    assert.deepEqual(sorted(flagged), sorted(SHAPES));
    for (const name of NEVER) assert.ok(!flagged.includes(name), `${name} is left alone`);
  });

  test(`${target}: every shape where the model stops is flagged, and nothing else`, async () => {
    const { found } = await scanRecorded(recorded('edges', target), { demangle: keepNames });
    const flagged = found.map((f) => shortName(f.function));
    assert.deepEqual(sorted(flagged), sorted(EDGES));
    for (const name of EDGES_NEVER) assert.ok(!flagged.includes(name), `${name} is left alone`);
  });

  // A rule left out (--pending) is off: with all of them out, the edges flag what the model saw before they were
  // written, and each shape a rule alone brings back shows it is that rule's.
  test(`${target}: rules left out are not followed, and each edge comes back with its rule`, async () => {
    const flaggedWithout = async (names) => {
      leaveOut(names);
      try {
        const { found } = await scanRecorded(recorded('edges', target), { demangle: keepNames });
        return sorted(found.map((f) => shortName(f.function)));
      } finally {
        leaveOut([]);
      }
    };
    const before = { aarch64: ['selected_call_target', 'variadic_argument'],
      'aarch64-macos': ['selected_call_target', 'written_down_from_end'] };
    assert.deepEqual(await flaggedWithout(RULES), before[target]);
    const brings = { 'stack-arguments': 'ninth_argument', 'memory-functions': 'copied_by_memcpy',
      'handed-back-pointees': 'getter_of_field', 'carried-into-pointees': 'field_updated_in_place',
      'unread-callees': 'captured_in_function' };
    for (const [rule, shape] of Object.entries(brings)) {
      assert.ok((await flaggedWithout(RULES.filter((r) => r !== rule))).includes(shape), `${rule} flags ${shape}`);
    }
  });

  // The rules for the instructions once read wrongly: each shape's load is seen by its rule (without it, g++'s code
  // is flagged only at a call that passes the value, for the call's sake, and clang's not at all).
  test(`${target}: each instruction rule finds the load of its shapes, and none is found without it`, async () => {
    const loads = async (names) => {
      leaveOut(names);
      try {
        const { found } = await scanRecorded(recorded('shapes', target), { demangle: keepNames });
        return new Map(found.map((f) => [shortName(f.function),
          f.sites.filter((x) => /^ldr/.test(x.instruction)).length]));
      } finally {
        leaveOut([]);
      }
    };
    const shapes = { 'read-write-atomics': ['exchanged_pointer', 'compare_exchanged_pointer', 'fetch_added_index'],
      'thread-local-calls': ['across_thread_local'], 'bytes-in-words': ['half_in_word'] };
    const all = await loads([]);
    for (const [rule, names] of Object.entries(shapes)) {
      const without = await loads([rule]);
      for (const name of names) {
        assert.equal(all.get(name), 1, `${name}: its load is a site`);
        assert.ok(!without.get(name), `${name}: without ${rule}, its load is not seen`);
      }
    }
  });

  test(`${target}: the POPF key's selected half is flagged, the form that loads both halves is not`, async () => {
    const { found } = await scanRecorded(recorded('popf', target), { demangle: keepNames });
    assert.deepEqual(sorted(found.map((f) => shortName(f.function))), sorted(POPF[target]));
  });

  test(`${target}: the public list passes the sites it names with their counts, and only those`, async () => {
    const result = await scanRecorded(recorded('shapes', target), { demangle: keepNames });
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-selects-test-'));
    try {
      const listed = (extra) => {
        const file = path.join(work, 'public.txt');
        const lines = result.found.map((f) =>
          `${result.target} ${f.sites.length + extra} ${f.demangled}\n  the fixture's bit is public here`);
        fs.writeFileSync(file, `${lines.join('\n')}\n`);
        return judge(result, readPublicList(file), 'public.txt');
      };
      assert.deepEqual(listed(0).errors, []);
      const wrong = listed(1).errors;
      assert.equal(wrong.length, SHAPES.length);
      assert.match(wrong[0], /is public for \d+ sites?, the module has \d+/);
      fs.writeFileSync(path.join(work, 'none.txt'), '');
      const open = judge(result, readPublicList(path.join(work, 'none.txt')), 'none.txt').errors;
      assert.equal(open.length, SHAPES.length);
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });

  // pick_wide returns a structure of 32 bytes, which it writes where x8 points: the caller's frame, from which
  // returned_in_memory reads the selected row back and loads through it.
  test(`${target}: a selected value a callee returns in memory where x8 points is followed`, async () => {
    const result = await scanRecorded(recorded('shapes', target), { demangle: keepNames });
    const found = result.found.find((f) => shortName(f.function) === 'returned_in_memory');
    assert.ok(found, 'returned_in_memory is flagged');
    // (Its one call is pick_wide's: an object's call names its callee by a relocation, not by the address shown.)
    assert.ok(found.sites.every((x) => /^bl\t\S+ \(returns a selected value\)$/.test(x.selectInstruction)),
      found.sites.map((x) => x.selectInstruction).join('\n'));
    const { errors } = judge(result, [], 'public.txt');
    assert.ok(errors.some((e) => /returned_in_memory.* loads or stores through \d+ selected address/.test(e)),
      errors.join('\n'));
  });

  // returned_pointer's and returned_twice's sites come from pick_row's select, handed back through their callees.
  const handing = `${target}: a callee named as handing back public values clears its callers, and only while it does`;
  test(handing, async () => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-selects-test-'));
    try {
      const listTarget = target === 'aarch64' ? 'linux' : 'macos';
      const scanWith = async (text) => {
        const file = path.join(work, 'public.txt');
        fs.writeFileSync(file, text);
        const entries = readPublicList(file);
        const result = await scanRecorded(recorded('shapes', target), { demangle: keepNames, entries });
        return { result, ...judge(result, entries, 'public.txt') };
      };
      const pickRow = '_ZN5keldo18arm_select_fixture8pick_rowEPA32_Khj';
      const prefix = target === 'aarch64' ? '' : '_';
      const entry = `${listTarget} returns x0 ${prefix}${pickRow}\n  the fixture's bit is public here\n`;
      const { result } = await scanWith(entry);
      const flagged = result.found.map((f) => shortName(f.function));
      const cleared = ['returned_pointer', 'returned_twice'];
      assert.ok(!cleared.some((n) => flagged.includes(n)), `still flagged: ${flagged}`);
      assert.deepEqual(sorted(flagged), sorted(SHAPES.filter((n) => !cleared.includes(n))));
      // Scoped to the callers judged, it clears those only: pick_row_again, not named, takes pick_row's select as
      // selected, and so returned_twice stays flagged; a caller named that calls none of its functions is refused.
      const scoped = await scanWith(`${listTarget} returns x0 ${prefix}${pickRow}\n  <- *returned_pointer*\n` +
        "  <- *index_of_two_flags*\n  the fixture's bit is public here\n");
      const still = scoped.result.found.map((f) => shortName(f.function));
      assert.deepEqual(sorted(still), sorted(SHAPES.filter((n) => n !== 'returned_pointer')));
      assert.deepEqual(scoped.errors.filter((e) => /hands back/.test(e)),
        [`line 3: ${prefix}${pickRow} hands back public values to *index_of_two_flags*, which calls none of them`]);
      // A name that hands back nothing (a function with no select of its own) is refused, and clears nothing.
      const stale = await scanWith(`${listTarget} returns x0 *read_row*\n  reads, hands back nothing selected\n`);
      const refused = /read_row\* hands back public values, but no function there hands back a selected value/;
      assert.ok(stale.errors.some((e) => refused.test(e)), stale.errors.join('\n'));
      assert.equal(stale.result.found.length, SHAPES.length);
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });

  // An entry clears only the results it names: pick_row hands its select back in x0, fill_cursor through its
  // first argument's pointer, pick_wide where x8 points; named for another result, their callers stay flagged,
  // and the entry is refused.
  test(`${target}: a "returns" entry clears the results it names, and no other`, async () => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-selects-test-'));
    try {
      const listTarget = target === 'aarch64' ? 'linux' : 'macos';
      const prefix = target === 'aarch64' ? '' : '_';
      const scanWith = async (results, name) => {
        const file = path.join(work, 'public.txt');
        fs.writeFileSync(file, `${listTarget} returns ${results} ${prefix}${name}\n  the fixture's bit is public\n`);
        const entries = readPublicList(file);
        const result = await scanRecorded(recorded('shapes', target), { demangle: keepNames, entries });
        const { errors } = judge(result, entries, 'public.txt');
        return { flagged: result.found.map((f) => shortName(f.function)), errors };
      };
      const pickRow = '_ZN5keldo18arm_select_fixture8pick_rowEPA32_Khj';
      const fillCursor = '_ZN5keldo18arm_select_fixture11fill_cursorEPNS0_6CursorEPA32_Khj';
      const pickWide = '_ZN5keldo18arm_select_fixture9pick_wideEPA32_Khj';
      // (A function that hands back none of the results named is refused as handing back nothing; one that hands
      // back some, for each result named that it does not.)
      const NOTHING = 'hands back public values, but no function there hands back a selected value';
      const CASES = [
        { results: 'x1', name: pickRow, flagged: ['returned_pointer', 'returned_twice'], refused: NOTHING },
        { results: '[x0]', name: pickRow, flagged: ['returned_pointer', 'returned_twice'], refused: NOTHING },
        { results: 'x0', name: fillCursor, flagged: ['filled_by_callee'], refused: NOTHING },
        { results: '[x1]', name: fillCursor, flagged: ['filled_by_callee'], refused: NOTHING },
        { results: '[x0]', name: fillCursor, cleared: ['filled_by_callee'] },
        {
          results: 'x0,[x0]', name: fillCursor, cleared: ['filled_by_callee'],
          refused: 'hands back public values in x0, but no function there hands back a selected value in x0',
        },
        { results: 'x0,x1', name: pickRow, cleared: ['returned_pointer', 'returned_twice'], refused: 'in x1, but' },
        { results: '[x0]', name: pickWide, flagged: ['returned_in_memory'], refused: NOTHING },
        { results: '[x8]', name: pickWide, cleared: ['returned_in_memory'] },
        { results: '[x8]', name: fillCursor, flagged: ['filled_by_callee'], refused: NOTHING },
      ];
      for (const c of CASES) {
        const { flagged, errors } = await scanWith(c.results, c.name);
        const what = `${c.results} ${shortName(c.name)}`;
        for (const n of c.flagged ?? []) assert.ok(flagged.includes(n), `${what}: ${n} is still flagged`);
        for (const n of c.cleared ?? []) assert.ok(!flagged.includes(n), `${what}: ${n} is cleared`);
        if (c.refused) {
          assert.ok(errors.some((e) => e.includes(c.refused)), `${what}: ${errors.join('\n')}`);
        } else assert.deepEqual(errors.filter((e) => /hands back/.test(e)), [], what);
      }
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
}

// GNU ld moves a load that meets the Cortex-A53 erratum 843419 into a stub (e843419@...) and branches there and
// back: the stub's load is read in the branch's place, not as a tail call that passes every argument on.
test('a load moved into an erratum 843419 stub is read in its place', async () => {
  const insn = (address, mnemonic, operands) => ({ address, mnemonic, operands });
  const module = (moved) => [
    { name: '_ZN5keldo9processesEv', address: 0x100, instructions: [
      insn(0x100, 'cmp', 'w0, #0x0'),
      insn(0x104, 'csinc', 'x0, x0, xzr, ne'),
      insn(0x108, 'b', '0x200'),
      insn(0x10c, 'ret', ''),
    ] },
    { name: 'e843419@0001_00000002_0108', address: 0x200, instructions: [
      insn(0x200, 'ldr', moved),
      insn(0x204, 'b', '0x10c'),
    ] },
  ];
  const sites = async (moved) => {
    const options = { machO: false, format: 'elf64-littleaarch64', demangle: keepNames };
    const { found } = await scanFunctions(module(moved), options);
    return found.flatMap((f) => f.sites.map((x) => x.instruction));
  };
  assert.deepEqual(await sites('x2, [x1]'), []);
  assert.deepEqual(await sites('x2, [x0]'), ['ldr\tx2, [x0]']);
});

// An object file's code sections each start at address 0: a COMDAT inline function's section beside .text, here a
// C++ library's function that selects and loads at the address of ours, and a static function that hands back a
// selected pointer at the address of the plain one that ours calls by address (no relocation, in its own section).
// Each site is named under its own function, and a call reaches the callee of its own section.
test('an object with several code sections names each function and callee by its section and address', async () => {
  const text = [
    'shapes.o:\tfile format elf64-littleaarch64', '', 'Disassembly of section .text:', '',
    '0000000000000000 <_ZN5keldo5firstEPKhS1_j>:',
    '       0:      \tcmp\tw2, #0x0', '       4:      \tcsel\tx3, x0, x1, eq', '       8:      \tldrb\tw7, [x3]',
    '       c:      \tbl\t0x20 <_ZL5plainPKh>', '      10:      \tldrb\tw6, [x0]', '      14:      \tret', '',
    '0000000000000020 <_ZL5plainPKh>:', '      20:      \tmov\tx0, x19', '      24:      \tret', '',
    'Disassembly of section .text._ZNSt4pickEPKhS1_j:', '',
    '0000000000000000 <_ZNSt4pickEPKhS1_j>:',
    '       0:      \tcmp\tw2, #0x0', '       4:      \tcsel\tx3, x0, x1, eq', '       8:      \tldrb\tw0, [x3]',
    '       c:      \tret', '',
    '0000000000000020 <_ZL6choosePKhS0_j>:',
    '      20:      \tcmp\tw2, #0x0', '      24:      \tcsel\tx0, x0, x1, eq', '      28:      \tret',
  ];
  // (llvm-nm gives each symbol its address in its section.)
  const aliases = new Map([[0, ['_ZN5keldo5firstEPKhS1_j', '_ZNSt4pickEPKhS1_j']],
    [0x20, ['_ZL5plainPKh', '_ZL6choosePKhS0_j']]]);
  const { found } = await scanFunctions(parseDisassembly(text), {
    machO: false, format: 'elf64-littleaarch64', aliases, demangle: keepNames,
  });
  assert.deepEqual(found.map((f) => [f.function, f.sites.map((x) => x.instruction)]),
    [['_ZN5keldo5firstEPKhS1_j', ['ldrb\tw7, [x3]']]]);
  // A linked module's sections follow each other: an assembly function's data, read as instructions past its
  // end, moves nothing.
  const linked = [
    'module.node:\tfile format elf64-littleaarch64', '', 'Disassembly of section .text:', '',
    '0000000000000100 <gcm_kernel>:', '     100:      \tret', '     104:      \t.byte\t0x01', '     105:      \t.byte\t0x02',
    '', '0000000000000106 <_ZN5keldo6secondEPKhS1_j>:',
    '     106:      \tcmp\tw2, #0x0', '     10a:      \tcsel\tx3, x0, x1, eq', '     10e:      \tldrb\tw7, [x3]',
  ];
  const { found: sites } = await scanFunctions(parseDisassembly(linked), {
    machO: false, format: 'elf64-littleaarch64', demangle: keepNames,
  });
  assert.deepEqual(sites.map((f) => f.sites.map((x) => x.at)), [[0x10e]]);
});

// Which functions are read: a library's function missed here is never read for sites, whatever it selects.
test('the functions read: ours and the three libraries\', the nonce functions given the secret key too', () => {
  const cases = [
    ['_ZN5keldo3Foo3barEv', 'ours'], ['keldo_secp_ecmult_const', 'ours'],
    ['secp256k1_ecmult_gen', 'libsecp256k1'], ['nonce_function_rfc6979', 'libsecp256k1'],
    ['nonce_function_bip340', 'libsecp256k1'], ['crypto_scalarmult_ed25519', 'libsodium'],
    ['ge25519_scalarmult_base', 'libsodium'], ['blake3_hasher_update', 'blake3'],
    // OpenSSL's, linked beside them, and the C++ library's are not.
    ['SHA512_Transform', null], ['blake2b_update', null], ['_ZNSt6vectorIiSaIiEE9push_backERKi', null],
  ];
  for (const [name, scope] of cases) {
    assert.equal(scopeOf(name, { machO: false }), scope, name);
    assert.equal(scopeOf(`_${name}`, { machO: true }), scope, `${name} in a Mach-O`);
  }
});
