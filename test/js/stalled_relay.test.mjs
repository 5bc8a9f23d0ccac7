// A relay that stalls (its process stopped while its kernel still accepts connections) must not hold a call:
// each connection set-up and each room request has a deadline, and a networked call gives up after its
// connection back-off. createRoom and the operations reject within a stated bound, with their usual texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { addon, keygen, newParties, randomHash, settleAll, useLocalRelay } from './ecdsa_support.mjs';
import { startRelay } from '../relay/relay.mjs';

const EMULATED = Boolean(process.env.KELDO_TEST_EMULATOR);
// The set-up deadline, read by the add-on at each attempt: 30 s in a release build, shortened here for the
// stalled servers only (the honest key generation that makes the share runs with the full one), yet long
// enough for a loaded machine or an emulator to finish the TLS handshake with the relay that falls silent.
const [CONNECT_TIMEOUT_MS, CONNECT_TIMEOUT_TEXT] = EMULATED ? [3000, '3s'] : [1000, '1s'];
const ATTEMPTS = 9;
const BACKOFF_WAITS_MS = 64 + 128 + 256 + 512 + 1024 + 2048 + 4096 + 8192;
const SLACK_MS = EMULATED ? 10000 : 3000;

const ROOM_TIMED_OUT =
  'Failed creating a room: `Failed connecting to server: `Failed connecting to server: `Request timed out after ' +
  CONNECT_TIMEOUT_TEXT + '```';
const SET_UP_TIMED_OUT = `Connection set-up timed out after ${CONNECT_TIMEOUT_TEXT}`;

// A server whose process has stopped: connections are taken and nothing is ever sent back.
async function stalledListener() {
  const sockets = new Set();
  let connections = 0;
  const server = net.createServer((socket) => {
    connections += 1;
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    host: `127.0.0.1:${server.address().port}`,
    get connections() {
      return connections;
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

let host;
useLocalRelay((relay) => {
  host = `localhost:${relay.port}`;
});

let stalled;
let silent;
let share;
before(async () => {
  const parties = await newParties(2);
  share = (await keygen(host, parties, 2))[0].secret_share;
  stalled = await stalledListener();
  silent = await startRelay({ port: 0, faults: { silentAfterTls: true } });
  silent.address = `localhost:${silent.port}`;
  process.env.KELDO_TEST_CONNECT_TIMEOUT_MS = String(CONNECT_TIMEOUT_MS);
});
after(async () => {
  delete process.env.KELDO_TEST_CONNECT_TIMEOUT_MS;
  await Promise.all([stalled?.close(), silent?.close()]);
});

const servers = () => [
  ['stalled before TLS', stalled.host],
  ['silent after TLS', silent.address],
];

test('createRoom rejects at its request deadline, without a retry', async () => {
  const before = { stalled: stalled.connections, silent: silent.createRequests.length };
  // Timed from before the calls: each deadline starts when its call is made.
  const started = Date.now();
  const calls = servers().map(([, at]) => addon.createRoom(at, 2, 'token'));
  const outcomes = await settleAll(calls, 30000, 'createRoom', started);
  outcomes.forEach((o, i) => {
    const name = servers()[i][0];
    assert.equal(o.message, ROOM_TIMED_OUT, name);
    assert.ok(o.ms >= CONNECT_TIMEOUT_MS && o.ms < CONNECT_TIMEOUT_MS + SLACK_MS, `${name}: ${o.ms} ms`);
  });
  assert.equal(stalled.connections - before.stalled, 1);
  assert.equal(silent.createRequests.length - before.silent, 1);
});

// An outer bound: the calls' own bound is the deadlines' sum plus 30 s (settleAll), about 55 s; the file took 62 s
// in the sanitizer stage on 2 cores with two busy loops beside it.
test('networked operations reject after nine attempts, each failed at its deadline', { timeout: 300_000 }, async () => {
  const before = { stalled: stalled.connections, silent: silent.joins.length };
  const room = '00112233445566778899aabbccddeeff';
  const { keypair } = await addon.initKeygen();
  const other = (await addon.initKeygen()).pubkey;
  const calls = [];
  const started = Date.now();
  for (const [name, at] of servers()) {
    calls.push([`ecdsaSign, ${name}`, addon.ecdsaSign(room, at, share, randomHash(), [])]);
    calls.push([`ecdsaKeygen, ${name}`, addon.ecdsaKeygen(room, at, 2, 2, keypair, [other])]);
  }
  const bound = ATTEMPTS * CONNECT_TIMEOUT_MS + BACKOFF_WAITS_MS;
  const outcomes = await settleAll(calls.map(([, call]) => call), bound + 30000, 'operations', started);
  outcomes.forEach((o, i) => {
    const name = calls[i][0];
    assert.equal(o.message, SET_UP_TIMED_OUT, name);
    assert.ok(o.ms >= bound && o.ms < bound + SLACK_MS, `${name}: ${o.ms} ms, bound ${bound} ms`);
  });
  // Every attempt reached the server: two calls each.
  assert.equal(stalled.connections - before.stalled, 2 * ATTEMPTS);
  assert.equal(silent.joins.length - before.silent, 2 * ATTEMPTS);
});
