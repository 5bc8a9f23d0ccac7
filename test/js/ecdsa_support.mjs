// @ts-check
// Shared by the ECDSA end-to-end tests: parties on the local relay, the stored-share record read field by
// field, and checks of results against libraries that are not ours (@noble/curves, @scure/bip32, Node's crypto).
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { secp256k1 } from '@noble/curves/secp256k1';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils';
import { blake3 } from '@noble/hashes/blake3';
import { base58 } from '@scure/base';
import { HDKey } from '@scure/bip32';
import { before, after } from 'node:test';
import { addon } from './bindings_support.mjs';
import { startRelay } from '../relay/relay.mjs';

export { addon };
export const SECP_N = secp256k1.CURVE.n;
const Point = secp256k1.ProjectivePoint;

export const E2E_TEXT =
  'End-to-end decryption failed\nHint: This is caused due to mismatched parameters among parties, such as:\n' +
  'signature scheme, number of parties, threshold, message to sign, derivation path, BIP340 tweak, keygen IDs, ' +
  'secret shares from different protocols (incorrect shared public key), or keygen ID for export';

const mod = (a) => ((a % SECP_N) + SECP_N) % SECP_N;
const be = (bytes) => BigInt('0x' + (bytesToHex(bytes) || '0'));

// Settles with the promise, or rejects once `ms` have passed: a hung operation fails its test instead of
// holding the whole run.
export function within(promise, ms, label = 'operation') {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${label} did not settle within ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// Every promise settled, as { ok, value } or { ok: false, message, ms } (ms: time to the rejection).
// `started` is when the calls were made, where a test times them against a deadline that starts with the call.
export async function settleAll(promises, ms, label, started = Date.now()) {
  const tracked = promises.map((p) =>
    p.then(
      (value) => ({ ok: true, value, ms: Date.now() - started }),
      (error) => ({ ok: false, message: error.message, error, ms: Date.now() - started }),
    ),
  );
  return within(Promise.all(tracked), ms, label);
}

// Every promise resolved; otherwise the first rejection's text fails the test.
export async function allOk(promises, ms, label) {
  const outcomes = await settleAll(promises, ms, label);
  outcomes.forEach((o, i) => assert.ok(o.ok, `${label}, party ${i + 1}: ${o.message}`));
  return outcomes.map((o) => o.value);
}

// The X25519 public key of a 32-byte secret (hex), by Node's crypto (OpenSSL): a verifier that is not ours, in
// native code, where noble's ladder in JavaScript cost the Arm stage's interpreted, emulated Node.js seconds per
// test file (bindings_keys.test.mjs checks the module's key pairs with noble as well).
const X25519_PKCS8_HEAD = Buffer.from('302e020100300506032b656e04220420', 'hex');
export function x25519PublicHex(secretHex) {
  assert.match(secretHex, /^[0-9a-f]{64}$/);
  const key = crypto.createPrivateKey({ key: Buffer.concat([X25519_PKCS8_HEAD, Buffer.from(secretHex, 'hex')]), format: 'der', type: 'pkcs8' });
  return crypto.createPublicKey(key).export({ format: 'der', type: 'spki' }).subarray(-32).toString('hex');
}

// Fresh transport key pairs: { keypair (secret hex), pubkey (KeygenId), keyHex (raw public key) }.
export async function newParties(count) {
  const parties = [];
  for (let i = 0; i < count; i++) {
    const { pubkey, keypair } = await addon.initKeygen();
    const keyHex = x25519PublicHex(keypair);
    assert.equal(base58.encode(hexToBytes(keyHex)), pubkey, 'KeygenId is the base58 of the X25519 public key');
    parties.push({ keypair, pubkey, keyHex });
  }
  return parties;
}

export const keygenIdOf = (keyHex) => base58.encode(hexToBytes(keyHex));

// The stored ECDSA share of the current form, field by field: variant 2 (u32 LE), secret (32 BE), group key
// (33 compressed), chain code (32), own id, t, n (u16 LE each), per-party block tag (0 = absent), transport
// secret (32), party map (count, then u16 LE id + 32-byte key per entry).
export function decodeShare(hex) {
  assert.match(hex, /^[0-9a-f]+$/, 'share hex is lower case');
  const b = hexToBytes(hex);
  const u16 = (o) => b[o] | (b[o + 1] << 8);
  assert.deepEqual([...b.subarray(0, 4)], [2, 0, 0, 0], 'current share variant');
  const share = {
    secret: be(b.subarray(4, 36)),
    groupKey: bytesToHex(b.subarray(36, 69)),
    chainCode: bytesToHex(b.subarray(69, 101)),
    id: u16(101),
    t: u16(103),
    n: u16(105),
  };
  assert.equal(b[107], 0, 'no per-party block');
  share.transportSecret = bytesToHex(b.subarray(108, 140));
  const count = b[140];
  assert.ok(count < 0xfb, 'one-byte entry count');
  share.partyMap = [];
  let o = 141;
  for (let i = 0; i < count; i++, o += 34) share.partyMap.push([u16(o), bytesToHex(b.subarray(o + 2, o + 34))]);
  assert.equal(o, b.length, 'no bytes after the party map');
  share.transportKey = x25519PublicHex(share.transportSecret);
  return share;
}

// Lagrange interpolation at 0 of the decoded shares' secrets over their party ids.
export function interpolate(shares) {
  let sum = 0n;
  for (const s of shares) {
    let num = 1n;
    let den = 1n;
    for (const o of shares) {
      if (o === s) continue;
      num = mod(num * BigInt(o.id));
      den = mod(den * (BigInt(o.id) - BigInt(s.id)));
    }
    sum = mod(sum + s.secret * num * modInverse(den));
  }
  return sum;
}

function modInverse(a) {
  let [r0, r1, s0, s1] = [mod(a), SECP_N, 1n, 0n];
  while (r1 !== 0n) {
    const q = r0 / r1;
    [r0, r1] = [r1, r0 - q * r1];
    [s0, s1] = [s1, s0 - q * s1];
  }
  return mod(s0);
}

export const uncompressed = (compressedHex) => Point.fromHex(compressedHex).toHex(false);
export const pubkeyOf = (secret) => Point.BASE.multiply(secret).toHex(false);

// The checks every share-producing result passes: ShareResult keys in order, lower-case hex, pubkey the
// uncompressed form of the key inside the share.
export function checkShareResult(result) {
  assert.deepEqual(Object.keys(result), ['pubkey', 'secret_share']);
  assert.match(result.pubkey, /^04[0-9a-f]{128}$/);
  const share = decodeShare(result.secret_share);
  assert.equal(uncompressed(share.groupKey), result.pubkey);
  return share;
}

// Party ids 1..n follow the byte order of the transport keys; every share holds the same map.
export function checkPartyMap(shares, expectedKeysHex) {
  const sorted = [...expectedKeysHex].sort();
  const expected = sorted.map((k, i) => [i + 1, k]);
  for (const s of shares) {
    assert.deepEqual(s.partyMap, expected);
    assert.equal(s.partyMap[s.id - 1][1], s.transportKey, 'own entry is the own transport key');
  }
}

// After an operation that draws new transport keys (refresh, reshare, import): ids follow the byte order of
// the keys the parties joined the room with, and every share's map holds each party's new key under its id.
export function checkNewTransportKeys(shares, joinKeysHex) {
  const sorted = [...joinKeysHex].sort();
  shares.forEach((s, i) => assert.equal(s.id, sorted.indexOf(joinKeysHex[i]) + 1, `id of party ${i + 1}`));
  const expected = shares.map((s) => [s.id, s.transportKey]).sort((a, b) => a[0] - b[0]);
  for (const s of shares) assert.deepEqual(s.partyMap, expected);
  for (const [i, s] of shares.entries()) assert.ok(!joinKeysHex.includes(s.transportKey), `party ${i + 1} has a new key`);
}

const pathText = (path) => ['m', ...path].join('/');

// The `ecdsaSign` string checked on its own: r, s, v, DER; verified with noble against the key that bip32
// derives from the share's xpub along the path; low s; v − 27 recovers that key.
export async function verifySignature(sigHex, hashHex, shareHex, path) {
  assert.match(sigHex, /^[0-9a-f]+$/);
  assert.ok(sigHex.length > 130);
  const r = BigInt('0x' + sigHex.slice(0, 64));
  const s = BigInt('0x' + sigHex.slice(64, 128));
  const v = parseInt(sigHex.slice(128, 130), 16);
  const der = sigHex.slice(130);
  assert.ok(v >= 27 && v <= 30, `v = ${v}`);
  assert.ok(s <= SECP_N / 2n, 's in the lower half');
  assert.equal(der.slice(0, 2), '30');
  const parsed = secp256k1.Signature.fromDER(der);
  assert.equal(parsed.r, r);
  assert.equal(parsed.s, s);
  assert.equal(parsed.toDERHex(), der, 'canonical DER');

  const xpub = await addon.ecdsaGetXpub(shareHex);
  const child = HDKey.fromExtendedKey(xpub).derive(pathText(path));
  const hash = hexToBytes(hashHex);
  const sig = new secp256k1.Signature(r, s);
  assert.ok(secp256k1.verify(sig.toCompactRawBytes(), hash, child.publicKey), 'noble verifies the signature');
  const recovered = sig.addRecoveryBit(v - 27).recoverPublicKey(hash).toHex(true);
  assert.equal(recovered, bytesToHex(child.publicKey), 'v − 27 recovers the derived key');
  // Our own derivation agrees with bip32's.
  assert.equal(await addon.ecdsaDerivePubkey(shareHex, path), uncompressed(bytesToHex(child.publicKey)));
}

export const randomHash = () => bytesToHex(secp256k1.utils.randomPrivateKey());

// One room for `count` parties on the relay.
export const newRoom = (host, count) => addon.createRoom(host, count, 'token');

// Key generation among `parties`, every one of them given the others' keys in its own (shuffled) order.
export async function keygen(host, parties, t, ms = 30000) {
  const room = await newRoom(host, parties.length);
  const calls = parties.map((p, i) => {
    const others = parties.filter((_, j) => j !== i).map((o) => o.pubkey);
    if (i % 2 === 1) others.reverse();
    return addon.ecdsaKeygen(room, host, parties.length, t, p.keypair, others);
  });
  const results = await allOk(calls, ms, 'ecdsaKeygen');
  results.room = room;
  return results;
}

// Signing by the given share texts; every party must return the same string.
export async function sign(host, shares, hashHex, path, ms = 30000) {
  const room = await newRoom(host, shares.length);
  const sigs = await allOk(
    shares.map((s) => addon.ecdsaSign(room, host, s, hashHex, path)),
    ms,
    'ecdsaSign',
  );
  for (const sig of sigs) assert.equal(sig, sigs[0], 'every signer returns the same signature');
  return { sig: sigs[0], room };
}

export const xprvKey = (xprv) => {
  const key = HDKey.fromExtendedKey(xprv);
  return { key, secret: be(key.privateKey), chainCode: bytesToHex(key.chainCode) };
};

// The relay sees every party of a room join with the operation's key, t and n in its query.
export function checkJoins(relay, room, op, t, n, count) {
  const joins = relay.joins.filter((j) => j.roomId === room);
  assert.equal(joins.length, count, `joins of ${op}`);
  for (const j of joins) assert.deepEqual(j.query, { op, s: 'ec', t: String(t), n: String(n), v: 'v1.0.3' });
}

// The same share written in an older stored form: variant 0 (no chain code) or variant 1 (with it); both
// keep the key behind a 64-bit length and the party map behind a 64-bit count.
export function olderShare(hex, variant) {
  const s = decodeShare(hex);
  const u16 = (v) => bytesToHex(Uint8Array.of(v & 0xff, v >> 8));
  const u64 = (v) => u16(v) + '00'.repeat(6);
  const map = u64(s.partyMap.length) + s.partyMap.map(([id, key]) => u16(id) + key).join('');
  const secret = s.secret.toString(16).padStart(64, '0');
  const cc = variant === 1 ? s.chainCode : '';
  return `0${variant}000000` + secret + u64(33) + s.groupKey + cc + u16(s.id) + u16(s.t) + u16(s.n) + s.transportSecret + map;
}

// The chain code a share without one is given: BLAKE3 derive-key over the uncompressed group key.
export const upgradedChainCode = (pubkeyHex) =>
  bytesToHex(blake3(hexToBytes(pubkeyHex), { context: 'ECDSA SecretShareV1->V2 chaincode' }));

// One 2-of-3 key per test file, made on first use: { parties, results, shares }.
export function sharedKey(hostOf) {
  let made;
  return async () => {
    if (!made) {
      const parties = await newParties(3);
      const results = await keygen(hostOf(), parties, 2);
      made = { parties, results, shares: results.map((r) => r.secret_share) };
    }
    return made;
  };
}

// A local relay on 127.0.0.1 for the tests of one file: started before them, handed to `started`, closed after.
export function useLocalRelay(started) {
  let relay;
  before(async () => {
    relay = await startRelay({ port: 0 });
    started(relay);
  });
  after(() => relay?.close());
}
