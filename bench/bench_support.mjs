// What the end-to-end benchmarks share: the add-on under test, whole-number options, and summary statistics.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const addonPath = path.resolve(root, process.env.KELDO_ADDON ?? 'build-bench/libkeldo_executor.node');
export const addon = createRequire(import.meta.url)(addonPath);

// --name N from the command line, a whole number.
export function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  if (at < 0) return fallback;
  const value = Number(process.argv[at + 1]);
  if (!Number.isInteger(value) || value < 0) throw new Error(`--${name} needs a whole number`);
  return value;
}

// Median, 90th percentile (nearest rank) and minimum.
export function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  return { median, p90: sorted[Math.ceil(0.9 * sorted.length) - 1], min: sorted[0], count: sorted.length };
}

// The add-on's build type, from the CMake cache beside it.
export function buildType() {
  try {
    const cache = readFileSync(path.join(path.dirname(addonPath), 'CMakeCache.txt'), 'utf8');
    const type = /^CMAKE_BUILD_TYPE:[A-Z]+=(.*)$/m.exec(cache)?.[1];
    const test = /^KELDO_TEST_BUILD:[A-Z]+=(.*)$/m.exec(cache)?.[1];
    return `${type || '(none)'}${test ? `, KELDO_TEST_BUILD=${test}` : ''}`;
  } catch {
    return 'unknown (no CMakeCache.txt next to the add-on)';
  }
}
