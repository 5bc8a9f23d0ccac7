// What a caller's input can do to an error text and to a key. A value that an error text shows back is cut to
// its first 64 characters and "…", so that a megabyte of input never comes back as a megabyte of message; and
// a junction that is not well-formed UTF-16 is refused, where the host's UTF-8 would silently turn a lone
// surrogate into U+FFFD and three different strings would select one key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ed25519, RistrettoPoint } from '@noble/curves/ed25519';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils';
import { HDKey } from '@scure/bip32';
import * as sr25519 from '@scure/sr25519';
import { addon, ROOM, HOST, KEYPAIR, keygenIds, assertThrows, assertRejects, withProxyVariables } from './bindings_support.mjs';

const MARK = '\u2026';
const [K1] = await keygenIds(1);

// ---- fixtures: stored records laid out field by field ----------------------------------------------------------

const le32 = (n) => bytesToHex(hexToBytes(n.toString(16).padStart(64, '0')).reverse());
const u16 = (v) => bytesToHex(Uint8Array.of(v & 0xff, v >> 8));
const TS = '42'.repeat(32);
const MAP = '02' + '0100' + '09' + '00'.repeat(31) + '0200' + 'aa'.repeat(32);
const ID1_N3_T2 = u16(1) + u16(3) + u16(2);
const ristrettoKey = (k) => RistrettoPoint.BASE.multiply(k).toHex();
const edKey = (k) => bytesToHex(ed25519.ExtendedPoint.BASE.multiply(k).toRawBytes());
const ED25519_SHARE = '02000000' + edKey(5n) + '11'.repeat(32) + le32(42n) + ID1_N3_T2 + TS + MAP;
const SR25519_KEY = ristrettoKey(7n);
const SR25519_SHARE = '73723235353139' + '00' + SR25519_KEY + le32(42n) + ID1_N3_T2 + TS + MAP;
const SR25519_SCALAR = le32(0x1234567890abcdefn);
const XPRV = HDKey.fromMasterSeed(new Uint8Array(32).fill(7)).privateExtendedKey;

// The first 64 characters of a value and the mark.
const cut = (text) => text.slice(0, 64) + MARK;
const invalidDerivation = (shown) => `The derivation path contains an invalid derivation: \`${shown}\``;

// ---- echoes --------------------------------------------------------------------------------------------------

// A million hardened indexes: refused at the first, shown by the first 64 characters of the joined path.
const MILLION = new Array(1_000_000).fill(2147483648);
const joined = (path, separator) => path.slice(0, 20).join(separator);
const LONG_JUNCTIONS = ['/x', 'j'.repeat(1 << 20)];
// A single label over 63 characters cannot be put in a DNS query: the name is refused on this machine.
const LONG_HOST = 'a'.repeat(1 << 20);
// The platform's reason follows the cut host: a short text of its own.
const resolveFailure = (host) => (message, prefix = '', suffix = '') => {
  const start = `${prefix}Failed to resolve ${cut(host)}: `;
  assert.ok(message.startsWith(start) && message.endsWith(suffix), message.slice(0, 300));
  assert.ok(message.length < start.length + suffix.length + 100, `${message.length} characters`);
};
const ROOM_PREFIX = 'Failed creating a room: `Failed connecting to server: `Failed connecting to server: `';
const roomFailure = (inner) => `${ROOM_PREFIX}${inner}\`\`\``;

const LONG_PROXY = 'http://' + 'p'.repeat(1 << 16) + ':65536';
const LONG_SCHEME = 's'.repeat(1 << 16) + '://proxy.corp:1080';

// [where, call, expected]: expected is a thrown Error's text ({ throws }), a rejection's text ({ rejects }), or a
// check of the rejection's text ({ check }).
const ECHOES = [
  ['index path, local derivation (settle closure)', () => addon.ed25519DerivePubkey(ED25519_SHARE, MILLION),
    { rejects: invalidDerivation(cut(joined(MILLION, '/'))) }],
  ['index path, signing task', () => addon.ed25519Sign(ROOM, HOST, ED25519_SHARE, '00', MILLION),
    { rejects: invalidDerivation(cut(joined(MILLION, '/'))) }],
  ['index path in list form', () => addon.bip340DerivePrivateKeyFromXpriv(XPRV, MILLION),
    { rejects: `Invalid derivation path: [${cut(joined(MILLION, ', '))}]` }],
  ['junction path, computed in the call', () => addon.sr25519DerivePubkey(SR25519_SHARE, LONG_JUNCTIONS),
    { throws: invalidDerivation(cut(LONG_JUNCTIONS.join('/'))) }],
  ['junction path of a private key', () => addon.sr25519DerivePrivateKeyFromPrivateKey(SR25519_SCALAR, LONG_JUNCTIONS, true),
    { throws: invalidDerivation(cut(LONG_JUNCTIONS.join('/'))) }],
  ['junction path, signing task', () => addon.sr25519Sign(ROOM, HOST, SR25519_SHARE, '00', LONG_JUNCTIONS),
    { rejects: invalidDerivation(cut(LONG_JUNCTIONS.join('/'))) }],
  ['relay host, room creation', () => addon.createRoom(LONG_HOST, 2, ''),
    { check: (m) => resolveFailure(LONG_HOST)(m, ROOM_PREFIX, '```') }],
  ['relay host, joining a room', () => addon.ecdsaKeygen(ROOM, LONG_HOST, 2, 2, KEYPAIR, [K1]),
    { check: resolveFailure(LONG_HOST) }],
  ['proxy address', () => withProxyVariables({ HTTPS_PROXY: LONG_PROXY }, () => addon.createRoom(HOST, 2, '')),
    { rejects: roomFailure(`Invalid proxy address: ${cut(LONG_PROXY)}`) }],
  ['proxy scheme', () => withProxyVariables({ HTTPS_PROXY: LONG_SCHEME }, () => addon.createRoom(HOST, 2, '')),
    { rejects: roomFailure(`Unsupported proxy scheme: ${cut(LONG_SCHEME)}`) }],
];

