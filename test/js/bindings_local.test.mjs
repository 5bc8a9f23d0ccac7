// The local exports (key texts, derivations, tweaks, export ids) checked against independent libraries
// (@scure/bip32, @noble/curves) and published sr25519 vectors, on stored shares laid out here field by field
// from the record layouts; and the refusals of the share, xpub and spub readers with their exact texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { secp256k1, schnorr } from '@noble/curves/secp256k1';
import { ed25519, x25519, RistrettoPoint } from '@noble/curves/ed25519';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils';
import { sha256, sha512 } from '@noble/hashes/sha2';
import { hkdf } from '@noble/hashes/hkdf';
import { blake3 } from '@noble/hashes/blake3';
import { base58, createBase58check } from '@scure/base';
import { HDKey } from '@scure/bip32';
import { addon, assertThrows, assertRejects } from './bindings_support.mjs';
import { assertDocumented } from './documented_errors.mjs';

// ---- fixtures ---------------------------------------------------------------------------------------------

const base58check = createBase58check(sha256);
const SECP_N = secp256k1.CURVE.n;
const ED_L = ed25519.CURVE.n;
const SecpPoint = secp256k1.ProjectivePoint;
const EdPoint = ed25519.ExtendedPoint;

const rep = (byteHex, n) => byteHex.repeat(n);
const u16 = (v) => bytesToHex(Uint8Array.of(v & 0xff, v >> 8));
const be32 = (n) => n.toString(16).padStart(64, '0');
const le32 = (n) => bytesToHex(hexToBytes(be32(n)).reverse());
const fromLe = (hex) => BigInt('0x' + bytesToHex(hexToBytes(hex).reverse()));
const mod = (a, m) => ((a % m) + m) % m;

const TS = rep('42', 32); // transport secret
const K1 = '09' + rep('00', 31);
const K2 = rep('aa', 32);
const MAP = '02' + '0100' + K1 + '0200' + K2;
const LEGACY_MAP = '0200000000000000' + '0100' + K1 + '0200' + K2;
const LEGACY_LEN33 = '2100000000000000';
const ID1_T2_N3 = u16(1) + u16(2) + u16(3);
const ID1_N3_T2 = u16(1) + u16(3) + u16(2);
const SECRET = be32(42n);

// The export id every record below carries: base58 of X25519(TS, 9).
const EXPORT_ID = base58.encode(x25519.getPublicKey(hexToBytes(TS)));

// secp256k1 records (ECDSA variants 2, 1 and 0, and BIP-340). `key33` is the compressed group key, `cc` the
// chain code.
const secpCore = (key33, cc, secret = SECRET) => secret + key33 + cc + ID1_T2_N3;
const ecdsaV2 = (key33, cc) => '02000000' + secpCore(key33, cc) + '00' + TS + MAP;
const ecdsaV1 = (key33, cc) => '01000000' + SECRET + LEGACY_LEN33 + key33 + cc + ID1_T2_N3 + TS + LEGACY_MAP;
const ecdsaV0 = (key33) => '00000000' + SECRET + LEGACY_LEN33 + key33 + ID1_T2_N3 + TS + LEGACY_MAP;
const bip340Share = (key33, cc, secret) => '626970333430' + '00' + secpCore(key33, cc, secret) + TS + MAP;

// Ed25519 records (variants 2, 1 and 0), exportable and sr25519 records: `key` the compressed group key.
const ED_SCALAR = le32(42n);
const edCore = (key, cc) => key + cc + ED_SCALAR + ID1_N3_T2;
const ed25519V2 = (key, cc) => '02000000' + edCore(key, cc) + TS + MAP;
const ed25519V1 = (key, cc) => '01000000' + edCore(key, cc) + TS + LEGACY_MAP;
const ed25519V0 = (key) => '00000000' + key + ED_SCALAR + ID1_N3_T2 + TS + LEGACY_MAP;
const exportableShare = (key, cc) =>
  '00' + SECRET + ID1_T2_N3 + secp33(5n) + edCore(key, cc) + TS + MAP;
const sr25519Share = (key) => '73723235353139' + '00' + key + ED_SCALAR + ID1_N3_T2 + TS + MAP;

const secp33 = (k) => bytesToHex(SecpPoint.BASE.multiply(k).toRawBytes(true));
const secp65 = (hex33) => bytesToHex(SecpPoint.fromHex(hex33).toRawBytes(false));
const edKey = (k) => bytesToHex(EdPoint.BASE.multiply(k).toRawBytes());
const ristrettoKey = (k) => RistrettoPoint.BASE.multiply(k).toHex();

// The published vectors that the repository carries (test/vectors/).
const vectors = (file) => JSON.parse(fs.readFileSync(new URL(`../vectors/${file}`, import.meta.url), 'utf8'));

const concat = (...parts) => Uint8Array.from(parts.flatMap((p) => [...p]));
const be4 = (n) => Uint8Array.of(n >>> 24, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff);
const mulG = (k) => (k === 0n ? SecpPoint.ZERO : SecpPoint.BASE.multiply(k));
const utf8 = (text) => new TextEncoder().encode(text);

// Two secp256k1 group keys, one of each y parity.
function scalarWithParity(start, odd) {
  for (let k = start; ; k++) if (SecpPoint.BASE.multiply(k).hasEvenY() === !odd) return k;
}
const X_EVEN = scalarWithParity(0x1234567890abcdefn, false);
const X_ODD = scalarWithParity(0xfedcba0987654321n, true);
const CC = bytesToHex(sha256(utf8('chain code')));
const ED_X = 0x5eed5eed5eed5eedn;
const ED_A = edKey(ED_X);
const PATHS = [[], [0], [1, 2, 3], [2147483647, 0, 44], Array.from({ length: 12 }, (_, i) => i * 1000)];

