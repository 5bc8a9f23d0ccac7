// The module as it ships: a test build also links it, from the same objects with the release flavour of the
// transport (release/libkeldo_executor.node beside the test module). It trusts only the built-in web roots, so
// the local relay, whose certificate comes from the test root CA, must be refused for room creation and for
// a join alike, while the test module reaches the same relay.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { addon, addonPath, IN_CI } from './bindings_support.mjs';
import { keygen, newParties, within } from './ecdsa_support.mjs';
import { startRelay } from '../relay/relay.mjs';

const releasePath = path.join(path.dirname(addonPath), 'release', 'libkeldo_executor.node');
const present = fs.existsSync(releasePath);
const skip = present ? false : `no release module beside the test module (${releasePath})`;
if (!present && IN_CI) throw new Error(`the release module is missing: ${releasePath}`);

const relay = await startRelay({ port: 0 });
after(() => relay.close());
const host = `localhost:${relay.port}`;
const TLS_REFUSED = /certificate verify failed/;

test('the release module exports what the test module exports', { skip }, () => {
  const release = createRequire(import.meta.url)(releasePath);
  const names = (m) => Object.keys(m).sort();
  assert.deepEqual(names(release), names(addon));
  assert.equal(names(release).length, 71);
});

test('the release module refuses the test relay for room creation; the test module reaches it', { skip }, async () => {
  const release = createRequire(import.meta.url)(releasePath);
  const before = relay.createRequests.length;
  await assert.rejects(release.createRoom(host, 2, 'token'), (e) => {
    assert.match(e.message, /^Failed creating a room: /);
    assert.match(e.message, TLS_REFUSED);
    return true;
  });
  // The handshake failed, so no request reached the relay.
  assert.equal(relay.createRequests.length, before);
  assert.match(await addon.createRoom(host, 2, 'token'), /^[0-9a-f]{32}$/);
});

test('the release module refuses the test relay for a join; the test module runs a key generation there', { skip }, async () => {
  const release = createRequire(import.meta.url)(releasePath);
  const parties = await newParties(2);
  const room = await addon.createRoom(host, 2, 'token');
  const joinsBefore = relay.joins.length;
  // A refused connection is retried with back-off (nine attempts, about 16 s) before the operation fails.
  const refused = release.ecdsaKeygen(room, host, 2, 2, parties[0].keypair, [parties[1].pubkey]);
  await assert.rejects(within(refused, 60_000, 'release ecdsaKeygen'), (e) => {
    assert.match(e.message, TLS_REFUSED);
    return true;
  });
  assert.equal(relay.joins.length, joinsBefore, 'no join reached the relay');

  const results = await keygen(host, parties, 2);
  assert.equal(results.length, 2);
  assert.equal(results[0].pubkey, results[1].pubkey);
});
