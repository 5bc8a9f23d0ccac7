// End-to-end signing latency of every built key family from JavaScript over the local relay on 127.0.0.1, in
// one run, next to a local single-party signature of each curve with Node's crypto (OpenSSL). Run by hand after
// a Release test build (the test build trusts the local relay's certificate):
//
//   KELDO_BUILD_DIR=build-bench bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKELDO_TEST_BUILD=ON
//   node bench/family_sign_e2e.mjs [--runs 20] [--warmup 2]
//
// All signers, the relay and the timing share one Node.js process: the relay forwards every frame on the
// JavaScript thread, so the figures include that work too.
import { createHash, generateKeyPairSync, randomBytes, sign, verify } from 'node:crypto';
import os from 'node:os';
import { ed25519 } from '@noble/curves/ed25519';
import { schnorr, secp256k1 } from '@noble/curves/secp256k1';
import * as sr25519 from '@scure/sr25519';
import { startRelay } from '../test/relay/relay.mjs';
import { addon, buildType, option, stats } from './bench_support.mjs';

const RUNS = Math.max(1, option('runs', 20));
const WARMUP = option('warmup', 2);
const LOCAL_RUNS = 2000;
const CONFIGS = [
  { t: 2, n: 2 },
  { t: 2, n: 3 },
  { t: 3, n: 5 },
];
const PATH = [0, 1];
const TOKEN = 'bench-token';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const now = () => performance.now();

// One row per family: its export prefix, a message, and a verifier that is not ours.
const FAMILIES = [
  {
    name: 'ECDSA',
    prefix: 'ecdsa',
    message: () => hex(randomBytes(32)),
    key: (share) => addon.ecdsaDerivePubkey(share, PATH),
    verifies: (sig, message, key) =>
      secp256k1.verify(sig.slice(0, 128), message, key, { prehash: false, lowS: true, format: 'compact' }),
  },
  {
    name: 'Ed25519',
    prefix: 'ed25519',
    message: () => hex(randomBytes(32)),
    key: (share) => addon.ed25519DerivePubkey(share, PATH),
    verifies: (sig, message, key) => ed25519.verify(sig, message, key, { zip215: false }),
  },
  {
    name: 'BIP-340',
    prefix: 'bip340',
    curve: 'secp256k1',
    message: () => hex(randomBytes(32)),
    signExtra: [''],  // no tweak
    key: (share) => addon.bip340DeriveTweakPubkey(share, PATH, ''),
    verifies: (sig, message, key) => schnorr.verify(sig, message, key),
  },
  {
    // Node has no sr25519: its ratio is to the local Ed25519 signature.
    name: 'sr25519',
    prefix: 'sr25519',
    path: PATH.map(String),
    message: () => hex(randomBytes(32)),
    key: (share) => addon.sr25519DerivePubkey(share, PATH.map(String)),
    verifies: (sig, message, key) =>
      sr25519.verify(Buffer.from(message, 'hex'), Buffer.from(sig, 'hex'), Buffer.from(key, 'hex')),
  },
  {
    name: 'ExpEd25519',
    prefix: 'exportableEd25519',
    message: () => hex(randomBytes(32)),
    key: (share) => addon.exportableEd25519GetPubkey(share),
    verifies: (sig, message, key) => ed25519.verify(sig, message, key, { zip215: false }),
    // One party samples the key, the others receive it; signing takes no path.
    keygenExport: (i) => (i === 0 ? 'SampleKey' : 'ReceiveKey'),
    noPath: true,
  },
];

// One signature of each curve with Node's crypto, timed call by call.
function localSignature(type, options) {
  const { privateKey, publicKey } = generateKeyPairSync(type, options);
  const data = createHash('sha256').update('local').digest();
  if (!verify(null, data, publicKey, sign(null, data, privateKey))) throw new Error(`local ${type} signature does not verify`);
  for (let i = 0; i < 200; i++) sign(null, data, privateKey);
  const samples = [];
  for (let i = 0; i < LOCAL_RUNS; i++) {
    const started = now();
    sign(null, data, privateKey);
    samples.push(now() - started);
  }
  return stats(samples);
}

async function keygen(family, host, t, n) {
  const parties = [];
  for (let i = 0; i < n; i++) parties.push(await addon.initKeygen());
  const room = await addon.createRoom(host, n, TOKEN);
  const results = await Promise.all(
    parties.map((me, i) =>
      addon[`${family.prefix}${family.keygenExport?.(i) ?? 'Keygen'}`](room, host, n, t, me.keypair, parties.filter((p) => p !== me).map((p) => p.pubkey)),
    ),
  );
  return results.map((r) => r.secret_share);
}

async function signOnce(family, host, signers, key) {
  const message = family.message();
  const room = await addon.createRoom(host, signers.length, TOKEN);
  const started = now();
  const tail = family.noPath ? [] : [family.path ?? PATH];
  const signatures = await Promise.all(
    signers.map((share) => addon[`${family.prefix}Sign`](room, host, share, message, ...tail, ...(family.signExtra ?? []))),
  );
  const ms = now() - started;
  if (!signatures.every((s) => s === signatures[0])) throw new Error(`${family.name}: signers disagree`);
  if (!family.verifies(signatures[0], message, key)) throw new Error(`${family.name}: signature does not verify`);
  return ms;
}

const fmt = (v) => v.toFixed(v < 1 ? 3 : 1).padStart(8);
console.log(`node ${process.version}, ${os.cpus().length} CPUs (${os.cpus()[0]?.model ?? '?'}), build: ${buildType()}`);
const localEc = localSignature('ec', { namedCurve: 'secp256k1' });
const localEd = localSignature('ed25519');
console.log('\nlocal signature, Node crypto.sign         median      min (ms)');
console.log(`secp256k1 (ECDSA)                       ${fmt(localEc.median)} ${fmt(localEc.min)}`);
console.log(`Ed25519                                 ${fmt(localEd.median)} ${fmt(localEd.min)}`);

const relay = await startRelay({ port: 0 });
console.log(`\nsigning end to end over the loopback relay: ${RUNS} runs after ${WARMUP} warm-ups, path [${PATH}], ` +
  'every signature verified by @noble/curves or @scure/sr25519; ms');
console.log('family     config |   median      p90      min | median / local');
try {
  const host = `localhost:${relay.port}`;
  for (const family of FAMILIES) {
    const local = family.prefix === 'ecdsa' || family.curve === 'secp256k1' ? localEc : localEd;
    for (const { t, n } of CONFIGS) {
      const signers = (await keygen(family, host, t, n)).slice(0, t);
      const key = await family.key(signers[0]);
      for (let i = 0; i < WARMUP; i++) await signOnce(family, host, signers, key);
      const samples = [];
      for (let i = 0; i < RUNS; i++) samples.push(await signOnce(family, host, signers, key));
      const s = stats(samples);
      console.log(`${family.name.padEnd(10)} ${`${t}-of-${n}`.padStart(6)} | ${fmt(s.median)} ${fmt(s.p90)} ${fmt(s.min)} | ` +
        `${(s.median / local.median).toFixed(0).padStart(8)}x`);
    }
  }
} catch (e) {
  console.error(`\nbench failed: ${e.message}`);
  process.exitCode = 1;
} finally {
  await relay.close();
}