// @scure/bip32 on the same keys.
const xpubOf = (key33, cc, opts = {}) =>
  new HDKey({ publicKey: hexToBytes(key33), chainCode: hexToBytes(cc), ...opts }).publicExtendedKey;
function scureDerive(extendedKey, path) {
  let key = HDKey.fromExtendedKey(extendedKey);
  for (const index of path) key = key.deriveChild(index);
  return key;
}
const scurePub65 = (extendedKey, path) => secp65(bytesToHex(scureDerive(extendedKey, path).publicKey));

// Base58Check payloads edited in place.
function editPayload(text, edit) {
  const payload = base58check.decode(text);
  edit(payload);
  return base58check.encode(payload);
}
// The text of a checksum fault, computed here from the text's own bytes.
function checksumFault(text) {
  const raw = base58.decode(text);
  const payload = raw.slice(0, -4);
  const list = (bytes) => `[${[...bytes].join(', ')}]`;
  return `invalid checksum, calculated checksum: '${list(sha256(sha256(payload)).slice(0, 4))}', expected checksum: ${list(raw.slice(-4))}`;
}
// A valid base58 character swapped for another at the given position.
const swapChar = (text, at) => text.slice(0, at) + (text[at] === '2' ? '3' : '2') + text.slice(at + 1);

const executorFailed = (text) => `Executor Failed: \`${text}\``;
const invalidDerivation = (pathText) => `The derivation path contains an invalid derivation: \`${pathText}\``;
const TWEAK_TEXT = 'The tweak is invalid(either bigger than order or makes the public key the identity point(invalid))';

// ---- export ids ---------------------------------------------------------------------------------------------

test('every GetExportID resolves with base58 of the X25519 public key of the share\'s transport secret', async () => {
  const key33 = secp33(X_EVEN);
  const shares = [
    ['ecdsa', ecdsaV2(key33, CC)], ['ecdsa', ecdsaV1(key33, CC)], ['ecdsa', ecdsaV0(key33)],
    ['bip340', bip340Share(key33, CC)],
    ['ed25519', ed25519V2(edKey(7n), CC)], ['ed25519', ed25519V0(edKey(7n))],
    ['exportableEd25519', exportableShare(edKey(7n), CC)],
    ['sr25519', sr25519Share(ristrettoKey(7n))],
  ];
  for (const [family, share] of shares) {
    const promise = addon[`${family}GetExportID`](share);
    assert.ok(promise instanceof Promise);
    assert.equal(await promise, EXPORT_ID, family);
    assert.equal(await addon[`${family}GetExportID`](share.toUpperCase()), EXPORT_ID, family);
  }
});

// ---- ECDSA --------------------------------------------------------------------------------------------------

test('ecdsaGetXpub and ecdsaDerivePubkey agree with @scure/bip32 for every record variant', async () => {
  for (const x of [X_EVEN, X_ODD]) {
    const key33 = secp33(x);
    const v0ChainCode = bytesToHex(blake3(hexToBytes(secp65(key33)), { context: 'ECDSA SecretShareV1->V2 chaincode' }));
    for (const [share, cc] of [[ecdsaV2(key33, CC), CC], [ecdsaV1(key33, CC), CC], [ecdsaV0(key33), v0ChainCode]]) {
      const xpub = xpubOf(key33, cc);
      assert.equal(await addon.ecdsaGetXpub(share), xpub);
      for (const path of PATHS) {
        const expected = scurePub65(xpub, path);
        assert.equal(await addon.ecdsaDerivePubkey(share, path), expected, `path ${path}`);
        assert.equal(await addon.ecdsaDerivePubkeyFromXpub(xpub, path), expected, `path ${path}`);
      }
    }
  }
  assert.equal(await addon.ecdsaDerivePubkey(ecdsaV2(secp33(X_ODD), CC), []), secp65(secp33(X_ODD)));
});

test('ecdsaDerivePubkeyFromXpub derives from the key\'s own depth, fingerprint and child number', async () => {
  const xpub = xpubOf(secp33(X_ODD), CC, { depth: 3, index: 17, parentFingerprint: 0xdeadbeef });
  for (const path of PATHS) assert.equal(await addon.ecdsaDerivePubkeyFromXpub(xpub, path), scurePub65(xpub, path));
  // Depth 254 leaves room for one step.
  const deep = xpubOf(secp33(X_ODD), CC, { depth: 254 });
  assert.equal(await addon.ecdsaDerivePubkeyFromXpub(deep, [5]), scurePub65(deep, [5]));
  await assertRejects(() => addon.ecdsaDerivePubkeyFromXpub(deep, [5, 6]), 'Invalid derivation path');
  // The compact tag 05 reads as the even-y point.
  const even = xpubOf(secp33(X_EVEN), CC);
  const tagged = editPayload(even, (p) => { p[45] = 0x05; });
  assert.equal(await addon.ecdsaDerivePubkeyFromXpub(tagged, [1]), scurePub65(even, [1]));
});

test('ECDSA derivation refusals reject with their texts', async () => {
  const share = ecdsaV2(secp33(X_EVEN), CC);
  await assertRejects(() => addon.ecdsaDerivePubkey(share, [0, 2147483648]), invalidDerivation('0/2147483648'));
  await assertRejects(() => addon.ecdsaDerivePubkey(share, [2147483648]), invalidDerivation('2147483648'));
  await assertRejects(() => addon.ecdsaDerivePubkeyFromXpub(xpubOf(secp33(X_EVEN), CC), [1, 2147483648]), 'Invalid derivation path');
});

