// Argument reading: every reader's refusals with their exact texts and JavaScript error types, the order in
// which arguments are read, and the exports' own checks. A refusal is a synchronous throw: no promise exists.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  addon, addonPath, ROOM, HOST, KEYPAIR, SHARE_HEX, keygenIds, assertThrows, assertRejects, assertReachesTask,
} from './bindings_support.mjs';
import { plainEnv } from './child_env.mjs';

// Nothing listens on HOST: a networked operation gives up after its connection back-off.
const REFUSED = 'Failed to connect: Connection refused';
const [K1, K2, K3] = await keygenIds(3);
const notEnough = [TypeError, 'not enough arguments'];
const downcast = (type) => [TypeError, `failed to downcast any to ${type}`];

// Runs a table of [description, call, [type, message]] rows.
function refusals(rows) {
  for (const [what, call, [type, message]] of rows) {
    test(`${what}: ${type.name} "${message}"`, () => assertThrows(call, type, message));
  }
}

test('typed accessors: a missing argument is "not enough arguments", undefined is a wrong type', () => {
  assertThrows(() => addon.ecdsaKeygen(), ...notEnough);
  assertThrows(() => addon.ecdsaKeygen(undefined), ...downcast('string'));
  assertThrows(() => addon.ecdsaKeygen(ROOM, HOST, 3, 2), ...notEnough);
  assertThrows(() => addon.createRoom(HOST, 2), ...notEnough);
  assertThrows(() => addon.createRoom(HOST, 2, undefined), ...downcast('string'));
  assertThrows(() => addon.createRoom(HOST, 2, null), ...downcast('string'));
  assertThrows(() => addon.createRoom(HOST, '2', ''), ...downcast('number'));
  assertThrows(() => addon.createRoom(HOST, 2n, ''), ...downcast('number'));
  assertThrows(() => addon.createRoom(new String(HOST), 2, ''), ...downcast('string'));
  assertThrows(() => addon.ecdsaKeygen(ROOM, HOST, 2, 2, KEYPAIR, 'x'), ...downcast('Array'));
  assertThrows(() => addon.ecdsaKeygen(ROOM, HOST, 2, 2, KEYPAIR, new Uint8Array(2)), ...downcast('Array'));
  assertThrows(() => addon.ecdsaKeygen(ROOM, HOST, 2, 2, KEYPAIR, { length: 1, 0: K1 }), ...downcast('Array'));
  const importer = (flag) => () => addon.ed25519ImportPrivateKeyImporter(ROOM, HOST, 2, '00'.repeat(32), KEYPAIR, [K1], flag);
  assertThrows(importer(1), ...downcast('boolean'));
  assertThrows(importer('true'), ...downcast('boolean'));
  assertThrows(() => addon.ed25519ImportPrivateKeyImporter(ROOM, HOST, 2, '00'.repeat(32), KEYPAIR, [K1]), ...notEnough);
});

// parse_hex_id, through argument 1 of ecdsaKeygen.
const withRoom = (room) => () => addon.ecdsaKeygen(room, HOST, 2, 2, KEYPAIR, [K1]);
refusals([
  ['room id of 31 characters', withRoom(ROOM.slice(1)), [Error, 'Odd number of digits']],
  ['room id of 34 characters', withRoom(ROOM + 'ab'), [Error, 'Invalid string length, expected 32 characters, found: 34']],
  ['empty room id', withRoom(''), [Error, 'Invalid string length, expected 32 characters, found: 0']],
  ['room id with g at 5', withRoom('00112g33445566778899aabbccddeeff'), [Error, "Invalid character 'g' at position 5"]],
  ['room id with 0x prefix', withRoom('0x' + ROOM.slice(2)), [Error, "Invalid character 'x' at position 1"]],
  ['room id with a space', withRoom(' ' + ROOM.slice(1)), [Error, "Invalid character ' ' at position 0"]],
  // Lengths and positions count UTF-8 bytes: é is C3 A9, and the byte C3 shows as the character U+00C3.
  ['room id with é', withRoom(ROOM.slice(0, 30) + 'é'), [Error, "Invalid character 'Ã' at position 30"]],
  ['room id of 32 characters, two of them é', withRoom(ROOM.slice(0, 30) + 'éé'), [Error, 'Invalid string length, expected 32 characters, found: 34']],
  ['room id of 31 characters with é', withRoom(ROOM.slice(0, 31) + 'é'), [Error, 'Odd number of digits']],
  ['room id as a number', withRoom(5), downcast('string')],
]);

