// @ts-check
// The networked ECDSA operations end to end over the local relay, every party a concurrent call in this
// process (one case runs the parties as separate processes): key generation, signing, refresh, reshare,
// import and full-key extraction. Results are checked with @noble/curves and @scure/bip32, and stored shares
// are read field by field.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fork } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { secp256k1 } from '@noble/curves/secp256k1';
import { bytesToHex } from '@noble/hashes/utils';
import { HDKey } from '@scure/bip32';
import {
  addon,
  allOk,
  checkJoins,
  checkNewTransportKeys,
  checkPartyMap,
  checkShareResult,
  decodeShare,
  interpolate,
  keygen,
  newParties,
  newRoom,
  olderShare,
  upgradedChainCode,
  pubkeyOf,
  randomHash,
  settleAll,
  sharedKey,
  sign,
  verifySignature,
  within,
  xprvKey,
  useLocalRelay,
} from './ecdsa_support.mjs';
import { plainEnv } from './child_env.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ZERO_CHAIN_CODE = '00'.repeat(32);
// An outer bound: each step has its own (allOk's, naming the step); the parties in their own processes took
// 33 s, and more than 60 s, in the sanitizer stage on 2 cores with two busy loops beside it.
const T = { timeout: 300_000 };

let relay;
let host;
useLocalRelay((r) => {
  relay = r;
  host = `localhost:${r.port}`;
});

// One 2-of-3 key, made by the first test and used by the later ones.
const baseKey = sharedKey(() => host);

test('2-of-3 key generation: one group key, distinct shares, ids in transport-key order', T, async () => {
  const base = await baseKey();
  const { parties, results } = base;
  checkJoins(relay, results.room, 'ecdsa_keygen', 2, 3, 3);
  const shares = results.map(checkShareResult);
  for (const r of results) assert.equal(r.pubkey, results[0].pubkey);
  assert.equal(new Set(results.map((r) => r.secret_share)).size, 3);
  assert.equal(new Set(shares.map((s) => s.secret)).size, 3);
  for (const s of shares) {
    assert.equal(s.t, 2);
    assert.equal(s.n, 3);
    assert.equal(s.chainCode, shares[0].chainCode);
  }
  // Each party keeps its own transport key and is numbered by the byte order of all three keys.
  shares.forEach((s, i) => assert.equal(s.transportKey, parties[i].keyHex));
  checkPartyMap(shares, parties.map((p) => p.keyHex));
  assert.deepEqual(shares.map((s) => s.id).sort(), [1, 2, 3]);
  for (let i = 0; i < 3; i++) assert.equal(await addon.ecdsaGetExportID(results[i].secret_share), parties[i].pubkey);

  // Any two shares interpolate to the key of the group public key.
  for (const pair of [[0, 1], [0, 2], [1, 2]]) {
    assert.equal(pubkeyOf(interpolate(pair.map((i) => shares[i]))), results[0].pubkey, `shares ${pair}`);
  }
  // The offline extraction agrees: its xprv carries that key and the shares' chain code, at depth 0.
  const xprv = await within(addon.ecdsaOfflineExportFullPrivateKey(results.slice(0, 2).map((r) => r.secret_share)), 10000);
  const { key, secret, chainCode } = xprvKey(xprv);
  assert.equal(pubkeyOf(secret), results[0].pubkey);
  assert.equal(chainCode, shares[0].chainCode);
  assert.equal(key.depth, 0);
  assert.equal(key.index, 0);
  assert.equal(key.parentFingerprint, 0);
  // All three shares, in another order, give the same text.
  assert.equal(await addon.ecdsaOfflineExportFullPrivateKey([...base.shares].reverse()), xprv);
});

