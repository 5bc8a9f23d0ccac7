// An operation ends with the JavaScript environment that started it. A worker_threads Worker that is
// terminated while its key generation waits in the room or runs with a peer takes its relay connection with
// it at once, so the peer ends with an error instead of a share whose other half is gone; nothing is written
// to the standard error stream. The same holds for a refresh terminated while its inner tasks (transport
// keys, the share protocol) exchange with the peer. A Worker left to finish still delivers its result.
//
// The Worker and the peer run in a child process (the peer on its main thread), driven step by step over IPC
// from here, where the relay runs: the relay's events say when to terminate, and the child's standard error
// stream is the module's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addonPath, ipcChild } from './bindings_support.mjs';
import { secp256k1 } from '@noble/curves/secp256k1';
import { bytesToHex } from '@noble/hashes/utils';
import { decodeShare, interpolate, keygen, newParties, useLocalRelay } from './ecdsa_support.mjs';

// Shortened deadlines of the test build: a party waiting for a vanished peer gives up after these.
const FRAME_TIMEOUT_MS = 3000;
const ROOM_WAIT_TIMEOUT_MS = 5000;
// The terminated party's connection must be gone well before a peer's frame deadline could have ended it.
const CLOSED_WITHIN_MS = FRAME_TIMEOUT_MS / 2;
// Each forwarded frame is held this long, so that a run takes seconds and the Worker is surely terminated
// in its middle.
const FRAME_DELAY_MS = 250;
// A refresh runs its rounds two relay delays apart; the Worker is terminated at the start of such a wait, and
// its connection must close within one delay, before the peer's answer could reach it (about 50 ms here, 250 ms
// under qemu). Its parties wait two delays for each answer: their frame deadline is longer.
const REFRESH_FRAME_DELAY_MS = 1000;
const REFRESH_FRAME_TIMEOUT_MS = 5000;
// An outer bound: each step waits with its own bound (the frame deadlines above); the file's three tests took
// 136 s in the sanitizer stage on 2 cores with two busy loops beside it.
const T = { timeout: 300_000 };

let relay;
let host;
useLocalRelay((r) => {
  relay = r;
  host = `localhost:${r.port}`;
});

const childSource = `
import { Worker } from 'node:worker_threads';
import { createRequire } from 'node:module';
const addonPath = process.env.KELDO_ADDON;
const addon = createRequire(import.meta.url)(addonPath);
const report = (message) => process.send(message);
const outcome = (ev, started) => [
  (value) => report({ ev, ok: true, value, ms: Date.now() - started }),
  (error) => report({ ev, ok: false, message: error.message, ms: Date.now() - started }),
];
let worker;
process.on('message', async (m) => {
  if (m.cmd === 'worker') {
    worker = new Worker(
      \`const { parentPort, workerData: d } = require('node:worker_threads');
       const addon = require(d.addonPath);
       addon[d.op](...d.args).then(
         (value) => parentPort.postMessage({ ok: true, value }),
         (error) => parentPort.postMessage({ ok: false, message: error.message }));\`,
      { eval: true, execArgv: [], workerData: { ...m, addonPath } });
    worker.on('message', (r) => report({ ev: 'worker', ...r }));
    worker.on('exit', (code) => report({ ev: 'worker-exit', code }));
  } else if (m.cmd === 'terminate') {
    await worker.terminate();
    report({ ev: 'terminated' });
  } else if (m.cmd === 'peer') {
    addon[m.op](...m.args).then(...outcome('peer', Date.now()));
  } else if (m.cmd === 'exit') {
    process.disconnect();
  }
});
report({ ev: 'ready' });`;

