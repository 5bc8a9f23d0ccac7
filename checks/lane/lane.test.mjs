// The background lane of .ci/run and the stages that await it agree on names, or fail at once: the lane's plan
// (scripts/ci_prebuild.sh --plan) against the stage lines (`stage NAME prebuilt NAME ...`) of the stage scripts,
// `prebuilt` against the plan while the lane still runs, and, after the stages, every step awaited
// (--check-awaited). A stage with no lane to await does not wait, and the closing table's line on a lane that left
// steps undone says how it ended. (ci_run.test.mjs runs all of CI with stub builds.)
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { ciTree, cleanEnv, cleanUp, root } from './ci_tree.mjs';

const lane = path.join(root, 'scripts/ci_prebuild.sh');

const folders = [];
function folder() {
  folders.push(fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-lane-')));
  return folders.at(-1);
}
after(() => {
  for (const dir of folders) fs.rmSync(dir, { recursive: true, force: true });
});
// Without the variables of a CI run around this test (checks-fast runs inside .ci/run).
function bash(args, env, { script, timeout = 60_000 } = {}) {
  const started = Date.now();
  const r = spawnSync('bash', script ? ['-c', script, 'lane-test', ...args] : args, {
    cwd: root, encoding: 'utf8', env: cleanEnv(env), timeout,
  });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr, seconds: (Date.now() - started) / 1000 };
}
// The steps as scripts/ci_prebuild.sh writes them, read from its `step NAME` and `beside NAME` lines.
const steps = fs.readFileSync(lane, 'utf8').split('\n').map((l) => /^(?:step|beside) (\S+) /.exec(l)).filter(Boolean).map((m) => m[1]);

test("the repository's lane and stages agree, and the plan lists every step", () => {
  const dir = folder();
  const r = bash([lane, '--plan'], { KELDO_PREBUILT: dir });
  assert.equal(r.status, 0, r.stderr);
  assert.ok(steps.length > 0);
  assert.deepEqual(fs.readFileSync(path.join(dir, 'steps'), 'utf8').trim().split('\n'), steps);
});

test('a step no stage awaits and a stage awaiting no step fail the plan, each named', () => {
  const dir = folder();
  // The stage scripts' awaits, the first step's left out (but for a comment and a string, which await nothing)
  // and one the lane lacks put in.
  const stages = path.join(dir, 'stages.sh');
  const awaits = steps.slice(1).map((s) => `  stage ${s} prebuilt ${s} true`);
  const notStages = [`# stage ${steps[0]} prebuilt ${steps[0]} build`, `echo "prebuilt ${steps[0]} is awaited"`];
  const wrong = 'stage arm64-buld prebuilt arm64-buld build_arm64';
  fs.writeFileSync(stages, [...awaits, ...notStages, wrong, ''].join('\n'));
  const r = bash([lane, '--plan'], { KELDO_PREBUILT: dir, KELDO_STAGE_SCRIPTS: stages });
  assert.equal(r.status, 1);
  assert.match(r.stderr, new RegExp(`the lane's step ${steps[0]} is awaited by no stage`));
  assert.match(r.stderr, /a stage awaits 'prebuilt arm64-buld', which is no step of the lane/);
});

test("the lane tests' copy of CI keeps the stage lines the plan reads, one written with `together` too", () => {
  // A checkout whose Arm stage awaits one step from a `together` line, which the plan accepts.
  const from = folder();
  const scripts = ['.ci/run', 'scripts/stage.sh', 'scripts/ci_prebuild.sh', 'scripts/test.sh',
    'scripts/cross/test_arm64.sh', 'scripts/cross/test_macos_arm64.sh'];
  for (const file of scripts) {
    fs.mkdirSync(path.dirname(path.join(from, file)), { recursive: true });
    fs.copyFileSync(path.join(root, file), path.join(from, file));
  }
  const arm = path.join(from, 'scripts/cross/test_arm64.sh');
  const text = fs.readFileSync(arm, 'utf8');
  const together = text.replace(/^stage (\S+) prebuilt \1 (.*)$/m, 'together stage $1 prebuilt $1 $2\njoined');
  assert.notEqual(together, text);
  fs.writeFileSync(arm, together);
  const stageScripts = ['scripts/test.sh', arm, path.join(from, 'scripts/cross/test_macos_arm64.sh')].join(' ');
  const real = bash([lane, '--plan'], { KELDO_PREBUILT: folder(), KELDO_STAGE_SCRIPTS: stageScripts });
  assert.equal(real.status, 0, real.stderr);
  const tree = ciTree(from);
  try {
    const copy = bash([path.join(tree, 'scripts/ci_prebuild.sh'), '--plan'], { KELDO_PREBUILT: folder() });
    assert.equal(copy.status, 0, copy.stderr);
    assert.match(fs.readFileSync(path.join(tree, 'scripts/cross/test_arm64.sh'), 'utf8'), /^together stage /m);
  } finally {
    cleanUp(tree);
  }
});

