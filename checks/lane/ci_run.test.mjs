// CI's faults show their cause in its log: .ci/run, scripts/stage.sh and scripts/ci_prebuild.sh run for real,
// with stub builds and tests (ci_tree.mjs), and the log is read as a maintainer reads it. A lane step that fails,
// or a lane killed outright, would otherwise leave a green run that hides why; a run stopped by a timeout would
// lose what the macOS stage beside the Arm stage had printed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { alive, ciTree, cleanUp, leftOver, startCi } from './ci_tree.mjs';

async function ci(env, whileRunning) {
  const tree = ciTree();
  const { child, done } = startCi(tree, env);
  try {
    if (whileRunning) await whileRunning(tree, child);
    return { ...(await done), left: leftOver(tree) };
  } finally {
    // A test that failed half way stops the run as a timeout would: its report ends the lane and the macOS stage.
    if (child.exitCode === null && child.signalCode === null) process.kill(-child.pid, 'SIGTERM');
    await done;
    cleanUp(tree);
  }
}

// The part of the log from the line `from` on, up to (not including) `to`.
function between(log, from, to) {
  const start = log.indexOf(from);
  assert.ok(start >= 0, `no "${from}" in the log:\n${log}`);
  const end = to === undefined ? log.length : log.indexOf(to, start);
  assert.ok(end >= 0, `no "${to}" after "${from}" in the log:\n${log}`);
  return log.slice(start, end);
}
const table = (log) => between(log, '=== stage times');
const count = (text, re) => (text.match(new RegExp(re, 'gm')) ?? []).length;

describe('a CI run with stub builds', { concurrency: true }, () => {
  test("a lane step that fails shows its log's end where its stage awaits it, then the stage builds", async () => {
    const run = await ci({ STUB_FAIL: 'build_arm64' });
    assert.equal(run.status, 0, run.log);
    // Between the stage's header and its own build: the lane's account, its last 40 lines with the error.
    const awaited = between(run.log, '=== stage arm64-build\n', 'leaf build_arm64, call 2');
    assert.match(awaited, /^=== lane:arm64-build failed \(exit 3\)/m);
    assert.match(awaited, /^build_arm64: compile step 50\nbuild_arm64: error: the stub's fault$/m);
    assert.match(awaited, /^stage lane:arm64-build .*, FAILED \(3\)$/m);
    assert.doesNotMatch(awaited, /compile step 1$/m);
    assert.match(table(run.log), /^stage lane:arm64-build .*, FAILED \(3\)$/m);
    assert.doesNotMatch(run.log, /ended early/);
  });

  test('a lane killed outright is named where a stage finds it and in the closing table, with lane.log', async () => {
    const run = await ci({ STUB_KILL_LANE: 'build_arm64_ct_clang' });
    assert.equal(run.status, 0, run.log);
    // macos-setup runs beside the others and has most likely ended by then.
    const ended = String.raw`the lane ended early \(killed by signal 9 \(KILL\)\) before`;
    const unended = '(macos-setup )?arm64-ct-clang-build macos-build';
    assert.equal(count(run.log, `^=== ${ended}: ${unended}$`), 1, run.log);
    // The first stage to find it shows lane.log (a line per step that ended) and the log of the step it was
    // running; a later one says so in a line.
    const shown = between(run.log, `=== the lane ended early (killed`, '=== the stage builds');
    assert.match(shown, /^stage lane:arm64-release-build .* s CPU$/m);
    assert.ok(shown.includes(['=== lane:arm64-ct-clang-build was running, the last 40 lines of its log',
      '=== stage lane:arm64-ct-clang-build', 'leaf build_arm64_ct_clang, call 1\n'].join('\n')), shown);
    assert.ok(count(run.log, `^=== ${ended} its step `) >= 1, run.log);
    // Each stage built its own, and the step the lane was running runs on no more beside it.
    assert.match(run.log, /^leaf build_arm64_ct_clang, call 2$/m);
    assert.match(run.log, /^leaf build_macos, call 1$/m);
    assert.ok(!alive(run.left.build_arm64_ct_clang), 'the killed lane\'s step still runs');
    assert.equal(count(table(run.log), `^lane ended early \\(killed by signal 9 \\(KILL\\)\\) before: ${unended}$`), 1);
  });

  for (const signal of ['SIGTERM', 'SIGINT']) {
    test(`a run stopped by ${signal} shows what the macOS stage held, then the table, and fails`, async () => {
      const hang = ['arm64-js-tests', 'macos-check-selects'];
      const run = await ci({ STUB_HANG: hang.join(' ') }, async (tree, child) => {
        const until = Date.now() + 30_000;
        while (!hang.every((n) => fs.existsSync(path.join(tree, 'state', `running.${n}`)))) {
          assert.ok(Date.now() < until, 'the stages never reached their hanging leaves');
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        // As a timeout does: to the run's process group.
        process.kill(-child.pid, signal);
      });
      assert.ok(run.signal === signal || run.status !== 0, `exit ${run.status}`);
      const held = between(run.log, '=== held output of macos_stage (stopped with the run)\n', '=== stage times');
      assert.match(held, /^stage macos-build .* s CPU$/m);
      // The module check beside it may have ended or not: its output shows either way.
      assert.match(held, /^=== stage macos-check-module$/m);
      const selects = between(held, '=== held output of stage macos-check-selects ');
      assert.match(selects, /\(stopped with the run\)\n=== stage macos-check-selects\n/);
      assert.match(selects, /\nleaf macos-check-selects, call 1\nmacos-check-selects: waiting\n$/);
      assert.match(table(run.log), /^stage arm64-ct-clang-build .* s CPU$/m);
      assert.match(table(run.log), /\ntotal \d+ s\n$/);
      for (const name of hang) assert.ok(!alive(run.left[name]), `${name} still runs`);
    });
  }
});