test('room ids in upper case are accepted', async () => {
  assertReachesTask(withRoom(ROOM.toUpperCase()));
});

// read_host_address, through argument 1 of createRoom.
const withHost = (host) => () => addon.createRoom(host, 2, '');
refusals([
  ['empty host', withHost(''), [Error, 'Invalid host address: empty string']],
  ['host with a path', withHost('relay.example/join'), [Error, 'Invalid host address: invalid uri character']],
  ['host with a query', withHost('relay.example?x'), [Error, 'Invalid host address: invalid uri character']],
  ['host with a scheme', withHost('https://relay.example'), [Error, 'Invalid host address: invalid uri character']],
  ['host with a space', withHost('relay example'), [Error, 'Invalid host address: invalid uri character']],
  ['host with two ports', withHost('relay:1:2'), [Error, 'Invalid host address: invalid authority']],
  ['unclosed bracket', withHost('[::1:443'), [Error, 'Invalid host address: invalid authority']],
  ['trailing at sign', withHost('user@'), [Error, 'Invalid host address: invalid authority']],
  ['host as a number', withHost(8080), downcast('string')],
]);

test('host addresses with ports, IPv6 brackets and user information are accepted', () => {
  // Accepted hosts get as far as the next argument, whose refusal shows the host was read.
  for (const host of ['relay.example.com', '127.0.0.1:8080', '[::1]:443', 'user:pw@relay:1', 'relay:anything']) {
    assertThrows(() => addon.createRoom(host, 0, ''), Error, 'Invalid number of parties: 0');
  }
});

// read_party_count, through createRoom's n and ecdsaKeygen's t.
const withCount = (n) => () => addon.createRoom(HOST, n, '');
refusals([
  ['0 parties', withCount(0), [Error, 'Invalid number of parties: 0']],
  ['-0 parties', withCount(-0), [Error, 'Invalid number of parties: -0']],
  ['8193 parties', withCount(8193), [Error, 'Invalid number of parties: 8193']],
  ['1.5 parties', withCount(1.5), [Error, 'Invalid number of parties: 1.5']],
  ['2.5 parties', withCount(2.5), [Error, 'Invalid number of parties: 2.5']],
  ['-1 parties', withCount(-1), [Error, 'Invalid number of parties: -1']],
  ['NaN parties', withCount(NaN), [Error, 'Invalid number of parties: NaN']],
  ['Infinity parties', withCount(Infinity), [Error, 'Invalid number of parties: inf']],
  ['-Infinity parties', withCount(-Infinity), [Error, 'Invalid number of parties: -inf']],
  ['1e21 parties', withCount(1e21), [Error, 'Invalid number of parties: 1000000000000000000000']],
  ['1e-7 parties', withCount(1e-7), [Error, 'Invalid number of parties: 0.0000001']],
  ['2^53+2 parties', withCount(2 ** 53 + 2), [Error, 'Invalid number of parties: 9007199254740994']],
  ['the double after 8192', withCount(8192.000000000002), [Error, 'Invalid number of parties: 8192.000000000002']],
  ['the double before 1', withCount(0.9999999999999999), [Error, 'Invalid number of parties: 0.9999999999999999']],
  ['5e-324 parties', withCount(5e-324), [Error, `Invalid number of parties: 0.${'0'.repeat(323)}5`]],
  ['threshold 0', () => addon.ecdsaKeygen(ROOM, HOST, 2, 0, KEYPAIR, [K1]), [Error, 'Invalid number of parties: 0']],
  ['threshold as a string', () => addon.ecdsaKeygen(ROOM, HOST, 2, '1', KEYPAIR, [K1]), downcast('number')],
]);

test('party counts 1 and 8192 are accepted', () => {
  // An accepted count gets as far as the token, whose refusal shows the count was read.
  for (const n of [1, 8192, 8192.0]) assertThrows(() => addon.createRoom(HOST, n, 5), ...downcast('string'));
});

test('createRoom accepts the empty token and ignores extra arguments', async () => {
  const refused = /^Failed creating a room: `Failed connecting to server: `Failed connecting to server: `.*```$/;
  await assert.rejects(addon.createRoom(HOST, 3, ''), { message: refused });
  await assert.rejects(addon.createRoom(HOST, 3, 'token', 'extra', 4), { message: refused });
});

