// End-to-end ECDSA signing latency from JavaScript over the local relay on 127.0.0.1, next to the two figures
// that bound it from below: one local single-party secp256k1 signature and the loopback round-trip time.
// Run by hand after a Release test build (the test build trusts the local relay's certificate):
//
//   bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKELDO_TEST_BUILD=ON
//   node bench/ecdsa_sign_e2e.mjs [--runs 20] [--warmup 2]
//
// All signers, the relay and the timing share one Node.js process: the relay forwards every frame on the
// JavaScript thread, so the signing figures include that work too.
import { createHash, generateKeyPairSync, randomBytes, sign, verify } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { secp256k1 } from '@noble/curves/secp256k1';
import { WebSocketServer, WebSocket } from 'ws';
import { startRelay } from '../test/relay/relay.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const addonPath = path.resolve(root, process.env.KELDO_ADDON ?? 'build/libkeldo_executor.node');
const addon = createRequire(import.meta.url)(addonPath);

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  if (at < 0) return fallback;
  const value = Number(process.argv[at + 1]);
  if (!Number.isInteger(value) || value < 0) throw new Error(`--${name} needs a whole number`);
  return value;
}
const RUNS = Math.max(1, option('runs', 20));
const WARMUP = option('warmup', 2);
const LOCAL_RUNS = 2000;
const PING_RUNS = 2000;
const CONFIGS = [
  { t: 2, n: 2 },
  { t: 2, n: 3 },
  { t: 3, n: 5 },
];
const PATH = [0, 1];
const TOKEN = 'bench-token';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const now = () => performance.now();

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  // Nearest rank.
  const p90 = sorted[Math.ceil(0.9 * sorted.length) - 1];
  return { median, p90, min: sorted[0], count: sorted.length };
}

function buildType() {
  try {
    const cache = readFileSync(path.join(path.dirname(addonPath), 'CMakeCache.txt'), 'utf8');
    const type = /^CMAKE_BUILD_TYPE:[A-Z]+=(.*)$/m.exec(cache)?.[1];
    const test = /^KELDO_TEST_BUILD:[A-Z]+=(.*)$/m.exec(cache)?.[1];
    return `${type || '(none)'}${test ? `, KELDO_TEST_BUILD=${test}` : ''}`;
  } catch {
    return 'unknown (no CMakeCache.txt next to the add-on)';
  }
}

// One secp256k1 signature with Node's crypto (OpenSSL), timed call by call. With algorithm null an EC key is
// signed over SHA-256 of the input, so the 32-byte hash is hashed once more: a few hundred nanoseconds.
function localSignature() {
  const { privateKey, publicKey } = generateKeyPairSync('ec', { namedCurve: 'secp256k1' });
  const hash = createHash('sha256').update('local').digest();
  if (!verify(null, hash, publicKey, sign(null, hash, privateKey))) throw new Error('local signature does not verify');
  for (let i = 0; i < 200; i++) sign(null, hash, privateKey);
  const samples = [];
  for (let i = 0; i < LOCAL_RUNS; i++) {
    const started = now();
    sign(null, hash, privateKey);
    samples.push(now() - started);
  }
  return stats(samples);
}

