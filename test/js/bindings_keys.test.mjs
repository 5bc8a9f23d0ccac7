// initKeygen: a fresh X25519 transport key pair, checked against an independent X25519.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { x25519 } from '@noble/curves/ed25519';
import { addon, ROOM, HOST, assertRejects, assertReachesTask } from './bindings_support.mjs';

const BASE58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';

function base58(bytes) {
  let n = 0n;
  for (const b of bytes) n = n * 256n + BigInt(b);
  let out = '';
  while (n > 0n) {
    out = BASE58[Number(n % 58n)] + out;
    n /= 58n;
  }
  for (const b of bytes) {
    if (b !== 0) break;
    out = '1' + out;
  }
  return out;
}

test('the pubkey is the X25519 public key of the keypair secret, in base58', async () => {
  for (let i = 0; i < 20; i++) {
    const result = await addon.initKeygen();
    assert.deepEqual(Object.keys(result), ['pubkey', 'keypair']);
    assert.match(result.keypair, /^[0-9a-f]{64}$/);
    const expected = base58(x25519.getPublicKey(Buffer.from(result.keypair, 'hex')));
    assert.equal(result.pubkey, expected);
  }
});

test('every call gives a new key pair, and arguments are ignored', async () => {
  const results = await Promise.all([addon.initKeygen(), addon.initKeygen(1, 'x', {}), addon.initKeygen(undefined)]);
  assert.equal(new Set(results.map((r) => r.keypair)).size, 3);
  assert.equal(new Set(results.map((r) => r.pubkey)).size, 3);
});

test('the returned key pair and pubkey are accepted back as arguments', async () => {
  const own = await addon.initKeygen();
  const other = await addon.initKeygen();
  // Both parse: the call gets past its readers and returns a promise.
  assertReachesTask(() => addon.ecdsaKeygen(ROOM, HOST, 2, 2, own.keypair, [other.pubkey]));
  assertReachesTask(() => addon.ecdsaKeygen(ROOM, HOST, 2, 2, own.keypair.toUpperCase(), [other.pubkey]));
});

test('local closures settle in the order their calls were made, after the call has returned', async () => {
  const order = [];
  let returned = false;
  const promises = [];
  for (let i = 0; i < 100; i++) {
    promises.push(addon.initKeygen().then(() => {
      assert.ok(returned);
      order.push(i);
    }));
  }
  returned = true;
  await Promise.all(promises);
  assert.deepEqual(order, [...Array(100).keys()]);
});