// parse_keypair_hex, through argument 5 of ecdsaKeygen.
const withKeypair = (keypair) => () => addon.ecdsaKeygen(ROOM, HOST, 2, 2, keypair, [K1]);
refusals([
  ['short key pair', withKeypair('abcd'), [Error, 'Invalid keypair length, expected 64 hex chars, found: 4']],
  ['key pair of 63 characters and é', withKeypair(KEYPAIR.slice(1) + 'é'), [Error, 'Invalid keypair length, expected 64 hex chars, found: 65']],
  ['key pair with a z', withKeypair('z' + KEYPAIR.slice(1)), [Error, 'Invalid hex encoding']],
  ['zero key pair', withKeypair('0'.repeat(64)), [Error, 'Invalid keypair: Invalid private key']],
  ['key pair as an array', withKeypair([KEYPAIR]), downcast('string')],
]);

// read_party_pubkeys, through argument 6 of ecdsaKeygen.
const withKeys = (keys, n = 2) => () => addon.ecdsaKeygen(ROOM, HOST, n, 2, KEYPAIR, keys);
refusals([
  ['a key that is not a string', withKeys([K1, 5]), downcast('string')],
  ['a hole in the array', withKeys([K1, , K2]), downcast('string')], // eslint-disable-line no-sparse-arrays
  ['a key with 0', withKeys(['0' + K1.slice(1)]), [Error, "Invalid bs58 encoding: provided string contained invalid character '0' at byte 0"]],
  ['a key with l', withKeys([K1.slice(0, 3) + 'l' + K1.slice(4)]), [Error, "Invalid bs58 encoding: provided string contained invalid character 'l' at byte 3"]],
  ['a key with é', withKeys(['1é']), [Error, 'Invalid bs58 encoding: provided string contained non-ascii character starting at byte 1']],
  ['a key of 4 bytes', withKeys(['1111']), [Error, 'Invalid key length, expected 32 bytes, found: 4']],
  ['an empty key', withKeys(['']), [Error, 'Invalid key length, expected 32 bytes, found: 0']],
  ['a key of 33 bytes', withKeys(['1' + K1]), [Error, 'Invalid bs58 encoding: buffer provided to decode base58 encoded string into was too small']],
  ['a small-order key', withKeys(['1'.repeat(32)]), [Error, 'Invalid key: Invalid Public Key.']],
  ['the first bad key ends reading', withKeys(['1111', 5]), [Error, 'Invalid key length, expected 32 bytes, found: 4']],
]);

test('an array element whose getter throws ends the reading with that exception', () => {
  const keys = [K1];
  const failure = new RangeError('from the getter');
  Object.defineProperty(keys, 1, { get() { throw failure; }, enumerable: true });
  let thrown;
  try {
    addon.ecdsaKeygen(ROOM, HOST, 3, 2, KEYPAIR, keys);
  } catch (e) {
    thrown = e;
  }
  assert.equal(thrown, failure);
});

test('key generation: the distinct keys must number n - 1; a repeated key counts once', async () => {
  assertThrows(withKeys([K1], 3), Error, 'Received 1 valid keygen ids, must be 2');
  assertThrows(withKeys([K1, K1], 3), Error, 'Received 1 valid keygen ids, must be 2');
  assertThrows(withKeys([K1, K2, K3], 3), Error, 'Received 3 valid keygen ids, must be 2');
  assertThrows(withKeys([K1], 1), Error, 'Received 1 valid keygen ids, must be 0');
  assertReachesTask(withKeys([K1, K2], 3));
  assertReachesTask(withKeys([], 1));
  // Arguments are read first and the count is checked last.
  assertThrows(() => addon.ecdsaKeygen(ROOM, HOST, 3, 2, 'zz', [K1]), Error, 'Invalid keypair length, expected 64 hex chars, found: 2');
  // Each call waits out the connection back-off: they wait together.
  const refused = [];
  for (const keygen of ['bip340Keygen', 'ed25519Keygen', 'sr25519Keygen', 'exportableEd25519SampleKey', 'exportableEd25519ReceiveKey']) {
    assertThrows(() => addon[keygen](ROOM, HOST, 3, 2, KEYPAIR, [K1]), Error, 'Received 1 valid keygen ids, must be 2');
    refused.push(assertRejects(() => addon[keygen](ROOM, HOST, 3, 2, KEYPAIR, [K1, K2]), REFUSED));
  }
  await Promise.all(refused);
});

