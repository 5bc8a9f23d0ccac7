// Writes the starting seeds of each harness's corpus under fuzz/corpus/ (run from the repository root:
// node fuzz/make_seeds.mjs). Values come from independent libraries; the corpora committed beside them
// also hold what fuzzing found and `scripts/fuzz.sh merge` kept.
import fs from 'node:fs';
import path from 'node:path';
import { createHash } from 'node:crypto';
import { secp256k1 } from '@noble/curves/secp256k1';
import { ed25519, x25519, RistrettoPoint } from '@noble/curves/ed25519';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils';
import { sha256 } from '@noble/hashes/sha2';
import { base58, createBase58check } from '@scure/base';
import { HDKey } from '@scure/bip32';

const base58check = createBase58check(sha256);
const out = (harness, bytes) => {
  const dir = path.join('fuzz', 'corpus', harness);
  fs.mkdirSync(dir, { recursive: true });
  const data = Buffer.from(bytes);
  fs.writeFileSync(path.join(dir, createHash('sha1').update(data).digest('hex')), data);
};
const cat = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'number' ? Buffer.of(p) : Buffer.from(p))));
const text = (s) => Buffer.from(s, 'utf8');
const hex = (h) => Buffer.from(h, 'hex');

const rep = (b, n) => b.repeat(n);
const u16 = (v) => bytesToHex(Uint8Array.of(v & 0xff, v >> 8));
const be32 = (n) => n.toString(16).padStart(64, '0');
const le32 = (n) => bytesToHex(hexToBytes(be32(n)).reverse());
const G33 = bytesToHex(secp256k1.ProjectivePoint.BASE.toRawBytes(true));
const G65 = bytesToHex(secp256k1.ProjectivePoint.BASE.toRawBytes(false));
const ED_B = ed25519.ExtendedPoint.BASE.toHex();
const RB = RistrettoPoint.BASE.toHex();
const CC = rep('11', 32);
const TS = rep('42', 32);
const K1 = '09' + rep('00', 31);
const K2 = rep('aa', 32);
const MAP = '02' + '0100' + K1 + '0200' + K2;
const LEGACY_MAP = '0200000000000000' + '0100' + K1 + '0200' + K2;
const SECRET = be32(42n);
const ED_SCALAR = le32(42n);
const ID1_T2_N3 = u16(1) + u16(2) + u16(3);
const ID1_N3_T2 = u16(1) + u16(3) + u16(2);
const CORE = SECRET + G33 + CC + ID1_T2_N3;
const ED_CORE = ED_B + CC + ED_SCALAR + ID1_N3_T2;

// Stored shares: selector (family, path steps, bytes or text) then the record.
const records = [
  [0, '02000000' + CORE + '00' + TS + MAP],
  [0, '01000000' + SECRET + '2100000000000000' + G33 + CC + ID1_T2_N3 + TS + LEGACY_MAP],
  [0, '00000000' + SECRET + '2100000000000000' + G33 + ID1_T2_N3 + TS + LEGACY_MAP],
  [1, '626970333430' + '00' + CORE + TS + MAP],
  [2, '02000000' + ED_CORE + TS + MAP],
  [2, '00000000' + ED_B + ED_SCALAR + ID1_N3_T2 + TS + LEGACY_MAP],
  [3, '00' + SECRET + ID1_T2_N3 + G33 + ED_CORE + TS + MAP],
  [4, '73723235353139' + '00' + RB + ED_SCALAR + ID1_N3_T2 + TS + MAP],
];
for (const [family, record] of records) {
  out('fuzz_stored_share', cat(family, hex(record)));
  out('fuzz_stored_share', cat(family | 0x20, hex('05000000' + '07000000'), hex(record)));
  out('fuzz_stored_share', cat(family | 0x40, text(record)));
}

// Texts: room id, host, base58 key, key pair.
const pub = x25519.getPublicKey(hexToBytes(TS));
for (const [which, s] of [
  [0, '00112233445566778899aabbccddeeff'], [0, '00112233445566778899AABBCCDDEEFG'],
  [1, '127.0.0.1:8443'], [1, 'user@[::1]:443'], [1, 'relay.example:9'],
  [2, base58.encode(pub)], [2, '1111111111111111111111111111111111111111111'],
  [3, TS + bytesToHex(pub)], [3, TS],
]) out('fuzz_texts', cat(which, text(s)));