// The xprv of both secp256k1 families: the same parse, two refusal texts for a path.
const XPRV_KEY = new HDKey({ privateKey: hexToBytes(be32(X_ODD)), chainCode: hexToBytes(CC), depth: 2, index: 5, parentFingerprint: 0x01020304 });
const XPRV = XPRV_KEY.privateExtendedKey;

test('ecdsaDerivePrivateKeyFromXpriv and bip340DerivePrivateKeyFromXpriv agree with @scure/bip32', async () => {
  for (const name of ['ecdsaDerivePrivateKeyFromXpriv', 'bip340DerivePrivateKeyFromXpriv']) {
    for (const path of PATHS) {
      assert.equal(await addon[name](XPRV, path), bytesToHex(scureDerive(XPRV, path).privateKey), `${name} ${path}`);
    }
    assert.equal(await addon[name](XPRV, []), be32(X_ODD));
    // Byte 45 is not examined.
    assert.equal(await addon[name](editPayload(XPRV, (p) => { p[45] = 7; }), [3]), bytesToHex(scureDerive(XPRV, [3]).privateKey));
  }
});

test('xprv texts refused in the settle closure', async () => {
  const zeroKey = editPayload(XPRV, (p) => p.fill(0, 46));
  const keyN = editPayload(XPRV, (p) => p.set(hexToBytes(be32(SECP_N)), 46));
  const short = base58check.encode(base58check.decode(XPRV).slice(0, 77));
  const xpub = XPRV_KEY.publicExtendedKey;
  const badChecksum = swapChar(XPRV, 100);
  const rows = [
    [xpub, executorFailed('Invalid version: 488B21E, expected: 488ADE4')],
    [zeroKey, executorFailed('The encoded private key is invalid')],
    [keyN, executorFailed('The encoded private key is invalid')],
    [short, executorFailed('Invalid decoded xpriv length, expected 78 bytes, got 77')],
    ['0' + XPRV.slice(1), executorFailed("Invalid base58 encoding: provided string contained invalid character '0' at byte 0")],
    [badChecksum, executorFailed(`Invalid base58 encoding: ${checksumFault(badChecksum)}`)],
    [XPRV + XPRV.slice(0, 10), executorFailed('Invalid base58 encoding: buffer provided to decode base58 encoded string into was too small')],
  ];
  for (const name of ['ecdsaDerivePrivateKeyFromXpriv', 'bip340DerivePrivateKeyFromXpriv']) {
    for (const [text, message] of rows) await assertRejects(() => addon[name](text, [1]), message);
  }
  await assertRejects(() => addon.ecdsaDerivePrivateKeyFromXpriv(XPRV, [0, 2147483648]), 'Invalid derivation path');
  await assertRejects(() => addon.bip340DerivePrivateKeyFromXpriv(XPRV, [0, 2147483648]), 'Invalid derivation path: [0, 2147483648]');
  await assertRejects(() => addon.bip340DerivePrivateKeyFromXpriv(XPRV, [2147483648]), 'Invalid derivation path: [2147483648]');
});

// Legacy records hold what no current share can (a group key at infinity, counts above 8192): the exports
// that need the current form reject with the upgrade's error rather than stop the process.
test('legacy shares that cannot be brought to the current form reject', async () => {
  const legacyHead = '00000000' + SECRET;
  const infinity = legacyHead + '0100000000000000' + '00' + ID1_T2_N3 + TS + LEGACY_MAP;
  const tooMany = legacyHead + LEGACY_LEN33 + secp33(X_EVEN) + u16(1) + u16(9000) + u16(9001) + TS + LEGACY_MAP;
  const edTooMany = '01000000' + ED_A + CC + le32(42n) + u16(1) + u16(9001) + u16(9000) + TS + LEGACY_MAP;
  // Each rejection is also one that index.d.ts documents for the export.
  const cases = [
    ['ecdsaGetXpub', [infinity], executorFailed('Invalid Compressed AffinePoint')],
    ['ecdsaDerivePubkey', [infinity, []], executorFailed('Invalid Compressed AffinePoint')],
    ['ecdsaGetXpub', [tooMany], 'invalid number of parties: 9000 (must be between 1..=8192)'],
    ['ecdsaDerivePubkey', [tooMany, [1]], 'invalid number of parties: 9000 (must be between 1..=8192)'],
    ['ed25519GetSpub', [edTooMany], 'invalid number of parties: 9001 (must be between 1..=8192)'],
    ['ed25519DerivePubkey', [edTooMany, []], 'invalid number of parties: 9001 (must be between 1..=8192)'],
  ];
  for (const [name, args, text] of cases) {
    await assertRejects(() => addon[name](...args), text);
    assertDocumented(name, text);
  }
  assert.equal(await addon.ecdsaGetExportID(infinity), EXPORT_ID);
});

// ---- BIP-340 ------------------------------------------------------------------------------------------------

const xOnly = (point) => bytesToHex(schnorr.utils.pointToBytes(point));
// The tweak as the schnorr utilities compute it: lift x(P) to even y, add t·G.
const tweakedRef = (point, t) => schnorr.utils.lift_x(point.toAffine().x).add(mulG(t));
const TWEAKS = [0n, 1n, 0xabcdef0123456789abcdef0123456789abcdef0123456789abcdef01234567n, SECP_N - 1n];

