// @ts-check
// One row per key family for the family-parameterised end-to-end tests: how its exports are named, how its
// stored share and its results read, and how a verifier that is not ours checks its signatures and keys.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ed25519, RistrettoPoint } from '@noble/curves/ed25519';
import { schnorr, secp256k1 } from '@noble/curves/secp256k1';
import { sha256 } from '@noble/hashes/sha256';
import { bytesToHex, hexToBytes, randomBytes } from '@noble/hashes/utils';
import { createBase58check } from '@scure/base';
import { HDKey } from '@scure/bip32';
import * as sr25519 from '@scure/sr25519';
import {
  addon,
  allOk,
  decodeShare as decodeEcdsaShare,
  newRoom,
  pubkeyOf as secpPubkeyOf,
  randomHash,
  verifySignature as verifyEcdsaSignature,
  x25519PublicHex,
  xprvKey,
} from './ecdsa_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const base58check = createBase58check(sha256);
const ED_L = ed25519.CURVE.n;

const le = (bytes) => BigInt('0x' + (bytesToHex(Uint8Array.from(bytes).reverse()) || '0'));
const leHex = (value) => bytesToHex(hexToBytes(value.toString(16).padStart(64, '0')).reverse());
const u16 = (b, o) => b[o] | (b[o + 1] << 8);

// The published vectors that the repository carries (test/vectors/).
export function readVectorText(file) {
  return fs.readFileSync(path.resolve(here, '../vectors', file), 'utf8');
}

export const readVectors = (file) => JSON.parse(readVectorText(file));

// The fields of a FROST record from `at` on, after its group key (and chain code) given in `head`: signing
// share (32, LE), own id, n, t (u16 LE each), transport secret (32), party map (count, then u16 LE id + 32-byte
// key).
function frostShareFields(b, at, head) {
  const share = {
    ...head,
    secret: le(b.subarray(at, at + 32)),
    id: u16(b, at + 32),
    n: u16(b, at + 34),
    t: u16(b, at + 36),
  };
  return readTransportTail(b, at + 38, share);
}

// The end of every current record from `o` on: the transport secret (32), then the party map (a one-byte count,
// then u16 LE id + 32-byte key per entry), and nothing after it.
function readTransportTail(b, o, share) {
  share.transportSecret = bytesToHex(b.subarray(o, o + 32));
  const count = b[o + 32];
  share.partyMap = [];
  o += 33;
  for (let i = 0; i < count; i++, o += 34) share.partyMap.push([u16(b, o), bytesToHex(b.subarray(o + 2, o + 34))]);
  assert.equal(o, b.length, 'no bytes after the party map');
  share.transportKey = x25519PublicHex(share.transportSecret);
  return share;
}