test('reshare as a new party: the first count is validated, then not used', async () => {
  for (const prefix of ['ecdsa', 'bip340', 'ed25519', 'sr25519', 'exportableEd25519']) {
    const reshare = addon[`${prefix}ReshareNewParty`];
    assertThrows(() => reshare(ROOM, HOST, 0, 2, KEYPAIR, [K1]), Error, 'Invalid number of parties: 0');
    assertThrows(() => reshare(ROOM, HOST, 8193, 2, KEYPAIR, [K1]), Error, 'Invalid number of parties: 8193');
    assertThrows(() => reshare(ROOM, HOST, 7, 8193, KEYPAIR, [K1]), Error, 'Invalid number of parties: 8193');
    assertReachesTask(() => reshare(ROOM, HOST, 7, 2, KEYPAIR, [K1, K2]));
  }
});

// parse_fixed_hex, through the private key of the importers and of sr25519DerivePrivateKeyFromPrivateKey.
const withPrivateKey = (key) => () => addon.ecdsaImportPrivateKeyImporter(ROOM, HOST, 2, key, KEYPAIR, [K1]);
refusals([
  ['private key of 63 characters', withPrivateKey('a'.repeat(63)), [Error, 'Invalid Hex length, expected 64 hex chars, found: 63']],
  ['empty private key', withPrivateKey(''), [Error, 'Invalid Hex length, expected 64 hex chars, found: 0']],
  ['private key with a z', withPrivateKey('a'.repeat(63) + 'z'), [Error, 'Invalid hex encoding']],
  ['private key with 0x', withPrivateKey('0x' + 'a'.repeat(62)), [Error, 'Invalid hex encoding']],
  ['sr25519 private key of 65 characters', () => addon.sr25519DerivePrivateKeyFromPrivateKey('a'.repeat(65), [], true),
    [Error, 'Invalid Hex length, expected 64 hex chars, found: 65']],
]);

test('importers accept any 64 hex digits, zeros and upper case included', async () => {
  assertReachesTask(withPrivateKey('0'.repeat(64)));
  assertReachesTask(withPrivateKey('AbCdEf0123456789'.repeat(4)));
  await Promise.all([
    ...['bip340', 'exportableEd25519'].map((prefix) =>
      assertRejects(() => addon[`${prefix}ImportPrivateKeyImporter`](ROOM, HOST, 2, 'f'.repeat(64), KEYPAIR, [K1]), REFUSED)),
    ...['ed25519', 'sr25519'].map((prefix) =>
      assertRejects(() => addon[`${prefix}ImportPrivateKeyImporter`](ROOM, HOST, 2, 'f'.repeat(64), KEYPAIR, [K1], false), REFUSED)),
  ]);
});

// read_u32_array, through the path of the three xprv and sprv derivations (their closures parse the key text).
const derivations = ['ecdsaDerivePrivateKeyFromXpriv', 'bip340DerivePrivateKeyFromXpriv', 'ed25519DerivePrivateKeyFromSpriv'];
test('derivation paths of unsigned 32-bit integers', async () => {
  for (const name of derivations) {
    const withPath = (path) => () => addon[name]('xprv', path);
    assertThrows(withPath([4294967296]), Error, '4294967296 is not a valid uint32');
    assertThrows(withPath([0, -1]), Error, '-1 is not a valid uint32');
    assertThrows(withPath([1.5]), Error, '1.5 is not a valid uint32');
    assertThrows(withPath([NaN]), Error, 'NaN is not a valid uint32');
    assertThrows(withPath([Infinity]), Error, 'inf is not a valid uint32');
    assertThrows(withPath([1, '2']), ...downcast('number'));
    assertThrows(withPath(['1', -1]), ...downcast('number'));
    assertThrows(withPath([-1, '1']), Error, '-1 is not a valid uint32');
    assertThrows(withPath(new Uint32Array(1)), ...downcast('Array'));
    assertThrows(withPath(5), ...downcast('Array'));
    assertThrows(() => addon[name]('xprv'), ...notEnough);
    assertThrows(() => addon[name](5, []), ...downcast('string'));
    // The closure runs later: whatever it finds, the call itself does not throw.
    const tooShort = 'Executor Failed: `Invalid base58 encoding: provided string is too small to contain a checksum`';
    await assertRejects(withPath([0, 4294967295, -0]), tooShort);
    await assertRejects(withPath([]), tooShort);
  }
});