test('2 of 3 sign along a path and along the empty path; noble verifies, v recovers the key', T, async () => {
  const { shares } = await baseKey();
  const hash = randomHash();
  // Two runs at once in two rooms of one process, by overlapping signer pairs.
  const [first, second] = await Promise.all([
    sign(host, [shares[0], shares[2]], hash, [0, 7]),
    sign(host, [shares[1], shares[0]], hash, []),
  ]);
  await verifySignature(first.sig, hash, shares[0], [0, 7]);
  checkJoins(relay, first.room, 'ecdsa_sign', 2, 3, 2);
  await verifySignature(second.sig, hash, shares[1], []);
  assert.notEqual(second.sig.slice(0, 64), first.sig.slice(0, 64), 'every run draws a fresh nonce');

  // A hash above the group order signs its reduced value, as every verifier reads it.
  const high = 'ff'.repeat(32);
  const { sig } = await sign(host, [shares[2], shares[1]], high, [4]);
  await verifySignature(sig, high, shares[2], [4]);
});

test('refresh: same key, new export ids, refreshed shares sign', T, async () => {
  const { results, shares: old } = await baseKey();
  const room = await newRoom(host, 3);
  const refreshed = await allOk(old.map((s) => addon.ecdsaRefresh(room, host, s)), 30000, 'ecdsaRefresh');
  checkJoins(relay, room, 'ecdsa_refresh', 2, 3, 3);
  const before = old.map(decodeShare);
  const after = refreshed.map(checkShareResult);
  for (let i = 0; i < 3; i++) {
    assert.equal(refreshed[i].pubkey, results[0].pubkey);
    assert.equal(after[i].chainCode, before[i].chainCode);
    assert.deepEqual([after[i].id, after[i].t, after[i].n], [before[i].id, 2, 3]);
    assert.notEqual(after[i].secret, before[i].secret);
    assert.notEqual(await addon.ecdsaGetExportID(refreshed[i].secret_share), await addon.ecdsaGetExportID(old[i]));
  }
  // The new map holds the new transport keys under the old ids, the same in every share.
  checkNewTransportKeys(after, before.map((b) => b.transportKey));
  assert.equal(pubkeyOf(interpolate([after[1], after[2]])), results[0].pubkey);

  const hash = randomHash();
  const { sig } = await sign(host, [refreshed[2].secret_share, refreshed[1].secret_share], hash, [3]);
  await verifySignature(sig, hash, refreshed[2].secret_share, [3]);
});

test('reshare 2-of-3 to 3-of-4: two remaining and two new parties, then three of the four sign', T, async () => {
  const { results, shares: old } = await baseKey();
  const remaining = [old[0], old[2]];
  const fresh = await newParties(2);
  const newSet = [...(await Promise.all(remaining.map((s) => addon.ecdsaGetExportID(s)))), ...fresh.map((p) => p.pubkey)];
  const room = await newRoom(host, 4);
  const calls = [
    ...remaining.map((s) => addon.ecdsaReshareRemainingParty(room, host, 3, s, newSet)),
    ...fresh.map((p) => addon.ecdsaReshareNewParty(room, host, 4, 3, p.keypair, newSet)),
  ];
  const out = await allOk(calls, 30000, 'reshare');
  checkJoins(relay, room, 'ecdsa_reshare', 3, 4, 4);
  const shares = out.map(checkShareResult);
  const oldCore = decodeShare(old[0]);
  for (const [i, s] of shares.entries()) {
    assert.equal(out[i].pubkey, results[0].pubkey);
    assert.equal(s.chainCode, oldCore.chainCode, 'the new parties learnt the chain code');
    assert.deepEqual([s.t, s.n], [3, 4]);
  }
  checkNewTransportKeys(shares, [...remaining.map((r) => decodeShare(r).transportKey), ...fresh.map((p) => p.keyHex)]);
  // The xpub is unchanged, so every derived key is too.
  assert.equal(await addon.ecdsaGetXpub(out[3].secret_share), await addon.ecdsaGetXpub(old[1]));
  // Three new shares determine the key; two do not.
  assert.equal(pubkeyOf(interpolate([shares[0], shares[2], shares[3]])), results[0].pubkey);
  assert.notEqual(pubkeyOf(interpolate([shares[2], shares[3]])), results[0].pubkey);

  const hash = randomHash();
  const signers = [out[1], out[2], out[3]].map((r) => r.secret_share);
  const { sig } = await sign(host, signers, hash, [1, 2]);
  await verifySignature(sig, hash, signers[0], [1, 2]);
});

