// The runtime, the per-environment settle queue and promise settling, seen from JavaScript: many calls at
// once from several environments, the process and workers exiting once their calls have settled, the
// runtime built lazily and rebuilt after a failed build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { Worker } from 'node:worker_threads';
import { addon, addonPath, ROOM, HOST, KEYPAIR } from './bindings_support.mjs';
import { plainEnv } from './child_env.mjs';

// Runs JavaScript in a fresh Node.js process with the add-on at hand (as `addon`).
function runChild(body, env = {}) {
  const code = `import { createRequire } from 'node:module';
const addon = createRequire(import.meta.url)(process.env.KELDO_ADDON);
${body}`;
  const result = spawnSync(process.execPath, ['--input-type=module', '-e', code], {
    env: plainEnv({ ...process.env, KELDO_ADDON: addonPath, ...env }),
    encoding: 'utf8',
    // An outer bound on a child that hangs: the longest, 2,000 calls on one worker, took 46 s in the sanitizer
    // stage on 2 cores with two busy loops beside it (4 s without the sanitizer).
    timeout: 300_000,
  });
  assert.equal(result.error, undefined, `child failed to run: ${result.error}`);
  return result;
}

// Starts `count` initKeygen calls and `count` calls of task-backed exports, and checks every settlement.
const burstSource = `
async function burst(addon, count, room, host, keypair) {
  const calls = [];
  for (let i = 0; i < count; i++) {
    calls.push(addon.initKeygen().then((r) => {
      if (!/^[0-9a-f]{64}$/.test(r.keypair)) throw new Error('bad keypair');
      return 'key';
    }));
    const task = i % 2 === 0
      ? addon.createRoom(host, 3, '')
      : addon.ecdsaOfflineExportFullPrivateKey([]);
    calls.push(task.then(() => 'resolved', () => 'rejected'));
  }
  const outcomes = await Promise.all(calls);
  const counts = {};
  for (const o of outcomes) counts[o] = (counts[o] ?? 0) + 1;
  return counts;
}`;
const burst = new Function(`${burstSource}; return burst;`)();

function startWorker(count) {
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     const addon = require(workerData.addonPath);
     ${burstSource}
     burst(addon, workerData.count, workerData.room, workerData.host, workerData.keypair).then(
       (counts) => parentPort.postMessage({ counts, names: Object.keys(addon).length, signName: addon.ecdsaSign.name }),
       (e) => parentPort.postMessage({ error: String(e) }));`,
    { eval: true, workerData: { addonPath, count, room: ROOM, host: HOST, keypair: KEYPAIR } },
  );
  const message = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  return { message, exited };
}

test('1,000 concurrent calls from the main thread and from two workers all settle', async () => {
  const workers = [startWorker(1000), startWorker(1000)];
  const main = await burst(addon, 1000, ROOM, HOST, KEYPAIR);
  assert.deepEqual(main, { key: 1000, rejected: 1000 });
  for (const worker of workers) {
    const message = await worker.message;
    assert.equal(message.error, undefined);
    assert.deepEqual(message.counts, { key: 1000, rejected: 1000 });
    // Each environment registered its own 71 functions.
    assert.equal(message.names, 71);
    assert.equal(message.signName, 'keldo_executor::bindings::nodejs::ecdsa_sign');
    // Nothing of the add-on keeps a worker alive once its calls have settled.
    assert.equal(await worker.exited, 0);
  }
});

test('a worker terminated with calls in flight does not disturb the process', async () => {
  for (let round = 0; round < 10; round++) {
    const worker = new Worker(
      `const { parentPort, workerData } = require('node:worker_threads');
       const addon = require(workerData.addonPath);
       for (let i = 0; i < 500; i++) {
         addon.createRoom('127.0.0.1:1', 2, '').catch(() => {});
         addon.initKeygen();
       }
       parentPort.postMessage('started');`,
      { eval: true, workerData: { addonPath } },
    );
    await new Promise((resolve) => worker.once('message', resolve));
    await worker.terminate();
  }
  // The main environment still works.
  assert.match((await addon.initKeygen()).keypair, /^[0-9a-f]{64}$/);
  await assert.rejects(addon.createRoom(HOST, 2, ''), { message: /^Failed creating a room: / });
});

test('the process exits once its calls have settled, and only then', () => {
  // One worker for 2,000 tasks: many are still running when the script's own code has ended.
  const result = runChild(`
    let rejected = 0;
    for (let i = 0; i < 2000; i++) addon.createRoom('${HOST}', 2, '').catch(() => { rejected += 1; });
    process.on('exit', () => console.log('rejected', rejected));
    addon.initKeygen().then((r) => console.log('initKeygen', r.keypair.length));
    addon.ecdsaOfflineExportFullPrivateKey([]).catch((e) => console.log('offline', e.message));`,
  { KELDO_WORKER_THREADS: '1' });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stderr, '');
  const lines = result.stdout.trim().split('\n').sort();
  assert.deepEqual(lines, [
    'initKeygen 64',
    'offline Executor Failed: `Invalid amount of secret shares for recovery, must provide at least 1 secret shares, found: 0`',
    'rejected 2000',
  ]);
});

test('a failed runtime build throws before any promise, and the next call builds it', () => {
  for (const value of ['0', 'lots']) {
    const result = runChild(`
      const promises = [];
      try {
        addon.createRoom('${HOST}', 2, '');
        console.log('no throw');
      } catch (e) {
        console.log(Object.getPrototypeOf(e) === Error.prototype, e.message);
      }
      // Local exports never need the runtime.
      console.log('local', (await addon.initKeygen()).keypair.length);
      process.env.KELDO_WORKER_THREADS = '2';
      await addon.createRoom('${HOST}', 2, '').catch((e) => console.log('retried', e.message));`,
    { KELDO_WORKER_THREADS: value });
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stdout,
      `true Internal failure: the asynchronous runtime could not be built: KELDO_WORKER_THREADS must be a number of threads of at least 1, found "${value}"\n` +
      'local 64\nretried Failed creating a room: `Failed connecting to server: `Failed connecting to server: `Failed to connect: Connection refused```\n');
  }
});

// Each worker with the resolver thread of its lane.
test('loading and local exports start no thread; the first task-backed call starts the worker pool', { skip: !existsSync('/proc/self/task') }, () => {
  const result = runChild(`
    const { readdirSync } = await import('node:fs');
    const threads = () => readdirSync('/proc/self/task').length;
    // Bad arguments are refused before the runtime is built.
    const before = threads();
    try { addon.createRoom('', 2, ''); } catch {}
    await addon.initKeygen();
    const afterLocal = threads();
    await addon.createRoom('${HOST}', 2, '').catch(() => {});
    const afterTask = threads();
    await addon.createRoom('${HOST}', 2, '').catch(() => {});
    console.log(afterLocal - before, afterTask - afterLocal, threads() - afterTask);`,
  { KELDO_WORKER_THREADS: '3' });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout.trim(), '0 6 0');
});

test('the worker count defaults to the processors available', { skip: !existsSync('/proc/self/task') }, () => {
  const result = runChild(`
    const { readdirSync } = await import('node:fs');
    const { availableParallelism } = await import('node:os');
    const before = readdirSync('/proc/self/task').length;
    await addon.createRoom('${HOST}', 2, '').catch(() => {});
    console.log(readdirSync('/proc/self/task').length - before === 2 * availableParallelism());`,
  { KELDO_WORKER_THREADS: undefined });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout.trim(), 'true');
});
