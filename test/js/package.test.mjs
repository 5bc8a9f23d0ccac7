// The package's entry (package.json "main"): it loads the module that scripts/build.sh leaves in build/, else the
// one scripts/release.sh leaves in dist/<platform>-<arch>/, and where there is none it fails with a message
// that says how to build it. Each case runs index.js from a folder of its own, so the checkout's own build/
// does not count. The packed package, installed by npm, is scripts/check_package.sh's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { addonPath } from './bindings_support.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
const require = createRequire(import.meta.url);

// A child Node.js, settled with its output. Not util's promisified execFile: under emulation execFile is replaced
// by a wrapper (scripts/cross/emulated_children.cjs) that lacks the promisified form's { stdout, stderr }.
function runNode(args, options) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, args, options, (error, stdout, stderr) =>
      error ? reject(Object.assign(error, { stdout, stderr })) : resolve({ stdout, stderr }),
    );
  });
}

function packageCopy() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-package-'));
  fs.copyFileSync(path.join(root, 'index.js'), path.join(dir, 'index.js'));
  fs.copyFileSync(path.join(root, 'package.json'), path.join(dir, 'package.json'));
  return dir;
}

test('package.json names index.js as the entry, and nothing is needed at run time', () => {
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  assert.equal(pkg.main, 'index.js');
  assert.deepEqual(pkg.exports['.'], { types: './index.d.ts', default: './index.js' });
  // node-addon-api and node-api-headers serve the build only.
  assert.equal(pkg.dependencies, undefined);
});

// The entry hands on the module's own functions, each under its name.
function assertSameFunctions(exported) {
  const addon = require(addonPath);
  assert.deepEqual(Object.keys(exported).sort(), Object.keys(addon).sort());
  assert.equal(Object.keys(exported).length, 71);
  for (const name of Object.keys(addon)) assert.equal(exported[name], addon[name], name);
}

test('the entry loads the built module with its 71 functions', (t) => {
  const dir = packageCopy();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'build'));
  fs.symlinkSync(addonPath, path.join(dir, 'build', 'libkeldo_executor.node'));
  assertSameFunctions(require(dir));
});

// Node.js reads a CommonJS module's named exports from its text (its CommonJS lexer) for an ES module that
// imports it: `module.exports = require(...)` would leave an importer only the default.
test('an ES module imports the package by name: named, namespace and default imports', async (t) => {
  const app = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-esm-'));
  t.after(() => fs.rmSync(app, { recursive: true, force: true }));
  const dir = path.join(app, 'node_modules', 'libkeldo_executor');
  fs.mkdirSync(path.join(dir, 'build'), { recursive: true });
  for (const file of ['index.js', 'index.d.ts', 'package.json']) fs.copyFileSync(path.join(root, file), path.join(dir, file));
  fs.symlinkSync(addonPath, path.join(dir, 'build', 'libkeldo_executor.node'));
  fs.writeFileSync(
    path.join(app, 'app.mjs'),
    `import keldo from 'libkeldo_executor';
import * as namespace from 'libkeldo_executor';
import { initKeygen, ecdsaSign } from 'libkeldo_executor';
const names = Object.keys(namespace).filter((name) => name !== 'default');
const same = names.every((name) => namespace[name] === keldo[name]);
const { pubkey } = await initKeygen();
console.log(JSON.stringify({ names: names.length, same, sign: typeof ecdsaSign, pubkey }));
`,
  );
  const { stdout } = await runNode(['app.mjs'], { cwd: app });
  const out = JSON.parse(stdout);
  assert.deepEqual({ ...out, pubkey: undefined }, { names: 71, same: true, sign: 'function', pubkey: undefined });
  assert.match(out.pubkey, /^[1-9A-HJ-NP-Za-km-z]{32,44}$/);
});

test('without build/ the entry loads the release module of this platform and architecture', (t) => {
  const dir = packageCopy();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const dist = path.join(dir, 'dist', `${process.platform}-${process.arch}`);
  fs.mkdirSync(dist, { recursive: true });
  fs.symlinkSync(addonPath, path.join(dist, 'libkeldo_executor.node'));
  assertSameFunctions(require(dir));
});

test('without a built module the entry says how to build it', (t) => {
  const dir = packageCopy();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  assert.throws(() => require(dir), (e) => {
    assert.match(e.message, /the native module is not built/);
    assert.match(e.message, /bash scripts\/build\.sh/);
    return true;
  });
});
