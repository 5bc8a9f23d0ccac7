// A process that exits with operations in flight ends with its own exit code: nothing the runtime's threads
// use is torn down under them at exit (the runtime is brought to rest first, and the static OpenSSL has no exit
// handler), and nothing is written to the standard error stream (with the sanitizer module, no report). And
// the main thread's process.exit() cancels its operations before the process ends: a party that exits in the
// middle of a key generation leaves its peer with an error, not with a share whose other half is gone, however
// long its exit lasts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { SANITIZED, addonPath, ipcChild, runNode } from './bindings_support.mjs';
import { keygen, newParties, useLocalRelay } from './ecdsa_support.mjs';

const CHILD = fileURLToPath(new URL('./fixtures/exit_child.mjs', import.meta.url));
const EMULATED = process.arch === 'arm64';
const CLOSED = '127.0.0.1:1';
// Shortened deadline of the test build: a peer left waiting gives up after this.
const FRAME_TIMEOUT_MS = 3000;

let relay;
let host;
useLocalRelay((r) => {
  relay = r;
  host = `localhost:${r.port}`;
});

const childEnv = (extra) => ({
  KELDO_ADDON: addonPath,
  KELDO_WORKER_THREADS: '2',
  KELDO_TEST_FRAME_TIMEOUT_MS: String(FRAME_TIMEOUT_MS),
  ...extra,
});

// What one child costs (start-up, the module's load, a room for its operation, the moment, its exit), as
// measured on a loaded 2-core machine: 0.5 s of CPU, about 2 s with the sanitizer's runtime preloaded (whose
// start-up alone is 1.5 to 2 s of CPU). In the sanitizer stage on 2 cores with two busy loops beside it, a
// child took up to 19 times that (37 s in five runs; 3.2 s without the sanitizer). Each child's own limit is
// the module's exit bound (its wait for the runtime's workers, 2 s in all) plus 100 times its cost, so that
// only a child that hangs reaches it; it is then killed, and its row says so. Under the Arm stage's emulator
// the children get no limit of their own: the test's 900 s bounds them.
const CHILD_COST_MS = SANITIZED ? 2000 : 500;
const EXIT_BOUND_MS = 2000;
const CHILD_LIMIT_MS = EMULATED ? undefined : EXIT_BOUND_MS + 100 * CHILD_COST_MS;

async function runInFlight(row, env) {
  const argv = [CHILD, 'in-flight', row.op, row.host, String(row.after), String(row.code), row.how];
  const { code, signal, stdout, stderr, ms, killed } = await runNode(argv, childEnv(env), { limitMs: CHILD_LIMIT_MS });
  return { code, signal, stderr: killed ? `killed after ${ms} ms` : stderr, settled: stdout.includes('settled'), ms };
}

// Each operation against the relay and against a closed port, process.exit() at moments from 0 to 50 ms after
// the call: 102 runs here. And 24 with process.reallyExit(), where no 'exit' listener runs and the module's
// atexit() handler stops its threads. Where a child's start-up costs seconds of CPU, the moments are sparser
// over the same span (the plain stage runs them all on the same code): 36 and 12 with the sanitizer, 18 and 6
// under the emulator.
const MOMENTS = EMULATED ? [0, 20, 50]
  : SANITIZED ? [0, 3, 10, 20, 35, 50]
    : Array.from({ length: 17 }, (_, i) => i * 3 + (i === 16 ? 2 : 0));
const REALLY_EXIT_MOMENTS = EMULATED ? [10] : SANITIZED ? [0, 25] : [0, 10, 25, 50];
// Plain children mostly wait (the moment, the exit's bound): three a core, six at most. Children whose start-up
// is CPU bound run one a core (two under the emulator), so that each is timed by its own work rather than by its
// neighbours'.
const RUNNING_AT_ONCE = EMULATED ? 2 : Math.min(6, os.availableParallelism() * (SANITIZED ? 1 : 3));
const ROWS = 3 * 2 * (MOMENTS.length + REALLY_EXIT_MOMENTS.length);

