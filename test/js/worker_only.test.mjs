// A process whose main thread never loads the add-on, where Workers load it in turn, keeps the module mapped
// and its one runtime: Node.js closes an add-on's handle when the last environment that opened it is freed,
// and the runtime's threads outlive every environment. After the first Worker the process runs no more
// threads, however many Workers come and go, and Workers terminated in the middle of their operations (a
// TLS handshake with the relay, a back-off against a closed port, a key generation waiting in its room) crash
// nothing: the process ends with code 0 and nothing on its standard error stream.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { addonPath, runNode } from './bindings_support.mjs';
import { newParties, useLocalRelay } from './ecdsa_support.mjs';

const CHILD = fileURLToPath(new URL('./fixtures/worker_only_child.mjs', import.meta.url));
const EMULATED = process.arch === 'arm64';
// An outer bound on the children (the file took 145 s in the sanitizer stage on 2 cores with two busy loops).
const T = { timeout: 600_000 };

let host;
useLocalRelay((r) => {
  host = `localhost:${r.port}`;
});

async function runChild(mode, table) {
  const [self, other] = await newParties(2);
  const { code, signal, stdout, stderr } = await runNode([CHILD, mode, JSON.stringify(table)], {
    KELDO_ADDON: addonPath,
    KELDO_RELAY_HOST: host,
    KELDO_WORKER_THREADS: '2',
    KELDO_KEYPAIR: self.keypair,
    KELDO_OTHER: other.pubkey,
  });
  return { code, signal, stderr, report: stdout ? JSON.parse(stdout) : null };
}

test('Workers that load the module in turn leave it mapped and share one runtime', T, async () => {
  const calls = ['createRoom, relay', 'createRoom, closed port', 'createRoom, relay', 'createRoom, relay'];
  const table = calls.map((call) => ({ call }));
  const { code, signal, stderr, report } = await runChild('sequence', table);
  assert.deepEqual({ code, signal, stderr }, { code: 0, signal: null, stderr: '' });
  const first = report.lines[0];
  assert.deepEqual(first.settled.ok, true, `the first Worker's createRoom: ${first.settled.message}`);
  assert.deepEqual(
    report.lines.map((l) => ({ call: l.call, mapped: l.mappings > 0, threads: l.threads })),
    table.map((row) => ({ call: row.call, mapped: true, threads: first.threads })),
  );
});

// A Worker terminated 0 to 50 ms after its call (after its room was made, for the key generation): in the
// middle of connecting, of the TLS handshake, of the HTTP exchange, of the back-off, of the wait in the room.
const MOMENTS = EMULATED ? [0, 5, 20, 50] : [0, 1, 2, 3, 5, 8, 12, 17, 25, 35, 50];
const CALLS = ['createRoom, relay', 'createRoom, closed port', 'ecdsaKeygen waiting in the room'];

test('Workers terminated in the middle of their operations crash nothing', T, async () => {
  const table = CALLS.flatMap((call) => MOMENTS.map((after) => ({ call, after })));
  const { code, signal, stderr, report } = await runChild('terminate', table);
  assert.deepEqual({ code, signal, stderr }, { code: 0, signal: null, stderr: '' });
  const first = report.lines[0].threads;
  assert.deepEqual(
    report.lines.map((l) => `${l.call}, ${l.after} ms: mapped ${l.mappings > 0}, threads ${l.threads}`),
    table.map((r) => `${r.call}, ${r.after} ms: mapped true, threads ${first}`),
  );
});
