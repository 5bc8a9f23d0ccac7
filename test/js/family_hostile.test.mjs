// Hostile peers over the local relay, for every operation of every family: one party runs the operation as
// written, but one of its messages (chosen by its index among all it sends) is rewritten, dropped, sent twice
// or sent to another party (the test build's KELDO_TEST_HOSTILE hook). The honest parties must each end with
// an error within the deadline, or with a result that a verifier that is not ours accepts: a signature that
// verifies, shares whose combination opens the group key, an exported key that opens it. None may resolve
// with a wrong result.
//
// A clean run first counts the hostile party's messages; then a spread of indexes is tried for each kind of
// fault (KELDO_HOSTILE_SAMPLES=all tries every index; under emulation one index each). Cases run several at a
// time, each worker on a key of its own, so that a hostile party's transport key names one run only.
// KELDO_HOSTILE_TABLE=<file> writes the table of outcomes there.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { newParties, newRoom, settleAll, useLocalRelay } from './ecdsa_support.mjs';
import { FAMILIES, keygenVerb, op, signTail } from './family_support.mjs';

// Under emulation (the Arm build under qemu) only signing is tried, with one index per fault: the behaviour
// under test is the same code on every architecture, and the full table takes minutes natively.
const EMULATED = Boolean(process.env.KELDO_TEST_EMULATOR);
// A dropped message is waited for this long by every party; the operations' other waits are far shorter.
process.env.KELDO_TEST_FRAME_TIMEOUT_MS = EMULATED ? '4000' : '2000';
process.env.KELDO_TEST_ROOM_WAIT_TIMEOUT_MS = '10000';
// Every party settles within this, whatever the fault: a few rolling frame deadlines at most.
const SETTLE_MS = 30000;

const SAMPLES = process.env.KELDO_HOSTILE_SAMPLES === 'all' ? Infinity : Number(process.env.KELDO_HOSTILE_SAMPLES ?? (EMULATED ? 1 : 4));
const WORKERS = EMULATED ? 2 : 6;
const FAULTS = ['rewrite', 'drop', 'replay', 'misaddress'];
// No fault: an index past every message.
const NEVER = 1_000_000;

const reportFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-hostile-')), 'report');
process.env.KELDO_TEST_HOSTILE_REPORT = reportFile;
const plans = new Map(); // hostile key hex -> "fault,index"
function setPlan(keyHex, fault, index) {
  if (fault) plans.set(keyHex, `${fault},${index}`);
  else plans.delete(keyHex);
  process.env.KELDO_TEST_HOSTILE = [...plans].map(([k, p]) => `${k},${p}`).join(';');
}
// The last report of a run whose hostile party had this key: { sent, applied }.
function reportOf(keyHex) {
  const lines = fs.existsSync(reportFile) ? fs.readFileSync(reportFile, 'utf8').trim().split('\n') : [];
  const line = lines.reverse().find((l) => l.startsWith(keyHex + ' '));
  if (!line) return undefined;
  const [, sent, applied] = line.split(' ');
  return { sent: Number(sent), applied: applied === '1' };
}

// Up to `count` indexes out of 0..total-1, spread evenly, the first and the last included.
function spread(total, count) {
  if (total <= count) return [...Array(total).keys()];
  if (count === 1) return [Math.floor(total / 2)];
  return [...new Set([...Array(count).keys()].map((i) => Math.round((i * (total - 1)) / (count - 1))))];
}

let host;
useLocalRelay((r) => {
  host = `localhost:${r.port}`;
});
after(() => fs.rmSync(path.dirname(reportFile), { recursive: true, force: true }));

const keyHexOf = (family, shareHex) => family.decode(shareHex).transportKey;

// The checks of the honest parties' new shares: one group key (the expected one, where the honest parties know
// it), one chain code (32 zero bytes after an import), and the shares of at least t resolved parties combine to
// a key that opens the group key, by the family's reader (noble / @scure).
async function checkShares(family, results, expectedPubkey, t, { imported = false } = {}) {
  const resolved = results.filter(Boolean);
  if (resolved.length === 0) return 'none resolved';
  const first = family.decode(resolved[0].secret_share);
  for (const r of resolved) {
    assert.match(r.pubkey, family.pubkeyPattern);
    assert.equal(r.pubkey, expectedPubkey ?? resolved[0].pubkey, 'every resolved party holds the same group key');
    const share = family.decode(r.secret_share);
    assert.equal(family.pubkeyOfShare(share), r.pubkey);
    assert.equal(share.chainCode, first.chainCode, 'every resolved party holds the same chain code');
    if (imported && (family.hasChainCode ?? true)) assert.equal(share.chainCode, '00'.repeat(32), 'an import makes the zero chain code');
  }
  if (resolved.length < t) return 'resolved alone';
  const text = await op(family, 'OfflineExportFullPrivateKey')(resolved.slice(0, t).map((r) => r.secret_share));
  assert.equal(family.readExported(text).pubkey, resolved[0].pubkey, 'the resolved shares open the group key');
  return 'resolved, verified';
}