// Ping-pong of 32 bytes over a plain TCP echo server on 127.0.0.1 (Nagle off on both ends).
async function tcpRoundTrip() {
  const server = net.createServer((socket) => {
    socket.setNoDelay(true);
    socket.on('data', (data) => socket.write(data));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const client = net.connect(server.address().port, '127.0.0.1');
  client.setNoDelay(true);
  await new Promise((resolve, reject) => client.once('connect', resolve).once('error', reject));
  const payload = randomBytes(32);
  let pending = null;
  let received = 0;
  client.on('data', (data) => {
    received += data.length;
    if (received >= payload.length && pending) {
      received -= payload.length;
      const done = pending;
      pending = null;
      done();
    }
  });
  const once = () => new Promise((resolve) => { pending = resolve; client.write(payload); });
  const samples = await timePings(once);
  client.destroy();
  await new Promise((resolve) => server.close(resolve));
  return stats(samples);
}

// 100 warm-up round trips, then PING_RUNS timed ones.
async function timePings(once) {
  for (let i = 0; i < 100; i++) await once();
  const samples = [];
  for (let i = 0; i < PING_RUNS; i++) {
    const started = now();
    await once();
    samples.push(now() - started);
  }
  return samples;
}

// Ping-pong of one 32-byte binary message over a plain WebSocket (no TLS) on 127.0.0.1.
async function wsRoundTrip() {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.once('listening', resolve));
  server.on('connection', (socket) => socket.on('message', (data) => socket.send(data)));
  const client = new WebSocket(`ws://127.0.0.1:${server.address().port}`);
  await new Promise((resolve, reject) => client.once('open', resolve).once('error', reject));
  const payload = randomBytes(32);
  const once = () => new Promise((resolve) => { client.once('message', resolve); client.send(payload); });
  const samples = await timePings(once);
  client.terminate();
  await new Promise((resolve) => server.close(resolve));
  return stats(samples);
}

async function keygen(host, t, n) {
  const parties = [];
  for (let i = 0; i < n; i++) parties.push(await addon.initKeygen());
  const room = await addon.createRoom(host, n, TOKEN);
  const started = now();
  const shares = await Promise.all(
    parties.map((me) =>
      addon.ecdsaKeygen(room, host, n, t, me.keypair, parties.filter((p) => p !== me).map((p) => p.pubkey))),
  );
  const ms = now() - started;
  if (!shares.every((s) => s.pubkey === shares[0].pubkey)) throw new Error(`${t}-of-${n}: keygen results disagree`);
  return { shares, ms };
}

// One signing run: the room is created first and timed on its own; the signing time runs from the calls to
// the resolution of the last signer.
async function signOnce(host, signers, derivedKey) {
  const msgHash = randomBytes(32);
  let started = now();
  const room = await addon.createRoom(host, signers.length, TOKEN);
  const roomMs = now() - started;
  started = now();
  const signatures = await Promise.all(
    signers.map((share) => addon.ecdsaSign(room, host, share, hex(msgHash), PATH)),
  );
  const signMs = now() - started;
  if (!signatures.every((s) => s === signatures[0])) throw new Error('signers returned different signatures');
  const compact = signatures[0].slice(0, 128);
  if (!secp256k1.verify(compact, msgHash, derivedKey, { prehash: false, lowS: true, format: 'compact' })) {
    throw new Error('signature does not verify');
  }
  return { roomMs, signMs };
}

const ms = (v) => v.toFixed(v < 1 ? 3 : 1);
const pad = (s, w) => String(s).padStart(w);

console.log(`node ${process.version}, ${os.cpus().length} CPUs (${os.cpus()[0]?.model ?? '?'}), ` +
  `KELDO_WORKER_THREADS=${process.env.KELDO_WORKER_THREADS ?? '(unset)'}`);
console.log(`add-on ${path.relative(process.cwd(), addonPath) || addonPath}, build: ${buildType()}`);

const local = localSignature();
const tcp = await tcpRoundTrip();
const ws = await wsRoundTrip();
console.log('\nreference                                                        median      min');
const line = (label, s) => console.log(`${label.padEnd(62)} ${pad(ms(s.median), 8)} ${pad(ms(s.min), 8)}`);
line(`local secp256k1 signature, Node crypto.sign (${LOCAL_RUNS} calls)`, local);
line(`loopback round trip, TCP echo on 127.0.0.1 (${PING_RUNS} pings)`, tcp);
line(`loopback round trip, WebSocket echo on 127.0.0.1 (${PING_RUNS} pings)`, ws);

const relay = await startRelay({ port: 0 });
const rows = [];
try {
  const host = `localhost:${relay.port}`;
  for (const { t, n } of CONFIGS) {
    const { shares, ms: keygenMs } = await keygen(host, t, n);
    const signers = shares.slice(0, t).map((s) => s.secret_share);
    const derivedKey = await addon.ecdsaDerivePubkey(signers[0], PATH);
    for (let i = 0; i < WARMUP; i++) await signOnce(host, signers, derivedKey);
    const room = [];
    const signing = [];
    for (let i = 0; i < RUNS; i++) {
      const r = await signOnce(host, signers, derivedKey);
      room.push(r.roomMs);
      signing.push(r.signMs);
    }
    rows.push({ label: `${t}-of-${n}`, t, keygenMs, room: stats(room), sign: stats(signing) });
  }
} catch (e) {
  console.error(`\nbench failed: ${e.message}`);
  process.exitCode = 1;
} finally {
  await relay.close();
}

console.log(`\nECDSA signing end to end over the loopback relay (TLS, WebSockets): ${RUNS} runs after ${WARMUP} ` +
  `warm-ups each, path [${PATH.join(', ')}], every signature verified with @noble/curves; times in ms`);
console.log('config  signers | sign median    p90    min | createRoom median | keygen (once)');
for (const r of rows) {
  console.log(`${r.label.padEnd(7)} ${pad(r.t, 7)} | ${pad(ms(r.sign.median), 11)} ${pad(ms(r.sign.p90), 6)} ` +
    `${pad(ms(r.sign.min), 6)} | ${pad(ms(r.room.median), 17)} | ${pad(ms(r.keygenMs), 13)}`);
}