test('junction paths of strings', () => {
  const derive = (path, flag) => () => addon.sr25519DerivePrivateKeyFromPrivateKey('0'.repeat(64), path, flag);
  assertThrows(derive(['a', 1], true), ...downcast('string'));
  assertThrows(derive('a', true), ...downcast('Array'));
  assertThrows(() => addon.sr25519DerivePrivateKeyFromPrivateKey('0'.repeat(64), ['a', '//b']), ...notEnough);
  assertThrows(derive(['a', '//b'], undefined), ...downcast('boolean'));
  assertThrows(derive(['a', '//b'], 'yes'), ...downcast('boolean'));
  assert.ok(derive(['', '1', 'one'], false)() instanceof Promise);
});

test('sr25519DerivePubkeyFromPubkey: 64 hex characters or one message', () => {
  const derive = (key) => () => addon.sr25519DerivePubkeyFromPubkey(key, []);
  const text = 'Invalid Hex encoding for Sr25519 Public key';
  assertThrows(derive('a'.repeat(62)), Error, text);
  assertThrows(derive('a'.repeat(63)), Error, text);
  assertThrows(derive('g'.repeat(64)), Error, text);
  assertThrows(derive(''), Error, text);
  assertThrows(derive(5), ...downcast('string'));
  // The key is looked at before the path.
  assertThrows(() => addon.sr25519DerivePubkeyFromPubkey('a'.repeat(62)), Error, text);
});

// Stored shares: the hex text is checked, then the record.
test('stored shares: hex text first', () => {
  const shareReaders = [
    (s) => addon.ecdsaGetExportID(s),
    (s) => addon.ecdsaSign(ROOM, HOST, s, '00'.repeat(32), []),
    (s) => addon.ecdsaReshareRemainingParty(ROOM, HOST, 2, s, [K1]),
    (s) => addon.bip340Sign(ROOM, HOST, s, '', [], ''),
    (s) => addon.bip340TweakedPubkey(s, '00'.repeat(32)),
    (s) => addon.ed25519Refresh(ROOM, HOST, s),
    (s) => addon.ed25519GetSpub(s),
    (s) => addon.exportableEd25519GetPubkey(s),
    (s) => addon.exportableEd25519ExportFullPrivateKey(ROOM, HOST, s, K1),
    (s) => addon.sr25519GetPubkey(s),
    (s) => addon.sr25519DerivePubkey(s, []),
  ];
  for (const read of shareReaders) {
    assertThrows(() => read('abc'), Error, 'Invalid hex encoding');
    assertThrows(() => read('zz'), Error, 'Invalid hex encoding');
    assertThrows(() => read(5), ...downcast('string'));
    assertThrows(() => read(SHARE_HEX), Error, 'Invalid secret share: Out of bounds');
  }
  // Arguments before the share are read first.
  assertThrows(() => addon.ecdsaSign(ROOM, '', 'zz', '', []), Error, 'Invalid host address: empty string');
});

const NO_SHARES =
  'Executor Failed: `Invalid amount of secret shares for recovery, must provide at least 1 secret shares, found: 0`';
// The exportable family rebuilds its seed from the secp256k1 shares, with that combination's own refusal.
const NO_EXPORTABLE_SHARES = 'Executor Failed: `Insufficient shares to reconstruct`';

test('offline extractions: an array of share strings; an empty one starts the task', async () => {
  for (const prefix of ['ecdsa', 'bip340', 'ed25519', 'exportableEd25519', 'sr25519']) {
    const extract = addon[`${prefix}OfflineExportFullPrivateKey`];
    assertThrows(() => extract(SHARE_HEX), ...downcast('Array'));
    assertThrows(() => extract([5]), ...downcast('string'));
    assertThrows(() => extract(['zz', 5]), Error, 'Invalid hex encoding');
    assertThrows(() => extract([SHARE_HEX]), Error, 'Invalid secret share: Out of bounds');
    assertThrows(() => extract(), ...notEnough);
    const none = prefix === 'exportableEd25519' ? NO_EXPORTABLE_SHARES : NO_SHARES;
    await assertRejects(() => extract([]), none);
  }
});

test('xpub and spub texts are parsed in the export', () => {
  const tooShort = 'base58 encoding: provided string is too small to contain a checksum';
  assertThrows(() => addon.ecdsaDerivePubkeyFromXpub('xpub', []), Error, `Invalid Xpub ${tooShort}`);
  assertThrows(() => addon.bip340DeriveTweakPubkeyFromXpub('xpub', [], ''), Error, `Invalid Xpub ${tooShort}`);
  assertThrows(() => addon.ed25519DerivePubkeyFromSpub('spub', []), Error, `Invalid Spub ${tooShort}`);
  assertThrows(() => addon.ecdsaDerivePubkeyFromXpub(5, []), ...downcast('string'));
});

