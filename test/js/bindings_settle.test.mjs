// Settling through the machinery directly (a test-only add-on built beside the module in a test build):
// tasks that fail with an exception, slow tasks, closures whose building fails, and the result forms.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { addonPath, assertThrows } from './bindings_support.mjs';
import { plainEnv } from './child_env.mjs';

const probePath = path.join(path.dirname(addonPath), 'keldo_bindings_probe.node');
const skip = existsSync(probePath) ? false : 'the test build\'s probe add-on is not there';
const probe = skip ? null : createRequire(import.meta.url)(probePath);

const DROPPED = 'The promise was dropped without being settled';

function runChild(body) {
  const code = `import { createRequire } from 'node:module';
const probe = createRequire(import.meta.url)(${JSON.stringify(probePath)});
${body}`;
  // An outer bound on a child that hangs: the longest took 18 s in the sanitizer stage on 2 loaded cores.
  const result = spawnSync(process.execPath, ['--input-type=module', '-e', code],
    { env: plainEnv(), encoding: 'utf8', timeout: 300_000 });
  assert.equal(result.error, undefined);
  return result;
}

test('an exception escaping an operation task rejects its promise and ends nothing else', { skip }, () => {
  const result = runChild(`
    for (const how of ['panic', 'runtime_error', 'int']) {
      await probe.failingTask(how).then(
        () => console.log(how, 'resolved'),
        (e) => console.log(how, Object.getPrototypeOf(e) === Error.prototype, e.message));
    }
    console.log('after', await probe.slowTask(1));`);
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout,
    `panic true ${DROPPED}\nruntime_error true ${DROPPED}\nint true ${DROPPED}\nafter 1\n`);
  // The runtime reports each failure on the standard error stream.
  assert.match(result.stderr, /internal failure: Bug!/);
  assert.match(result.stderr, /internal failure: not a panic/);
  assert.match(result.stderr, /not a std::exception/);
});

test('a running task keeps the process alive until its closure has run', { skip }, () => {
  const started = Date.now();
  const result = runChild(`probe.slowTask(400).then((ms) => console.log('slept', ms));`);
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout, 'slept 400\n');
  assert.ok(Date.now() - started >= 400);
});

// One at a time, the tasks would take eight times one task's wait at the least, however fast the machine: that is
// the bound. Side by side they take one wait and what a loaded machine adds, which reached 4 s in the sanitizer
// stage on 2 cores with two busy loops beside it, where the wait was 200 ms and the bound 1.5 s.
test('slow tasks run side by side on the workers', { skip }, async () => {
  const WAIT_MS = 1000;
  const started = Date.now();
  const results = await Promise.all(Array.from({ length: 8 }, () => probe.slowTask(WAIT_MS)));
  assert.deepEqual(results, Array(8).fill(WAIT_MS));
  const took = Date.now() - started;
  assert.ok(took < 8 * WAIT_MS, `eight tasks of ${WAIT_MS} ms took ${took} ms`);
});

test('building the value fails: internal failures and JavaScript exceptions reject', { skip }, async () => {
  await assert.rejects(probe.failingBuilder('internal'), (e) => {
    assert.equal(Object.getPrototypeOf(e), Error.prototype);
    assert.equal(e.message, 'Internal failure: the value could not be built');
    return true;
  });
  await assert.rejects(probe.failingBuilder('type_error'), (e) => {
    assert.equal(Object.getPrototypeOf(e), TypeError.prototype);
    assert.equal(e.message, 'thrown while building');
    return true;
  });
  // The very exception that a property setter threw, not a wrapper.
  const failure = new RangeError('from a setter');
  globalThis.throwingSetter = { set() { throw failure; }, configurable: true };
  await assert.rejects(probe.failingBuilder('setter'), (e) => e === failure);
});

test('ShareResult: exactly pubkey then secret_share, lower-case hex', { skip }, async () => {
  const result = await probe.shareResult('04AB', '00FF10');
  assert.deepEqual(Object.entries(result), [['pubkey', '04ab'], ['secret_share', '00ff10']]);
  assert.equal(Object.getPrototypeOf(result), Object.prototype);
});

test('the ECDSA signature string: v is the recovery id plus 27, the DER encoding follows', { skip }, () => {
  const r = '11'.repeat(32);
  const s = '22'.repeat(32);
  const der = '3006020101020102';
  for (const [id, v] of [['00', '1b'], ['01', '1c'], ['02', '1d'], ['03', '1e'], ['f0', '0b']]) {
    assert.equal(probe.ecdsaSignatureText(r + s + id + der), r + s + v + der);
  }
  assertThrows(() => probe.ecdsaSignatureText(r + s), Error, 'Internal failure: An ECDSA signature holds r, s and the recovery id. Bug!');
});

test('read_hex_bytes: any even length, either case', { skip }, () => {
  assert.equal(probe.readHexBytes(''), '');
  assert.equal(probe.readHexBytes('00aBFf'), '00abff');
  assertThrows(() => probe.readHexBytes('abc'), Error, 'Odd number of digits');
  assertThrows(() => probe.readHexBytes('0g'), Error, "Invalid character 'g' at position 1");
  assertThrows(() => probe.readHexBytes('g0'), Error, "Invalid character 'g' at position 0");
  assertThrows(() => probe.readHexBytes('00\t0'), Error, "Invalid character '\\t' at position 2");
  assertThrows(() => probe.readHexBytes('0é'), Error, 'Odd number of digits');
  assertThrows(() => probe.readHexBytes('00é'), Error, "Invalid character 'Ã' at position 2");
  assertThrows(() => probe.readHexBytes(), TypeError, 'not enough arguments');
  assertThrows(() => probe.readHexBytes(1), TypeError, 'failed to downcast any to string');
});

test('parse_optional_fixed_hex: the empty string is absent', { skip }, () => {
  assert.equal(probe.readOptionalFixedHex(''), null);
  assert.equal(probe.readOptionalFixedHex('A'.repeat(64)), 'a'.repeat(64));
  assertThrows(() => probe.readOptionalFixedHex('a'.repeat(62)), Error, 'Invalid Hex length, expected 64 hex chars, found: 62');
  assertThrows(() => probe.readOptionalFixedHex('a'.repeat(63) + 'x'), Error, 'Invalid hex encoding');
});

test('parse_pubkey_base58 on an export id', { skip }, () => {
  assertThrows(() => probe.readPubkey('1111'), Error, 'Invalid key length, expected 32 bytes, found: 4');
  assertThrows(() => probe.readPubkey('O'), Error, "Invalid bs58 encoding: provided string contained invalid character 'O' at byte 0");
  // The X25519 base point: 9 followed by 31 zero bytes.
  assert.equal(probe.readPubkey('c8fpTXm3XTRgE5maYQ24Li4L65wMYvAFomzXknxVEx7'), '09' + '00'.repeat(31));
});
