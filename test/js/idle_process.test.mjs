// Once its operations are over, a Node.js process that used the module holds none of their secrets anywhere an
// outside reader looks: every readable mapping (heaps, stacks, TLS, V8's heap, every library's data) and every
// thread's saved registers, general and vector. The reader (checks/instruments/idle_reader.cpp) starts the process
// (fixtures/idle_process_child.mjs), which runs every family's life cycle through the exports; it learns what
// to look for only through pipes: the secret texts the process holds, in their raw forms, and every secret the
// test flavour of the module marks, in the sweep's forms. Its controls: a secret left on purpose in each kind of
// place it reads is found there, and a second process that made no secret shows none of the first one's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ed25519 } from '@noble/curves/ed25519';
import { secp256k1 } from '@noble/curves/secp256k1';
import { hmac } from '@noble/hashes/hmac';
import { sha512 } from '@noble/hashes/sha512';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils';
import { addonPath } from './bindings_support.mjs';
import { plainEnv } from './child_env.mjs';
import { useLocalRelay } from './ecdsa_support.mjs';
import { FAMILIES } from './family_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const readerPath = path.join(path.dirname(addonPath), 'keldo_idle_reader');
const marksPath = path.join(path.dirname(addonPath), 'libkeldo_idle_marks.so');

function skipReason() {
  if ((process.env.LD_PRELOAD ?? '').includes('asan')) return 'the sanitizer runtime would be preloaded into the process read';
  if (process.platform !== 'linux' || process.arch !== 'x64') return 'the reader runs on x86-64 Linux only';
  if (!existsSync(readerPath) || !existsSync(marksPath)) return 'the reader is built only in a test build without sanitizers';
  return false;
}
const skip = skipReason();

let host;
useLocalRelay((relay) => {
  // A name, not an address: a lookup is where a thread used to be born holding a share.
  host = `localhost:${relay.port}`;
});

const CONTROLS = [
  ['control: a live heap block', 'mapping'],
  ["control: a parked thread's dead stack", 'mapping'],
  ["control: a parked thread's TLS", 'mapping'],
  ['control: xmm15 of a parked thread', 'registers'],
  ["control: a library's .bss", 'mapping'],
  ['control: a live Buffer', 'mapping'],
  ["control: V8's heap", 'mapping'],
];

const SECP_N = secp256k1.CURVE.n;
const ED_L = ed25519.CURVE.n;
const be32 = (v) => v.toString(16).padStart(64, '0');
const hexOf = (v) => {
  if (typeof v === 'bigint') return be32(v);
  if (v instanceof Uint8Array) return bytesToHex(v);
  return typeof v === 'string' && /^[0-9a-f]+$/.test(v) ? v : undefined;
};

// The sum of the BIP-32 tweaks along a path of unhardened indexes from a group key and chain code: a signing
// share derived along the path is the share plus this (fixtures/idle_process_child.mjs signs along [1, 2]).
const SIGNING_PATH = [1, 2];
function pathTweak(groupKeyHex, chainCodeHex, path) {
  let key = secp256k1.ProjectivePoint.fromHex(groupKeyHex);
  let chainCode = hexToBytes(chainCodeHex);
  let tweak = 0n;
  for (const index of path) {
    const data = new Uint8Array(37);
    data.set(key.toRawBytes(true));
    new DataView(data.buffer).setUint32(33, index);
    const out = hmac(sha512, chainCode, data);
    const left = BigInt(`0x${bytesToHex(out.slice(0, 32))}`);
    tweak = (tweak + left) % SECP_N;
    key = key.add(secp256k1.ProjectivePoint.BASE.multiply(left));
    chainCode = out.slice(32);
  }
  return tweak;
}