test('BIP-340 x-only keys, tweaks and xpubs agree with @noble/curves and @scure/bip32', async () => {
  for (const x of [X_EVEN, X_ODD]) {
    const key33 = secp33(x);
    const P = SecpPoint.fromHex(key33);
    const share = bip340Share(key33, CC);
    const xpub = xpubOf(key33, CC);
    assert.equal(await addon.bip340GetXpub(share), xpub);  // keeps the parity byte
    assert.equal(await addon.bip340DeriveTweakPubkey(share, [], ''), xOnly(P));
    for (const t of TWEAKS) {
      const expected = xOnly(tweakedRef(P, t));
      assert.equal(await addon.bip340TweakedPubkey(share, be32(t)), expected);
      assert.equal(await addon.bip340DeriveTweakPubkey(share, [], be32(t)), expected);
      assert.equal(await addon.bip340DeriveTweakPubkeyFromXpub(xpub, [], be32(t)), expected);
    }
    assert.equal(await addon.bip340TweakedPubkey(share, be32(0n)), xOnly(P));
    for (const path of PATHS.slice(1)) {
      const child = SecpPoint.fromHex(bytesToHex(scureDerive(xpub, path).publicKey));
      assert.equal(await addon.bip340DeriveTweakPubkey(share, path, ''), xOnly(child));
      assert.equal(await addon.bip340DeriveTweakPubkeyFromXpub(xpub, path, ''), xOnly(child));
      const t = TWEAKS[2];
      assert.equal(await addon.bip340DeriveTweakPubkey(share, path, be32(t).toUpperCase()), xOnly(tweakedRef(child, t)));
      assert.equal(await addon.bip340DeriveTweakPubkeyFromXpub(xpub, path, be32(t)), xOnly(tweakedRef(child, t)));
    }
  }
});

test('a tweaked BIP-340 key verifies signatures made with the tweaked whole secret', async () => {
  for (const x of [X_EVEN, X_ODD]) {
    const P = SecpPoint.BASE.multiply(x);
    const share = bip340Share(secp33(x), CC, be32(x));
    const t = TWEAKS[2];
    const secret = mod((P.hasEvenY() ? x : SECP_N - x) + t, SECP_N);
    const message = sha256(utf8('tweaked'));
    const signature = schnorr.sign(message, hexToBytes(be32(secret)));
    assert.ok(schnorr.verify(signature, message, hexToBytes(await addon.bip340TweakedPubkey(share, be32(t)))));
  }
});

test('BIP-340 tweak and derivation refusals', async () => {
  for (const x of [X_EVEN, X_ODD]) {
    const share = bip340Share(secp33(x), CC);
    const xpub = xpubOf(secp33(x), CC);
    // A tweak that cancels the even-y key gives the point at infinity.
    const cancelling = SecpPoint.BASE.multiply(x).hasEvenY() ? SECP_N - x : x;
    for (const t of [SECP_N, SECP_N + 1n, 2n ** 256n - 1n, cancelling]) {
      await assertRejects(() => addon.bip340TweakedPubkey(share, be32(t)), TWEAK_TEXT);
      await assertRejects(() => addon.bip340DeriveTweakPubkey(share, [], be32(t)), 'Invalid tweak');
      await assertRejects(() => addon.bip340DeriveTweakPubkeyFromXpub(xpub, [], be32(t)), 'Invalid tweak');
    }
    await assertRejects(() => addon.bip340DeriveTweakPubkey(share, [2147483648], ''), invalidDerivation('2147483648'));
    await assertRejects(() => addon.bip340DeriveTweakPubkey(share, [0, 2147483648], be32(SECP_N)), invalidDerivation('0/2147483648'));
    await assertRejects(() => addon.bip340DeriveTweakPubkeyFromXpub(xpub, [2147483648], ''), 'Invalid derivation path');
  }
  // The tweak is required by bip340TweakedPubkey, optional elsewhere.
  const share = bip340Share(secp33(X_EVEN), CC);
  assertThrows(() => addon.bip340TweakedPubkey(share, ''), Error, 'Invalid Hex length, expected 64 hex chars, found: 0');
  assertThrows(() => addon.bip340TweakedPubkey(share, 'z'.repeat(64)), Error, 'Invalid hex encoding');
  assertThrows(() => addon.bip340DeriveTweakPubkey(share, [], 'ab'), Error, 'Invalid Hex length, expected 64 hex chars, found: 2');
  assertThrows(() => addon.bip340DeriveTweakPubkey(share, []), TypeError, 'not enough arguments');
});

test('a BIP-340 record whose group key is the point at infinity is refused, not a crash', async () => {
  const share = bip340Share(rep('00', 33), CC);
  await assertRejects(() => addon.bip340GetXpub(share), executorFailed('Invalid Compressed AffinePoint'));
  assertDocumented('bip340GetXpub', executorFailed('Invalid Compressed AffinePoint'));
  await assertRejects(() => addon.bip340TweakedPubkey(share, be32(1n)), TWEAK_TEXT);
  await assertRejects(() => addon.bip340DeriveTweakPubkey(share, [], ''), invalidDerivation(''));
  assert.equal(await addon.bip340GetExportID(share), EXPORT_ID);
});

// ---- Ed25519 ------------------------------------------------------------------------------------------------


