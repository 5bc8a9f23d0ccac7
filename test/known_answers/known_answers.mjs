// Known answers for what every party of a run computes alike, computed from fixed inputs with @noble/curves and
// @noble/hashes alone: nothing of this module is loaded. An error here that every party made the same way
// would still let our own parties agree, and break signing with any other build of the protocols.
//
//   node test/known_answers/known_answers.mjs
//
// prints every table; the native tests hold the values as constants (frost/tests/frost_known_answers_test.cpp,
// executor/src/tests/label_known_answers_test.cpp, executor/src/tests/session_hash_test.cpp), and
// test/js/known_answers.test.mjs checks that those constants are still the ones computed here.
import { ed25519, RistrettoPoint } from '@noble/curves/ed25519';
import { secp256k1 } from '@noble/curves/secp256k1';
import { expand_message_xmd } from '@noble/curves/abstract/hash-to-curve';
import { blake3 } from '@noble/hashes/blake3';
import { sha256, sha512 } from '@noble/hashes/sha2';
import { bytesToHex, concatBytes, hexToBytes, utf8ToBytes } from '@noble/hashes/utils';
import { fileURLToPath } from 'node:url';

const L = ed25519.CURVE.n; // the order shared by Ed25519 and ristretto255
const N = secp256k1.CURVE.n;

const le = (bytes) => BigInt('0x' + (bytesToHex(Uint8Array.from(bytes).reverse()) || '0'));
const be = (bytes) => BigInt('0x' + (bytesToHex(bytes) || '0'));
const le32 = (n) => hexToBytes(n.toString(16).padStart(64, '0')).reverse();
const be32 = (n) => hexToBytes(n.toString(16).padStart(64, '0'));
const u16le = (v) => Uint8Array.of(v & 0xff, v >> 8);

// A fixed non-zero scalar from a text, so that the inputs are easy to re-derive.
const scalarOf = (text, order) => (le(sha512(utf8ToBytes(text))) % (order - 1n)) + 1n;

// ---- FROST binding factors and group commitment ------------------------------------------------------------

// The two SHA-512 suites: hashes under the ciphersuite string and a suffix, 32-byte little-endian identifiers.
function sha512Suite(name, ciphersuite, Point, rhoBindsKey) {
  const prefixed = (suffix, ...parts) => sha512(concatBytes(utf8ToBytes(ciphersuite + suffix), ...parts));
  return {
    name,
    order: L,
    base: (k) => Point.BASE.multiply(k),
    zero: Point.ZERO,
    encode: (p) => p.toRawBytes(),
    scalarBytes: le32,
    identifier: (id) => le32(BigInt(id)),
    hashMsg: (m) => prefixed('msg', m),
    hashCom: (c) => prefixed('com', c),
    hashRho: (input) => le(prefixed('rho', input)) % L,
    keyPrefix: (key) => (rhoBindsKey ? key : new Uint8Array()),
  };
}

const SUITES = {
  ed25519: sha512Suite('ed25519', 'FROST-ED25519-SHA512-v11', ed25519.ExtendedPoint, false),
  sr25519: sha512Suite('sr25519', 'FROST-RISTRETTO255-SHA512-v1', RistrettoPoint, true),
  bip340: (() => {
    const cs = 'FROST-secp256k1-SHA256-v1';
    return {
      name: 'bip340',
      order: N,
      base: (k) => secp256k1.ProjectivePoint.BASE.multiply(k),
      zero: secp256k1.ProjectivePoint.ZERO,
      encode: (p) => p.toRawBytes(true), // SEC1 compressed, 33 bytes
      scalarBytes: be32,
      identifier: (id) => be32(BigInt(id)), // 30 zero bytes, then the id big-endian
      hashMsg: (m) => sha256(concatBytes(utf8ToBytes(cs + 'msg'), m)),
      hashCom: (c) => sha256(concatBytes(utf8ToBytes(cs + 'com'), c)),
      // RFC 9380 hash_to_field: expand_message_xmd over SHA-256 to 48 bytes, big-endian, modulo n.
      hashRho: (input) => be(expand_message_xmd(input, utf8ToBytes(cs + 'rho'), 48, sha256)) % N,
      keyPrefix: (key) => key,
    };
  })(),
};

