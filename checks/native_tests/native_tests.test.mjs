// The native test runner (scripts/native_tests.mjs) refuses a build that has no test executables, one whose
// executables were not built, and an executable that runs no test, each with the command that builds them:
// the demo's build-test/ has none, and the runner once closed on "0 tests, 0 failed" and exit 0 there.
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
// the test of `fake`, a GoogleTest stand-in that prints the summary of `ran` tests.
let folders = 0;
function buildFolder(name, { ran, listing = [] } = {}) {
  const dir = path.join(scratch, String(folders++), name);
  fs.mkdirSync(dir, { recursive: true });
  if (ran !== undefined) {
    const fake = path.join(dir, 'fake');
    fs.writeFileSync(fake, `#!/bin/sh\necho '[==========] ${ran} tests from 1 test suite ran. (0 ms total)'\n` +
      `echo '[  PASSED  ] ${ran} tests.'\n`, { mode: 0o755 });
    listing = [`add_test(Fake.Passes "${fake}" "--gtest_filter=Fake.Passes")`, ...listing];
  }
  if (listing.length) fs.writeFileSync(path.join(dir, 'CTestTestfile.cmake'), listing.map((l) => `${l}\n`).join(''));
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
];

for (const [what, make, lines] of cases) {
  test(`the runner fails on ${what}, naming the build that makes the tests`, () => {
    const r = runOn(make());
    assert.equal(r.status, 1, r.output);
    for (const line of lines) assert.ok(r.output.includes(line), `${line}\nnot in\n${r.output}`);
    assert.doesNotMatch(r.output, /native_tests: \d+ tests, 0 failed/);
  });
}

// The control: the same stand-in running its one test passes, so the refusals above are the runner's.
test('the runner passes an executable that runs its test', () => {
  const r = runOn(buildFolder('build-test', { ran: 1 }));
  assert.equal(r.status, 0, r.output);
  assert.match(r.output, /^native_tests: 1 tests, 0 failed$/m);
});