// The operations of a family. Each gives the calls of one run (every party, the hostile one first), the
// hostile party's key, and the check of the honest parties' results.
function operationsOf(family) {
  const ops = [];
  const keygenCalls = (parties, t) =>
    parties.map((p, i) => (room) =>
      op(family, keygenVerb(family, i))(room, host, parties.length, t, p.keypair, parties.filter((_, j) => j !== i).map((o) => o.pubkey)));

  ops.push({
    name: 'key generation',
    async setup() {
      const parties = await newParties(3);
      return { calls: keygenCalls(parties, 2), hostile: parties[0].keyHex, check: (honest) => checkShares(family, honest, undefined, 2) };
    },
  });
  ops.push({
    name: 'signing',
    async setup(base) {
      const message = family.messages().at(-1);
      const signers = [base.shares[0], base.shares[1]];
      return {
        calls: signers.map((s) => (room) => op(family, 'Sign')(room, host, s, message, ...signTail(family, []))),
        hostile: keyHexOf(family, signers[0]),
        async check(honest) {
          const [sig] = honest;
          if (sig === undefined) return 'none resolved';
          await family.verify(sig, message, signers[1], []);
          return 'resolved, verified';
        },
      };
    },
  });
  ops.push({
    name: 'refresh',
    async setup(base) {
      return {
        calls: base.shares.map((s) => (room) => op(family, 'Refresh')(room, host, s)),
        hostile: keyHexOf(family, base.shares[0]),
        check: (honest) => checkShares(family, honest, base.pubkey, 2),
      };
    },
  });
  const reshare = (hostileRole) => ({
    name: `reshare (hostile ${hostileRole} party)`,
    async setup(base) {
      const [fresh] = await newParties(1);
      const set = [base.parties[0].pubkey, base.parties[1].pubkey, fresh.pubkey];
      const remaining = [0, 1].map((i) => (room) => op(family, 'ReshareRemainingParty')(room, host, 2, base.shares[i], set));
      const joining = (room) => op(family, 'ReshareNewParty')(room, host, 7, 2, fresh.keypair, set);
      const calls = hostileRole === 'remaining' ? [...remaining, joining] : [joining, ...remaining];
      return {
        calls,
        hostile: hostileRole === 'remaining' ? keyHexOf(family, base.shares[0]) : fresh.keyHex,
        check: (honest) => checkShares(family, honest, base.pubkey, 2),
      };
    },
  });
  ops.push(reshare('remaining'), reshare('new'));
  const importing = (hostileRole) => ({
    name: `import (hostile ${hostileRole})`,
    async setup() {
      const c = family.imports()[0];
      const parties = await newParties(3);
      const keys = parties.map((p) => p.pubkey);
      const importer = (room) => op(family, 'ImportPrivateKeyImporter')(room, host, 2, c.key, parties[0].keypair, keys.slice(1), ...c.extra);
      const recipients = parties.slice(1).map((p) => (room) => op(family, 'ImportPrivateKeyRecipient')(room, host, 2, p.keypair, keys));
      // The hostile party goes first: the importer, or a recipient before the honest importer.
      const calls = hostileRole === 'importer' ? [importer, ...recipients] : [recipients[0], importer, recipients[1]];
      return {
        calls,
        hostile: parties[hostileRole === 'importer' ? 0 : 1].keyHex,
        // A hostile importer may import any key; an honest importer's key must come out as it went in.
        check: (honest) => checkShares(family, honest, hostileRole === 'importer' ? undefined : c.pubkey, 2, { imported: true }),
      };
    },
  });
  ops.push(importing('importer'), importing('recipient'));
  ops.push({
    name: 'online export',
    async setup(base) {
      const holders = [base.shares[0], base.shares[1]];
      const exportId = await op(family, 'GetExportID')(holders[1]);
      return {
        calls: holders.map((s) => (room) => op(family, 'ExportFullPrivateKey')(room, host, s, exportId)),
        hostile: keyHexOf(family, holders[0]),
        async check(honest) {
          if (honest[0] === undefined) return 'none resolved';
          assert.equal(family.readExported(honest[0]).pubkey, base.pubkey, 'the exported key opens the group key');
          return 'resolved, verified';
        },
      };
    },
  });
  return ops;
}

// One run of an operation with the given fault; the outcomes of every party, the hostile one first.
async function runOnce(family, opDef, base, fault, index) {
  const run = await opDef.setup(base);
  setPlan(run.hostile, fault, index);
  try {
    const room = await newRoom(host, run.calls.length);
    const outcomes = await settleAll(run.calls.map((call) => call(room)), SETTLE_MS, `${family.name} ${opDef.name}`);
    return { run, outcomes, report: reportOf(run.hostile) };
  } finally {
    setPlan(run.hostile, undefined);
  }
}