// One signing set: the group key from a fixed secret, each signer's nonces from fixed texts, the message.
function frostRow(suite, name, ids, message, keyParity) {
  let secret = scalarOf(`${suite.name} ${name} group secret`, suite.order);
  let key = suite.base(secret);
  // BIP-340 rows ask for a key of a given y parity, so that its 33-byte prefix is pinned both ways.
  for (let i = 0; keyParity !== undefined && suite.encode(key)[0] !== keyParity; ++i) {
    secret = scalarOf(`${suite.name} ${name} group secret ${i}`, suite.order);
    key = suite.base(secret);
  }
  const entries = [...ids].sort((a, b) => a - b).map((id) => ({
    id,
    hiding: suite.base(scalarOf(`${suite.name} ${name} hiding ${id}`, suite.order)),
    binding: suite.base(scalarOf(`${suite.name} ${name} binding ${id}`, suite.order)),
  }));
  const msgHash = suite.hashMsg(message);
  const comHash = suite.hashCom(
    concatBytes(...entries.flatMap((e) => [suite.identifier(e.id), suite.encode(e.hiding), suite.encode(e.binding)])),
  );
  const rhos = entries.map((e) =>
    suite.hashRho(concatBytes(suite.keyPrefix(suite.encode(key)), msgHash, comHash, suite.identifier(e.id))),
  );
  const r = entries.reduce((sum, e, j) => sum.add(e.hiding).add(e.binding.multiply(rhos[j])), suite.zero);
  return {
    suite: suite.name,
    name,
    key: bytesToHex(suite.encode(key)),
    message: bytesToHex(message),
    entries: entries.map((e) => ({
      id: e.id,
      hiding: bytesToHex(suite.encode(e.hiding)),
      binding: bytesToHex(suite.encode(e.binding)),
    })),
    rhos: rhos.map((rho) => bytesToHex(suite.scalarBytes(rho))),
    r: bytesToHex(suite.encode(r)),
  };
}

export function frostRows() {
  const message = utf8ToBytes('known answer');
  const rows = [];
  for (const suite of [SUITES.ed25519, SUITES.sr25519, SUITES.bip340]) {
    const even = suite === SUITES.bip340 ? 0x02 : undefined;
    const odd = suite === SUITES.bip340 ? 0x03 : undefined;
    rows.push(frostRow(suite, 'three signers 1 2 5', [5, 1, 2], message, even));
    rows.push(frostRow(suite, 'two signers 3 300, empty message', [300, 3], new Uint8Array(), odd));
    rows.push(frostRow(suite, 'one signer', [7], message, odd));
  }
  return rows;
}

// ---- sub-session labels and their tags -----------------------------------------------------------------------

// BLAKE3 derive-key under the tag context over the parent and the label bytes: the compact length (every
// label here is shorter than 252 bytes, so one byte), the text, then any 16-bit values little-endian.
export const LABEL_PARENT = hexToBytes('000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f');

function labelBytes(text, values = []) {
  const t = utf8ToBytes(text);
  if (t.length >= 252) throw new Error('long label');
  return concatBytes(Uint8Array.of(t.length), t, ...values.map(u16le));
}

const childTag = (parent, label) => blake3(concatBytes(parent, label), { context: utf8ToBytes('UC_TAG KELDO v0.1') });