// The derivation recomputed with @noble/hashes HKDF and @noble/curves points: salt the chain code, input the
// key and the index (big-endian); the first 32 bytes are the child chain code, the last 64 the tweak.
function edDeriveRef(keyHex, ccHex, path) {
  let A = EdPoint.fromHex(keyHex);
  let cc = hexToBytes(ccHex);
  let tweak = 0n;
  for (const index of path) {
    const okm = hkdf(sha512, concat(A.toRawBytes(), be4(index)), cc, new Uint8Array(0), 128);
    const t = mod(fromLe(bytesToHex(okm.slice(64))), ED_L);
    tweak = mod(tweak + t, ED_L);
    A = A.add(EdPoint.BASE.multiply(t));
    cc = okm.slice(0, 32);
  }
  return { key: bytesToHex(A.toRawBytes()), tweak };
}

const spubOf = (key, cc, depth = 0, fingerprint = 0, child = 0) =>
  base58check.encode(concat(hexToBytes('0420bd3a'), [depth], be4(fingerprint), be4(child), hexToBytes(cc), [0], hexToBytes(key)));
const sprvOf = (scalar, cc, depth = 0, fingerprint = 0, child = 0) =>
  base58check.encode(concat(hexToBytes('0420b900'), [depth], be4(fingerprint), be4(child), hexToBytes(cc), [0], hexToBytes(le32(scalar))));

test('ed25519GetSpub writes the group key and chain code of every record variant', async () => {
  const v0ChainCode = bytesToHex(blake3(hexToBytes(ED_A), { context: 'Ed25519 SecretShareV1->V2 chaincode' }));
  for (const [share, cc] of [[ed25519V2(ED_A, CC), CC], [ed25519V1(ED_A, CC), CC], [ed25519V0(ED_A), v0ChainCode]]) {
    const spub = await addon.ed25519GetSpub(share);
    assert.equal(spub.length, 111);
    assert.ok(spub.startsWith('spub'));
    assert.equal(spub, spubOf(ED_A, cc));
  }
});

test('Ed25519 derived keys agree with a recomputation on @noble/curves', async () => {
  for (const [share, cc] of [[ed25519V2(ED_A, CC), CC], [ed25519V1(ED_A, CC), CC]]) {
    const spub = await addon.ed25519GetSpub(share);
    for (const path of PATHS) {
      const expected = edDeriveRef(ED_A, cc, path).key;
      assert.equal(await addon.ed25519DerivePubkey(share, path), expected, `path ${path}`);
      assert.equal(await addon.ed25519DerivePubkeyFromSpub(spub, path), expected, `path ${path}`);
    }
  }
  const deep = spubOf(ED_A, CC, 9, 0xcafebabe, 77);
  assert.equal(await addon.ed25519DerivePubkeyFromSpub(deep, [4, 5]), edDeriveRef(ED_A, CC, [4, 5]).key);
});

test('ed25519DerivePrivateKeyFromSpriv moves the scalar by the tweaks of the public derivation', async () => {
  const sprv = sprvOf(ED_X, CC, 3, 0x01020304, 9);
  for (const path of PATHS) {
    const ref = edDeriveRef(ED_A, CC, path);
    const child = await addon.ed25519DerivePrivateKeyFromSpriv(sprv, path);
    assert.equal(child, le32(mod(ED_X + ref.tweak, ED_L)), `path ${path}`);
    assert.equal(edKey(fromLe(child)), ref.key);
  }
  assert.equal(await addon.ed25519DerivePrivateKeyFromSpriv(sprv, []), le32(ED_X));
  assert.equal(await addon.ed25519DerivePrivateKeyFromSpriv(editPayload(sprv, (p) => { p[45] = 1; }), []), le32(ED_X));
});

test('Ed25519 derivation and sprv refusals reject with their texts', async () => {
  const share = ed25519V2(ED_A, CC);
  await assertRejects(() => addon.ed25519DerivePubkey(share, [2147483648]), invalidDerivation('2147483648'));
  await assertRejects(() => addon.ed25519DerivePubkey(share, [0, 2147483649]), invalidDerivation('0/2147483649'));
  const spub = spubOf(ED_A, CC);
  await assertRejects(() => addon.ed25519DerivePubkeyFromSpub(spub, [2147483648]), 'Invalid derivation path');
  // From depth 250, five steps reach 255 and a sixth is refused.
  const deep = spubOf(ED_A, CC, 250);
  assert.equal(await addon.ed25519DerivePubkeyFromSpub(deep, [1, 2, 3, 4, 5]), edDeriveRef(ED_A, CC, [1, 2, 3, 4, 5]).key);
  await assertRejects(() => addon.ed25519DerivePubkeyFromSpub(deep, [1, 2, 3, 4, 5, 6]), 'Invalid derivation path');
  const sprv = sprvOf(ED_X, CC);
  const rows = [
    [spub, executorFailed('Invalid version: 69254458, expected: 69253376')],
    [editPayload(sprv, (p) => p.set(hexToBytes(le32(ED_L)), 46)), executorFailed('The encoded private key is invalid')],
    [base58check.encode(base58check.decode(sprv).slice(0, 70)), executorFailed('Invalid decoded xpriv length, expected 78 bytes, got 70')],
    ['0' + sprv.slice(1), executorFailed("Invalid base58 encoding: provided string contained invalid character '0' at byte 0")],
  ];
  for (const [text, message] of rows) await assertRejects(() => addon.ed25519DerivePrivateKeyFromSpriv(text, []), message);
  await assertRejects(() => addon.ed25519DerivePrivateKeyFromSpriv(sprv, [2147483648]), 'Invalid derivation path: [2147483648]');
  await assertRejects(() => addon.ed25519DerivePrivateKeyFromSpriv(sprv, [1, 2147483648]), 'Invalid derivation path: [1, 2147483648]');
});

