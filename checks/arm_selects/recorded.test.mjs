// recorded/, which check.test.mjs reads in place of the compilers, must be what the compilers make of fixtures/
// now: a fixture changed without recording again would leave the fast test reading code that no longer exists.
// Where a compiler is missing the target is skipped, saying so: in CI this test runs (in scripts/test.sh's
// checks-fast stage) before the Arm set-up installs the cross g++ and writes the macOS wrapper, so there the same
// comparison runs in checks/arm_selects/test.sh, in the arm64-check-selects-test and macos-check-selects-test
// stages, and fails there.
//   node --test checks/arm_selects/recorded.test.mjs
import assert from 'node:assert/strict';
import test from 'node:test';
import { RECORD_COMMAND, TARGETS, compilerOf, differences, withWorkFolder } from './recording.mjs';

for (const target of TARGETS) {
  const compiler = compilerOf(target);
  const skip = compiler.missing ? `${compiler.missing}; test.sh ${target} compares it in the Arm stages` : false;
  test(`${target}: recorded/ is what the compiler makes of fixtures/`, { skip }, () => {
    const found = withWorkFolder((work) => differences(target, work));
    assert.deepEqual(found, [], `record it again: ${RECORD_COMMAND(target)}`);
  });
}