// The current Ed25519 record: variant 2 (u32 LE), group key (32), chain code (32), then the FROST fields.
function decodeEd25519Share(hex) {
  assert.match(hex, /^[0-9a-f]+$/, 'share hex is lower case');
  const b = hexToBytes(hex);
  assert.deepEqual([...b.subarray(0, 4)], [2, 0, 0, 0], 'current share variant');
  return frostShareFields(b, 68, { groupKey: bytesToHex(b.subarray(4, 36)), chainCode: bytesToHex(b.subarray(36, 68)) });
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

// The BIP-340 record: "bip340", variant 0, the secp256k1 core (secret 32 BE, compressed group key 33, chain code
// 32, own id, t, n as u16 LE), transport secret (32), party map (count, then u16 LE id + 32-byte key).
function decodeBip340Share(hex) {
  assert.match(hex, /^[0-9a-f]+$/, 'share hex is lower case');
  const b = hexToBytes(hex);
  assert.equal(Buffer.from(b.subarray(0, 6)).toString('latin1'), 'bip340');
  assert.equal(b[6], 0, 'the only variant');
  const share = {
    secret: BigInt('0x' + bytesToHex(b.subarray(7, 39))),
    groupKey: bytesToHex(b.subarray(39, 72)),
    chainCode: bytesToHex(b.subarray(72, 104)),
    id: u16(b, 104),
    t: u16(b, 106),
    n: u16(b, 108),
  };
  return readTransportTail(b, 110, share);
}

const xOnly = (point) => point.toHex(true).slice(2);
const SECP_N = secp256k1.CURVE.n;

// The x-only key that a BIP-340 signature along `path` with `tweakHex` ('' for none) verifies under, computed
// with noble and @scure/bip32 from the xpub alone: x(lift_x(P) + τ·G) with P the derived key.
export function bip340ExpectedKey(xpub, path, tweakHex = '') {
  const child = path.reduce((k, i) => k.deriveChild(i), HDKey.fromExtendedKey(xpub));
  const derived = secp256k1.ProjectivePoint.fromHex(child.publicKey);
  if (tweakHex === '') return xOnly(derived);
  const even = secp256k1.ProjectivePoint.fromHex('02' + xOnly(derived));
  const tweak = BigInt('0x' + tweakHex);
  assert.ok(tweak < SECP_N);
  return xOnly(tweak === 0n ? even : even.add(secp256k1.ProjectivePoint.BASE.multiply(tweak)));
}

// Whether the key derived along `path` has an odd y.
export const bip340OddY = (xpub, path) => path.reduce((k, i) => k.deriveChild(i), HDKey.fromExtendedKey(xpub)).publicKey[0] === 3;

// Keys of the published BIP-340 vectors that have a secret key, one whose point has an even y and one an odd.
function bip340Imports() {
  const text = readVectorText('bip340_test_vectors.csv');
  const rows = text.trim().split(/\r?\n/).slice(1).map((line) => line.split(','));
  const withKey = rows.filter((r) => r[1] !== '').map((r) => ({ index: r[0], key: r[1].toLowerCase(), pubkey: r[2].toLowerCase() }));
  const odd = (row) => secp256k1.getPublicKey(row.key, true)[0] === 3;
  const picked = [withKey.find((r) => !odd(r)), withKey.find(odd)];
  assert.ok(picked.every(Boolean), 'the vectors hold keys of both parities');
  return picked.map((r) => ({
    label: `vector ${r.index} (${odd(r) ? 'odd' : 'even'} y)`,
    key: r.key,
    extra: [],
    pubkey: r.pubkey,
    secret: BigInt('0x' + r.key),
  }));
}

// The sr25519 record: "sr25519", variant 0, group key (32), then the FROST fields. No chain code.
function decodeSr25519Share(hex) {
  assert.match(hex, /^[0-9a-f]+$/, 'share hex is lower case');
  const b = hexToBytes(hex);
  assert.equal(Buffer.from(b.subarray(0, 7)).toString('latin1'), 'sr25519');
  assert.equal(b[7], 0, 'variant 0');
  return frostShareFields(b, 40, { groupKey: bytesToHex(b.subarray(8, 40)), chainCode: undefined });
}

// The same record with another threshold.
function sr25519WithThreshold(hex, t) {
  const b = hexToBytes(hex);
  b[76] = t & 0xff;
  b[77] = t >> 8;
  return bytesToHex(b);
}

// A junction's chain code: a number as 8 bytes LE, anything else with its compact length; zero-padded to 32.
function junctionChainCode(junction) {
  const code = new Uint8Array(32);
  if (/^\d+$/.test(junction)) {
    let v = BigInt(junction);
    for (let i = 0; i < 8; i++, v >>= 8n) code[i] = Number(v & 0xffn);
  } else {
    const bytes = new TextEncoder().encode(junction);
    assert.ok(bytes.length < 31, 'short text junctions only');
    code[0] = bytes.length * 4;
    code.set(bytes, 1);
  }
  return code;
}

// The 64-byte secret form of @scure/sr25519 holds 8·s (LE) and a nonce.
const scureSecretOf = (s) => Uint8Array.from([...hexToBytes(leHex(8n * s)), ...new Uint8Array(32)]);

// The exported text is the scalar's 32 bytes; its public key by @noble/curves and by @scure/sr25519.
function readSr25519Scalar(text) {
  assert.match(text, /^[0-9a-f]{64}$/);
  const secret = le(hexToBytes(text));
  assert.ok(secret > 0n && secret < ED_L, 'a canonical non-zero scalar');
  const pubkey = RistrettoPoint.BASE.multiply(secret).toHex();
  assert.equal(bytesToHex(sr25519.getPublicKey(scureSecretOf(secret))), pubkey, '@scure/sr25519 agrees');
  return { secret, chainCode: undefined, pubkey };
}

// The signing key along soft junctions, by our derivation and by @scure/sr25519's; the signature carries the
// marker bit and verifies under the "substrate" context.
async function verifySr25519(sig, msg, shareHex, path) {
  assert.match(sig, /^[0-9a-f]{128}$/);
  assert.ok(hexToBytes(sig)[63] & 0x80, 'the sr25519 marker bit');
  const derived = await addon.sr25519DerivePubkey(shareHex, path);
  let key = hexToBytes(await addon.sr25519GetPubkey(shareHex));
  for (const junction of path) key = sr25519.HDKD.publicSoft(key, junctionChainCode(junction));
  assert.equal(derived, bytesToHex(key), '@scure/sr25519 derives the same key');
  assert.ok(sr25519.verify(hexToBytes(msg), hexToBytes(sig), hexToBytes(derived)), '@scure/sr25519 verifies the signature');
}

// The failure texts of the FROST families (Ed25519, sr25519).
const FROST_TEXTS = {
  extractCount: (t, found) =>
    `Executor Failed: \`Invalid amount of secret shares for recovery, must provide at least ${t} secret shares, found: ${found}\``,
  oneSigner: 'Executor Failed: `Created an invalid signature`',
  // Two different shares with one id fail the interpolation's check against the group key.
  sameIdOffline: 'Executor Failed: `The private key is invalid`',
};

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
  };
  assert.deepEqual([preimage.id, preimage.t, preimage.n], [share.id, share.t, share.n], 'both parts name one party, t and n');
  return readTransportTail(b, 174, share);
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
      return [{ label: 'a random key', key, extra: [], pubkey: bytesToHex(secp256k1.getPublicKey(key, false)), secret: BigInt('0x' + key) }];
    },
    versionOne: undefined,
    // A remaining party of a reshare checks the size of the new set before its own key.
    reshareChecksSizeFirst: true,
    texts: {
      extractCount: (t, found) => `Executor Failed: \`Expected ${t} participants, but received ${found}\``,
      oneSigner: 'Executor Failed: `Unknown error in presigning`',
      // Refused as a repeated party id before any interpolation.
      sameIdOffline: 'Duplicate secret shares, some of the secret shares provided are the same share.',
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
      const vector = rfc8032.vectors[0];
      const { scalar } = ed25519.utils.getExtendedPublicKey(vector.secret_key);
      return [
        { label: 'the RFC 8032 seed', key: vector.secret_key, extra: [false], pubkey: vector.public_key },
        { label: 'its scalar', key: leHex(scalar % ED_L), extra: [true], pubkey: vector.public_key },
      ];
    },
    versionOne: ed25519VersionOne,
    texts: FROST_TEXTS,
  },
  {
    name: 'BIP-340',
    prefix: 'bip340',
    pubkeyPattern: /^[0-9a-f]{64}$/,
    decode: decodeBip340Share,
    pubkeyOfShare: (share) => share.groupKey.slice(2),
    messages: () => ['', bytesToHex(randomBytes(100))],
    // bip340Sign reads the tweak after the path: '' is none.
    extraArgs: { Sign: [''] },
    async verify(sig, msg, shareHex, path, tweak = '') {
      assert.match(sig, /^[0-9a-f]{128}$/);
      const key = await addon.bip340DeriveTweakPubkey(shareHex, path, tweak);
      assert.equal(key, bip340ExpectedKey(await addon.bip340GetXpub(shareHex), path, tweak), 'noble and @scure/bip32 give the same key');
      assert.ok(schnorr.verify(sig, msg, key), 'noble verifies the BIP-340 signature');
    },
    readExported(text) {
      const { key, secret, chainCode } = xprvKey(text);
      assert.deepEqual([key.depth, key.parentFingerprint, key.index], [0, 0, 0]);
      // The key as shared, not negated for an odd y: its point may have either parity.
      return { secret, chainCode, pubkey: xOnly(secp256k1.ProjectivePoint.BASE.multiply(secret)) };
    },
    imports: bip340Imports,
    versionOne: undefined,
    reshareChecksSizeFirst: true,
    tweaks: true,
    texts: {
      extractCount: (t, found) => `Executor Failed: \`Expected ${t} participants, but received ${found}\``,
      oneSigner: 'Executor Failed: `Created an invalid signature`',
      // Only shares equal in every field are duplicates; these two fail the interpolation.
      sameIdOffline: 'Executor Failed: `The private key is invalid`',
    },
  },
  {
    name: 'sr25519',
    prefix: 'sr25519',
    pubkeyPattern: /^[0-9a-f]{64}$/,
    decode: decodeSr25519Share,
    pubkeyOfShare: (share) => share.groupKey,
    messages: () => ['', bytesToHex(randomBytes(100))],
    // Soft junctions stand for the other families' indexes: a number and a name, or numbers.
    path: (indexes) => (indexes.length === 2 ? ['1', 'Alice'] : indexes.map(String)),
    // The extraction joins its room under this key, not "sr25519_extract".
    extractOpKey: 'sr25519_export',
    opKeys: { extract: 'sr25519_export' },
    refusedPath: { path: ['1', '/x'], text: 'The derivation path contains an invalid derivation: `1//x`' },
    verify: verifySr25519,
    readExported: readSr25519Scalar,
    hasChainCode: false,
    withThreshold: sr25519WithThreshold,
    imports() {
      const mini = randomBytes(32);
      const scalar = le(randomBytes(64)) % ED_L;
      return [
        { label: 'a mini secret', key: bytesToHex(mini), extra: [false], pubkey: bytesToHex(sr25519.getPublicKey(sr25519.secretFromSeed(mini))) },
        { label: 'a scalar', key: leHex(scalar), extra: [true], pubkey: RistrettoPoint.BASE.multiply(scalar).toHex() },
      ];
    },
    // The importer's key is refused once the parties have met: zero, ℓ, and a value with the top bit set.
    refusedImports: ['00'.repeat(32), leHex(ED_L), 'ff'.repeat(32)],
    versionOne: undefined,
    texts: FROST_TEXTS,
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
      // The combine step refuses two records of one party id.
      sameIdOffline: 'Executor Failed: `Repeated shares: Same share was given twice to the reconstruction function`',
      // The key travels inside the share procedures' broadcast, whose echo check catches the holder's silence.
      holderAsNewParty: 'Executor Failed: `Error in broadcast: Cheating detected`',
    },
  },
];

// A path of the family's form for the given indexes.
export const pathOf = (family, indexes) => (family.path ? family.path(indexes) : indexes);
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

// A family's export, with the arguments it reads after those every family takes (BIP-340 signing: the tweak).
// Each promise it returns is noted with the export's name (calledAs), so that a test can check a rejection
// against what the declarations document for that export.
export const calledAs = new WeakMap();
export const op = (family, verb) => {
  const name = `${family.prefix}${verb}`;
  const call = addon[name];
  const extra = family.extraArgs?.[verb];
  return (...args) => {
    const promise = extra ? call(...args, ...extra) : call(...args);
    if (promise instanceof Promise) calledAs.set(promise, name);
    return promise;
  };
};
