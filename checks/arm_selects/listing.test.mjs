// The listing of the sites passed by count (listed-linux.txt, listed-macos.txt), on what the check finds in the
// shapes fixture as both Arm compilers built it (recorded/, with its source lines): a count that changes, or a
// site at a new line, shows as the named lines that differ and fails; an unchanged listing passes. And the files
// of the line tables are named the same wherever the module was built. No compiler and no LLVM tool needed.
//   node --test checks/arm_selects/listing.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';
import { readPublicList } from './list.mjs';
import { lineOf, REPOSITORY } from './lines.mjs';
import {
  formatListing, keepListing, listingDifferences, listingOf, readListing,
} from './listing.mjs';
import { scanRecorded } from './scan.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const keepNames = (names) => names;
const COMMAND = (module = 'MODULE') => `node checks/arm_selects/check.mjs --write-listing ${module}`;

// The fixture's sites, and a public list that names each flagged function with its count, or with * for the
// functions `starred` names.
async function fixture(target, work, { starred = () => false } = {}) {
  const result = await scanRecorded(path.join(here, 'recorded', `shapes.${target}.txt`), { demangle: keepNames });
  const list = path.join(work, 'public.txt');
  fs.writeFileSync(list, result.found.map((f) =>
    `${result.target} ${starred(f) ? '*' : f.sites.length} ${f.demangled}\n  the fixture's bit is public here\n`)
    .join(''));
  return { result, entries: readPublicList(list) };
}

function inWork(body) {
  return async () => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-selects-listing-'));
    try {
      await body(work);
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  };
}

// The listing kept in `work`, written from the fixture as found, then compared with the fixture after `change`.
function compared(work, { result, entries }, change = () => {}) {
  const file = path.join(work, 'listed.txt');
  assert.deepEqual(keepListing(result, entries, { file, write: true, command: COMMAND }).errors, []);
  change(result);
  return keepListing(result, entries, { file, write: false, command: COMMAND });
}

const named = (f, x, n) => `${f.demangled}  ${x.line}  ${n}`;
const sitesAt = (f, x) => f.sites.filter((y) => y.line === x.line).length;

