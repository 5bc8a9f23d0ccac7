// index.d.ts against the built module: it declares exactly the module's functions, none missing and none extra,
// and documents each (what it does, every argument, the result, how it fails). The declarations are read as
// text: every top-level statement must be one of the three forms below, so nothing can be declared in a way
// this reading would miss. Whether the declarations compile, and whether the code that uses them agrees with
// them, is the type stage's (test/types).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { addon } from './bindings_support.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const text = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');

// The declarations without their comments, each comment replaced by as many blanks so positions stay. The
// file holds no string literal, so a comment marker is always one.
const code = text.replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*/g, (c) => c.replace(/[^\n]/g, ' '));

// Every top-level declaration: `export function name(...)`, `export interface Name {...}` or
// `export type Name = ...;`, with the documentation comment right before it.
function declarations() {
  const found = [];
  let depth = 0;
  for (let i = 0; i < code.length; i++) {
    const c = code[i];
    if (c === '{' || c === '(' || c === '[') depth++;
    else if (c === '}' || c === ')' || c === ']') depth--;
    else if (depth === 0 && /\S/.test(c)) {
      const rest = code.slice(i);
      const m = /^export (function|interface|type) ([A-Za-z0-9_]+)\b/.exec(rest);
      const at = JSON.stringify(rest.slice(0, 40));
      assert.ok(m, `index.d.ts: a top-level statement that is not an exported function, interface or type: ${at}`);
      const doc = /\/\*\*((?:(?!\*\/)[\s\S])*)\*\/\s*$/.exec(text.slice(0, i));
      found.push({ kind: m[1], name: m[2], at: i, doc: doc ? doc[1] : undefined });
      // Skip to the statement's end: a `;` or the `}` of an interface, at depth 0.
      let d = 0;
      for (i += m[0].length; i < code.length; i++) {
        const k = code[i];
        if (k === '{' || k === '(' || k === '[' || k === '<') d++;
        else if (k === '}' || k === ')' || k === ']' || (k === '>' && code[i - 1] !== '=')) d--;
        if (d === 0 && (k === ';' || (k === '}' && m[1] === 'interface'))) break;
      }
    }
  }
  return found;
}

const all = declarations();
const functions = all.filter((d) => d.kind === 'function');

test('index.d.ts declares every function of the module and nothing else', () => {
  const declared = functions.map((d) => d.name);
  assert.equal(new Set(declared).size, declared.length, 'a function declared twice');
  const built = Object.keys(addon);
  const missing = built.filter((name) => !declared.includes(name));
  const extra = declared.filter((name) => !built.includes(name));
  assert.deepEqual({ missing, extra }, { missing: [], extra: [] });
  assert.equal(declared.length, 71);
});

test('every declared function is documented: what it does, each argument, its result and its failures', () => {
  const undocumented = [];
  for (const f of functions) {
    const list = code.slice(f.at).match(/^export function \w+\(([^)]*)\)/)[1];
    const params = [...list.matchAll(/(\w+):/g)].map((m) => m[1]);
    const doc = f.doc ?? '';
    const faults = [];
    if (!/^\s*\*\s+\S/.test(doc)) faults.push('no description');
    for (const p of params) if (!new RegExp(`@param ${p} \\S`).test(doc)) faults.push(`no @param ${p}`);
    const documented = [...doc.matchAll(/@param (\w+)/g)].map((m) => m[1]);
    if (documented.join() !== params.join()) faults.push(`@param names ${documented} for arguments ${params}`);
    if (!/@returns A promise of \S/.test(doc)) faults.push('no @returns');
    if (params.length > 0 && !/@throws \{TypeError\}/.test(doc)) faults.push('no @throws for a missing argument');
    if (!/Rejects with "|Never rejects/.test(doc)) faults.push('does not say how its promise rejects');
    if (faults.length) undocumented.push(`${f.name}: ${faults.join(', ')}`);
  }
  assert.deepEqual(undocumented, []);
});

test('every named type and result object is documented', () => {
  const types = all.filter((d) => d.kind !== 'function');
  assert.ok(types.length > 0);
  assert.deepEqual(types.filter((d) => !d.doc).map((d) => d.name), []);
});
