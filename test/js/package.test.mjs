// The package's entry (package.json "main"): it loads the module that scripts/build.sh leaves in build/, else the
// one scripts/release.sh leaves in dist/<platform>-<arch>/, and where there is none it fails with a message
// that says how to build it. Each case runs index.js from a folder of its own, so the checkout's own build/
// does not count.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { addonPath } from './bindings_support.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
const require = createRequire(import.meta.url);

function packageCopy() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldo-package-'));
  fs.copyFileSync(path.join(root, 'index.js'), path.join(dir, 'index.js'));
  fs.copyFileSync(path.join(root, 'package.json'), path.join(dir, 'package.json'));
  return dir;
}

test('package.json names index.js as the entry', () => {
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  assert.equal(pkg.main, 'index.js');
});

test('the entry loads the built module with its 71 functions', (t) => {
  const dir = packageCopy();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'build'));
  fs.symlinkSync(addonPath, path.join(dir, 'build', 'libkeldo_executor.node'));
  const exported = require(dir);
  assert.equal(exported, require(addonPath));
  const names = Object.keys(exported);
  assert.equal(names.length, 71);
  assert.ok(names.every((name) => typeof exported[name] === 'function'));
});

test('without build/ the entry loads the release module of this platform and architecture', (t) => {
  const dir = packageCopy();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const dist = path.join(dir, 'dist', `${process.platform}-${process.arch}`);
  fs.mkdirSync(dist, { recursive: true });
  fs.symlinkSync(addonPath, path.join(dist, 'libkeldo_executor.node'));
  assert.equal(require(dir), require(addonPath));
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