for (const target of ['aarch64', 'aarch64-macos']) {
  test(`${target}: every site of the fixture is listed by its function and its line`, inWork(async (work) => {
    const { result, entries } = await fixture(target, work);
    const listing = listingOf(result, entries);
    const total = result.found.reduce((n, f) => n + f.sites.length, 0);
    assert.equal([...listing.values()].reduce((a, b) => a + b, 0), total);
    // The shapes' loads are the fixture's own code: no header, no address, and the checkout's path is not in it.
    for (const key of listing.keys()) {
      assert.match(key, /^\S+ {2}checks\/arm_selects\/fixtures\/shapes\.cpp:\d+$/);
    }
  }));

  test(`${target}: an unchanged listing passes, and is read back as written`, inWork(async (work) => {
    const data = await fixture(target, work);
    const kept = compared(work, data);
    assert.deepEqual(kept.errors, []);
    assert.match(kept.lines.join('\n'), /sites passed by count are as listed\.txt lists them/);
    assert.deepEqual(readListing(path.join(work, 'listed.txt')), listingOf(data.result, data.entries));
    assert.match(fs.readFileSync(path.join(work, 'listed.txt'), 'utf8'), /^# .*\n(# .*\n)*# {3}node checks\/arm/);
  }));

  test(`${target}: a count that changes shows as the named line, before and after, and fails`, inWork(async (work) => {
    const data = await fixture(target, work);
    const f = data.result.found[0];
    const x = f.sites[0];
    const n = sitesAt(f, x);
    // One more site at the same line: an inlined copy more, say.
    const { errors } = compared(work, data, () => f.sites.push({ ...x }));
    assert.deepEqual(errors.filter((e) => e.startsWith('  ')), [`  - ${named(f, x, n)}`, `  + ${named(f, x, n + 1)}`]);
    assert.match(errors[0], /differ from listed\.txt/);
    assert.ok(errors[errors.length - 1].endsWith(`write it again with: ${COMMAND()}`), errors.join('\n'));
  }));

  test(`${target}: a site at a new line shows as a line of its own, one gone as a line less`, inWork(async (work) => {
    const data = await fixture(target, work);
    const [f, g] = data.result.found;
    const x = f.sites[0];
    const moved = { ...x, line: 'core/secret.h:12' };
    const { errors } = compared(work, data, () => f.sites.push(moved));
    assert.deepEqual(errors.filter((e) => e.startsWith('  ')), [`  + ${named(f, moved, 1)}`]);
    // Every site of a function's line gone (inlined elsewhere): its line goes, the rest stay.
    const y = g.sites[0];
    const n = sitesAt(g, y);
    const gone = compared(work, await fixture(target, work), (result) => {
      const h = result.found[1];
      h.sites = h.sites.filter((z) => z.line !== y.line);
    });
    assert.deepEqual(gone.errors.filter((e) => e.startsWith('  ')), [`  - ${named(g, y, n)}`]);
  }));

  test(`${target}: a * entry's sites are listed without a count; a listing missing fails with its command`,
    inWork(async (work) => {
      const first = (await fixture(target, work)).result.found[0].demangled;
      const { result, entries } = await fixture(target, work, { starred: (f) => f.demangled === first });
      const listing = listingOf(result, entries);
      const starred = [...listing].filter(([k]) => k.startsWith(`${first}  `));
      assert.ok(starred.length > 0 && starred.every(([, n]) => n === '*'), [...listing.keys()].join('\n'));
      // Written and read back, the same.
      const file = path.join(work, 'listed.txt');
      fs.writeFileSync(file, formatListing(listing, { target: result.target, command: COMMAND() }));
      assert.deepEqual(listingDifferences(readListing(file), listing), []);
      const none = path.join(work, 'none.txt');
      const missing = keepListing(result, entries, { file: none, command: COMMAND });
      assert.deepEqual(missing.errors, [`there is no listing ${none}; write it: ${COMMAND()}`]);
    }));
}

// llvm-symbolizer's FILE:LINE:COLUMN as the listing names it: the column dropped, and the file the same in any
// checkout, toolchain folder or build folder.
const ROOT = REPOSITORY;
const NAMES = [
  [`${ROOT}/frost/dkg.h:62:7`, 'frost/dkg.h:62'],
  [`${ROOT}/.deps/blake3/blake3.c:306:20`, '.deps/blake3/blake3.c:306'],
  // Another checkout's objects, from the compiler cache.
  ['/elsewhere/keldo/core/party.h:40:3', 'core/party.h:40'],
  // The Linux Arm sysroot's headers and the macOS build's host headers.
  [`${ROOT}/.deps/sysroot-arm64/usr/include/boost/asio/detail/memory.hpp:156:12`, 'boost/asio/detail/memory.hpp:156'],
  [`${ROOT}/build-release-aarch64-macos/host-headers/boost/asio/impl/awaitable.hpp:70:5`,
    'boost/asio/impl/awaitable.hpp:70'],
  ['/elsewhere/build-release-aarch64-macos/host-headers/boost/asio/impl/awaitable.hpp:70:5',
    'boost/asio/impl/awaitable.hpp:70'],
  // libstdc++ and glibc of the cross compiler, libc++ of the Zig folder (named with its version).
  ['/usr/aarch64-linux-gnu/include/c++/12/bits/stl_heap.h:140:9', 'c++/12/bits/stl_heap.h:140'],
  ['/usr/aarch64-linux-gnu/include/bits/string_fortified.h:29:10', 'bits/string_fortified.h:29'],
  ['/root/.cache/keldo/zig-0.14.0-dev.2456-75030c23ff1e/lib/libcxx/include/__tree:1650:1', 'libc++/__tree:1650'],
  ['/root/.cache/keldo/zig-0.15.0/lib/libcxx/include/string:2005:33', 'libc++/string:2005'],
  ['??:0:0', null],
];
test('the line tables\' files are named the same wherever the module was built', () => {
  assert.deepEqual(NAMES.map(([text]) => lineOf(text, ROOT)), NAMES.map(([, want]) => want));
});