// The test's limit allows each batch of children 30 times their cost, after the key generation that makes the
// share (a minute at most): the batches took 9 times it on average in the sanitizer stage (433 s in all, against
// 1,548 s).
const BATCH_MS = EXIT_BOUND_MS + 30 * CHILD_COST_MS;
const T = { timeout: EMULATED ? 900_000 : 60_000 + Math.ceil(ROWS / RUNNING_AT_ONCE) * BATCH_MS };

test('a process that exits with an operation in flight ends with its own code', T, async (t) => {
  const [self, other] = await newParties(2);
  const [share] = await keygen(host, [self, other], 2);
  const env = { KELDO_KEYPAIR: self.keypair, KELDO_OTHER: other.pubkey, KELDO_SHARE: share.secret_share };
  const rows = [];
  for (const op of ['createRoom', 'ecdsaKeygen', 'ecdsaSign']) {
    for (const where of ['relay', 'closed port']) {
      const at = (how, after) => {
        return { op, where, how, host: where === 'relay' ? host : CLOSED, after, code: 3 + (rows.length % 100) };
      };
      for (const after of MOMENTS) rows.push(at('exit', after));
      for (const after of REALLY_EXIT_MOMENTS) rows.push(at('reallyExit', after));
    }
  }
  const outcomes = new Array(rows.length);
  let next = 0;
  await Promise.all(
    Array.from({ length: RUNNING_AT_ONCE }, async () => {
      while (next < rows.length) {
        const i = next++;
        outcomes[i] = await runInFlight(rows[i], env);
      }
    }),
  );
  const ms = outcomes.map((o) => o.ms).sort((x, y) => x - y);
  t.diagnostic(`${rows.length} children, ${RUNNING_AT_ONCE} at once: median ${ms[ms.length >> 1]} ms, longest ` +
    `${ms.at(-1)} ms, limit ${CHILD_LIMIT_MS ?? 'none'} ms`);
  // The table by case: runs, own exit codes, signals, runs that exited with the operation still in flight.
  for (const how of ['exit', 'reallyExit']) {
    for (const op of ['createRoom', 'ecdsaKeygen', 'ecdsaSign']) {
      for (const where of ['relay', 'closed port']) {
        const picked = rows
          .map((r, i) => [r, outcomes[i]])
          .filter(([r]) => r.how === how && r.op === op && r.where === where);
        const mine = picked.map(([, o]) => o);
        const own = picked.filter(([r, o]) => o.code === r.code).length;
        const signals = mine.filter((o) => o.signal !== null).map((o) => o.signal);
        const withStderr = mine.filter((o) => o.stderr !== '').length;
        const inFlight = mine.filter((o) => !o.settled).length;
        t.diagnostic(`${how}, ${op}, ${where}: ${mine.length} runs, ${own} own code, signals [${signals.join(' ')}], ` +
          `${withStderr} with stderr, ${inFlight} in flight`);
      }
    }
  }
  const line = (r, o) =>
    `${r.how}, ${r.op}, ${r.where}, ${r.after} ms after: code ${o.code}, signal ${o.signal}, ` +
    `stderr ${JSON.stringify(o.stderr)}`;
  assert.deepEqual(
    rows.map((r, i) => line(r, outcomes[i])),
    rows.map((r) => line(r, { code: r.code, signal: null, stderr: '' })),
  );
  // Most runs exit with the operation still in flight, which is what this is about.
  const inFlight = outcomes.filter((o) => !o.settled).length;
  assert.ok(inFlight >= rows.length / 2, `only ${inFlight} of ${rows.length} runs exited with the operation in flight`);
});