// Every family's handler labels, and those of the protocol steps below them: the row's name is the constant in
// our code.
const LABELS = [
  ['ecdsa', 'keygen_label', 'ECDSA Keygen'],
  ['ecdsa', 'SIGNER_INIT_LABEL', 'ECDSA Signer Init'],
  ['ecdsa', 'SIGNING_INIT_TO_MODINV_LABEL', 'SIGNING INIT TO MODULAR INVERSE INIT'],
  ['ecdsa', 'MODINV_TO_MULT_LABEL', 'MODULAR INVERSE TO MULT v0.1', [1, 2]],
  // The preprocessing writes the pair's ids smaller first, the inversion larger first: the two differ.
  ['ecdsa', 'MODINV_TO_MULT_LABEL', 'MODULAR INVERSE TO MULT v0.1', [2, 300]],
  ['ecdsa', 'MODINV_TO_MULT_LABEL', 'MODULAR INVERSE TO MULT v0.1', [300, 2]],
  ['ecdsa', 'ECDSA_SIGN_LABEL', 'ECDSA Sign'],
  ['ecdsa', 'MODINV_SAMPLE_LABEL', 'SIGNING TO MODULAR INVERSE SAMPLE'],
  ['ecdsa', 'MODINV_COMMIT_PHI_LABEL', 'MODULAR INVERSE COMMIT PHI'],
  ['ecdsa', 'MODINV_COMMIT_U_LABEL', 'MODULAR INVERSE COMMIT PUB U'],
  ['ecdsa', 'MODINV_COMMIT_VT_LABEL', 'MODULAR INVERSE COMMIT PUB V TILDE'],
  ['ecdsa', 'COMMIT_GAMMAS_LABEL', 'SIGN TO COMMIT GAMMAS'],
  ['ecdsa', 'MUL_TO_COTE_LABEL', 'MUL TO COTE TAG v0.1'],
  ['ecdsa', 'COTE_TO_ROTE_LABEL', 'COTE TO ROTE'],
  ['ecdsa', 'BASE_OT_LABEL', 'BASE OT'],
  ['ecdsa', 'OT_EKE_LABEL', 'EKE'],
  ['ecdsa', 'OT_ID_LABEL', 'ID'],
  ['ecdsa', 'OT_BIT_LABEL', 'BIT'],
  ['ecdsa', 'KEYGEN_PROOF_LABEL', 'DLComZK'],
  ['ecdsa', 'KEYGEN_COMMIT_LABEL', 'DLComZK to Com'],
  ['ecdsa', 'KEYGEN_CHAIN_CODE_LABEL', 'BIP32 Chaincode'],
  ['ecdsa', 'REFRESH_RESHARE_LABEL', 'reshare'],
  ['ecdsa', 'RESHARE_KEYGEN_LABEL', 'keygen_inner'],
  ['ecdsa', 'refresh_transport_label', 'ECDSA transport key refresh'],
  ['ecdsa', 'reshare_transport_label', 'ECDSA transport key refresh'],
  ['ecdsa', 'import_transport_label', 'ECDSA transport key refresh'],
  ['ecdsa', 'refresh_label', 'ECDSA Refresh'],
  ['ecdsa', 'reshare_label', 'ECDSA Reshare'],
  ['ecdsa', 'import_broadcast_label', 'ECDSA Import broadcast'],
  ['ecdsa', 'import_reshare_label', 'ECDSA Import Reshare subroutine'],
  ['ecdsa', 'extraction_label', 'ECDSA full private-key extraction'],

  ['ed25519', 'FROST_KEYGEN_LABEL', 'keygen_2rounds'],
  ['ed25519', 'FROST_REFRESH_LABEL', 'reshare'],
  ['ed25519', 'FROST_CHAIN_CODE_LABEL', 'chaincode'],
  ['ed25519', 'refresh_transport_label', 'ED25519 transport key refresh'],
  ['ed25519', 'reshare_transport_label', 'Ed25519 transport key refresh'],
  ['ed25519', 'import_transport_label', 'ED25519 transport key refresh'],
  ['ed25519', 'refresh_label', 'Ed25519 Refresh'],
  ['ed25519', 'reshare_label', 'Ed25519 Reshare'],
  ['ed25519', 'import_broadcast_label', 'ED25519 Import broadcast'],
  ['ed25519', 'import_reshare_label', 'ED25519 Import Reshare subroutine'],
  ['ed25519', 'extraction_label', 'ED25519 full private-key extraction'],

  ['exportable', 'EXPORTABLE_ANNOUNCEMENT_LABEL', 'broadcast_pk_chaincode'],
  ['exportable', 'EXPORTABLE_PREIMAGE_LABEL', 'preimage share'],
  ['exportable', 'EXPORTABLE_KEYPAIR_LABEL', 'keypair'],
  ['exportable', 'refresh_transport_label', 'ED25519 transport key refresh'],
  ['exportable', 'reshare_transport_label', 'Ed25519 transport key refresh'],
  ['exportable', 'import_transport_label', 'ED25519 transport key refresh'],
  ['exportable', 'refresh_label', 'Ed25519 Refresh'],
  ['exportable', 'reshare_label', 'Ed25519 Reshare'],
  ['exportable', 'import_reshare_label', 'ED25519 Import Reshare subroutine'],

  ['sr25519', 'refresh_transport_label', 'sr25519 transport key refresh'],
  ['sr25519', 'reshare_transport_label', 'sr25519 transport key refresh'],
  ['sr25519', 'import_transport_label', 'sr25519 transport key refresh'],
  ['sr25519', 'refresh_label', 'sr25519 Refresh'],
  ['sr25519', 'reshare_label', 'sr25519 Reshare'],
  ['sr25519', 'import_broadcast_label', 'sr25519 Import broadcast'],
  ['sr25519', 'import_reshare_label', 'sr25519 Import Reshare subroutine'],
  ['sr25519', 'extraction_label', 'sr25519 full private-key extraction'],

  ['bip340', 'KEYGEN_LABEL', 'BIP340 - ECDSA subprotocol Keygen'],
  ['bip340', 'REFRESH_LABEL', 'BIP340 - ECDSA subprotocol Refresh'],
  ['bip340', 'RESHARE_LABEL', 'BIP340 - ECDSA subprotocol Reshare'],
  ['bip340', 'EXTRACT_LABEL', 'BIP340 - ECDSA subprotocol Extract Full Private Key'],
  ['bip340', 'refresh_transport_label', 'BIP340 transport key refresh'],
  ['bip340', 'reshare_transport_label', 'BIP340 transport key refresh'],
  ['bip340', 'import_transport_label', 'BIP340 transport key refresh'],
  ['bip340', 'refresh_label', 'BIP340 Refresh'],
  ['bip340', 'reshare_label', 'BIP340 Reshare'],
  ['bip340', 'import_broadcast_label', 'BIP340 Import broadcast'],
  ['bip340', 'import_reshare_label', 'BIP340 Import Reshare subroutine'],
  ['bip340', 'extraction_label', 'BIP340 full private-key extraction'],

  // The secret sharing that the exportable key and the imports run: a dealer's sub-session carries its id.
  ['vss', 'VSS_DEALER_LABEL', 'vss', [1]],
  ['vss', 'VSS_DEALER_LABEL', 'vss', [300]],
  ['vss', 'VSS_BROADCAST_LABEL', 'broadcast'],
  ['vss', 'VSS_METADATA_LABEL', 'broadcast metadata'],
];