// Settles one case: every honest party's outcome is an error or a verified result.
async function settleCase(family, opDef, base, fault, index) {
  const done = await runOnce(family, opDef, base, fault, index);
  const { run, outcomes } = done;
  const honestOutcomes = outcomes.slice(1);
  const honest = honestOutcomes.map((o) => (o.ok ? o.value : undefined));
  let verdict;
  try {
    verdict = await run.check(honest);
  } catch (error) {
    throw new Error(`${family.name} ${opDef.name}, ${fault} of message ${index}: a resolved honest party failed the check: ${error.message}`);
  }
  return {
    applied: done.report?.applied ?? false,
    verdict,
    errors: honestOutcomes.filter((o) => !o.ok).map((o) => o.message),
    ms: Math.max(...honestOutcomes.map((o) => o.ms)),
  };
}

// Runs `jobs` (functions returning promises) `width` at a time.
async function pool(jobs, width) {
  const results = new Array(jobs.length);
  let next = 0;
  await Promise.all(
    Array.from({ length: Math.min(width, jobs.length) }, async (_, worker) => {
      while (next < jobs.length) {
        const i = next++;
        results[i] = await jobs[i](worker);
      }
    }),
  );
  return results;
}

const table = [];
const texts = new Map(); // family -> error texts seen
after(() => {
  const file = process.env.KELDO_HOSTILE_TABLE;
  if (!file) return;
  const lines = [
    '| family | operation | fault | messages tried / sent | honest errors | resolved, verified | resolved alone | slowest settle (ms) |',
    '|---|---|---|---|---|---|---|---|',
  ];
  for (const r of table) lines.push(`| ${r.family} | ${r.op} | ${r.fault} | ${r.tried} / ${r.sent} | ${r.errors} | ${r.verified} | ${r.alone} | ${r.ms} |`);
  for (const [family, seen] of texts) lines.push('', `${family}, error texts:`, ...[...seen].sort().map((t) => `- ${t}`));
  fs.writeFileSync(file, lines.join('\n') + '\n');
});

// The honest parties' outcomes of the cases of one fault, counted.
function summarise(family, cases) {
  const seen = texts.get(family.name) ?? new Set();
  texts.set(family.name, seen);
  for (const c of cases) for (const e of c.errors) seen.add(e.split('\n')[0]);
  const count = (verdict) => cases.filter((c) => c.verdict === verdict).length;
  return {
    errors: cases.reduce((sum, c) => sum + c.errors.length, 0),
    verified: count('resolved, verified'),
    alone: count('resolved alone'),
    missed: cases.filter((c) => !c.applied).length,
  };
}

for (const family of FAMILIES) {
  describe(`${family.name}: one hostile party over the relay`, () => {
    // A 2-of-3 key per worker, so that the stored-share operations of concurrent cases have distinct keys.
    const bases = [];
    before(async () => {
      for (let w = 0; w < WORKERS; w++) {
        const parties = await newParties(3);
        const room = await newRoom(host, 3);
        const outcomes = await settleAll(
          parties.map((p, i) => op(family, keygenVerb(family, i))(room, host, 3, 2, p.keypair, parties.filter((_, j) => j !== i).map((o) => o.pubkey))),
          60000,
          'key generation',
        );
        outcomes.forEach((o) => assert.ok(o.ok, o.message));
        bases.push({ parties, shares: outcomes.map((o) => o.value.secret_share), pubkey: outcomes[0].value.pubkey });
      }
    });

    for (const opDef of operationsOf(family)) {
      const skip = EMULATED && opDef.name !== 'signing' ? 'signing only under emulation' : false;
      // An outer bound: every case settles within SETTLE_MS; an operation's cases took at most 44 s in the
      // sanitizer stage on 2 cores with two busy loops beside it.
      test(opDef.name, { timeout: 600000, skip }, async () => {
        const clean = await runOnce(family, opDef, bases[0], 'drop', NEVER);
        clean.outcomes.forEach((o, i) => assert.ok(o.ok, `the run without a fault, party ${i + 1}: ${o.message}`));
        assert.equal(await clean.run.check(clean.outcomes.slice(1).map((o) => o.value)), 'resolved, verified');
        const sent = clean.report?.sent;
        assert.ok(sent > 0, 'the hostile party sent messages');
        const indexes = spread(sent, SAMPLES);
        const jobs = FAULTS.flatMap((fault) => indexes.map((index) => (worker) => settleCase(family, opDef, bases[worker], fault, index).then((c) => ({ fault, index, ...c }))));
        const cases = await pool(jobs, WORKERS);
        for (const fault of FAULTS) {
          const mine = cases.filter((c) => c.fault === fault);
          // A run can end (on a busy machine, by a deadline) before the hostile party reaches its index.
          assert.ok(mine.some((c) => c.applied), `a ${fault} was applied`);
          const counts = summarise(family, mine);
          const tried = mine.length - counts.missed + (counts.missed ? ` (+${counts.missed} not reached)` : '');
          table.push({ family: family.name, op: opDef.name, fault, ...counts, tried, sent, ms: Math.max(...mine.map((c) => c.ms)) });
        }
      });
    }
  });
}
