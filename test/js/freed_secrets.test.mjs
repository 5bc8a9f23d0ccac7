// No copy of a secret that the module makes is left in freed memory: the secret arguments it reads (key pairs,
// shares, private keys and extended private keys), the secret results it builds (shares, key pairs, exported
// and derived keys), and every secret it marks where it is born (nonces, OT data, Noise keys, polynomials,
// decrypted messages, credentials: core/secret_marking.h), which the test flavour of the module hands to the
// watcher itself. A Node.js process of its own runs the exports with the free watcher preloaded
// (fixtures/freed_secrets_child.mjs); the watcher reports every freed block that held a registered or marked
// secret, with the stack that freed it. A find whose stack passes through the module is the module's own copy; V8's and
// Node.js's copies of the JavaScript strings are not, and the copies Node-API makes into V8's heap never pass
// through free at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { addonPath } from './bindings_support.mjs';
import { plainEnv } from './child_env.mjs';
import { useLocalRelay } from './ecdsa_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const watcherPath = path.join(path.dirname(addonPath), 'libkeldo_freed_watch.so');
const probePath = path.join(path.dirname(addonPath), 'keldo_bindings_probe.node');

function skipReason() {
  if ((process.env.LD_PRELOAD ?? '').includes('asan')) return 'the sanitizer runtime owns free in this process';
  if (process.platform !== 'linux' || process.arch !== 'x64') return 'the free watcher runs on x86-64 Linux only';
  if (!existsSync(watcherPath) || !existsSync(probePath)) {
    return 'the free watcher and the probe add-on are built only in a test build without sanitizers';
  }
  return false;
}
const skip = skipReason();

let host;
useLocalRelay((relay) => {
  host = `localhost:${relay.port}`;
});

// One line per freed block that held a secret and was freed through the module or the probe add-on: label,
// block size, offset, which of the two, frames; then the counts: blocks freed, finds freed by neither, marked
// secrets and their needles.
function readReport(text) {
  const lines = text.trimEnd().split('\n');
  const summary = lines.pop().match(
    /^freed (\d+) dropped (\d+) outside (\d+) unattributed (\d+) marked (\d+) needles (\d+) refused (\d+) unrescanned (\d+)$/);
  assert.ok(summary, 'the report ends with its counts');
  const [freed, dropped, outside, unattributed, marked, needles, refused, unrescanned] = summary.slice(1).map(Number);
  assert.equal(dropped, 0, 'the watcher kept every find');
  assert.equal(unattributed, 0, 'the watcher tracked every block our code allocated');
  assert.equal(refused, 0, 'the watcher watched every mark');
  // A held block given back before it was searched again for the marks added since its free: a copy made
  // before its value was marked could have been in it.
  assert.equal(unrescanned, 0, 'the watcher searched every block again for the marks added since its free');
  const hits = lines.map((line) => {
    const [label, size, offset, module, frames] = line.split('\t');
    return { label, size: Number(size), offset: Number(offset), module, frames: frames.trim(),
      allocatedBy: frames.startsWith(' allocated-by') };
  });
  return { hits, outside, freed, marked, needles };
}

// An outer bound (the child's own is 540 s): the test took 70 s on 2 cores with two busy loops beside it.
test('no secret the module reads or builds is left in memory it frees', { skip, timeout: 600_000 }, async (t) => {
  const child = await new Promise((resolve) => {
    execFile(process.execPath, ['--expose-gc', path.join(here, 'fixtures/freed_secrets_child.mjs')], {
      env: plainEnv({
        ...process.env,
        LD_PRELOAD: watcherPath,
        KELDO_ADDON: addonPath,
        KELDO_PROBE: probePath,
        KELDO_RELAY_HOST: host,
        KELDO_FREED_WATCH_MODULES: 'libkeldo_executor.node:keldo_bindings_probe.node',
      }),
      maxBuffer: 64 << 20,
      timeout: 540_000,
    }, (error, stdout, stderr) => resolve({ error, stdout, stderr }));
  });
  assert.equal(child.error, null, child.stderr);
  const { hits, outside, freed, marked, needles } = readReport(JSON.parse(child.stdout.trimEnd().split('\n').at(-1)));
  const show = (list) => list.map((h) => `${h.label} in a block of ${h.size} freed by ${h.frames}`).join('\n');

  // The control: the probe add-on's unwiped copy is found, registered before it is freed and after; the copy
  // that the secret reader wipes is not.
  for (const label of ['control', 'late control']) {
    assert.ok(hits.some((h) => h.label === label && h.module === 'keldo_bindings_probe.node'), `${label} found:\n${show(hits)}`);
  }
  // The probe's Buffer, freed by V8: ours by the stack that allocated it.
  assert.ok(hits.some((h) => h.label === 'allocation control' && h.module === 'keldo_bindings_probe.node' && h.allocatedBy),
    `allocation control found:\n${show(hits.filter((h) => h.label === 'allocation control'))}`);
  assert.deepEqual(hits.filter((h) => h.label === 'wiped twin' && h.module !== 'outside'), []);
  // The marks' control: a secret that JavaScript never sees, marked in the probe add-on as the module marks its
  // own, and dropped unwiped, after the mark and before it; found by the mark alone.
  for (const what of ["the probe's control mark", "the probe's late control mark"]) {
    assert.ok(hits.some((h) => h.label.startsWith(`mark: ${what} (`) && h.module === 'keldo_bindings_probe.node'),
      `${what} found:\n${show(hits.filter((h) => h.label.startsWith('mark: ')))}`);
  }
  // The module's own marks reached the watcher: a run of every family marks thousands of secrets.
  assert.ok(marked > 1000, `the module's marks reached the watcher (${marked} marked secrets)`);

  const ours = hits.filter((h) => h.module === 'libkeldo_executor.node');
  assert.deepEqual(ours.map((h) => h.label), [], `the module left secrets in freed memory:\n${show(ours)}`);
  // The others were allocated and freed with none of our frames on either stack. Each must be a JavaScript
  // ArrayBuffer's storage, freed by V8's BackingStore (the test's own buffers and those of the libraries it
  // checks with, such as an xprv's bytes decoded by @scure/bip32): our code writes into no buffer it did not
  // allocate, since no export takes a Buffer or typed array. Any other find outside fails: a copy this reasoning
  // does not cover.
  const others = hits.filter((h) => h.module === 'outside');
  assert.equal(others.length, outside);
  const unexplained = others.filter((h) => !h.frames.includes('v8::internal::BackingStore') &&
    !h.frames.includes('_ZN2v88internal12BackingStoreD'));
  assert.deepEqual(unexplained.map((h) => h.label), [], `finds outside our code that are no JavaScript buffer:\n${show(unexplained)}`);
  const byLabel = new Map();
  // A mark's finds counted by what it is, whatever the form.
  const what = (label) => label.replace(/^(mark: .*) \(.*\)$/, '$1');
  for (const h of others) byLabel.set(what(h.label), (byLabel.get(what(h.label)) ?? 0) + 1);
  t.diagnostic(`${freed} blocks freed; ${marked} secrets marked by the module and the probe, as ${needles} needles`);
  t.diagnostic(`${outside} finds outside our code, each in a JavaScript buffer freed by V8: ` +
    [...byLabel].map(([label, n]) => `${label} ${n}`).join(', '));
});
