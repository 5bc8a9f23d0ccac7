// createRoom from JavaScript against the local relay on 127.0.0.1 over real TLS (the test build trusts the
// relay's test root).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { addon } from './bindings_support.mjs';
import { startRelay } from '../relay/relay.mjs';

const relay = await startRelay({ port: 0, token: 'sesame' });
after(() => relay.close());
const host = `localhost:${relay.port}`;

test('createRoom sends the token and resolves with the room id in lower case', async () => {
  relay.setFaults({ createRoom: { body: '0123456789ABCDEF0123456789ABCDEF' } });
  const room = await addon.createRoom(host, 3, 'sesame');
  assert.equal(room, '0123456789abcdef0123456789abcdef');
  const last = relay.createRequests.at(-1);
  assert.equal(last.rawAuthorization, 'Bearer sesame');
  relay.setFaults({});
});

test('server errors are retried, and the JavaScript thread keeps running meanwhile', async () => {
  relay.setFaults({ createRoom: { failTimes: 3, failStatus: 503 } });
  const before = relay.createRequests.length;
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 10);
  const started = Date.now();
  const room = await addon.createRoom(host, 2, 'sesame');
  clearInterval(timer);
  assert.match(room, /^[0-9a-f]{32}$/);
  assert.equal(relay.createRequests.length - before, 4);
  // Waits of 64, 128 and 256 ms between the four requests.
  assert.ok(Date.now() - started >= 448);
  assert.ok(ticks >= 20, `only ${ticks} timer ticks while the request ran`);
  relay.setFaults({});
});

test('a wrong token and a bad body reject with their texts', async () => {
  await assert.rejects(addon.createRoom(host, 2, 'wrong'), {
    message: /^Failed creating a room: `Failed connecting to server: `Failed connecting to server: `HTTP status client error \(401 .*```$/,
  });
  relay.setFaults({ createRoom: { body: 'not a room id' } });
  await assert.rejects(addon.createRoom(host, 2, 'sesame'), {
    message: 'Failed creating a room: `Failed parsing UUID response: `Odd number of digits``',
  });
  relay.setFaults({});
});