test('a stage awaiting a step the plan lacks fails at once while the lane still runs', async () => {
  const dir = folder();
  assert.equal(bash([lane, '--plan'], { KELDO_PREBUILT: dir }).status, 0);
  // A lane that would run for a minute: the old wait lasted until it was gone.
  const sleeper = spawn('sleep', ['60'], { stdio: 'ignore' });
  try {
    const env = { KELDO_PREBUILT: dir, KELDO_PREBUILT_PID: String(sleeper.pid) };
    const awaitIn = 'source scripts/stage.sh; prebuilt "$1" echo ran';
    const wrong = bash(['arm64-buld'], env, { script: awaitIn });
    assert.equal(wrong.status, 1);
    assert.match(wrong.stderr, /await_prebuilt: the lane has no step arm64-buld \(its steps: /);
    assert.ok(wrong.seconds < 5, `it took ${wrong.seconds} s`);
    // A step of the plan that has ended lets its stage run.
    fs.writeFileSync(path.join(dir, `${steps[0]}.status`), '0\n');
    const right = bash([steps[0]], env, { script: awaitIn });
    assert.equal(right.status, 0, right.stderr);
    // No plan at all is a fault too, not a wait.
    fs.rmSync(path.join(dir, 'steps'));
    const none = bash([steps[0]], env, { script: awaitIn });
    assert.equal(none.status, 1);
    assert.match(none.stderr, /the lane wrote no plan/);
  } finally {
    sleeper.kill();
  }
});

test('after the stages, a step that nothing awaited fails the run; a skipped stage counts', () => {
  const dir = folder();
  assert.equal(bash([lane, '--plan'], { KELDO_PREBUILT: dir }).status, 0);
  const env = { KELDO_PREBUILT: dir };
  for (const s of steps.slice(0, -1)) {
    fs.writeFileSync(path.join(dir, `${s}.status`), '0\n');
    assert.equal(bash([s], env, { script: 'source scripts/stage.sh; prebuilt "$1" true' }).status, 0);
  }
  const last = steps[steps.length - 1];
  const missed = bash([lane, '--check-awaited'], env);
  assert.equal(missed.status, 1);
  assert.match(missed.stderr, new RegExp(`lane: the step ${last} was awaited by no stage of this run`));
  assert.equal(bash([last], env, { script: 'source scripts/stage.sh; prebuilt_skipped "$1"' }).status, 0);
  const all = bash([lane, '--check-awaited'], env);
  assert.equal(all.status, 0, all.stderr);
});

test('with no lane process named, a stage awaits nothing and builds its own', () => {
  const dir = folder();
  assert.equal(bash([lane, '--plan'], { KELDO_PREBUILT: dir }).status, 0);
  for (const pid of [undefined, '']) {
    const env = { KELDO_PREBUILT: dir, ...(pid === undefined ? {} : { KELDO_PREBUILT_PID: pid }) };
    const r = bash([steps[0]], env, { script: 'source scripts/stage.sh; prebuilt "$1" echo ran', timeout: 10_000 });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, 'ran\n');
    assert.ok(r.stderr.includes(`no lane process is named (KELDO_PREBUILT_PID): the stage builds ${steps[0]}`));
  }
});

test("the closing table's line says how a lane that left steps undone ended", () => {
  // The pid of a process that has ended, as the lane's is once it is gone.
  const gone = String(spawnSync('bash', ['-c', 'echo $$'], { encoding: 'utf8' }).stdout.trim());
  const undone = steps.slice(2).join(' ');
  const cases = [
    { exit: '137', line: `lane ended early (killed by signal 9 (KILL)) before: ${undone}` },
    { exit: '1', line: `lane ended early (exit 1) before: ${undone}` },
    { exit: undefined, line: `lane ended early (killed, with no exit status recorded) before: ${undone}` },
    { exit: '0', done: true, line: '' },
    { exit: '2', done: true, line: 'lane ended with exit 2 after its last step' },
  ];
  for (const c of cases) {
    const dir = folder();
    assert.equal(bash([lane, '--plan'], { KELDO_PREBUILT: dir }).status, 0);
    for (const s of c.done ? steps : steps.slice(0, 2)) fs.writeFileSync(path.join(dir, `${s}.status`), '0\n');
    if (c.exit !== undefined) fs.writeFileSync(path.join(dir, 'lane.exit'), `${c.exit}\n`);
    const env = { KELDO_PREBUILT: dir, KELDO_PREBUILT_PID: gone };
    const r = bash([], env, { script: 'source scripts/stage.sh; lane_summary' });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout.trim(), c.line);
  }
});