export function labelRows() {
  return LABELS.map(([family, constant, text, values]) => ({
    family,
    constant,
    text,
    values: values ?? [],
    tag: bytesToHex(childTag(LABEL_PARENT, labelBytes(text, values))),
  }));
}

// ---- session-hash digests --------------------------------------------------------------------------------

// The fixed inputs of session_hash_test.cpp: three parties whose keys are C1.., C2.., C3.. (32 bytes each),
// n = 3 and t = 2; new keys number them 1, 2, 3, known keys carry the stored ids 3, 1, 2 in key order.
const fill = (byte, count) => new Uint8Array(count).fill(byte);
const keysThenCounts = concatBytes(fill(0xc1, 32), fill(0xc2, 32), fill(0xc3, 32), u16le(3), u16le(2));
const NEW_PREFIX = concatBytes(u16le(1), u16le(2), u16le(3), keysThenCounts);
const KNOWN_PREFIX = concatBytes(u16le(3), u16le(1), u16le(2), keysThenCounts);
const ECDSA_KEY = concatBytes(Uint8Array.of(0x04), fill(0x5a, 64));
const KEY32 = fill(0x7e, 32);
const EXPORT_ID = fill(0xe1, 32);
const MESSAGE = utf8ToBytes('pay 5');
const u64le = (v) => hexToBytes(v.toString(16).padStart(2, '0') + '00000000000000');

