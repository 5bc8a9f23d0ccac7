// The rejection texts that index.d.ts documents for each function, read from its declarations: the texts in
// double quotes of the function's comment, and for a networked function those of NetworkedOperationError, to
// which it links. `{}` in a text stands for any value. The error tests hand the rejections they see to
// assertDocumented, so a rejection that a user can meet and the declarations do not name fails them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const text = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');

// The comment right before `export function NAME(` or `export type NAME`, without its ` * ` margins.
function commentOf(kind, name) {
  const at = text.search(new RegExp(`^export ${kind} ${name}\\b`, 'm'));
  assert.ok(at >= 0, `index.d.ts declares no ${kind} ${name}`);
  const doc = /\/\*\*((?:(?!\*\/)[\s\S])*)\*\/\s*$/.exec(text.slice(0, at));
  assert.ok(doc, `index.d.ts: ${name} has no comment`);
  return doc[1].replace(/\n\s*\*(?: {1,3})?/g, ' ');
}

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const templates = (comment) =>
  [...comment.matchAll(/"([^"]+)"/g)].map((m) => new RegExp(`^${m[1].split('{}').map(escape).join('[\\s\\S]*')}$`));

const cache = new Map();
export function documentedTexts(name) {
  if (!cache.has(name)) {
    const comment = commentOf('function', name);
    const own = templates(comment);
    const shared = /\{@link NetworkedOperationError\}/.test(comment)
      ? templates(commentOf('type', 'NetworkedOperationError'))
      : [];
    cache.set(name, [...own, ...shared]);
  }
  return cache.get(name);
}

// The message, or its first line (the decryption failure's hint follows on more lines), or the message before
// the routing's error (", manager error: {}"), is one of the texts the function documents.
export function assertDocumented(name, message) {
  const forms = [message, message.split('\n')[0], message.replace(/, manager error: [\s\S]*$/, '')];
  const texts = documentedTexts(name);
  assert.ok(
    forms.some((form) => texts.some((t) => t.test(form))),
    `${name} rejected with "${message}", which index.d.ts does not document for it`,
  );
}