test('reshare to a subset of the old parties: renumbered by the new room, and a single party alone', T, async () => {
  const parties = await newParties(3);
  const old = await keygen(host, parties, 2);
  // Parties 1 and 3 of the old key, by key order, keep it 2-of-2 between themselves.
  const byKey = [...parties.keys()].sort((a, b) => (parties[a].keyHex < parties[b].keyHex ? -1 : 1));
  const kept = [byKey[0], byKey[2]];
  const newSet = kept.map((i) => parties[i].pubkey);
  const room = await newRoom(host, 2);
  const out = await allOk(
    kept.map((i) => addon.ecdsaReshareRemainingParty(room, host, 2, old[i].secret_share, newSet)),
    30000,
    'reshare to a subset',
  );
  const shares = out.map(checkShareResult);
  for (const r of out) assert.equal(r.pubkey, old[0].pubkey);
  assert.deepEqual(shares.map((s) => [s.t, s.n]), [[2, 2], [2, 2]]);
  checkNewTransportKeys(shares, kept.map((i) => parties[i].keyHex));
  const hash = randomHash();
  const { sig } = await sign(host, out.map((r) => r.secret_share), hash, [8]);
  await verifySignature(sig, hash, out[0].secret_share, [8]);

  // A 1-of-1 key: one party is a whole room.
  const [solo] = await newParties(1);
  const [mine] = await keygen(host, [solo], 1);
  assert.deepEqual([decodeShare(mine.secret_share).id, decodeShare(mine.secret_share).n], [1, 1]);
  const { sig: alone } = await sign(host, [mine.secret_share], hash, []);
  await verifySignature(alone, hash, mine.secret_share, []);
});

test('import a known key, then extract it online to one party and offline', T, async () => {
  const priv = secp256k1.utils.randomPrivateKey();
  const privHex = bytesToHex(priv);
  const [importer, ...recipients] = await newParties(3);
  const keys = [importer, ...recipients].map((p) => p.pubkey);
  const room = await newRoom(host, 3);
  const out = await allOk(
    [
      addon.ecdsaImportPrivateKeyImporter(room, host, 2, privHex, importer.keypair, keys.slice(1)),
      ...recipients.map((p) => addon.ecdsaImportPrivateKeyRecipient(room, host, 2, p.keypair, keys)),
    ],
    30000,
    'import',
  );
  checkJoins(relay, room, 'ecdsa_import', 2, 3, 3);
  const expectedPub = bytesToHex(secp256k1.getPublicKey(priv, false));
  const shares = out.map(checkShareResult);
  for (const [i, s] of shares.entries()) {
    assert.equal(out[i].pubkey, expectedPub);
    assert.equal(s.chainCode, ZERO_CHAIN_CODE);
    assert.deepEqual([s.t, s.n], [2, 3]);
  }
  checkNewTransportKeys(shares, [importer, ...recipients].map((p) => p.keyHex));
  const xpub = HDKey.fromExtendedKey(await addon.ecdsaGetXpub(out[1].secret_share));
  assert.equal(bytesToHex(xpub.chainCode), ZERO_CHAIN_CODE);
  assert.equal(bytesToHex(xpub.publicKey), bytesToHex(secp256k1.getPublicKey(priv, true)));

  // Online: exactly t = 2 parties meet; the key goes to the importer's share holder only.
  const exportId = await addon.ecdsaGetExportID(out[0].secret_share);
  const xroom = await newRoom(host, 2);
  const [atRecipient, atOther] = await allOk(
    [out[0], out[2]].map((r) => addon.ecdsaExportFullPrivateKey(xroom, host, r.secret_share, exportId)),
    30000,
    'ecdsaExportFullPrivateKey',
  );
  assert.equal(atOther, undefined);
  checkJoins(relay, xroom, 'ecdsa_extract', 2, 3, 2);
  const extracted = xprvKey(atRecipient);
  assert.equal(bytesToHex(extracted.key.privateKey), privHex);
  assert.equal(extracted.chainCode, ZERO_CHAIN_CODE);
  assert.equal(extracted.key.depth, 0);

  // Offline: the same text from any t shares.
  assert.equal(await addon.ecdsaOfflineExportFullPrivateKey([out[2].secret_share, out[1].secret_share]), atRecipient);
  const [dup] = await settleAll([addon.ecdsaOfflineExportFullPrivateKey([out[1].secret_share, out[1].secret_share])], 10000);
  assert.equal(dup.ok, false);
  assert.equal(dup.message, 'Duplicate secret shares, some of the secret shares provided are the same share.');
  assert.equal(Object.getPrototypeOf(dup.error), Error.prototype);
});

