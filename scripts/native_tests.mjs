// Runs a build's native tests: every GoogleTest executable that CTest lists, each as one process, several at a
// time, then, one at a time, the tests that bound a time from above: a busy machine, the sanitizers or an
// emulator must not slow them past their bounds, which stay as they are. CTest would start a process per
// test; under qemu-user or the sanitizers' runtime a start costs about 0.2 CPU-s, so over some 760 tests the
// starts were half of those stages. Each test still builds its own fixture, and a test that needs a process of
// its own starts one (test::spawn_self). CTest's other tests (no GoogleTest filter) run through CTest.
// Usage: node scripts/native_tests.mjs BUILD_DIR
// Prints a line per executable, the whole output of any that failed, and closes with
// "native_tests: T tests, F failed". A folder without test executables, configured with them off, with one that
// is not built, is older than its sources or runs no test, fails with the command that builds them: a build
// without them (the demo's, which reconfigures build-test/ and rebuilds only the module) must not pass as green.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os, { availableParallelism } from 'node:os';
import path from 'node:path';

if (process.argv.length !== 3) {
  console.error('usage: bash scripts/native_tests.sh BUILD_DIR (build-test, which `bash scripts/build_tests.sh` ' +
    'makes; build-sanitize; build-arm64)');
  process.exit(2);
}
const build = path.resolve(process.argv[2]);
const shown = process.argv[2];
// scripts/build_tests.sh's flavour for each stage's folder.
const flavours = { 'build-test': '', 'build-sanitize': ' sanitize', 'build-arm64': ' arm64' };
const flavour = flavours[path.basename(build)];
const buildCommand = flavour === undefined
  ? 'a build configured with -DKELDO_BUILD_TESTS=ON (`bash scripts/build_tests.sh` makes build-test)'
  : `\`bash scripts/build_tests.sh${flavour}\``;
function refuse(what) {
  console.error(`native_tests: ${shown} ${what}: build them with ${buildCommand}`);
  process.exit(1);
}
if (!fs.existsSync(build)) refuse('does not exist, so it has no test executables');
// CMake's cache says what the folder was last configured as; the demo turns the tests off in build-test/, and
// the executables an earlier configuration left there are not rebuilt any more.
let cache = '';
try {
  cache = fs.readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8');
} catch {
  // Not a CMake build folder (a test's stand-in): only CTest's listing below.
}
if (/^KELDO_BUILD_TESTS:BOOL=(OFF|0|FALSE|NO)$/im.test(cache)) {
  refuse('is configured with its tests off (KELDO_BUILD_TESTS=OFF), so its test executables are not kept up to date');
}
const timed = /^(RelayConnection\.FailingRelaysAreGivenUpAfterNineAttempts|RoomCreation\.(RefusedConnectionFailsAtOnce|StalledServersFailTheRequestAtItsDeadline)|RelaySocket\.)/;
// Many tests wait on child processes and deadlines: at least four at a time, even on two cores.
const jobs = Math.max(availableParallelism(), 4);
// A whole executable, where CTest gave each test 600 s.
const timeoutMs = 1800 * 1000;

const listing = spawnSync('ctest', ['--show-only=json-v1'], { cwd: build, encoding: 'utf8', maxBuffer: 64 << 20 });
if (listing.status !== 0) {
  process.stderr.write(listing.stderr);
  throw new Error(`native_tests: ctest cannot list the tests of ${build}`);
}

// Executables by their command less the per-test filter (the emulator, if any, first).
const executables = new Map();
const others = [];
for (const test of JSON.parse(listing.stdout).tests) {
  const command = test.command ?? [];
  const filterAt = command.findIndex((arg) => arg.startsWith('--gtest_filter='));
  if (filterAt < 0) {
    others.push(test.name);
    continue;
  }
  const base = command.slice(0, filterAt);
  const key = JSON.stringify(base);
  const cwd = test.properties?.find((p) => p.name === 'WORKING_DIRECTORY')?.value ?? build;
  if (!executables.has(key)) executables.set(key, { base, cwd, names: [], timed: [] });
  const entry = executables.get(key);
  entry.names.push(test.name);
  if (timed.test(test.name)) entry.timed.push(test.name);
}
// GoogleTest's CMake module lists an executable that was not built as one test, NAME_NOT_BUILT.
const notBuilt = others.filter((name) => name.endsWith('_NOT_BUILT'));
if (notBuilt.length) refuse(`has test executables not built (${notBuilt.map((n) => n.slice(0, -10)).join(', ')})`);
if (!executables.size) refuse('has no test executables');

