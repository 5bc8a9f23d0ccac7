// The public list's rules, on what the check finds in the shapes fixture (recorded/shapes.aarch64.txt): an entry
// passes the sites of the functions it names with their count; a stale entry, a count that differs, an entry
// without a reason and one that names a source file are refused.
//   node --test checks/arm_selects/list.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';
import { judge, readPublicList } from './list.mjs';
import { scanRecorded } from './scan.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const REASON = '  the fixture\'s bit is public here';
const SHAPES = path.join(here, 'recorded', 'shapes.aarch64.txt');

// The errors of a list with `lead`, one entry per flagged function with its count and reason, and `extra`.
async function judged(extra, { count = (n) => n, lead = [] } = {}) {
  const result = await scanRecorded(SHAPES, { demangle: (names) => names });
  const entries = result.found.map((f) => `linux ${count(f.sites.length)} ${f.demangled}\n${REASON}`);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-selects-list-'));
  try {
    const file = path.join(work, 'public.txt');
    fs.writeFileSync(file, `${[...lead, ...entries, ...extra].join('\n')}\n`);
    return judge(result, readPublicList(file), 'public.txt').errors;
  } catch (e) {
    return [e.message];
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

const STALE = /_ZN5keldo4goneEv is public, but the module has no site there/;
const CASES = [
  { name: 'every site named with its count passes', extra: [], errors: [] },
  {
    name: 'an entry for the other target passes nothing and is not judged here',
    extra: ['macos * _ZN5keldo4goneEv', REASON], errors: [],
  },
  {
    name: 'an entry that names no function of the module is stale',
    extra: ['linux * _ZN5keldo4goneEv', REASON], errors: [STALE],
  },
  {
    name: 'an entry that matches no site with its count given is stale',
    extra: ['linux 2 _ZN5keldo4goneEv', REASON], errors: [STALE],
  },
  {
    name: 'an entry without a reason is refused',
    extra: ['linux * _ZN5keldo4goneEv'], errors: [/_ZN5keldo4goneEv has no reason/],
  },
  {
    name: 'entries in a row share the reason after them, and the last one needs it',
    extra: ['linux * _ZN5keldo4goneEv', 'linux * _ZN5keldo5otherEv'], errors: [/_ZN5keldo4goneEv has no reason/],
  },
  {
    name: 'a caller line goes right after a returns entry, not after a count or a reason',
    extra: ['linux * _ZN5keldo4goneEv', '  <- _ZN5keldo6callerEv', REASON],
    errors: [/a caller \("<- NAME"\) goes right after a returns entry/],
  },
  {
    name: 'a caller line after a reason is refused',
    extra: ['linux returns x0 _ZN5keldo4goneEv', REASON, '  <- _ZN5keldo6callerEv'],
    errors: [/a caller \("<- NAME"\) goes right after a returns entry/],
  },
  {
    name: 'an entry that names a source file is refused',
    extra: ['linux * @*/fixtures/shapes.cpp', REASON], errors: [/names a source file, not a function/],
  },
  {
    name: 'a "returns" entry that names no results is refused',
    extra: ['linux returns std::vector<*>::resize(unsigned long)', REASON], errors: [/names no results/],
  },
  {
    name: 'a "returns" entry that names a register that is no result is refused',
    extra: ['linux returns x0,[x9] _ZN5keldo4goneEv', REASON], errors: [/names no results/],
  },
  {
    name: 'a reason before any entry is refused',
    extra: [], lead: [REASON], errors: [/a reason before any entry/],
  },
];

for (const c of CASES) {
  test(c.name, async () => {
    const errors = await judged(c.extra, { lead: c.lead });
    assert.equal(errors.length, c.errors.length, errors.join('\n'));
    c.errors.forEach((pattern, k) => assert.match(errors[k], pattern));
  });
}

test('a count one too many or too few is refused for each function', async () => {
  const { found } = await scanRecorded(SHAPES, { demangle: (names) => names });
  for (const delta of [1, -1]) {
    const errors = await judged([], { count: (n) => n + delta });
    assert.equal(errors.length, found.length, errors.join('\n'));
    for (const e of errors) assert.match(e, /is public for \d+ sites?, the module has \d+/);
  }
});
