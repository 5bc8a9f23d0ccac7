// Data-independent timing on the JavaScript thread: an export run through entry<> and a settle closure run
// by the environment's queue have the bit set while they run, and the thread gets back the value it had (clear,
// as Node.js keeps it); a queued item released unrun as its environment is torn down is released with the bit
// set. Only 64-bit Arm has the bit: the Arm stage runs these under qemu with a processor that has it, and there
// (in CI) a machine without it fails instead of skipping. On x86-64 they do not apply and say so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { Worker } from 'node:worker_threads';
import { addonPath, IN_CI } from './bindings_support.mjs';

const probePath = path.join(path.dirname(addonPath), 'keldo_bindings_probe.node');
const probe = existsSync(probePath) ? createRequire(import.meta.url)(probePath) : null;
const required = process.arch === 'arm64' && IN_CI;

function skipReason() {
  if (!probe) return required ? false : "the test build's probe add-on is not there";
  if (probe.ditAvailable()) return false;
  if (process.arch !== 'arm64') return `${process.arch} has no data-independent timing bit: these run in the Arm stage`;
  return required ? false : 'this Arm machine has no data-independent timing bit';
}
const skip = skipReason();

test('the Arm stage has the bit to test', { skip: !required && 'only under CI=true on 64-bit Arm' }, () => {
  assert.ok(probe, `the probe add-on is missing at ${probePath}`);
  assert.ok(probe.ditAvailable(), 'this Arm machine has no data-independent timing bit (QEMU_CPU must name a processor with DIT)');
});

test('an export runs with the bit set and gives the thread back its clear bit', { skip }, () => {
  assert.equal(probe.ditBetweenCalls(), false, 'Node.js runs with the bit clear');
  assert.equal(probe.ditInExport(), true);
  assert.equal(probe.ditBetweenCalls(), false, 'the export left the bit set');
});

test('a settle closure runs with the bit set and gives the thread back its clear bit', { skip }, async () => {
  assert.equal(await probe.ditInClosure(), true);
  assert.equal(probe.ditBetweenCalls(), false, 'the closure left the bit set');
});

test('an item released unrun while its environment is torn down is released with the bit set', { skip }, async () => {
  // The Worker's environment is torn down with the witness still queued: Node.js hands it back with no
  // environment, the path on which it is released without running.
  const worker = new Worker(
    `const probe = require(${JSON.stringify(probePath)});
     probe.queueDitWitnessAtTeardown();`,
    { eval: true },
  );
  await new Promise((resolve) => worker.once('exit', resolve));
  assert.equal(probe.ditWitnessed(), 1, 'released with the bit clear (2), run (3) or not at all (0)');
});