test('networked exports with valid arguments return a promise that rejects with the operation error', async () => {
  // Nothing listens on HOST: the ECDSA operations give up after their connection back-off.
  const refused = 'Failed to connect: Connection refused';
  const calls = [
    [() => addon.ecdsaImportPrivateKeyRecipient(ROOM, HOST, 2, KEYPAIR, [K1]), refused],
    [() => addon.bip340ImportPrivateKeyRecipient(ROOM, HOST, 2, KEYPAIR, []), refused],
    [() => addon.ed25519ImportPrivateKeyRecipient(ROOM, HOST, 2, KEYPAIR, [K1, K1]), refused],
    [() => addon.sr25519ImportPrivateKeyRecipient(ROOM, HOST, 2, KEYPAIR, [K1]), refused],
    [() => addon.exportableEd25519ImportPrivateKeyRecipient(ROOM, HOST, 2, KEYPAIR, [K1]), refused],
    [() => addon.ecdsaKeygen(ROOM, HOST, 2, 2, KEYPAIR, [K1], 'ignored'), refused],
  ];
  await Promise.all(calls.map(([call, text]) => assertRejects(call, text)));
});

// An array's length says nothing about what it holds: one of length 2^32 - 1 may be all holes. The readers
// size nothing from it, so the first hole is refused with the reader's own text, and nothing is reserved
// first (a u32 path reserved 16 GiB, so the check runs in a child whose address space is limited to 4 GiB).
test('arrays of length 2^32 - 1 made of holes are refused at their first element', () => {
  const script = `
    import { createRequire } from 'node:module';
    import { HDKey } from '@scure/bip32';
    const addon = createRequire(import.meta.url)(process.env.KELDO_ADDON);
    const holes = () => { const a = []; a.length = 2 ** 32 - 1; return a; };
    const xpub = HDKey.fromMasterSeed(new Uint8Array(32).fill(7)).publicExtendedKey;
    const calls = {
      u32Path: () => addon.ecdsaDerivePubkeyFromXpub(xpub, holes()),
      junctions: () => addon.sr25519DerivePrivateKeyFromPrivateKey('00'.repeat(32), holes(), false),
      shares: () => addon.ecdsaOfflineExportFullPrivateKey(holes()),
      partyKeys: () => addon.ecdsaKeygen(${JSON.stringify(ROOM)}, ${JSON.stringify(HOST)}, 3, 2, ${JSON.stringify(KEYPAIR)}, holes()),
    };
    const out = {};
    for (const [name, call] of Object.entries(calls)) {
      try { call(); out[name] = 'returned'; } catch (e) { out[name] = e.constructor.name + ': ' + e.message; }
    }
    console.log(JSON.stringify(out));
  `;
  // Under emulation the emulator runs the child and reserves the guest's address space itself: no limit there.
  // Under AddressSanitizer (its runtime preloaded for a sanitizer build's module) the shadow memory alone
  // takes more address space than the limit: the sanitizer's allocator refuses a block over 4 GiB instead.
  const run = process.env.KELDO_TEST_EMULATOR
    ? 'exec "$KELDO_TEST_EMULATOR" "$0" --input-type=module -e "$1"'
    : /libclang_rt\.asan/.test(process.env.LD_PRELOAD ?? '')
      ? 'ASAN_OPTIONS="$ASAN_OPTIONS:max_allocation_size_mb=4096:allocator_may_return_null=0" exec "$0" --input-type=module -e "$1"'
      : 'ulimit -v 4194304 && exec "$0" --input-type=module -e "$1"';
  // An outer bound on a child that hangs: it took 21 s in the sanitizer stage on 2 cores with two busy loops.
  const child = spawnSync('/bin/sh', ['-c', run, process.execPath, script], {
    env: plainEnv({ ...process.env, KELDO_ADDON: addonPath }),
    cwd: process.cwd(),
    encoding: 'utf8',
    timeout: 300_000,
  });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), {
    u32Path: 'TypeError: failed to downcast any to number',
    junctions: 'TypeError: failed to downcast any to string',
    shares: 'TypeError: failed to downcast any to string',
    partyKeys: 'TypeError: failed to downcast any to string',
  });
});
