// One row per key family for the family-parameterised end-to-end tests: how its exports are named, how its
// stored share and its results read, and how a verifier that is not ours checks its signatures and keys.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ed25519 } from '@noble/curves/ed25519';
import { secp256k1 } from '@noble/curves/secp256k1';
import { sha256 } from '@noble/hashes/sha256';
import { bytesToHex, hexToBytes, randomBytes } from '@noble/hashes/utils';
import { createBase58check } from '@scure/base';
import { x25519 } from '@noble/curves/ed25519';
import {
  addon,
  allOk,
  decodeShare as decodeEcdsaShare,
  newRoom,
  pubkeyOf as secpPubkeyOf,
  randomHash,
  verifySignature as verifyEcdsaSignature,
  xprvKey,
} from './ecdsa_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const base58check = createBase58check(sha256);
const ED_L = ed25519.CURVE.n;

const le = (bytes) => BigInt('0x' + (bytesToHex(Uint8Array.from(bytes).reverse()) || '0'));
const leHex = (value) => bytesToHex(hexToBytes(value.toString(16).padStart(64, '0')).reverse());
const u16 = (b, o) => b[o] | (b[o + 1] << 8);

// Published vectors, read where they are published; absent outside CI, the tests that need them skip.
export function readVectors(file) {
  const full = path.resolve(here, '../../../shared/vectors', file);
  if (!fs.existsSync(full)) {
    if (process.env.CI === 'true') throw new Error(`published vectors missing: ${full}`);
    return undefined;
  }
  return JSON.parse(fs.readFileSync(full, 'utf8'));
}

// The current Ed25519 record: variant 2 (u32 LE), group key (32), chain code (32), signing share (32, LE),
// own id, n, t (u16 LE each), transport secret (32), party map (count, then u16 LE id + 32-byte key).
function decodeEd25519Share(hex) {
  assert.match(hex, /^[0-9a-f]+$/, 'share hex is lower case');
  const b = hexToBytes(hex);
  assert.deepEqual([...b.subarray(0, 4)], [2, 0, 0, 0], 'current share variant');
  const share = {
    groupKey: bytesToHex(b.subarray(4, 36)),
    chainCode: bytesToHex(b.subarray(36, 68)),
    secret: le(b.subarray(68, 100)),
    id: u16(b, 100),
    n: u16(b, 102),
    t: u16(b, 104),
    transportSecret: bytesToHex(b.subarray(106, 138)),
  };
  return withPartyMap(share, b, 138);
}

// The party map at `at` (a one-byte count, then u16 LE id + 32-byte key per entry), the record's last field,
// and the transport key of the share's secret.
function withPartyMap(share, b, at) {
  const count = b[at];
  share.partyMap = [];
  let o = at + 1;
  for (let i = 0; i < count; i++, o += 34) share.partyMap.push([u16(b, o), bytesToHex(b.subarray(o + 2, o + 34))]);
  assert.equal(o, b.length, 'no bytes after the party map');
  share.transportKey = bytesToHex(x25519.getPublicKey(hexToBytes(share.transportSecret)));
  return share;
}

// The same share in the version-1 form: no chain code, the map behind a 64-bit count.
function ed25519VersionOne(hex) {
  const s = decodeEd25519Share(hex);
  const w16 = (v) => bytesToHex(Uint8Array.of(v & 0xff, v >> 8));
  const w64 = (v) => w16(v) + '00'.repeat(6);
  const map = w64(s.partyMap.length) + s.partyMap.map(([id, key]) => w16(id) + key).join('');
  return '00000000' + s.groupKey + leHex(s.secret) + w16(s.id) + w16(s.n) + w16(s.t) + s.transportSecret + map;
}

// An sprv text: version 04 20 B9 00, depth 0, no parent, child 0, chain code, 0x00, the scalar (LE).
function readSprv(text) {
  assert.match(text, /^sprv/);
  const b = base58check.decode(text);
  assert.equal(b.length, 78);
  assert.deepEqual([...b.subarray(0, 4)], [0x04, 0x20, 0xb9, 0x00]);
  assert.deepEqual([...b.subarray(4, 13)], Array(9).fill(0), 'depth, parent fingerprint and child number are 0');
  const secret = le(b.subarray(46, 78));
  return { secret, chainCode: bytesToHex(b.subarray(13, 45)), pubkey: ed25519.ExtendedPoint.BASE.multiply(secret).toHex() };
}