test('exportableEd25519GetPubkey resolves with the Ed25519 group key of the share', async () => {
  assert.equal(await addon.exportableEd25519GetPubkey(exportableShare(ED_A, CC)), ED_A);
  assert.equal(await addon.exportableEd25519GetPubkey(exportableShare(ED_A, CC).toUpperCase()), ED_A);
});

// ---- sr25519 ------------------------------------------------------------------------------------------------

const scalarKey = (leHex) => ristrettoKey(fromLe(leHex));
// The same 32 bytes with bit 255 set.
const topBitSet = (hex) => hex.slice(0, 62) + (parseInt(hex.slice(62), 16) | 0x80).toString(16).padStart(2, '0');

test('sr25519 derivations agree with the published known answers', async (t) => {
  const v = vectors('sr25519_known_answers.json');
  // Mini secrets expand to the published public keys.
  for (const { mini_secret, public_key } of v.from_seed) {
    assert.equal(scalarKey(await addon.sr25519DerivePrivateKeyFromPrivateKey(mini_secret, [], false)), public_key);
  }
  const soft = v.derivation.find((e) => e.kind === 'soft');
  const softPublic = v.derivation.find((e) => e.kind === 'soft_public');
  const suriSoft = v.derivation.find((e) => e.kind === 'suri' && e.suri.endsWith('/Alice') && !e.suri.endsWith('//Alice'));
  assert.equal(scalarKey(await addon.sr25519DerivePrivateKeyFromPrivateKey(soft.parent_mini_secret, [soft.junction], false)), soft.derived_public_key);
  assert.equal(scalarKey(await addon.sr25519DerivePrivateKeyFromPrivateKey(soft.parent_mini_secret, ['Alice'], false)), suriSoft.derived_public_key);
  assert.equal(await addon.sr25519DerivePubkeyFromPubkey(softPublic.parent_public_key, [softPublic.junction]), softPublic.derived_public_key);
  assert.equal(await addon.sr25519DerivePubkeyFromPubkey(softPublic.parent_public_key.toUpperCase(), []), softPublic.parent_public_key);
  const share = sr25519Share(softPublic.parent_public_key);
  assert.equal(await addon.sr25519GetPubkey(share), softPublic.parent_public_key);
  assert.equal(await addon.sr25519DerivePubkey(share, []), softPublic.parent_public_key);
  assert.equal(await addon.sr25519DerivePubkey(share, [softPublic.junction]), softPublic.derived_public_key);
  // A hard junction is refused: only soft derivation is possible without the secret.
  const hard = v.derivation.find((e) => e.kind === 'hard');
  assertThrows(() => addon.sr25519DerivePubkey(share, ['/' + hard.junction]), Error, invalidDerivation('/' + hard.junction));
});

test('sr25519 scalar keys: the derived private key matches the derived public key', async () => {
  const s = le32(0x1234567890abcdef1234567890abcdefn);
  const A = scalarKey(s);
  assert.equal(await addon.sr25519DerivePrivateKeyFromPrivateKey(s, [], true), s);
  assert.equal(await addon.sr25519DerivePrivateKeyFromPrivateKey(s.toUpperCase(), [], true), s);
  for (const path of [['1'], ['one'], ['', '1', 'one'], ['a'.repeat(40)], ['+18446744073709551615', 'x']]) {
    const derived = await addon.sr25519DerivePrivateKeyFromPrivateKey(s, path, true);
    const expected = await addon.sr25519DerivePubkeyFromPubkey(A, path);
    assert.equal(scalarKey(derived), expected, `path ${path}`);
    assert.equal(await addon.sr25519DerivePubkey(sr25519Share(A), path), expected, `path ${path}`);
  }
  // A number junction and a text junction give different keys.
  assert.notEqual(await addon.sr25519DerivePubkeyFromPubkey(A, ['1']), await addon.sr25519DerivePubkeyFromPubkey(A, ['one']));
  // The mini-secret flag is the negation of isScalar: the same bytes give another key.
  assert.notEqual(await addon.sr25519DerivePrivateKeyFromPrivateKey(s, [], false), s);
});

test('sr25519 computations throw during the call', () => {
  const A = ristrettoKey(99n);
  const share = sr25519Share(A);
  const s = le32(99n);
  for (const junction of ['//x', '/x']) {
    assertThrows(() => addon.sr25519DerivePubkey(share, ['0', junction]), Error, invalidDerivation(`0/${junction}`));
    assertThrows(() => addon.sr25519DerivePrivateKeyFromPrivateKey(s, ['0', junction], true), Error, invalidDerivation(`0/${junction}`));
    assertThrows(() => addon.sr25519DerivePubkeyFromPubkey(A, ['0', junction]), Error,
      "Invalid derivation path, hard(starting with '//') derivation junctions are not allowed");
  }
  assertThrows(() => addon.sr25519DerivePrivateKeyFromPrivateKey('f'.repeat(64), [], true), Error, 'Received an error from new_full_private_key');
  assertThrows(() => addon.sr25519DerivePrivateKeyFromPrivateKey(le32(ED_L), [], true), Error, 'Received an error from new_full_private_key');
  assert.ok(addon.sr25519DerivePrivateKeyFromPrivateKey('f'.repeat(64), [], false) instanceof Promise);
  // Not a Ristretto encoding: refused before the path is looked at.
  for (const key of ['ff'.repeat(32), '01' + rep('00', 31), 'ed' + rep('ff', 30) + '7f', topBitSet(A)]) {
    assertThrows(() => addon.sr25519DerivePubkeyFromPubkey(key), Error, 'Invalid Sr25519 Public key');
  }
  assertThrows(() => addon.sr25519DerivePubkeyFromPubkey(A.slice(2)), Error, 'Invalid Hex encoding for Sr25519 Public key');
});