// The raw forms of one text the child held, computed here with the tests' decoders and @noble: a share's
// scalar (and its transport secret) and the scalar negated, a signer's share derived along the signing path, a key pair's X25519 secret clamped, an exported
// key's scalar or seed and its RFC 8032 expanded scalar, a derived or imported key's bytes. The reader adds
// each reversed, and the 16-byte halves.
function formsOf(label, text) {
  const family = FAMILIES.find((f) => label.startsWith(`${f.name.replaceAll(' ', '_')}_`));
  const order = family && ['ed25519', 'sr25519'].includes(family.prefix) ? ED_L : SECP_N;
  const forms = [];
  const scalar = (what, value) => {
    forms.push([what, be32(value)]);
    forms.push([`${what}, negated`, be32((order - (value % order)) % order)]);
  };
  const seed = (what, hex) => {
    forms.push([what, hex]);
    forms.push([`${what}, expanded`, be32(ed25519.utils.getExtendedPublicKey(hex).scalar)]);
  };
  if (/share_\d$/.test(label)) {
    const share = family.decode(text);
    if (typeof share.secret === 'bigint') scalar(`${label} scalar`, share.secret);
    // The shares that signed, as each signer derived its signing share (BIP-340 may negate it: covered).
    if (/_share_\d$/.test(label) && ['ecdsa', 'bip340'].includes(family.prefix)) {
      scalar(`${label}, derived along the signing path`, (share.secret + pathTweak(share.groupKey, share.chainCode, SIGNING_PATH)) % SECP_N);
    }
    if (typeof share.transportSecret === 'string') forms.push([`${label} transport secret`, share.transportSecret]);
  } else if (/key_pair/.test(label)) {
    const key = Uint8Array.from(Buffer.from(text, 'hex'));
    forms.push([label, text]);
    key[0] &= 248;
    key[31] = (key[31] & 127) | 64;
    forms.push([`${label}, clamped`, bytesToHex(key)]);
  } else if (/export$/.test(label)) {
    const key = family.readExported(text);
    if (key.seed) seed(`${label} seed`, key.seed);
    else scalar(`${label} scalar`, typeof key.secret === 'bigint' ? key.secret : BigInt(`0x${hexOf(key.secret)}`));
  } else if (/^refused/.test(label)) {
    forms.push([`${label}, the part read`, text.slice(0, -2)]);
  } else if (hexOf(text)) {
    forms.push([label, text]);
    if (family && ['ed25519', 'exportableEd25519'].includes(family.prefix) && /imported_key$/.test(label)) seed(label, text);
  }
  return forms;
}

// Runs the reader; answers its texts line with their raw forms; resolves with its result lines.
function read() {
  return new Promise((resolve, reject) => {
    const reader = spawn(readerPath, [marksPath, '--', process.execPath, '--expose-gc', path.join(here, 'fixtures/idle_process_child.mjs')], {
      env: plainEnv({ ...process.env, KELDO_ADDON: addonPath, KELDO_RELAY_HOST: host }),
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    const results = [];
    reader.stderr.on('data', (d) => { err += d; });
    reader.stdout.on('data', (d) => {
      out += d;
      for (let end; (end = out.indexOf('\n')) >= 0;) {
        const line = JSON.parse(out.slice(0, end));
        out = out.slice(end + 1);
        if (line.forms_for) {
          try {
            reader.stdin.write(`${JSON.stringify(line.forms_for.flatMap(([label, text]) => formsOf(label, text)))}\n`);
          } catch (e) {
            reader.kill();
            reject(e);
          }
        } else {
          results.push(line);
        }
      }
    });
    reader.on('close', (code) => (code === 0 ? resolve({ results, stderr: err }) : reject(new Error(`reader ended with ${code}:\n${err}`))));
  });
}

// An outer bound: the test took 39 s on 2 cores with two busy loops beside it.
test('an idle process that ran every family holds no secret in memory or in any thread\'s registers', { skip, timeout: 600_000 }, async (t) => {
  const reader = await read();
  const [run, none] = reader.results;
  for (const r of [run, none]) {
    assert.ok(r.idle && r.exit === 0, `${r.run}: the process went idle and ended well\n${reader.stderr}`);
    t.diagnostic(`${r.run}: ${r.threads} threads and ${r.mappings} mappings read (${(r.bytes / 2 ** 20).toFixed(0)} MiB, ` +
      `${r.unreadable} refused), ${r.secrets} secrets (${r.marked} marked by the module, ${r.texts} texts held, ` +
      `${r.forms} raw forms of them) as ` +
      `${r.needles} needles, ${r.finds.length} finds, ${r.javascript_texts} in JavaScript's own texts`);
  }

  const finds = run.finds.map((line) => {
    const [what, place] = line.split('\t');
    return { what, place };
  });
  for (const [label, kind] of CONTROLS) {
    assert.ok(finds.some((f) => f.what.startsWith(`${label} (`) && f.place.startsWith(kind)),
      `${label} found in the ${kind}:\n${run.finds.join('\n')}`);
  }
  assert.deepEqual(run.controls.sort(), CONTROLS.map(([label]) => label).sort());
  // The module's marks reached the reader: a run of every family marks thousands of secrets.
  assert.ok(run.marked > 1000, `${run.marked} marked secrets`);
  const left = finds.filter((f) => !f.what.startsWith('control: '));
  assert.deepEqual(left.map((f) => `${f.what} in ${f.place}`), []);
  // The same needles in a process that made no secret: nothing.
  assert.deepEqual(none.finds, []);
});