for (const [where, call, expected] of ECHOES) {
  test(`a long value echoed by ${where} is cut with a mark`, async () => {
    if (expected.throws) assertThrows(call, Error, expected.throws);
    else if (expected.rejects) await assertRejects(call, expected.rejects);
    else await assert.rejects(call(), (e) => (expected.check(e.message), true));
  });
}

test('values of up to 64 characters are echoed whole', async () => {
  // The last index alone is refused; the path is shown as it is, 27 indexes of one digit and one of ten.
  const path = [...new Array(27).fill(1), 2147483648];
  const shown = path.join('/');
  assert.equal(shown.length, 64);
  await assertRejects(() => addon.ed25519DerivePubkey(ED25519_SHARE, path), invalidDerivation(shown));
  await assertRejects(() => addon.ed25519DerivePubkey(ED25519_SHARE, [1, ...path]), invalidDerivation(cut('1/' + shown)));
  // Characters, not bytes: 63 two-byte characters after the hard junction's "/" are 64 characters.
  const junction = '/' + '\u00e9'.repeat(63);
  assertThrows(() => addon.sr25519DerivePubkey(SR25519_SHARE, [junction]), Error, invalidDerivation(junction));
  assertThrows(() => addon.sr25519DerivePubkey(SR25519_SHARE, [junction + 'é']), Error, invalidDerivation(junction + MARK));
});

// ---- junctions that are not well-formed UTF-16 --------------------------------------------------------------

const NOT_WELL_FORMED = 'Invalid derivation path, junction is not well-formed UTF-16';
const LONE = {
  'a lone high surrogate': '\ud800',
  'a lone low surrogate': '\udfff',
  'a high surrogate at the end': 'Alice\ud83d',
  'a low surrogate before its high one': '\ude00\ud83d',
  'a high surrogate before a plain character': '\udbffx',
};
// Every export that turns junction strings into the bytes that select a key.
const JUNCTION_READERS = {
  sr25519DerivePubkey: (path) => addon.sr25519DerivePubkey(SR25519_SHARE, path),
  sr25519DerivePubkeyFromPubkey: (path) => addon.sr25519DerivePubkeyFromPubkey(SR25519_KEY, path),
  sr25519DerivePrivateKeyFromPrivateKey: (path) => addon.sr25519DerivePrivateKeyFromPrivateKey(SR25519_SCALAR, path, true),
  sr25519Sign: (path) => addon.sr25519Sign(ROOM, HOST, SR25519_SHARE, '00', path),
};

for (const [name, read] of Object.entries(JUNCTION_READERS)) {
  test(`${name} refuses a junction that is not well-formed UTF-16, before any promise`, () => {
    for (const [what, junction] of Object.entries(LONE)) {
      assert.equal(junction.isWellFormed?.() ?? false, false, what);
      assert.throws(() => read(['0', junction]), (e) => {
        assert.equal(Object.getPrototypeOf(e), Error.prototype, what);
        assert.equal(e.message, NOT_WELL_FORMED, what);
        return true;
      });
    }
  });
}

// The chain code of a text junction: its UTF-8 bytes after their compact length, zero-padded to 32 bytes.
function textChainCode(junction) {
  const bytes = new TextEncoder().encode(junction);
  assert.ok(bytes.length < 31);
  const code = new Uint8Array(32);
  code[0] = bytes.length * 4;
  code.set(bytes, 1);
  return code;
}

test('well-formed non-ASCII junctions, U+FFFD among them, derive what @scure/sr25519 derives', async () => {
  const keys = new Set();
  for (const junction of ['\ufffd', 'é', '\ud83d\ude00', 'Ωmega/\u{10ffff}']) {
    const expected = bytesToHex(sr25519.HDKD.publicSoft(hexToBytes(SR25519_KEY), textChainCode(junction)));
    assert.equal(await addon.sr25519DerivePubkeyFromPubkey(SR25519_KEY, [junction]), expected, junction);
    assert.equal(await addon.sr25519DerivePubkey(SR25519_SHARE, [junction]), expected, junction);
    const derivedScalar = await addon.sr25519DerivePrivateKeyFromPrivateKey(SR25519_SCALAR, [junction], true);
    const scalar = BigInt('0x' + bytesToHex(hexToBytes(derivedScalar).reverse()));
    const fromScalar = RistrettoPoint.BASE.multiply(scalar).toHex();
    assert.equal(fromScalar, await addon.sr25519DerivePubkeyFromPubkey(ristrettoKey(0x1234567890abcdefn), [junction]), junction);
    keys.add(expected);
  }
  assert.equal(keys.size, 4);
});
