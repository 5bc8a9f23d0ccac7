// End-to-end ECDSA signing latency from JavaScript over the local relay on 127.0.0.1, set against a fair floor
// measured in the same run: the in-process compute of one party's share of a signing (ecdsa_sign_bench, all
// parties on one thread, divided by the signers), plus the flights one signing waits for in turn at one relay
// hop between two TLS WebSocket clients in processes of their own, plus the one connection to the relay that
// each signing opens (Node's own `ws` client, from a process of its own, to the same relay). Run by hand after
// a Release test build with the benchmarks (the test build trusts the local relay's certificate; the
// benchmarks bring ecdsa_sign_bench next to the add-on):
//
//   KELDO_BUILD_DIR=build-bench bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKELDO_TEST_BUILD=ON -DKELDO_BUILD_BENCH=ON
//   node bench/ecdsa_sign_e2e.mjs [--runs 20] [--warmup 2] [--mode both|one|per-party] [--config 2-of-2]
//                                 [--compare OTHER_ADDON]...
//
// KELDO_ADDON names another add-on, KELDO_SIGN_BENCH another in-process bench. --compare (repeatable) loads
// another add-on (an older build) and alternates them all run by run, on the same relay, keys and floor.
//
// Two set-ups, each over the same relay in this process: "one process", where every signer is a call in this
// process (the relay forwards every frame on this JavaScript thread too), and "one process per party", where
// each signer is a Node.js process of its own, as the add-on is used. The CPU time and the minor page faults
// of each party are read in its own process (in one process: the process's, shared out evenly).
import { createHash, generateKeyPairSync, randomBytes, sign, verify } from 'node:crypto';
import { execFileSync, fork } from 'node:child_process';
import { existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { secp256k1 } from '@noble/curves/secp256k1';
import { WebSocketServer, WebSocket } from 'ws';
import { createRequire } from 'node:module';
import { startRelay } from '../test/relay/relay.mjs';
import { decodeFrame, decodeRoomList, encodeMessage } from '../test/relay/frames.mjs';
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
const CONNECT_RUNS = 30;
// --compare PATH (repeatable): another add-on, alternated with the first run by run.
const COMPARE = process.argv.flatMap((arg, i) => (arg === '--compare' ? [path.resolve(process.argv[i + 1])] : []));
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

// The flights one signing waits for in turn: session set-up 3, base OT 1, set-up message 1, φ commit 1,
// multiplication 3, product tree one per level, U, Vt and Γ commit and open 6 (φ is opened with Vt), second
// multiplication 1, s 1.
const flights = (t) => 17 + Math.ceil(Math.log2(t));

// One party's compute for t signers in ms: ecdsa_sign_bench's total for t signers on one thread, divided by t.
// From the bench next to the add-on (a build with KELDO_BUILD_BENCH=ON), or the one KELDO_SIGN_BENCH names.
function computePerParty() {
  const tool = process.env.KELDO_SIGN_BENCH ?? path.join(path.dirname(addonPath), 'ecdsa_sign_bench');
  if (!existsSync(tool)) return null;
  const out = execFileSync(tool, { encoding: 'utf8' });
  const perParty = new Map();
  for (const m of out.matchAll(/^(\d+) signers \(\d+ pairs?\): total ([\d.]+) ms/gm)) {
    perParty.set(Number(m[1]), Number(m[2]) / Number(m[1]));
  }
  return perParty;
}

// A TLS WebSocket client of the relay in a process of its own: it times connections to the relay, and joins a
// room of two to echo or to ping its peer through the relay.
async function relayClientMain() {
  const { WebSocket: Ws } = await import('ws');
  const ca = JSON.parse(process.env.KELDO_BENCH_RELAY).ca;
  const open = (url) => new Promise((resolve, reject) => {
    const socket = new Ws(url, { ca, perMessageDeflate: false });
    socket.binaryType = 'nodebuffer';
    socket.once('open', () => resolve(socket)).once('error', reject);
  });
  // The first frame is the room list: the own ClientId is its `to`, the peer the other entry.
  const join = async (url) => {
    const socket = await open(url);
    const first = await new Promise((resolve) => socket.once('message', resolve));
    const frame = decodeFrame(first);
    const peer = [...decodeRoomList(frame.data).keys()].find((id) => id !== frame.to);
    return { socket, own: frame.to, peer };
  };
  process.on('message', async (request) => {
    try {
      if (request.kind === 'exit') process.exit(0);
      if (request.kind === 'connect') {
        const started = now();
        const socket = await open(request.url);
        const ms = now() - started;
        socket.terminate();
        process.send({ ms });
      } else if (request.kind === 'echo') {
        const { socket, own, peer } = await join(request.url);
        socket.on('message', (data) => socket.send(encodeMessage(own, peer, decodeFrame(data).data)));
        process.send({ joined: true });
      } else if (request.kind === 'ping') {
        const { socket, own, peer } = await join(request.url);
        const frame = encodeMessage(own, peer, randomBytes(32));
        const once = () => new Promise((resolve) => { socket.once('message', resolve); socket.send(frame); });
        const samples = await timePings(once);
        socket.terminate();
        process.send({ samples });
      }
    } catch (e) {
      process.send({ error: e.message });
    }
  });
  process.send({ ready: true });
}

function forkSelf(args, env) {
  return new Promise((resolve, reject) => {
    const child = fork(fileURLToPath(import.meta.url), args, { env: { ...process.env, ...env }, stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
    child.once('message', () => resolve(child));
    child.once('error', reject);
  });
}

const joinUrl = (relay, room, n) =>
  `wss://127.0.0.1:${relay.port}/join_room/${room}/${randomBytes(32).toString('hex')}?op=sign&s=ec&t=${n}&n=${n}&v=v1.0.3`;

// One relay hop between two TLS clients in processes of their own (half a ping's round trip through the
// relay), and the time Node's `ws` client takes to connect to the relay (DNS, TCP, TLS, WebSocket upgrade).
async function relayReferences(relay) {
  const env = { KELDO_BENCH_RELAY: JSON.stringify({ ca: relay.ca }) };
  const [pinger, echoer] = await Promise.all([forkSelf(['--relay-client'], env), forkSelf(['--relay-client'], env)]);
  try {
    const connects = [];
    for (let i = 0; i < CONNECT_RUNS; i++) {
      connects.push((await ask(pinger, { kind: 'connect', url: joinUrl(relay, relay.createRoom(1), 1) })).ms);
    }
    const room = relay.createRoom(2);
    const echoing = ask(echoer, { kind: 'echo', url: joinUrl(relay, room, 2) });
    const pings = await ask(pinger, { kind: 'ping', url: joinUrl(relay, room, 2) });
    await echoing;
    return { hop: stats(pings.samples.map((ms) => ms / 2)), connect: stats(connects) };
  } finally {
    pinger.send({ kind: 'exit' });
    echoer.send({ kind: 'exit' });
  }
}

// One party's floor in ms for t signers.
function floorMs(compute, hopMs, connectMs, t) {
  const c = compute?.get(t);
  if (c === undefined) return null;
  return { compute: c, flights: flights(t) * hopMs, connect: connectMs, total: c + flights(t) * hopMs + connectMs };
}

const cpuMs = (usage) => (usage.user + usage.system) / 1000;

// The signer of one party in a process of its own: it answers each 'sign' request with its signature, its
// wall time and the CPU time its process spent meanwhile.
async function partyMain() {
  process.on('message', async (request) => {
    if (request.kind === 'exit') process.exit(0);
    const cpu = process.cpuUsage();
    const faults = process.resourceUsage().minorPageFault;
    const started = now();
    try {
      const signature = await addon.ecdsaSign(request.room, request.host, request.share, request.msgHash, PATH);
      const wallMs = now() - started;
      process.send({
        signature, wallMs, cpuMs: cpuMs(process.cpuUsage(cpu)), faults: process.resourceUsage().minorPageFault - faults,
      });
    } catch (e) {
      process.send({ error: e.message });
    }
  });
  process.send({ ready: true });
}

function startParties(count, modulePath) {
  return Promise.all(Array.from({ length: count }, () => forkSelf(['--party'], { KELDO_ADDON: modulePath })));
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
async function signOnce(module, host, signers, derivedKey, children) {
  const msgHash = randomBytes(32);
  const room = await module.createRoom(host, signers.length, TOKEN);
  const started = now();
  if (!children) {
    const cpu = process.cpuUsage();
    const faults = process.resourceUsage().minorPageFault;
    const signatures = await Promise.all(
      signers.map((share) => module.ecdsaSign(room, host, share, hex(msgHash), PATH)),
    );
    const signMs = now() - started;
    const faulted = process.resourceUsage().minorPageFault - faults;
    checkSignatures(signatures, msgHash, derivedKey);
    return { signMs, cpuMs: [cpuMs(process.cpuUsage(cpu)) / signers.length], faults: [faulted / signers.length] };
  }
  const replies = await Promise.all(
    signers.map((share, i) => ask(children[i], { kind: 'sign', room, host, share, msgHash: hex(msgHash) })),
  );
  const signMs = now() - started;
  checkSignatures(replies.map((r) => r.signature), msgHash, derivedKey);
  return { signMs, cpuMs: replies.map((r) => r.cpuMs), faults: replies.map((r) => r.faults) };
}

const ms = (v) => v.toFixed(v < 1 ? 3 : 1);
const pad = (s, w) => String(s).padStart(w);

async function main() {
  console.log(`node ${process.version}, ${os.cpus().length} CPUs (${os.cpus()[0]?.model ?? '?'}), ` +
    `KELDO_WORKER_THREADS=${process.env.KELDO_WORKER_THREADS ?? '(unset)'}, load average ` +
    `${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
  console.log(`add-on ${path.relative(process.cwd(), addonPath) || addonPath}, build: ${buildType()}`);
  const modules = [{ label: 'this', module: addon, path: addonPath }];
  COMPARE.forEach((other, i) => {
    const label = COMPARE.length === 1 ? 'compare' : `other ${i + 1}`;
    modules.push({ label, module: createRequire(import.meta.url)(other), path: other });
    console.log(`${label}: ${path.relative(process.cwd(), other) || other}, alternated run by run`);
  });

  const compute = computePerParty();
  const local = localSignature();
  const tcp = await tcpRoundTrip();
  const ws = await wsRoundTrip();
  const relay = await startRelay({ port: 0 });
  const host = `localhost:${relay.port}`;
  const { hop, connect } = await relayReferences(relay);
  console.log('\nreference                                                        median      min');
  const line = (label, s) => console.log(`${label.padEnd(62)} ${pad(ms(s.median), 8)} ${pad(ms(s.min), 8)}`);
  line(`local secp256k1 signature, Node crypto.sign (${LOCAL_RUNS} calls)`, local);
  line(`loopback round trip, TCP echo on 127.0.0.1 (${PING_RUNS} pings)`, tcp);
  line(`loopback round trip, WebSocket echo on 127.0.0.1 (${PING_RUNS} pings)`, ws);
  line(`relay hop between two TLS clients in own processes (${PING_RUNS})`, hop);
  line(`connection to the relay, Node's ws client (${CONNECT_RUNS} connections)`, connect);
  if (compute) {
    console.log(`compute per party (ecdsa_sign_bench, in process): ` +
      `${[...compute].map(([t, c]) => `${ms(c)} ms for ${t} signers`).join(', ')}`);
  } else {
    console.log('\n(no ecdsa_sign_bench next to the add-on: build with -DKELDO_BUILD_BENCH=ON for the floor)');
  }

  const modes = MODE === 'both' ? ['one', 'per-party'] : [MODE];
  const results = [];
  const children = new Map();
  try {
    if (modes.includes('per-party')) {
      const most = Math.max(...CONFIGS.map((c) => c.t));
      for (const m of modules) children.set(m.label, await startParties(most, m.path));
    }
    for (const { t, n } of CONFIGS) {
      const { shares } = await keygen(host, t, n);
      const signers = shares.slice(0, t).map((s) => s.secret_share);
      const derivedKey = await addon.ecdsaDerivePubkey(signers[0], PATH);
      for (const mode of modes) {
        const runs = modules.map(() => ({ signing: [], cpu: [], faults: [] }));
        const once = (k) => signOnce(modules[k].module, host, signers, derivedKey,
          mode === 'one' ? null : children.get(modules[k].label));
        for (let i = 0; i < WARMUP; i++) for (let k = 0; k < modules.length; k++) await once(k);
        for (let i = 0; i < RUNS; i++) {
          // Alternated, and in turns that change which goes first.
          for (let j = 0; j < modules.length; j++) {
            const k = (i + j) % modules.length;
            const r = await once(k);
            runs[k].signing.push(r.signMs);
            runs[k].cpu.push(...r.cpuMs);
            runs[k].faults.push(...r.faults);
          }
        }
        modules.forEach((m, k) => results.push({
          mode, label: `${t}-of-${n}`, t, module: m.label,
          sign: stats(runs[k].signing), cpu: stats(runs[k].cpu), faults: stats(runs[k].faults),
        }));
      }
    }
  } catch (e) {
    console.error(`\nbench failed: ${e.message}`);
    process.exitCode = 1;
  } finally {
    for (const set of children.values()) for (const child of set) child.send({ kind: 'exit' });
    await relay.close();
  }

  console.log(`\nECDSA signing end to end over the loopback relay (TLS, WebSockets): ${RUNS} runs after ${WARMUP} ` +
    `warm-ups each, path [${PATH.join(', ')}], every signature verified with @noble/curves; times in ms; ` +
    `floor = compute + flights × relay hop + one connection`);
  console.log('set-up             config  add-on  | sign median    p90    min | CPU/party | faults/party | ' +
    'floor (compute + flights + connect) | ratio');
  for (const r of results) {
    const floor = floorMs(compute, hop.median, connect.median, r.t);
    const floorText = floor ? `${pad(ms(floor.total), 6)} (${ms(floor.compute)} + ${ms(floor.flights)} + ${ms(floor.connect)})` : '-';
    const ratio = floor ? `${(r.sign.median / floor.total).toFixed(2)}×` : '-';
    const setUp = r.mode === 'one' ? 'one process' : 'process per party';
    console.log(`${setUp.padEnd(18)} ${r.label.padEnd(7)} ${r.module.padEnd(7)} | ${pad(ms(r.sign.median), 11)} ` +
      `${pad(ms(r.sign.p90), 6)} ${pad(ms(r.sign.min), 6)} | ${pad(ms(r.cpu.median), 9)} | ` +
      `${pad(r.faults.median.toFixed(0), 12)} | ${floorText.padStart(35)} | ${pad(ratio, 5)}`);
  }
}

if (process.argv.includes('--party')) await partyMain();
else if (process.argv.includes('--relay-client')) await relayClientMain();
else await main();
