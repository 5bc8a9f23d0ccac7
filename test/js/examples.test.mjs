// The README's examples (examples/*.js) as a user runs them: each a program of its own, run with Node.js
// against the local relay (which here requires a bearer token, so a token that does not reach the relay fails
// the run). Each checks its own results with a verifier that is not ours and exits non-zero when a check
// fails; its output is kept in the failure message.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { addonPath } from './bindings_support.mjs';
import { plainEnv } from './child_env.mjs';
import { startRelay } from '../relay/relay.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
// A child Node.js, settled with its output. Not util's promisified execFile: under emulation execFile is replaced
// by a wrapper (scripts/cross/emulated_children.cjs) that lacks the promisified form's { stdout, stderr }.
function runNode(args, options) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, args, options, (error, stdout, stderr) =>
      error ? reject(Object.assign(error, { stdout, stderr })) : resolve({ stdout, stderr }),
    );
  });
}

const TOKEN = 'example-token';
const EXAMPLES = fs.readdirSync(path.join(root, 'examples')).filter((f) => f.endsWith('.js')).sort();
// Under emulation (the Arm build under qemu) every child Node.js is emulated too: one example shows that the
// programs run there, and the family tests already make the others' calls on that build.
const EMULATED = Boolean(process.env.KELDO_TEST_EMULATOR);
const RUN = EMULATED ? ['ecdsa.js'] : EXAMPLES;

let relay;
before(async () => {
  relay = await startRelay({ port: 0, token: TOKEN });
});
after(() => relay?.close());

test('the README shows every example, and every example the README names exists', () => {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const named = [...new Set([...readme.matchAll(/examples\/([a-z0-9_]+\.js)/g)].map((m) => m[1]))].sort();
  assert.deepEqual(named, EXAMPLES);
  assert.ok(EXAMPLES.length >= 5);
});

// The examples run side by side: each spends most of its time waiting on the relay.
describe('examples', { concurrency: true }, () => {
  for (const file of RUN) {
    // Outer bounds on an example that hangs (the child's, then the test's): the longest took 63 s in the sanitizer
    // stage on 2 cores with two busy loops beside it, 4 s without the sanitizer.
    test(`examples/${file} runs with three parties and verifies its results`, { timeout: 600_000 }, async (t) => {
      const { stdout } = await runNode(
        [path.join('examples', file), `localhost:${relay.port}`, TOKEN],
        { cwd: root, env: plainEnv({ ...process.env, KELDO_ADDON: addonPath }), timeout: 590_000 },
      ).catch((e) => assert.fail(`examples/${file} failed:\n${e.stdout}${e.stderr}`));
      assert.match(stdout, /^verified: /m);
      t.diagnostic(stdout.match(/^verified: .*$/m)[0]);
    });
  }
});

// Run without a relay, an example says how to run it (where it once printed only a conversion error).
test('every example run without HOST prints its usage and exits 2', async () => {
  for (const file of EXAMPLES) {
    const env = { ...process.env, KELDO_ADDON: addonPath };
    const failure = await runNode([path.join('examples', file)], { cwd: root, env }).then(
      () => assert.fail(`examples/${file} ran without HOST`),
      (e) => e,
    );
    assert.equal(failure.code, 2, `examples/${file}: ${failure.stderr}`);
    assert.match(failure.stderr, new RegExp(`^usage: node examples/${file.replace('.', '\\.')} HOST \\[TOKEN\\]\\n`));
    assert.match(failure.stderr, /^ {2}HOST {3}the relay/m);
  }
});

// Against the local relay without KELDO_ADDON an example loads the package's module, which is not built or
// trusts the web's roots alone: the run fails, and ends naming the test module and the command that uses it.
test('an example run against the local relay without KELDO_ADDON names the test module to use', async () => {
  const { KELDO_ADDON, ...env } = process.env;
  const host = `localhost:${relay.port}`;
  const failure = await runNode([path.join('examples', 'ecdsa.js'), host, TOKEN], {
    cwd: root,
    env: plainEnv(env),
    timeout: 590_000,
  }).then(
    () => assert.fail('examples/ecdsa.js ran against the local relay with the package module'),
    (e) => e,
  );
  assert.notEqual(failure.code, 0, failure.stderr);
  const last = failure.stderr.trimEnd().split('\n').at(-1);
  assert.equal(
    last,
    'The local relay is trusted by the test module alone, which bash scripts/demo.sh builds: ' +
      `KELDO_ADDON=build-test/libkeldo_executor.node node examples/ecdsa.js ${host} ${TOKEN}`,
  );
});