test('shares in the older stored forms sign, refresh and extract beside current ones', T, async () => {
  const { results, shares } = await baseKey();
  const pubkey = results[0].pubkey;
  const v0 = shares.map((s) => olderShare(s, 0));
  const v1 = shares.map((s) => olderShare(s, 1));
  // The readers take the older forms for the same party.
  assert.equal(await addon.ecdsaGetExportID(v0[0]), await addon.ecdsaGetExportID(shares[0]));
  assert.equal(await addon.ecdsaGetXpub(v1[0]), await addon.ecdsaGetXpub(shares[0]));

  // Along the empty path a form without chain code signs with a current share of the same key.
  const hash = randomHash();
  const { sig } = await sign(host, [v0[0], shares[1]], hash, []);
  await verifySignature(sig, hash, shares[1], []);
  // Along a path it derives with its own upgraded chain code, as every holder of that form does.
  const { sig: derived } = await sign(host, [v0[1], v0[2]], hash, [2, 5]);
  await verifySignature(derived, hash, v0[1], [2, 5]);

  // Refresh brings the chain-code-less form to the current one with the upgraded chain code.
  const room = await newRoom(host, 3);
  const refreshed = await allOk(v0.map((s) => addon.ecdsaRefresh(room, host, s)), 30000, 'refresh of older shares');
  for (const r of refreshed) {
    assert.equal(r.pubkey, pubkey);
    assert.equal(checkShareResult(r).chainCode, upgradedChainCode(pubkey));
  }

  // Offline extraction takes the forms with the keygen's chain code together, in any mix.
  const xprv = await addon.ecdsaOfflineExportFullPrivateKey([shares[0], shares[1]]);
  assert.equal(await addon.ecdsaOfflineExportFullPrivateKey([v1[1], shares[0]]), xprv);
});

// A child process serving one party: it runs the add-on calls the parent sends and answers with the result.
function spawnParty() {
  const child = fork(path.join(here, 'fixtures', 'ecdsa_party.mjs'), [], {
    env: plainEnv(),
    stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
  });
  let next = 0;
  const pending = new Map();
  child.on('message', (/** @type {{ id: number, ok: boolean, value: unknown, message: string }} */ { id, ok, value, message }) => {
    const p = pending.get(id);
    pending.delete(id);
    if (ok) p.resolve(value);
    else p.reject(new Error(message));
  });
  child.on('exit', (code, signal) => {
    for (const p of pending.values()) p.reject(new Error(`party process exited (${code ?? signal})`));
    pending.clear();
  });
  return {
    call(fn, ...args) {
      const id = next++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        child.send({ id, fn, args });
      });
    },
    close: () => child.kill(),
    child,
  };
}

test('2-of-2 key generation and signing with each party in its own process', T, async (t) => {
  const procs = [spawnParty(), spawnParty()];
  t.after(() => procs.forEach((p) => p.close()));
  const ids = await Promise.all(procs.map((p) => p.call('initKeygen')));
  const room = await newRoom(host, 2);
  const results = await allOk(
    procs.map((p, i) => p.call('ecdsaKeygen', room, host, 2, 2, ids[i].keypair, [ids[1 - i].pubkey])),
    30000,
    'keygen across processes',
  );
  assert.equal(results[0].pubkey, results[1].pubkey);
  const shares = results.map(checkShareResult);
  checkPartyMap(shares, shares.map((s) => s.transportKey));
  assert.equal(new Set(results.map((r) => r.secret_share)).size, 2);

  const hash = randomHash();
  const sroom = await newRoom(host, 2);
  const sigs = await allOk(
    procs.map((p, i) => p.call('ecdsaSign', sroom, host, results[i].secret_share, hash, [5])),
    30000,
    'sign across processes',
  );
  assert.equal(sigs[0], sigs[1]);
  await verifySignature(sigs[0], hash, results[0].secret_share, [5]);
});
