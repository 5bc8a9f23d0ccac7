// The exit as the README states it: a process that exits while a worker of the module is held inside a handler
// waits for it at most the bound once (the 'exit' listener and the atexit() net share one deadline), and the
// module adds one 'exit' listener per environment however often a program loads it again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { closeSync, constants, mkdtempSync, openSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { addonPath, runNode } from './bindings_support.mjs';
import { plainEnv } from './child_env.mjs';
import { newParties, useLocalRelay } from './ecdsa_support.mjs';

const CHILD = fileURLToPath(new URL('./fixtures/exit_bound_child.mjs', import.meta.url));
// How long the module's exit waits for its workers (QUIESCE_BOUND in the runtime). An exit that waits for them
// twice, in its 'exit' listener and again in its atexit() handler, takes at least twice this whatever the load;
// one wait takes the bound and what the process's own end adds (tens of milliseconds, nearly a second beside
// the exit tests' children on an oversubscribed machine): the bound itself is the margin.
const BOUND_MS = 2000;
// The workers are held this long, past the two bounds of an exit that waits twice.
const HOLD_MS = 6000;

let relay;
useLocalRelay((r) => (relay = r));

test('process.exit() with a worker held in a handler ends within the bound', { timeout: 120_000 }, async (t) => {
  const [a, b] = await newParties(2);
  const room = await relay.createRoom(2);
  const dir = mkdtempSync(path.join(tmpdir(), 'keldo-exit-bound-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  // The runs report their end into a FIFO that no one reads until HOLD_MS after the exit began: the worker
  // ending each waits there, in its handler, for a reader.
  const fifo = path.join(dir, 'report');
  execFileSync('mkfifo', [fifo]);
  const argv = [CHILD, 'held', room, `127.0.0.1:${relay.port}`, a.keypair, a.pubkey, b.keypair, b.pubkey];
  const env = {
    KELDO_ADDON: addonPath,
    KELDO_WORKER_THREADS: '2',
    KELDO_TEST_FRAME_TIMEOUT_MS: '500',
    KELDO_TEST_HOSTILE: `${a.keyHex},drop,0;${b.keyHex},drop,0`,
    KELDO_TEST_HOSTILE_REPORT: fifo,
  };
  const child = spawn(process.execPath, argv, {
    env: plainEnv({ ...process.env, ...env }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  let exiting;
  let reader;
  const release = () => (reader ??= openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK));
  const timers = [setTimeout(() => child.kill('SIGKILL'), 90_000)];
  child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
  child.stdout.setEncoding('utf8').on('data', (d) => {
    stdout += d;
    const at = /^exiting (\d+)$/m.exec(stdout);
    if (exiting === undefined && at) {
      exiting = Number(at[1]);
      timers.push(setTimeout(release, exiting + HOLD_MS - Date.now()));
    }
  });
  const [code, signal] = await once(child, 'exit');
  const ms = Date.now() - exiting;
  timers.forEach(clearTimeout);
  if (reader !== undefined) closeSync(reader);
  assert.ok(exiting !== undefined, `the child never held its workers: ${JSON.stringify({ code, signal, stdout, stderr })}`);
  const listened = Number(/^listened (\d+)$/m.exec(stdout)?.[1]) - exiting;
  t.diagnostic(`exit with both workers held ${HOLD_MS} ms: ${ms} ms, ${listened} ms of it in the module's 'exit' ` +
    `listener (bound ${BOUND_MS} ms)`);
  assert.deepEqual({ code, signal, stderr }, { code: 5, signal: null, stderr: '' });
  assert.doesNotMatch(stdout, /settled/, 'a run settled: its worker was not held');
  // The listener waited, so the workers were held through the exit, not parked; and the exit waited once.
  assert.ok(listened >= BOUND_MS - 50, `the 'exit' listener took ${listened} ms, less than the bound: no worker was held`);
  assert.ok(listened <= BOUND_MS + 500, `the 'exit' listener took ${listened} ms, past the bound and its margin`);
  assert.ok(ms < 2 * BOUND_MS, `the exit took ${ms} ms: it waited for the held workers more than once`);
});

test('twelve loads of the module in one environment add one exit listener and write nothing', { timeout: 60_000 }, async () => {
  const { code, signal, stdout, stderr } = await runNode([CHILD, 'reload', '12'], { KELDO_ADDON: addonPath });
  assert.deepEqual({ code, signal, stderr }, { code: 0, signal: null, stderr: '' });
  assert.deepEqual(JSON.parse(stdout), { main: 1, worker: 1 });
});