// The child, with its messages queued until a step asks for them (each within 30 s unless told otherwise).
function startChild(frameTimeoutMs = FRAME_TIMEOUT_MS) {
  const child = ipcChild(['--input-type=module', '-e', childSource], {
    KELDO_ADDON: addonPath,
    KELDO_TEST_FRAME_TIMEOUT_MS: String(frameTimeoutMs),
    KELDO_TEST_ROOM_WAIT_TIMEOUT_MS: String(ROOM_WAIT_TIMEOUT_MS),
  });
  return {
    send: child.send,
    next: (ev, ms = 30_000) => child.next(ev, ms),
    async finish() {
      child.send({ cmd: 'exit' });
      const { code, stderr } = await child.exited();
      return { code, stderr };
    },
  };
}

// The relay's next event of that name for which `match` holds, or null after `ms`.
function relayEvent(name, match, ms) {
  return new Promise((resolve) => {
    const listener = (e) => {
      if (!match(e)) return;
      clearTimeout(timer);
      relay.off(name, listener);
      resolve({ ...e, at: Date.now() });
    };
    const timer = setTimeout(() => {
      relay.off(name, listener);
      resolve(null);
    }, ms);
    relay.on(name, listener);
  });
}

async function twoParties(roomFaults) {
  const [worker, peer] = await newParties(2);
  const room = relay.createRoom(2);
  if (roomFaults) relay.setRoomFaults(room, roomFaults);
  const call = (self, other) => ({ op: 'ecdsaKeygen', args: [room, host, 2, 2, self.keypair, [other.pubkey]] });
  return { room, workerCall: call(worker, peer), peerCall: call(peer, worker), workerKey: worker.keyHex, peerKey: peer.keyHex };
}

const joinOf = (room, key) => (e) => e.roomId === room && e.key === key && e.clientId !== null;

for (const order of ['first', 'second']) {
  test(`a Worker terminated with its party ${order} in the room: the peer rejects, and nothing is written to stderr`, T, async (t) => {
    const { room, workerCall, peerCall, workerKey, peerKey } = await twoParties({ delayMs: FRAME_DELAY_MS });
    const child = startChild();
    await child.next('ready');

    let workerClientId;
    if (order === 'first') {
      // The Worker waits alone in the room when it is terminated; the peer comes afterwards.
      const joined = relayEvent('join', joinOf(room, workerKey), 20_000);
      child.send({ cmd: 'worker', ...workerCall });
      workerClientId = (await joined)?.clientId;
    } else {
      // The peer waits in the room; the Worker fills it, and is terminated as the run starts.
      const peerJoined = relayEvent('join', joinOf(room, peerKey), 20_000);
      child.send({ cmd: 'peer', ...peerCall });
      assert.ok(await peerJoined, 'the peer joined');
      const joined = relayEvent('join', joinOf(room, workerKey), 20_000);
      const ready = relayEvent('room-ready', (e) => e.roomId === room, 20_000);
      child.send({ cmd: 'worker', ...workerCall });
      workerClientId = (await joined)?.clientId;
      assert.ok(await ready, 'the room filled');
    }
    assert.ok(workerClientId !== undefined, "the Worker's party joined");

    // Where the Worker was first, the peer comes once the connection is gone, or once it should have gone.
    const closed = relayEvent('client-closed', (e) => e.roomId === room && e.clientId === workerClientId, CLOSED_WITHIN_MS);
    const terminatedAt = Date.now();
    child.send({ cmd: 'terminate' });
    await child.next('terminated');
    const seen = await closed;
    if (order === 'first') child.send({ cmd: 'peer', ...peerCall });

    const peer = await child.next('peer', 30_000);
    const { code, stderr } = await child.finish();
    t.diagnostic(`peer: ${peer.ok ? 'resolved' : `rejected "${peer.message.split('\n')[0]}"`} after ${peer.ms} ms; ` +
      `the Worker's connection closed ${seen ? `${seen.at - terminatedAt} ms after the termination` : `not within ${CLOSED_WITHIN_MS} ms`}`);
    assert.equal(peer.ok, false, `the peer resolved with ${JSON.stringify(peer.value)}`);
    assert.ok(seen, `the relay saw the Worker's connection close within ${CLOSED_WITHIN_MS} ms`);
    assert.equal(code, 0);
    assert.doesNotMatch(stderr, /keldo/);
  });
}