// ---- readers ------------------------------------------------------------------------------------------------

const downcast = (type) => [TypeError, `failed to downcast any to ${type}`];
const shareError = (text) => [Error, `Invalid secret share: ${text}`];

test('stored-share readers: bad records throw the parser\'s text, with no promise', () => {
  const key33 = secp33(X_EVEN);
  const good = {
    ecdsa: ecdsaV2(key33, CC), bip340: bip340Share(key33, CC), ed25519: ed25519V2(ED_A, CC),
    exportableEd25519: exportableShare(ED_A, CC), sr25519: sr25519Share(ristrettoKey(5n)),
  };
  const rows = [
    ['ecdsa', 'abc', [Error, 'Invalid hex encoding']],
    ['bip340', 'zz' + good.bip340.slice(2), [Error, 'Invalid hex encoding']],
    ['ed25519', good.ed25519 + 'é', [Error, 'Invalid hex encoding']],
    ['sr25519', '', shareError('Out of bounds')],
    ['ecdsa', '03' + good.ecdsa.slice(2), shareError('Invalid discriminant')],
    ['ecdsa', good.ecdsa.slice(0, 100), shareError('Out of bounds')],
    ['bip340', '626970333431' + good.bip340.slice(12), shareError('Invalid StorableSecretShare tag')],
    ['bip340', good.bip340.slice(0, 14) + be32(SECP_N) + good.bip340.slice(78), shareError('Invalid Scalar')],
    ['ed25519', '02000000' + 'ec' + rep('ff', 30) + '7f' + good.ed25519.slice(72), shareError('Invalid EdwardsPoint')],
    ['exportableEd25519', '01' + good.exportableEd25519.slice(2), shareError('Invalid discriminant')],
    ['sr25519', good.sr25519.slice(0, 16) + rep('ff', 32) + good.sr25519.slice(80), shareError('Invalid RistrettoPoint')],
    // A valid key with bit 255 set is not its canonical encoding.
    ['sr25519', good.sr25519.slice(0, 16) + topBitSet(ristrettoKey(5n)) + good.sr25519.slice(80), shareError('Invalid RistrettoPoint')],
    ['sr25519', good.sr25519.replace(TS, rep('00', 32)), shareError('Invalid private key')],
    ['ecdsa', 5, downcast('string')],
  ];
  const readers = {
    ecdsa: ['ecdsaGetExportID', 'ecdsaGetXpub', 'ecdsaDerivePubkey'],
    bip340: ['bip340GetExportID', 'bip340GetXpub', 'bip340TweakedPubkey', 'bip340DeriveTweakPubkey'],
    ed25519: ['ed25519GetExportID', 'ed25519GetSpub', 'ed25519DerivePubkey'],
    exportableEd25519: ['exportableEd25519GetExportID', 'exportableEd25519GetPubkey'],
    sr25519: ['sr25519GetExportID', 'sr25519GetPubkey', 'sr25519DerivePubkey'],
  };
  for (const [family, text, [type, message]] of rows) {
    for (const name of readers[family]) assertThrows(() => addon[name](text, [], ''), type, message);
    assertThrows(() => addon[`${family}OfflineExportFullPrivateKey`]([good[family], text]), type, message);
  }
  for (const family of Object.keys(good)) {
    assertThrows(() => addon[`${family}OfflineExportFullPrivateKey`]([good[family], 5]), ...downcast('string'));
    assertThrows(() => addon[`${family}GetExportID`](), TypeError, 'not enough arguments');
    // The share is read before the next argument.
    assertThrows(() => addon[`${family}Refresh`]('00112233445566778899aabbccddeeff', '127.0.0.1:1', 'zz'), Error, 'Invalid hex encoding');
  }
});

test('the offline extractions and networked exports take parsed shares', async () => {
  const key33 = secp33(X_EVEN);
  // Two different shares of one key under one party id cannot be interpolated together.
  const otherSecret = '02000000' + secpCore(key33, CC, be32(43n)) + '00' + TS + MAP;
  await assertRejects(() => addon.ecdsaOfflineExportFullPrivateKey([ecdsaV2(key33, CC), otherSecret]),
    'Duplicate secret shares, some of the secret shares provided are the same share.');
  // The legacy share's chain code is derived from its key, so it is another key's share, whatever its party id.
  await assertRejects(() => addon.ecdsaOfflineExportFullPrivateKey([ecdsaV2(key33, CC), ecdsaV0(key33)]),
    'Executor Failed: `Incompatible secret shares, provided secret shares are not of the same public key, all provided secret shares must be from the same keygen operation (be shares of the same public key).`');
  // The parsed share reaches the operation, whose first check finds the own transport key missing from MAP.
  await assertRejects(() => addon.bip340Sign('00112233445566778899aabbccddeeff', '127.0.0.1:1', bip340Share(key33, CC), '', [], ''),
    'Executor Failed: `Inconsistent secret share: the key share belongs to party 1 but its party map does not list the own transport key`');
});

