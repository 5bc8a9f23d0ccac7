// Ed25519 against sr25519 signing end to end over the local relay on 127.0.0.1, the two families' runs
// interleaved (ed, sr, sr, ed, ...) so that both see the same load: on a shared machine the paired
// difference per round is steadier than two medians taken minutes apart. Run by hand after a Release test
// build (the test build trusts the local relay's certificate):
//
//   KELDO_BUILD_DIR=build-bench bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKELDO_TEST_BUILD=ON
//   node bench/ed25519_sr25519_sign_e2e.mjs [--runs 100] [--warmup 5]
import { randomBytes } from 'node:crypto';
import os from 'node:os';
import { ed25519 } from '@noble/curves/ed25519';
import * as sr25519 from '@scure/sr25519';
import { startRelay } from '../test/relay/relay.mjs';
import { addon, buildType, option, stats } from './bench_support.mjs';

const RUNS = Math.max(1, option('runs', 100));
const WARMUP = option('warmup', 5);
const CONFIGS = [
  { t: 2, n: 2 },
  { t: 2, n: 3 },
  { t: 3, n: 5 },
];
const TOKEN = 'bench-token';

// Each family with the same path, and a verifier that is not ours.
const FAMILIES = {
  ed25519: {
    path: [0, 1],
    key: (share) => addon.ed25519DerivePubkey(share, [0, 1]),
    verifies: (sig, message, key) => ed25519.verify(sig, message, key, { zip215: false }),
  },
  sr25519: {
    path: ['0', '1'],
    key: (share) => addon.sr25519DerivePubkey(share, ['0', '1']),
    verifies: (sig, message, key) =>
      sr25519.verify(Buffer.from(message, 'hex'), Buffer.from(sig, 'hex'), Buffer.from(key, 'hex')),
  },
};

async function keygen(prefix, host, t, n) {
  const parties = [];
  for (let i = 0; i < n; i++) parties.push(await addon.initKeygen());
  const room = await addon.createRoom(host, n, TOKEN);
  const results = await Promise.all(
    parties.map((me) =>
      addon[`${prefix}Keygen`](room, host, n, t, me.keypair, parties.filter((p) => p !== me).map((p) => p.pubkey)),
    ),
  );
  return results.map((r) => r.secret_share).slice(0, t);
}

async function signOnce(prefix, family, host, signers, key) {
  const message = randomBytes(32).toString('hex');
  const room = await addon.createRoom(host, signers.length, TOKEN);
  const started = performance.now();
  const signatures = await Promise.all(signers.map((share) => addon[`${prefix}Sign`](room, host, share, message, family.path)));
  const ms = performance.now() - started;
  if (!signatures.every((s) => s === signatures[0])) throw new Error(`${prefix}: signers disagree`);
  if (!family.verifies(signatures[0], message, key)) throw new Error(`${prefix}: signature does not verify`);
  return ms;
}

const fmt = (v) => v.toFixed(2).padStart(7);
console.log(`node ${process.version}, ${os.cpus().length} CPUs (${os.cpus()[0]?.model ?? '?'}), build: ${buildType()}`);
console.log(`${RUNS} interleaved rounds after ${WARMUP} warm-ups; ms`);
console.log('config |   Ed25519 median     min |   sr25519 median     min | median of (Ed25519 − sr25519)');
const relay = await startRelay({ port: 0 });
try {
  const host = `localhost:${relay.port}`;
  for (const { t, n } of CONFIGS) {
    const runs = {};
    for (const [prefix, family] of Object.entries(FAMILIES)) {
      const signers = await keygen(prefix, host, t, n);
      runs[prefix] = { family, signers, key: await family.key(signers[0]), samples: [] };
    }
    const once = (prefix) => signOnce(prefix, runs[prefix].family, host, runs[prefix].signers, runs[prefix].key);
    for (let i = 0; i < WARMUP; i++) for (const prefix of Object.keys(runs)) await once(prefix);
    const differences = [];
    for (let i = 0; i < RUNS; i++) {
      const order = i % 2 === 0 ? ['ed25519', 'sr25519'] : ['sr25519', 'ed25519'];
      const ms = {};
      for (const prefix of order) runs[prefix].samples.push((ms[prefix] = await once(prefix)));
      differences.push(ms.ed25519 - ms.sr25519);
    }
    const ed = stats(runs.ed25519.samples);
    const sr = stats(runs.sr25519.samples);
    console.log(`${`${t}-of-${n}`.padStart(6)} |          ${fmt(ed.median)} ${fmt(ed.min)} |          ${fmt(sr.median)} ${fmt(sr.min)} | ${fmt(stats(differences).median)}`);
  }
} catch (e) {
  console.error(`\nbench failed: ${e.message}`);
  process.exitCode = 1;
} finally {
  await relay.close();
}