// An executable older than what it is built from would pass or fail code that is no longer there. Ninja's dry
// run names what a build would redo, headers included (its own dependency log), without writing anything. It
// reads a copy of build.ninja: given the file itself, a dry run stops at CMake's check of its globs, which a dry
// run cannot tell is clean, and names nothing else.
const ninja = cache.match(/^CMAKE_MAKE_PROGRAM:FILEPATH=(.*)$/m)?.[1];
if (ninja && fs.existsSync(path.join(build, 'build.ninja'))) {
  const targets = [...new Set([...executables.values()].map((e) => path.relative(build, e.base.at(-1))))];
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-native-tests-'));
  fs.copyFileSync(path.join(build, 'build.ninja'), path.join(copy, 'build.ninja'));
  const dry = spawnSync(ninja, ['-C', build, '-f', path.join(copy, 'build.ninja'), '-n', ...targets],
    { encoding: 'utf8', maxBuffer: 64 << 20 });
  fs.rmSync(copy, { recursive: true, force: true });
  const steps = dry.stdout.split('\n').filter((line) => /^\[\d+\/\d+\] /.test(line));
  if (dry.status !== 0 || steps.length) {
    const shownSteps = steps.slice(0, 3).map((line) => line.replace(/^\[\d+\/\d+\] /, '')).join('; ');
    refuse(`has test executables older than their sources (${steps.length || 'unknown'} steps to redo: ` +
      `${dry.status !== 0 ? dry.stderr.trim() : shownSteps}${steps.length > 3 ? '; ...' : ''})`);
  }
}

function label(base) {
  return path.basename(base[base.length - 1]);
}

function run(base, cwd, filter) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(base[0], [...base.slice(1), `--gtest_filter=${filter}`, '--gtest_also_run_disabled_tests'],
      { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    const chunks = [];
    // It could not start (gone since CTest listed it).
    child.on('error', (error) => chunks.push(Buffer.from(`\nnative_tests: ${error.message}\n`)));
    child.stdout.on('data', (c) => chunks.push(c));
    child.stderr.on('data', (c) => chunks.push(c));
    const timer = setTimeout(() => {
      chunks.push(Buffer.from(`\nnative_tests: killed after ${timeoutMs / 1000} s\n`));
      child.kill('SIGKILL');
    }, timeoutMs);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      const output = Buffer.concat(chunks).toString('utf8');
      // The executable's own summary is the last: a test's child processes print theirs into the same output.
      const summaries = [...output.matchAll(/^\[==========\] (\d+) tests? from .* ran\./gm)];
      const last = summaries.at(-1);
      const summary = last ? output.slice(last.index) : '';
      const count = (re) => Number(summary.match(re)?.[1] ?? 0);
      const ran = last ? Number(last[1]) : 0;
      const failed = count(/^\[  FAILED  \] (\d+) tests?, listed below:/m);
      const skipped = count(/^\[  SKIPPED \] (\d+) tests?, listed below:/m);
      // One that exits cleanly having run none of the tests CTest listed for it (rebuilt without them, or no
      // GoogleTest executable) has not passed them.
      const none = code === 0 && signal === null && ran === 0;
      const ok = code === 0 && signal === null && !none;
      const why = none ? 'ran no test' : signal ?? `exit ${code}`;
      const note = none ? `\nnative_tests: it ran no test: rebuild it with ${buildCommand}\n` : '';
      // An executable that ended without its summary (a crash, a kill) counts as one failure at least.
      resolve({ ok, ran, failed: ok ? failed : Math.max(failed, 1), skipped, output: output + note, why,
        seconds: (Date.now() - started) / 1000 });
    });
  });
}

let tests = 0;
let failures = 0;
function report(name, result) {
  tests += result.ran;
  failures += result.failed;
  const status = result.ok ? 'passed' : `FAILED (${result.why})`;
  const skipped = result.skipped ? `, ${result.skipped} skipped` : '';
  if (!result.ok) process.stdout.write(`${result.output}\n`);
  console.log(`${name}: ${result.ran} tests${skipped} ${status} in ${result.seconds.toFixed(1)} s`);
}

// The untimed tests, the longest-listed executables first so the last to start are short.
const queue = [...executables.values()].sort((a, b) => b.names.length - a.names.length);
const workers = Array.from({ length: jobs }, async () => {
  for (let entry = queue.shift(); entry; entry = queue.shift()) {
    const filter = entry.timed.length ? `-${entry.timed.join(':')}` : '*';
    report(label(entry.base), await run(entry.base, entry.cwd, filter));
  }
});
await Promise.all(workers);

if (others.length) {
  const escaped = others.map((name) => name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  const result = spawnSync('ctest', ['--output-on-failure', '-R', `^(${escaped.join('|')})$`],
    { cwd: build, stdio: 'inherit' });
  tests += others.length;
  if (result.status !== 0) failures += 1;
}

// The timed tests, alone on the machine.
for (const entry of executables.values()) {
  if (!entry.timed.length) continue;
  report(`${label(entry.base)} (timed)`, await run(entry.base, entry.cwd, entry.timed.join(':')));
}

console.log(`native_tests: ${tests} tests, ${failures} failed`);
process.exitCode = failures ? 1 : 0;