// The xpub reader of both secp256k1 families, in the export: thrown before the path is read.
test('xpub texts refused in the export', () => {
  const xpub = xpubOf(secp33(X_EVEN), CC);
  const badChecksum = swapChar(xpub, 100);
  const offCurve = editPayload(xpub, (p) => p.fill(0xff, 46));
  const uncompressedTag = editPayload(xpub, (p) => { p[45] = 0x04; });
  const list = (bytes) => `[${[...bytes].join(', ')}]`;
  const rows = [
    [XPRV, 'Invalid Xpub version, expected: 488B21E, found: 488ADE4'],
    [spubOf(ED_A, CC), 'Invalid Xpub version, expected: 488B21E, found: 420BD3A'],
    [base58check.encode(base58check.decode(xpub).slice(0, 74)), 'Invalid Xpub length, expected: 78, found: 74'],
    [base58check.encode(concat(base58check.decode(xpub), [0])), 'Invalid Xpub length, expected: 78, found: 79'],
    [offCurve, `Invalid public key: ${list(base58check.decode(offCurve).slice(45))}`],
    [uncompressedTag, `Invalid public key: ${list(base58check.decode(uncompressedTag).slice(45))}`],
    ['0' + xpub.slice(1), "Invalid Xpub base58 encoding: provided string contained invalid character '0' at byte 0"],
    [xpub.slice(0, 5) + 'é' + xpub.slice(6), 'Invalid Xpub base58 encoding: provided string contained non-ascii character starting at byte 5'],
    [badChecksum, `Invalid Xpub base58 encoding: ${checksumFault(badChecksum)}`],
    ['', 'Invalid Xpub base58 encoding: provided string is too small to contain a checksum'],
  ];
  for (const [text, message] of rows) {
    assertThrows(() => addon.ecdsaDerivePubkeyFromXpub(text), Error, message);
    assertThrows(() => addon.bip340DeriveTweakPubkeyFromXpub(text, 5, 5), Error, message);
  }
  assertThrows(() => addon.ecdsaDerivePubkeyFromXpub(5, []), ...downcast('string'));
  assertThrows(() => addon.bip340DeriveTweakPubkeyFromXpub(xpub, []), TypeError, 'not enough arguments');
  assertThrows(() => addon.bip340DeriveTweakPubkeyFromXpub(xpub, ['0'], ''), ...downcast('number'));
});

test('over-long xpub and spub texts are refused in time linear in their length', () => {
  // A decoder buffer sized from the text made this quadratic: 100,000 characters took seconds. The margin comes
  // from the same refusals of a tenth of the length, timed here: ten times the text must not take thirty times
  // as long (quadratic takes a hundred), so the test holds on a slow or emulated machine.
  const refuse = (length) => {
    const text = 'z'.repeat(length);
    const started = process.hrtime.bigint();
    assertThrows(() => addon.ecdsaDerivePubkeyFromXpub(text, []), Error, 'Invalid Xpub base58 encoding: buffer provided to decode base58 encoded string into was too small');
    assertThrows(() => addon.bip340DeriveTweakPubkeyFromXpub(text, 5, 5), Error, 'Invalid Xpub base58 encoding: buffer provided to decode base58 encoded string into was too small');
    assertThrows(() => addon.ed25519DerivePubkeyFromSpub(text, []), Error, 'Invalid Spub base58 encoding: buffer provided to decode base58 encoded string into was too small');
    // A run of '1's decodes to nothing until its zero bytes are counted, and those are bounded too.
    assertThrows(() => addon.ed25519DerivePubkeyFromSpub('1'.repeat(length), []), Error, 'Invalid Spub base58 encoding: buffer provided to decode base58 encoded string into was too small');
    return Number(process.hrtime.bigint() - started) / 1e9;
  };
  const tenth = refuse(100_000);
  const whole = refuse(1_000_000);
  // A floor for a tenth so quick that a scheduler's pause would outweigh it.
  assert.ok(whole < Math.max(30 * tenth, 0.25), `took ${whole} s, against ${tenth} s for a tenth of the length`);
});

test('spub texts refused in the export', () => {
  const spub = spubOf(ED_A, CC);
  // 32 bytes that no Edwards point compresses to.
  let notAPoint;
  for (let y = 2n; notAPoint === undefined; y++) {
    try { EdPoint.fromHex(le32(y)); } catch { notAPoint = le32(y); }
  }
  const list = (hex) => `[${[...hexToBytes(hex)].join(', ')}]`;
  const badChecksum = swapChar(spub, 100);
  const rows = [
    [xpubOf(secp33(X_EVEN), CC), 'Invalid Spub version, expected: 420BD3A, found: 488B21E'],
    [base58check.encode(base58check.decode(spub).slice(0, 74)), 'Invalid Spub length, expected: 78, found: 74'],
    [base58check.encode(concat(base58check.decode(spub), [0])), 'Invalid Spub length, expected: 78, found: 79'],
    [editPayload(spub, (p) => { p[45] = 1; }), `Invalid public key: ${list(ED_A)}`],
    [spubOf(notAPoint, CC), `Invalid public key: ${list(notAPoint)}`],
    ['0' + spub.slice(1), "Invalid Spub base58 encoding: provided string contained invalid character '0' at byte 0"],
    [badChecksum, `Invalid Spub base58 encoding: ${checksumFault(badChecksum)}`],
  ];
  for (const [text, message] of rows) assertThrows(() => addon.ed25519DerivePubkeyFromSpub(text), Error, message);
  assertThrows(() => addon.ed25519DerivePubkeyFromSpub(spub), TypeError, 'not enough arguments');
  assertThrows(() => addon.ed25519DerivePubkeyFromSpub(spub, [-1]), Error, '-1 is not a valid uint32');
});
