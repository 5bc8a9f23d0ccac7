// The native known-answer tables hold constants pasted from test/known_answers/known_answers.mjs, which computes
// them with @noble/curves and @noble/hashes. This recomputes every value and checks that each table still holds
// exactly what noble gives, so that no constant can drift to what our own code computes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { bytesToHex } from '@noble/hashes/utils';

import { LABEL_PARENT, frostRows, labelRows, sessionHashRows } from '../known_answers/known_answers.mjs';

// A C++ source without its comments, so that a row commented out no longer counts. String and character
// literals are kept whole (a "//" in one starts no comment); a block comment leaves only its line breaks.
const withoutComments = (text) =>
  text.replace(/("(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')|\/\/[^\n]*|\/\*[\s\S]*?\*\//g, (match, literal) =>
    literal ?? match.replace(/[^\n]/g, ''),
  );

const source = (path) =>
  withoutComments(readFileSync(fileURLToPath(new URL(`../../${path}`, import.meta.url)), 'utf8'));

// Every hex string of 64 or 66 digits in a table, in order of appearance.
const hexConstants = (text) => [...text.matchAll(/"([0-9a-f]{64}|[0-9a-f]{66})"/g)].map((m) => m[1]);

test('the FROST table holds noble binding factors and group commitments', () => {
  const expected = frostRows().flatMap((row) => [
    row.key,
    ...row.entries.flatMap((e) => [e.hiding, e.binding]),
    ...row.rhos,
    row.r,
  ]);
  assert.deepEqual(hexConstants(source('frost/tests/frost_known_answers_test.cpp')), expected);
});

test('the label table holds the noble tag of every label', () => {
  const text = source('executor/src/tests/label_known_answers_test.cpp');
  const rows = labelRows();
  assert.deepEqual(hexConstants(text), [bytesToHex(LABEL_PARENT), ...rows.map((row) => row.tag)]);
  for (const row of rows) assert.ok(text.includes(`"${row.text}"`), `${row.family} ${row.constant}: "${row.text}"`);
});

test('the session-hash table holds the noble digest of every operation', () => {
  const text = source('executor/src/tests/session_hash_test.cpp');
  // Each row of the table starts on a line of its own with {"name", and its digest ends it.
  const tableRows = text.split(/\n\s+(?=\{")/);
  for (const row of sessionHashRows()) {
    const found = tableRows.filter((r) => r.startsWith(`{"${row.name}"`));
    assert.equal(found.length, 1, row.name);
    assert.ok(found[0].includes(`"${row.digest}"}`), `${row.name}: ${row.digest}`);
  }
  assert.equal(hexConstants(text).length, sessionHashRows().length);
});