// RFC 8032 verification by two verifiers: noble (strict, not ZIP-215) and Node's crypto (OpenSSL).
function verifyEd25519(sigHex, msgHex, pubHex) {
  assert.match(sigHex, /^[0-9a-f]{128}$/);
  assert.ok(ed25519.verify(sigHex, msgHex, pubHex, { zip215: false }), 'noble verifies the signature');
  const key = crypto.createPublicKey({
    key: { kty: 'OKP', crv: 'Ed25519', x: Buffer.from(hexToBytes(pubHex)).toString('base64url') },
    format: 'jwk',
  });
  assert.ok(crypto.verify(null, Buffer.from(hexToBytes(msgHex)), key, Buffer.from(hexToBytes(sigHex))), 'OpenSSL verifies the signature');
}

const rfc8032 = readVectors('rfc8032_ed25519.json');

// The exportable record: variant 0 (one byte), the secp256k1 part (masked-seed share 32 BE, id, t, n, the
// masked seed's point 33), the Ed25519 part (group key, chain code, signing share LE, id, n, t), transport
// secret (32), party map (count, then u16 LE id + 32-byte key).
function decodeExportableShare(hex) {
  assert.match(hex, /^[0-9a-f]+$/, 'share hex is lower case');
  const b = hexToBytes(hex);
  assert.equal(b[0], 0, 'the one share variant');
  const preimage = {
    secret: BigInt('0x' + bytesToHex(b.subarray(1, 33))),
    id: u16(b, 33),
    t: u16(b, 35),
    n: u16(b, 37),
    point: bytesToHex(b.subarray(39, 72)),
  };
  const signing = le(b.subarray(136, 168));
  const share = {
    preimage,
    groupKey: bytesToHex(b.subarray(72, 104)),
    chainCode: bytesToHex(b.subarray(104, 136)),
    signing,
    secret: `${preimage.secret}/${signing}`,
    id: u16(b, 168),
    n: u16(b, 170),
    t: u16(b, 172),
    transportSecret: bytesToHex(b.subarray(174, 206)),
  };
  assert.deepEqual([preimage.id, preimage.t, preimage.n], [share.id, share.t, share.n], 'both parts name one party, t and n');
  return withPartyMap(share, b, 206);
}

const b64url = (h) => Buffer.from(hexToBytes(h)).toString('base64url');

// The 128 characters of an exportable export: the seed, then its public key. noble derives the public half
// from the seed, and Node's crypto signs with the seed as a standard private key.
function readExportableKey(text) {
  assert.match(text, /^[0-9a-f]{128}$/);
  const seed = text.slice(0, 64);
  const pubkey = text.slice(64);
  assert.equal(bytesToHex(ed25519.getPublicKey(seed)), pubkey, 'the public half is the seed\'s RFC 8032 key');
  const privateKey = crypto.createPrivateKey({ key: { kty: 'OKP', crv: 'Ed25519', d: b64url(seed), x: b64url(pubkey) }, format: 'jwk' });
  const message = randomBytes(40);
  verifyEd25519(bytesToHex(crypto.sign(null, message, privateKey)), bytesToHex(message), pubkey);
  return { seed, pubkey, chainCode: '00'.repeat(32) };
}