// [row name as the native test names it, procedure, bytes after n and t]
const OPERATIONS = [
  ['ecdsaKeygen', 'new', ['ECDSA KEYGEN']],
  ['ecdsaSign', 'known', [ECDSA_KEY, fill(0x33, 32), u64le(64), u64le(2), 'ECDSA SIGNING']],
  ['ecdsaRefresh', 'known', [ECDSA_KEY, 'ECDSA REFRESH']],
  ['ecdsaReshare', 'new', ['ECDSA RESHARE']],
  ['ecdsaExportFullPrivateKey', 'known', [ECDSA_KEY, EXPORT_ID, 'ECDSA Full private-key extraction']],
  ['ecdsaImport', 'new', ['ECDSA Full Private Key Import']],
  ['ed25519Keygen', 'new', ['ED25519 KEYGEN']],
  ['ed25519Sign', 'known', [KEY32, MESSAGE, 'ED25519 SIGNING']],
  ['ed25519Refresh', 'known', [KEY32, 'ED25519 REFRESH']],
  ['ed25519Reshare', 'new', ['ED25519 RESHARE']],
  ['ed25519ExportFullPrivateKey', 'known', [KEY32, EXPORT_ID, 'ED25519 Full private-key extraction']],
  ['ed25519Import', 'new', ['ED25519 Full Private Key Import']],
  ['exportableEd25519SampleKey/ReceiveKey', 'new', ['exportable_ed25519_sample_key', u16le(3), u16le(2)]],
  ['exportableEd25519Sign', 'known', [KEY32, MESSAGE, 'exportable_ed25519_sign']],
  ['exportableEd25519Refresh', 'known', [KEY32, 'exportable_ed25519_refresh']],
  ['exportableEd25519Reshare', 'new', ['exportable_ed25519_reshare']],
  ['exportableEd25519ExportFullPrivateKey', 'known', [KEY32, EXPORT_ID, 'exportable_ed25519_export']],
  ['exportableEd25519Import', 'new', ['exportable_ed25519_import']],
  ['sr25519Keygen', 'new', ['sr25519 KEYGEN']],
  ['sr25519Sign', 'known', [KEY32, MESSAGE, 'sr25519 SIGNING']],
  ['sr25519Refresh', 'known', [KEY32, 'sr25519 REFRESH']],
  ['sr25519Reshare', 'new', ['sr25519 RESHARE']],
  ['sr25519ExportFullPrivateKey', 'known', [KEY32, EXPORT_ID, 'sr25519 Full private-key extraction']],
  ['sr25519Import', 'new', ['sr25519 Full Private Key Import']],
  ['bip340Keygen', 'new', ['BIP340 KEYGEN']],
  ['bip340Sign (tweak)', 'known', [KEY32, MESSAGE, fill(0x0b, 32), 'BIP340 SIGNING']],
  ['bip340Sign (no tweak)', 'known', [KEY32, MESSAGE, fill(0x00, 32), 'BIP340 SIGNING']],
  ['bip340Refresh', 'known', [KEY32, 'BIP340 REFRESH']],
  ['bip340Reshare', 'new', ['BIP340 RESHARE']],
  ['bip340ExportFullPrivateKey', 'known', [KEY32, EXPORT_ID, 'BIP340 Full private-key extraction']],
  ['bip340Import', 'new', ['BIP340 Full Private Key Import']],
];

export function sessionHashRows() {
  return OPERATIONS.map(([name, procedure, tail]) => {
    const input = concatBytes(
      procedure === 'new' ? NEW_PREFIX : KNOWN_PREFIX,
      ...tail.map((part) => (typeof part === 'string' ? utf8ToBytes(part) : part)),
    );
    return { name, digest: bytesToHex(blake3(input, { context: utf8ToBytes('KELDO Noise_KK prologue V0') })) };
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  console.log('# FROST binding factors and group commitment');
  for (const row of frostRows()) console.log(JSON.stringify(row));
  console.log(`# sub-session tags under the parent ${bytesToHex(LABEL_PARENT)}`);
  for (const row of labelRows()) console.log(JSON.stringify(row));
  console.log('# session-hash digests');
  for (const row of sessionHashRows()) console.log(JSON.stringify(row));
}