// Base58 and extended keys: selector, buffer size, text.
const master = HDKey.fromMasterSeed(new Uint8Array(32).fill(7));
const child = master.derive('m/0/1');
const spubPayload = cat(hex('0420bd3a'), 0, hex('00000000'), hex('00000000'), hex(CC), 0, hex(ED_B));
const sprvPayload = cat(hex('0420b900'), 0, hex('00000000'), hex('00000000'), hex(CC), 0, hex(ED_SCALAR));
for (const [which, room, s] of [
  [0, 32, base58.encode(pub)], [0, 3, '11z'], [0, 82, '1'], [1, 82, base58check.encode(Uint8Array.of(1, 2, 3))],
  [2, 0, master.publicExtendedKey], [2, 0, child.publicExtendedKey], [3, 0, base58check.encode(spubPayload)],
  [4, 0, master.privateExtendedKey], [4, 0, child.privateExtendedKey], [5, 0, base58check.encode(sprvPayload)],
]) out('fuzz_base58', cat(which, room, text(s)));

// Curve elements: selector then bytes.
const edL = ed25519.CURVE.n;
for (const [which, h] of [
  [0, G33 + G65.slice(2)], [0, '05' + G33.slice(2) + G65.slice(2)], [0, rep('00', 33) + rep('00', 64)],
  [1, be32(secp256k1.CURVE.n - 1n)], [1, be32(secp256k1.CURVE.n)], [1, rep('00', 32)],
  [2, ED_B], [2, '01' + rep('00', 31)], [2, 'ec' + rep('ff', 30) + '7f'],
  [3, RB], [3, RB.slice(0, 62) + 'f6'], [3, rep('00', 32)],
  [4, le32(edL - 1n)], [4, le32(edL)],
  [5, '09' + rep('00', 31) + '02' + rep('00', 31)],
]) out('fuzz_curve', cat(which, hex(h)));

// Relay frames: selector (kind, or the room list to an own id) then bytes.
const roomList = (ids) => cat(ids.length, ...ids.map((id) => cat(hex(u16(id)), hex(K2))));
for (const [sel, bytes] of [
  [0, hex('0102000500' + '03aabbcc')], [0, hex('000c726f6f6d2069732066756c6c')], [0, hex('0102000500' + 'fc')],
  [0, cat(hex('01ffff0100'), 0)], [1, text('hello')], [4, Buffer.alloc(0)],
  [0x80, roomList([1, 2])], [0x81, roomList([1, 2, 3])], [0x80, roomList([2, 1])],
]) out('fuzz_relay_frame', cat(sel, bytes));

// Noise: mode then bytes.
for (const [mode, bytes] of [
  [0, Buffer.alloc(48)], [1, Buffer.alloc(48, 1)], [2, cat(5, 0, Buffer.alloc(0))], [2, cat(5, 0, 1)],
  [2, cat(0, 1, Buffer.alloc(20), 0x80)], [3, Buffer.alloc(15)], [3, Buffer.alloc(40, 9)],
]) out('fuzz_noise', cat(mode, bytes));

// Wire values: type index then an encoding (indexes follow CHECKS in fuzz_wire.cpp).
for (const [which, bytes] of [
  [0, hex('07')], [1, hex('0102')], [2, hex('01020304')], [3, hex('0102030405060708')], [4, hex('01')],
  [5, hex('01000000')], [6, hex('0100')], [7, cat(3, text('abc'))], [8, hex('fc' + 'fc' + rep('00', 252))],
  [9, hex('0105000000')], [10, hex('0201000200')], [11, cat(1, 2, text('hi'))], [12, hex('01' + rep('00', 8) + '00')],
  [13, hex('0103616263')], [14, hex(rep('00', 7))], [15, hex('02' + '0100' + '00' + '0200' + '01aa')],
  [16, hex('020100')], [17, hex('0100')], [18, hex('0300')], [19, hex(SECRET)], [20, hex(G33)], [21, hex(ED_SCALAR)],
  [22, hex(ED_B)], [23, hex(RB)], [24, hex('09' + rep('00', 31) + '02' + rep('00', 31))], [25, hex(rep('ab', 32))],
  [26, hex('020100' + '0200')], [27, hex(G33 + G33 + SECRET)], [28, hex('02' + SECRET + SECRET)],
  [29, hex(G33 + G33)], [30, hex('01' + SECRET + SECRET)],
  [32, hex(rep('01', 32) + rep('02', 32))], [34, hex('0500000000000000' + rep('03', 32))],
  [36, hex(G33 + rep('04', 32))],
  [37, hex(ED_B + ED_SCALAR + ED_B + '01' + ED_B + '0100')], [38, hex(RB + ED_SCALAR + RB + '00' + '0200')],
  [39, hex('0100' + '0200' + ED_SCALAR)], [40, hex(ED_B + ED_B + '0100')], [41, hex(RB + RB + '0200')],
  [42, hex(ED_SCALAR + ED_B)], [43, hex(ED_SCALAR + RB)], [44, hex(G33 + G33 + '0100')], [45, hex(SECRET + rep('05', 32))],
  [46, hex('01' + G33 + rep('06', 32))], [46, hex('00')], [47, hex('01' + ED_B + rep('00', 32))], [48, hex('01' + RB)],
  [49, hex('02' + G33 + G33)],
]) out('fuzz_wire', cat(which, bytes));