// The relay holds every frame FRAME_DELAY_MS, so that the party is told to exit while the peer's next frames to
// it are held, and they reach it while its exit lasts: its own 'exit' listener holds the exit EXIT_HOLD_MS,
// longer than the rest of the key generation takes at that pace, and two idle Workers are stopped after it. A
// party whose operations ran on through its exit would finish the key generation there (the peer would resolve
// with a share whose other half is gone); cancelled at the exit, it sends nothing more, and the peer rejects.
const FRAME_DELAY_MS = EMULATED ? 300 : 100;
const EXIT_HOLD_MS = EMULATED ? 20_000 : 4000;
// Its waits (the hold, the module's exit bound, the peer's frame deadline) and 30 times the cost of its two
// children, each with two Workers (three children's start-ups apiece): 369 s with the sanitizer, where it took
// 43 s in the sanitizer stage on 2 cores with two busy loops beside it.
const PARTY_WAITS_MS = EXIT_HOLD_MS + EXIT_BOUND_MS + FRAME_TIMEOUT_MS;
const PARTY_T = { timeout: EMULATED ? 900_000 : PARTY_WAITS_MS + 30 * 6 * CHILD_COST_MS };

// A party's child: its messages in the order it sends them.
function startParty(env) {
  const child = ipcChild([CHILD, 'party'], childEnv(env));
  return { send: child.send, next: () => child.next(), exit: child.exited };
}

// And so where the program removed every 'exit' listener, the module's among them, and then loaded the module
// again (from a fresh entry of require's cache): the new registration adds the listener back, and its exit
// cancels the operations of every registration. A second copy of the module file, loaded beside the first, has
// operations and a listener of its own: the first copy's listener does not stand for it.
const PARTY_CASES = [
  ['', () => ({})],
  [", after removeAllListeners('exit') and a second load of the module,", () => ({ KELDO_RELOAD: '1' })],
  [' on a second copy of the module file', (t) => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'keldo-exit-copy-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    copyFileSync(addonPath, path.join(dir, 'libkeldo_executor.node'));
    return { KELDO_SECOND_COPY: path.join(dir, 'libkeldo_executor.node') };
  }],
];
for (const [how, env] of PARTY_CASES) {
  test(`a party's process.exit() in the middle of a key generation${how} leaves the peer with an error`, PARTY_T,
    async (t) => partyExits(t, env(t)));
}

async function partyExits(t, env) {
  const [exiting, peer] = await newParties(2);
  const room = await relay.createRoom(2);
  relay.setRoomFaults(room, { delayMs: FRAME_DELAY_MS });
  const children = [
    startParty({ KELDO_EXIT_HOLD_MS: String(EXIT_HOLD_MS), ...env }),
    startParty({ KELDO_EXIT_HOLD_MS: '0' }),
  ];
  const [a, b] = children;
  const [ready] = await Promise.all(children.map((c) => c.next()));
  t.diagnostic(`the exiting party's process has ${ready.listeners} 'exit' listener(s) of the module`);

  let exitingId;
  const firstFrame = new Promise((resolve) => {
    const onJoin = (e) => {
      if (e.roomId === room && e.key === exiting.keyHex && e.clientId !== null) exitingId = e.clientId;
    };
    const onForward = (e) => {
      if (e.roomId !== room || exitingId === undefined || e.from !== exitingId) return;
      relay.off('join', onJoin);
      relay.off('forward', onForward);
      resolve();
    };
    relay.on('join', onJoin);
    relay.on('forward', onForward);
  });
  a.send({ cmd: 'keygen', args: [room, host, 2, 2, exiting.keypair, [peer.pubkey]] });
  b.send({ cmd: 'keygen', args: [room, host, 2, 2, peer.keypair, [exiting.pubkey]] });
  await firstFrame;
  a.send({ cmd: 'exit', code: 5 });
  const exited = await a.exit();
  const outcome = await b.next();
  b.send({ cmd: 'end' });
  const ended = await b.exit();
  const peerSaw = outcome.ok ? 'resolved' : `rejected "${outcome.message}"`;
  t.diagnostic(`exiting party: code ${exited.code}, signal ${exited.signal}; peer: ${peerSaw} after ${outcome.ms} ms`);
  assert.deepEqual(exited, { code: 5, signal: null, stderr: '' });
  assert.equal(outcome.ok, false, 'the peer resolved: the exiting party finished the key generation during its exit');
  assert.deepEqual(ended, { code: 0, signal: null, stderr: '' });
}
