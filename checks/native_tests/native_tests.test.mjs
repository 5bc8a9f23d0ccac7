// The native test runner (scripts/native_tests.mjs) refuses a build that has no test executables, one
// configured with its tests off, one whose executables were not built or are older than their sources, and an
// executable that runs no test, each with the command that builds them: the demo's build-test/ has none, and the
// runner once closed on "0 tests, 0 failed" and exit 0 there; after build_tests.sh, an edit and the demo (which
// reconfigures build-test/ with the tests off) it ran the old executables and reported them passed.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const runner = path.join(root, 'scripts/native_tests.mjs');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-native-tests-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// A build folder of that name, empty, or whose CTest lists `listing` (CTestTestfile.cmake lines) and, with `ran`,
// the test of `fake`, a GoogleTest stand-in that prints the summary of `ran` tests. With `tests` (ON or OFF), a
// CMake cache that says so and names Ninja, and a build.ninja that has made `fake` from fake.in, which with
// `stale` is then changed, and that checks CMake's globs as CMake's does (a dry run stops there).
const ninja = spawnSync('sh', ['-c', 'command -v ninja'], { encoding: 'utf8' }).stdout.trim();
let folders = 0;
function buildFolder(name, { ran, listing = [], tests, stale = false } = {}) {
  const dir = path.join(scratch, String(folders++), name);
  fs.mkdirSync(dir, { recursive: true });
  if (ran !== undefined) {
    const fake = path.join(dir, 'fake');
    const script = `#!/bin/sh\necho '[==========] ${ran} tests from 1 test suite ran. (0 ms total)'\n` +
      `echo '[  PASSED  ] ${ran} tests.'\n`;
    fs.writeFileSync(path.join(dir, 'fake.in'), script, { mode: 0o755 });
    if (tests === undefined) fs.copyFileSync(path.join(dir, 'fake.in'), fake);
    listing = [`add_test(Fake.Passes "${fake}" "--gtest_filter=Fake.Passes")`, ...listing];
  }
  if (listing.length) fs.writeFileSync(path.join(dir, 'CTestTestfile.cmake'), listing.map((l) => `${l}\n`).join(''));
  if (tests !== undefined) {
    fs.writeFileSync(path.join(dir, 'CMakeCache.txt'),
      `CMAKE_MAKE_PROGRAM:FILEPATH=${ninja}\nKELDO_BUILD_TESTS:BOOL=${tests}\n`);
    // CMake's own: build.ninja regenerated after a check of the globs that runs on every build (restat).
    fs.writeFileSync(path.join(dir, 'build.ninja'), `rule copy
  command = cp -p $in $out
  description = Linking CXX executable $out
build fake: copy fake.in
rule VERIFY_GLOBS
  command = test -e $out || touch $out
  description = Re-checking globbed directories...
  restat = 1
build force: phony
build verify_globs: VERIFY_GLOBS | force
rule RERUN_CMAKE
  command = touch build.ninja
  description = Re-running CMake...
  generator = 1
build build.ninja: RERUN_CMAKE | verify_globs
`);
    assert.equal(spawnSync(ninja, ['-C', dir]).status, 0);
    if (stale) fs.utimesSync(path.join(dir, 'fake.in'), new Date(), new Date(Date.now() + 60_000));
  }
  return dir;
}

function runOn(dir) {
  const r = spawnSync(process.execPath, [runner, dir], { encoding: 'utf8', timeout: 60_000 });
  return { status: r.status, output: r.stdout + r.stderr };
}

const command = (flavour) => `build them with \`bash scripts/build_tests.sh${flavour}\``;
const notBuilt = 'add_test(keldo_x_tests_NOT_BUILT keldo_x_tests_NOT_BUILT)';
// Each case: the folder, and the lines the runner prints about it.
const cases = [
  ['an empty build-test', () => buildFolder('build-test'), [`build-test has no test executables: ${command('')}`]],
  ['a build-test that does not exist', () => path.join(buildFolder('x'), 'build-test'),
    [`build-test does not exist, so it has no test executables: ${command('')}`]],
  ['an executable that runs no test', () => buildFolder('build-sanitize', { ran: 0 }),
    ['it ran no test: rebuild it with `bash scripts/build_tests.sh sanitize`', 'fake: 0 tests FAILED (ran no test)']],
  ['an executable not built', () => buildFolder('build-arm64', { ran: 1, listing: [notBuilt] }),
    [`build-arm64 has test executables not built (keldo_x_tests): ${command(' arm64')}`]],
  ['a folder of another name', () => buildFolder('build-mine'),
    ['build-mine has no test executables: build them with a build configured with -DKELDO_BUILD_TESTS=ON']],
  ['a build-test configured with its tests off', () => buildFolder('build-test', { ran: 1, tests: 'OFF' }),
    [`build-test is configured with its tests off (KELDO_BUILD_TESTS=OFF), so its test executables are not kept ` +
      `up to date: ${command('')}`]],
  ['a build-test whose executable is older than its source',
    () => buildFolder('build-test', { ran: 1, tests: 'ON', stale: true }),
    [`build-test has test executables older than their sources (1 steps to redo: Linking CXX executable fake): ` +
      `${command('')}`]],
];

for (const [what, make, lines] of cases) {
  test(`the runner fails on ${what}, naming the build that makes the tests`, () => {
    const r = runOn(make());
    assert.equal(r.status, 1, r.output);
    for (const line of lines) assert.ok(r.output.includes(line), `${line}\nnot in\n${r.output}`);
    assert.doesNotMatch(r.output, /native_tests: \d+ tests, 0 failed/);
  });
}

// The controls: the same stand-in running its one test passes, alone or in an up-to-date build with its tests
// on, so the refusals above are the runner's.
for (const [what, options] of [['alone', {}], ['in an up-to-date build', { tests: 'ON' }]]) {
  test(`the runner passes an executable that runs its test, ${what}`, () => {
    const r = runOn(buildFolder('build-test', { ran: 1, ...options }));
    assert.equal(r.status, 0, r.output);
    assert.match(r.output, /^native_tests: 1 tests, 0 failed$/m);
  });
}

test('the runner and its script print their usage without a build folder', () => {
  for (const command of [[process.execPath, runner], ['bash', path.join(root, 'scripts/native_tests.sh')]]) {
    const r = spawnSync(command[0], command.slice(1), { encoding: 'utf8', timeout: 60_000 });
    assert.equal(r.status, 2, r.stderr);
    assert.match(r.stderr, /^usage: bash scripts\/native_tests\.sh BUILD_DIR /);
    assert.doesNotMatch(r.stderr, /unbound variable/);
  }
});