export const FAMILIES = [
  {
    name: 'ECDSA',
    prefix: 'ecdsa',
    pubkeyPattern: /^04[0-9a-f]{128}$/,
    decode: decodeEcdsaShare,
    pubkeyOfShare: (share) => secp256k1.ProjectivePoint.fromHex(share.groupKey).toHex(false),
    messages: () => [randomHash()],
    async verify(sig, msg, shareHex, path) {
      await verifyEcdsaSignature(sig, msg, shareHex, path);
    },
    readExported(text) {
      const { secret, chainCode } = xprvKey(text);
      return { secret, chainCode, pubkey: secpPubkeyOf(secret) };
    },
    imports() {
      const key = randomHash();
      return [{ label: 'a random key', key, extra: [], pubkey: bytesToHex(secp256k1.getPublicKey(key, false)) }];
    },
    versionOne: undefined,
    texts: {
      extractCount: (t, found) => `Executor Failed: \`Expected ${t} participants, but received ${found}\``,
      oneSigner: 'Executor Failed: `Unknown error in presigning`',
    },
  },
  {
    name: 'Ed25519',
    prefix: 'ed25519',
    pubkeyPattern: /^[0-9a-f]{64}$/,
    decode: decodeEd25519Share,
    pubkeyOfShare: (share) => share.groupKey,
    messages: () => ['', bytesToHex(randomBytes(100))],
    async verify(sig, msg, shareHex, path) {
      const derived = await addon.ed25519DerivePubkey(shareHex, path);
      assert.equal(await addon.ed25519DerivePubkeyFromSpub(await addon.ed25519GetSpub(shareHex), path), derived);
      verifyEd25519(sig, msg, derived);
    },
    readExported: readSprv,
    imports() {
      if (!rfc8032) return undefined;
      const vector = rfc8032.vectors[0];
      const { scalar } = ed25519.utils.getExtendedPublicKey(vector.secret_key);
      return [
        { label: 'the RFC 8032 seed', key: vector.secret_key, extra: [false], pubkey: vector.public_key },
        { label: 'its scalar', key: leHex(scalar % ED_L), extra: [true], pubkey: vector.public_key },
      ];
    },
    versionOne: ed25519VersionOne,
    texts: {
      extractCount: (t, found) =>
        `Executor Failed: \`Invalid amount of secret shares for recovery, must provide at least ${t} secret shares, found: ${found}\``,
      oneSigner: 'Executor Failed: `Created an invalid signature`',
    },
  },
  {
    name: 'Exportable Ed25519',
    prefix: 'exportableEd25519',
    // One party samples the key, the others receive it.
    keygenVerb: (i) => (i === 0 ? 'SampleKey' : 'ReceiveKey'),
    opKeys: {
      keygen: 'exportable_ed25519_sample_key',
      extract: 'exportable_ed25519_export',
      refresh: 'exportable_ed25519_refresh',
      reshare: 'exportable_ed25519_reshare',
      import: 'exportable_ed25519_import',
    },
    derives: false,
    // The export rebuilds the seed itself: it stays the same through refresh, reshare and import.
    exportsSeed: true,
    // The online export counts nobody: extra holders in the room send their records too.
    extractCounts: false,
    pubkeyPattern: /^[0-9a-f]{64}$/,
    decode: decodeExportableShare,
    pubkeyOfShare: (share) => share.groupKey,
    messages: () => ['', bytesToHex(randomBytes(100))],
    async verify(sig, msg, shareHex) {
      verifyEd25519(sig, msg, await addon.exportableEd25519GetPubkey(shareHex));
    },
    readExported: readExportableKey,
    imports() {
      if (!rfc8032) return undefined;
      const vector = rfc8032.vectors[0];
      return [{ label: 'the RFC 8032 seed', key: vector.secret_key, extra: [], pubkey: vector.public_key, seed: vector.secret_key }];
    },
    versionOne: undefined,
    offlineRefusals: (shares, otherKey) => [
      [[], 'Executor Failed: `Insufficient shares to reconstruct`'],
      [[shares[0], shares[0], shares[1]], 'Executor Failed: `Repeated shares: Same share was given twice to the reconstruction function`'],
      [[shares[1], otherKey], 'Executor Failed: `Shares do not match (should have same commitment, threshold, parties...)`'],
    ],
    texts: {
      oneSigner: 'Executor Failed: `Created an invalid signature`',
      tAboveN: (t, n) => `Executor Failed: \`Threshold ${t} is greater than the number of parties ${n}\``,
      mixedSharings: 'Executor Failed: `Reconstruction failed - shares mismatch to the public key.`',
    },
  },
];

// The relay key of an operation (keygen, extract, refresh, reshare, import).
export const opKey = (family, verb) => family.opKeys?.[verb] ?? `${family.prefix}_${verb}`;
export const keygenVerb = (family, i) => family.keygenVerb?.(i) ?? 'Keygen';
// The signing arguments after the message: the path, for a family that derives.
export const signTail = (family, path) => (family.derives === false ? [] : [path]);

// Calls of one export by every party, each with its own arguments, in one fresh room.
export async function inRoom(host, count, calls, label, ms = 60000) {
  const room = await newRoom(host, count);
  const results = await allOk(calls.map((call) => call(room)), ms, label);
  results.room = room;
  return results;
}

export const op = (family, verb) => addon[`${family.prefix}${verb}`];
