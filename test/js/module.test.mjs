import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const addonPath = path.resolve(process.env.KELDO_ADDON ?? 'build-test/libkeldo_executor.node');

test('the add-on loads in Node.js', () => {
  const addon = require(addonPath);
  assert.equal(typeof addon, 'object');
});
