// End-to-end ECDSA signing latency from JavaScript over the local relay on 127.0.0.1, set against the floor
// that bounds it from below: the primitives one party's share of the protocol is made of, at the best cost
// measured on this machine, plus its flights at the loopback round-trip time. Run by hand after a Release test
// build with the benchmarks (the test build trusts the local relay's certificate; the benchmarks bring the
// primitives' timer, sign_primitives, next to the add-on):
//
//   KELDO_BUILD_DIR=build-bench bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKELDO_TEST_BUILD=ON -DKELDO_BUILD_BENCH=ON
//   node bench/ecdsa_sign_e2e.mjs [--runs 20] [--warmup 2] [--mode both|one|per-party] [--config 2-of-2]
//
// KELDO_ADDON names another add-on (an older build, to compare), KELDO_SIGN_PRIMITIVES another primitives'
// timer.
//
// Two set-ups, each over the same relay in this process: "one process", where every signer is a call in this
// process (the relay forwards every frame on this JavaScript thread too), and "one process per party", where
// each signer is a Node.js process of its own, as the add-on is used. The CPU time of each party (user +
// system) is read in its own process.
import { createHash, generateKeyPairSync, randomBytes, sign, verify } from 'node:crypto';
import { execFileSync, fork } from 'node:child_process';
import { existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { secp256k1 } from '@noble/curves/secp256k1';
import { WebSocketServer, WebSocket } from 'ws';
import { startRelay } from '../test/relay/relay.mjs';
import { addon, addonPath, buildType, option, stats } from './bench_support.mjs';

const RUNS = Math.max(1, option('runs', 20));
const MODE = (() => {
  const at = process.argv.indexOf('--mode');
  const mode = at < 0 ? 'both' : process.argv[at + 1];
  if (!['both', 'one', 'per-party'].includes(mode)) throw new Error('--mode is both, one or per-party');
  return mode;
})();
const WARMUP = option('warmup', 2);
const LOCAL_RUNS = 2000;
const PING_RUNS = 2000;
// --config T-of-N (repeatable) keeps only the set-ups named, e.g. for a profile of one of them.
const CONFIGS = (() => {
  const all = [
    { t: 2, n: 2 },
    { t: 2, n: 3 },
    { t: 3, n: 5 },
  ];
  const named = process.argv.flatMap((arg, i) => (arg === '--config' ? [process.argv[i + 1]] : []));
  if (named.length === 0) return all;
  const chosen = all.filter(({ t, n }) => named.includes(`${t}-of-${n}`));
  if (chosen.length !== named.length) throw new Error(`--config is one of ${all.map(({ t, n }) => `${t}-of-${n}`).join(', ')}`);
  return chosen;
})();
const PATH = [0, 1];
const TOKEN = 'bench-token';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const now = () => performance.now();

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

// The protocol's counts for one party, from the code: per signer pair, the base OTs' ladders (256 as
// receiver, 258 as sender), its BLAKE3 calls (base-OT tags and keys, the punctured-PRF set-up, the extension's
// row hashes and expanders) and its scalar multiplications (pads, check, gadget sums); per party, the point
// multiplications (U, Vt, Γ1, Γ2, φ·G, the checks, the verification); and the flights one signing waits for
// in turn (session set-up 3, base OT 1, set-up message 1, φ commit 1, multiplication 3, product tree one per
// level, U, Vt and Γ commit and open 6 (φ is opened with Vt), second multiplication 1, s 1).
const COUNTS = {
  laddersPerPair: 257,
  blake3PerPair: 9000,
  scalarMulsPerPair: 10000,
  pointMuls: 8,
  flights: (t) => 17 + Math.ceil(Math.log2(t)),
};

// The primitives' costs, from sign_primitives next to the add-on (a build with KELDO_BUILD_BENCH=ON), or the
// one KELDO_SIGN_PRIMITIVES names (to set an older add-on against the same floor).
function primitiveCosts() {
  const tool = process.env.KELDO_SIGN_PRIMITIVES ?? path.join(path.dirname(addonPath), 'sign_primitives');
  if (!existsSync(tool)) return null;
  return JSON.parse(execFileSync(tool, { encoding: 'utf8' }));
}

// One party's floor in ms for t signers, at the best primitive cost measured (ours or the reference's).
function floorMs(p, wsRtt, t) {
  const ladder = Math.min(p.ladder, p.x25519_libsodium);
  const blake = Math.min(p.blake3, p.blake3_reference);
  const perPair = COUNTS.laddersPerPair * ladder + COUNTS.blake3PerPair * blake + COUNTS.scalarMulsPerPair * p.scalar_mul;
  const compute = ((t - 1) * perPair + COUNTS.pointMuls * p.point_mul) / 1000;
  return { compute, flights: COUNTS.flights(t) * wsRtt, total: compute + COUNTS.flights(t) * wsRtt };
}

const cpuMs = (usage) => (usage.user + usage.system) / 1000;

// The signer of one party in a process of its own: it answers each 'sign' request with its signature, its
// wall time and the CPU time its process spent meanwhile.
async function partyMain() {
  process.on('message', async (request) => {
    if (request.kind === 'exit') process.exit(0);
    const cpu = process.cpuUsage();
    const started = now();
    try {
      const signature = await addon.ecdsaSign(request.room, request.host, request.share, request.msgHash, PATH);
      process.send({ signature, wallMs: now() - started, cpuMs: cpuMs(process.cpuUsage(cpu)) });
    } catch (e) {
      process.send({ error: e.message });
    }
  });
  process.send({ ready: true });
}

function startParties(count) {
  return Promise.all(Array.from({ length: count }, () => new Promise((resolve, reject) => {
    const child = fork(fileURLToPath(import.meta.url), ['--party'], {
      env: { ...process.env, KELDO_ADDON: addonPath },
      stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
    });
    child.once('message', () => resolve(child));
    child.once('error', reject);
  })));
}

function ask(child, request) {
  return new Promise((resolve, reject) => {
    child.once('message', (reply) => (reply.error ? reject(new Error(reply.error)) : resolve(reply)));
    child.send(request);
  });
}

function checkSignatures(signatures, msgHash, derivedKey) {
  if (!signatures.every((s) => s === signatures[0])) throw new Error('signers returned different signatures');
  const compact = signatures[0].slice(0, 128);
  if (!secp256k1.verify(compact, msgHash, derivedKey, { prehash: false, lowS: true, format: 'compact' })) {
    throw new Error('signature does not verify');
  }
}

// One signing run: the room is created first, untimed; the signing time runs from the calls to the
// resolution of the last signer. Each party's CPU time: in one process, the process's CPU time over the run
// shared out evenly (it includes the relay's work); in processes of their own, each one's own.
async function signOnce(host, signers, derivedKey, children) {
  const msgHash = randomBytes(32);
  const room = await addon.createRoom(host, signers.length, TOKEN);
  const started = now();
  if (!children) {
    const cpu = process.cpuUsage();
    const signatures = await Promise.all(
      signers.map((share) => addon.ecdsaSign(room, host, share, hex(msgHash), PATH)),
    );
    const signMs = now() - started;
    checkSignatures(signatures, msgHash, derivedKey);
    return { signMs, cpuMs: [cpuMs(process.cpuUsage(cpu)) / signers.length] };
  }
  const replies = await Promise.all(
    signers.map((share, i) => ask(children[i], { kind: 'sign', room, host, share, msgHash: hex(msgHash) })),
  );
  const signMs = now() - started;
  checkSignatures(replies.map((r) => r.signature), msgHash, derivedKey);
  return { signMs, cpuMs: replies.map((r) => r.cpuMs), partyWallMs: replies.map((r) => r.wallMs) };
}

const ms = (v) => v.toFixed(v < 1 ? 3 : 1);
const pad = (s, w) => String(s).padStart(w);

async function main() {
  console.log(`node ${process.version}, ${os.cpus().length} CPUs (${os.cpus()[0]?.model ?? '?'}), ` +
    `KELDO_WORKER_THREADS=${process.env.KELDO_WORKER_THREADS ?? '(unset)'}, load average ` +
    `${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
  console.log(`add-on ${path.relative(process.cwd(), addonPath) || addonPath}, build: ${buildType()}`);

  const primitives = primitiveCosts();
  const local = localSignature();
  const tcp = await tcpRoundTrip();
  const ws = await wsRoundTrip();
  console.log('\nreference                                                        median      min');
  const line = (label, s) => console.log(`${label.padEnd(62)} ${pad(ms(s.median), 8)} ${pad(ms(s.min), 8)}`);
  line(`local secp256k1 signature, Node crypto.sign (${LOCAL_RUNS} calls)`, local);
  line(`loopback round trip, TCP echo on 127.0.0.1 (${PING_RUNS} pings)`, tcp);
  line(`loopback round trip, WebSocket echo on 127.0.0.1 (${PING_RUNS} pings)`, ws);

  if (primitives) {
    console.log('\nprimitives (best of 7 rounds, µs per call)');
    console.log(`  unclamped Montgomery ladder (ours)        ${pad(primitives.ladder.toFixed(1), 8)}`);
    console.log(`  X25519, libsodium (reference)             ${pad(primitives.x25519_libsodium.toFixed(1), 8)}`);
    console.log(`  BLAKE3 derive-key call, 64 B (ours)       ${pad(primitives.blake3.toFixed(3), 8)}`);
    console.log(`  BLAKE3, prepared C hasher (reference)     ${pad(primitives.blake3_reference.toFixed(3), 8)}`);
    console.log(`  secp256k1 scalar multiplication           ${pad(primitives.scalar_mul.toFixed(4), 8)}`);
    console.log(`  secp256k1 point multiplication            ${pad(primitives.point_mul.toFixed(1), 8)}`);
    console.log(`  loopback round trip (WebSocket, median)   ${pad((ws.median * 1000).toFixed(1), 8)}`);
    console.log(`counts per party: per signer pair ${COUNTS.laddersPerPair} ladders, ${COUNTS.blake3PerPair} BLAKE3 ` +
      `calls, ${COUNTS.scalarMulsPerPair} scalar multiplications; ${COUNTS.pointMuls} point multiplications; ` +
      `flights ${CONFIGS.map(({ t }) => `${COUNTS.flights(t)} for ${t} signers`).join(', ')}`);
  } else {
    console.log('\n(no sign_primitives next to the add-on: build with -DKELDO_BUILD_BENCH=ON for the floor)');
  }

  const relay = await startRelay({ port: 0 });
  const host = `localhost:${relay.port}`;
  const modes = MODE === 'both' ? ['one', 'per-party'] : [MODE];
  const results = [];
  let children = null;
  try {
    if (modes.includes('per-party')) children = await startParties(Math.max(...CONFIGS.map((c) => c.t)));
    for (const { t, n } of CONFIGS) {
      const { shares } = await keygen(host, t, n);
      const signers = shares.slice(0, t).map((s) => s.secret_share);
      const derivedKey = await addon.ecdsaDerivePubkey(signers[0], PATH);
      for (const mode of modes) {
        const parties = mode === 'one' ? null : children;
        for (let i = 0; i < WARMUP; i++) await signOnce(host, signers, derivedKey, parties);
        const signing = [];
        const cpu = [];
        for (let i = 0; i < RUNS; i++) {
          const r = await signOnce(host, signers, derivedKey, parties);
          signing.push(r.signMs);
          cpu.push(...r.cpuMs);
        }
        results.push({ mode, label: `${t}-of-${n}`, t, sign: stats(signing), cpu: stats(cpu) });
      }
    }
  } catch (e) {
    console.error(`\nbench failed: ${e.message}`);
    process.exitCode = 1;
  } finally {
    for (const child of children ?? []) child.send({ kind: 'exit' });
    await relay.close();
  }

  console.log(`\nECDSA signing end to end over the loopback relay (TLS, WebSockets): ${RUNS} runs after ${WARMUP} ` +
    `warm-ups each, path [${PATH.join(', ')}], every signature verified with @noble/curves; times in ms`);
  console.log('set-up             config  | sign median    p90    min | CPU/party median | floor (compute + flights) | ratio');
  for (const r of results) {
    const floor = primitives ? floorMs(primitives, ws.median, r.t) : null;
    const floorText = floor ? `${pad(ms(floor.total), 6)} (${ms(floor.compute)} + ${ms(floor.flights)})` : '-';
    const ratio = floor ? `${(r.sign.median / floor.total).toFixed(2)}×` : '-';
    const setUp = r.mode === 'one' ? 'one process' : 'process per party';
    console.log(`${setUp.padEnd(18)} ${r.label.padEnd(7)} | ${pad(ms(r.sign.median), 11)} ${pad(ms(r.sign.p90), 6)} ` +
      `${pad(ms(r.sign.min), 6)} | ${pad(ms(r.cpu.median), 16)} | ${floorText.padStart(25)} | ${pad(ratio, 5)}`);
  }
}

if (process.argv.includes('--party')) await partyMain();
else await main();
