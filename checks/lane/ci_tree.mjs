// A copy of CI's driving scripts (.ci/run, scripts/stage.sh, scripts/ci_prebuild.sh) in a temporary tree, with
// every build, set-up and test they reach replaced by one stub leaf (checks/lane/stub_leaf.sh) that succeeds,
// fails, kills the lane or hangs on demand, so that a test runs CI's real control flow in seconds and reads its
// output as a maintainer would.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// A stage line of a stage script, as the lane's plan reads it (scripts/ci_prebuild.sh --plan): its own pattern,
// read from its `stage_line=` line, the POSIX class made JavaScript's.
export function stageLinePattern(lane) {
  const m = /^\s*stage_line='([^']+)'$/m.exec(lane);
  if (!m) throw new Error("scripts/ci_prebuild.sh has no line stage_line='...'");
  return new RegExp(`${m[1].replaceAll('[:space:]', '\\s')}[A-Za-z0-9_:.-]+(\\s|$)`);
}

// The variables of a CI run around this test (checks-fast runs inside .ci/run): a stub run sets its own.
const runVariables = ['KELDO_PREBUILT', 'KELDO_PREBUILT_PID', 'KELDO_STAGE_LOG', 'KELDO_HELD', 'KELDO_STAGE_SCRIPTS'];
export function cleanEnv(extra = {}) {
  const env = { ...process.env };
  for (const name of runVariables) delete env[name];
  return { ...env, ...extra };
}

// ciTree(from): the temporary tree, with the driving scripts of the checkout `from` and its stage scripts' stage
// lines (`stage NAME prebuilt NAME command`), which reach the stub builds and set-ups.
export function ciTree(from = root) {
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-ci-'));
  const put = (file, text, mode = 0o644) => {
    fs.mkdirSync(path.dirname(path.join(tree, file)), { recursive: true });
    fs.writeFileSync(path.join(tree, file), text, { mode });
  };
  for (const file of ['.ci/run', 'scripts/stage.sh', 'scripts/ci_prebuild.sh']) {
    put(file, fs.readFileSync(path.join(from, file), 'utf8'), 0o755);
  }
  fs.mkdirSync(path.join(tree, 'state'));
  put('scripts/stub_leaf.sh', fs.readFileSync(path.join(root, 'checks/lane/stub_leaf.sh'), 'utf8'), 0o755);
  const run = (name) => `bash scripts/stub_leaf.sh ${name}`;
  const lane = fs.readFileSync(path.join(from, 'scripts/ci_prebuild.sh'), 'utf8');
  const builds = [...new Set(lane.match(/\bbuild_[a-z0-9_]+/g))];
  put('scripts/lib/builds.sh', builds.map((b) => `${b}() { ${run(b)}; }\n`).join(''));
  // The scripts the lane's steps run (its set-ups, a root file system made ahead), each a stub leaf named by it.
  for (const [, script] of lane.matchAll(/^(?:step|beside) \S+ bash (scripts\/\S+\.sh)/gm)) {
    put(script, `${run(path.basename(script, '.sh'))}\n`);
  }
  put('scripts/setup.sh', 'exit 0\n');
  put('scripts/ci_demo.sh', `${run('demo')}\n`);
  // .ci/run runs them from the tree's root.
  const head = 'set -euo pipefail\nsource scripts/stage.sh\nsource scripts/lib/builds.sh\n';
  const stageLine = stageLinePattern(lane);
  // A `together` stage line runs in the background: `joined` waits for it before the stages after it.
  const stages = (file) => fs.readFileSync(path.join(from, file), 'utf8').split('\n')
    .filter((l) => stageLine.test(l)).map((l) => l.trim()).concat('joined').join('\n');
  put('scripts/test.sh', `${head}${stages('scripts/test.sh')}\nstage js-tests ${run('js-tests')}\n`);
  // The Arm stage ends with its longest, the emulated JavaScript tests; the macOS stage runs its checks two at a
  // time.
  put('scripts/cross/test_arm64.sh',
    `${head}${stages('scripts/cross/test_arm64.sh')}\nstage arm64-js-tests ${run('arm64-js-tests')}\n`);
  put('scripts/cross/test_macos_arm64.sh', `${head}${stages('scripts/cross/test_macos_arm64.sh')}\n` +
    `together stage macos-check-module ${run('macos-check-module')}\n` +
    `together stage macos-check-selects ${run('macos-check-selects')}\njoined\n`);
  return tree;
}

// startCi(tree, env): .ci/run in a process group of its own (as a timeout starts it), its output and errors
// together in one file, as a CI log has them. Resolves with { status, signal, log }.
export function startCi(tree, env = {}) {
  const logFile = path.join(tree, 'ci.log');
  const fd = fs.openSync(logFile, 'w');
  const child = spawn('bash', ['.ci/run'], {
    cwd: tree, env: cleanEnv(env), stdio: ['ignore', fd, fd], detached: true,
  });
  fs.closeSync(fd);
  const done = new Promise((resolve) => {
    child.on('exit', (status, signal) => resolve({ status, signal, log: fs.readFileSync(logFile, 'utf8') }));
  });
  return { child, done };
}

// The pids of the stub leaves that were left running (STUB_KILL_LANE, STUB_HANG), by leaf name.
export function leftOver(tree) {
  const state = path.join(tree, 'state');
  return Object.fromEntries(fs.readdirSync(state).filter((f) => f.startsWith('running.'))
    .map((f) => [f.slice('running.'.length), Number(fs.readFileSync(path.join(state, f), 'utf8'))]));
}

// A process that has ended but is not yet reaped (a zombie, its parent gone before it) counts as ended.
export function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

export function cleanUp(tree) {
  for (const pid of Object.values(leftOver(tree))) if (alive(pid)) process.kill(pid, 'SIGKILL');
  spawnSync('rm', ['-rf', tree]);
}