test('a Worker left to finish delivers its share, and the peer gets the other half', T, async () => {
  const { workerCall, peerCall } = await twoParties();
  const child = startChild();
  await child.next('ready');
  child.send({ cmd: 'worker', ...workerCall });
  child.send({ cmd: 'peer', ...peerCall });
  const [worker, peer] = await Promise.all([child.next('worker'), child.next('peer')]);
  assert.ok(worker.ok, worker.message);
  assert.ok(peer.ok, peer.message);
  const mine = decodeShare(worker.value.secret_share);
  const theirs = decodeShare(peer.value.secret_share);
  // The two halves make the group's key (checked by @noble/curves).
  assert.equal(mine.groupKey, theirs.groupKey);
  assert.equal(bytesToHex(secp256k1.getPublicKey(interpolate([mine, theirs]), true)), mine.groupKey);
  assert.equal((await child.next('worker-exit')).code, 0);
  const { code, stderr } = await child.finish();
  assert.equal(code, 0);
  assert.equal(stderr, '');
});

test('a Worker terminated while its refresh exchanges with the peer: the peer rejects instead of ending with a new share', T, async (t) => {
  // A 2-of-2 key, refreshed by both holders: the Worker's party and the peer.
  const parties = await newParties(2);
  const shares = (await keygen(host, parties, 2)).map((r) => r.secret_share);
  const [workerKey, peerKey] = shares.map((share) => decodeShare(share).transportKey);
  const room = relay.createRoom(2);
  relay.setRoomFaults(room, { delayMs: REFRESH_FRAME_DELAY_MS });
  const child = startChild(REFRESH_FRAME_TIMEOUT_MS);
  await child.next('ready');

  const joined = relayEvent('join', joinOf(room, workerKey), 20_000);
  const peerJoined = relayEvent('join', joinOf(room, peerKey), 20_000);
  child.send({ cmd: 'peer', op: 'ecdsaRefresh', args: [room, host, shares[1]] });
  child.send({ cmd: 'worker', op: 'ecdsaRefresh', args: [room, host, shares[0]] });
  const workerClientId = (await joined)?.clientId;
  assert.ok(workerClientId !== undefined && (await peerJoined), 'both parties joined');

  // Each party sends seven frames: its handshake message, its version, its part of the session tag, then,
  // from the handler's inner tasks, its new transport key and the refresh's three rounds. The fifth is the
  // first round; when the relay delivers it, the Worker's party waits another relay delay at least for the
  // peer's answer, and is terminated.
  const fifth = relayEvent('forward', ((seen) => (e) => e.roomId === room && e.from === workerClientId && ++seen === 5)(0), 30_000);
  assert.ok(await fifth, "the Worker's party sent its refresh's first round");
  const closed = relayEvent('client-closed', (e) => e.roomId === room && e.clientId === workerClientId, REFRESH_FRAME_DELAY_MS);
  const terminatedAt = Date.now();
  child.send({ cmd: 'terminate' });
  await child.next('terminated');
  const seen = await closed;

  const peer = await child.next('peer', 30_000);
  const { code, stderr } = await child.finish();
  t.diagnostic(`peer: ${peer.ok ? 'resolved' : `rejected "${peer.message.split('\n')[0]}"`} after ${peer.ms} ms; ` +
    `the Worker's connection closed ${seen ? `${seen.at - terminatedAt} ms after the termination` : `not within ${REFRESH_FRAME_DELAY_MS} ms`}`);
  assert.equal(peer.ok, false, 'the peer resolved with a new share while the Worker\'s party has none');
  assert.ok(seen, `the relay saw the Worker's connection close within ${REFRESH_FRAME_DELAY_MS} ms`);
  assert.equal(code, 0);
  assert.doesNotMatch(stderr, /keldo/);
});
