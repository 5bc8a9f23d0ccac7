// @ts-check
// The end-to-end demo: a local relay on 127.0.0.1, a real 2-of-3 ECDSA key generation between three parties,
// then two of them sign a message hash under a derived key. The signature is checked with libraries that are
// not ours (@noble/curves for ECDSA, @scure/bip32 for the key derivation); a failed check exits non-zero.
// `node scripts/demo.mjs examples/NAME.js` runs that example instead, against the same local relay.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { secp256k1 } from '@noble/curves/secp256k1';
import { HDKey } from '@scure/bip32';
import { startRelay } from '../test/relay/relay.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(import.meta.url);
/** @type {typeof import('../index.js')} */
const addon = require(path.resolve(root, process.env.KELDO_ADDON ?? 'build-test/libkeldo_executor.node'));

const N = 3;
const T = 2;
const MESSAGE = 'hello from the demo';
const PATH = [0, 1];
const TOKEN = 'demo-token';

const hex = (bytes) => Buffer.from(bytes).toString('hex');

// r (32 bytes), s (32 bytes), v (recovery id + 27), then the DER encoding of the same signature.
function splitSignature(sigHex) {
  if (!/^[0-9a-f]+$/.test(sigHex) || sigHex.length <= 130 || sigHex.length % 2 !== 0) {
    throw new Error(`malformed signature string: ${sigHex}`);
  }
  return {
    r: sigHex.slice(0, 64),
    s: sigHex.slice(64, 128),
    v: parseInt(sigHex.slice(128, 130), 16),
    der: sigHex.slice(130),
  };
}

// Every independent check of the signature; returns the list of failures (empty when all hold).
function verifySignature(sigHex, msgHash, xpub, derivedByAddon) {
  const failures = [];
  const { r, s, v, der } = splitSignature(sigHex);
  const expected = HDKey.fromExtendedKey(xpub).derive(`m/${PATH.join('/')}`).publicKey; // compressed, 33 bytes
  const expectedUncompressed = hex(secp256k1.ProjectivePoint.fromHex(expected).toRawBytes(false));
  if (expectedUncompressed !== derivedByAddon) failures.push('the add-on derives another public key than BIP-32');

  const compact = r + s;
  if (!secp256k1.verify(compact, msgHash, expected, { prehash: false, lowS: true, format: 'compact' })) {
    failures.push('(r, s) does not verify under the derived key');
  }
  const fromDer = secp256k1.Signature.fromDER(der);
  if (fromDer.toCompactHex() !== compact) failures.push('the DER part is not the same (r, s)');
  if (fromDer.toDERHex() !== der) failures.push('the DER part is not the canonical encoding');
  if (v < 27 || v > 30) {
    failures.push(`v = ${v} is not a recovery id + 27`);
  } else {
    const recovered = secp256k1.Signature.fromCompact(compact).addRecoveryBit(v - 27).recoverPublicKey(msgHash);
    if (recovered.toHex(true) !== hex(expected)) failures.push('v does not recover the derived key');
  }
  return failures;
}

// startRelay adds its fields to an EventEmitter, which the type check cannot follow.
const relay = /** @type {import('node:events').EventEmitter & { port: number, close(): Promise<void> }} */ (
  await startRelay({ port: 0, token: TOKEN })
);
let ok = false;
const example = process.argv[2];
if (example !== undefined) {
  // The example is a program of its own: it loads the module KELDO_ADDON names, as here.
  const host = `localhost:${relay.port}`;
  console.log(`relay listening on ${host}; node ${example} ${host} ${TOKEN}`);
  // Not spawnSync: the relay runs on this process's event loop.
  const child = spawn(process.execPath, [example, host, TOKEN], {
    stdio: 'inherit',
    env: { ...process.env, KELDO_ADDON: path.resolve(root, process.env.KELDO_ADDON ?? 'build-test/libkeldo_executor.node') },
  });
  const status = await new Promise((resolve) => child.on('exit', (code) => resolve(code ?? 1)));
  await relay.close();
  process.exit(status);
}
try {
  const host = `localhost:${relay.port}`;
  console.log(`relay listening on ${host} (loopback, TLS with the test-only certificate)`);

  // Every party makes its own transport key pair and shares only the public half.
  const parties = [];
  for (let i = 0; i < N; i++) parties.push(await addon.initKeygen());
  parties.forEach((p, i) => console.log(`party ${i + 1} transport key: ${p.pubkey}`));

  const keygenRoom = await addon.createRoom(host, N, TOKEN);
  console.log(`\nkey generation (${T}-of-${N}) in room ${keygenRoom} ...`);
  let started = performance.now();
  const shares = await Promise.all(
    parties.map((me) =>
      addon.ecdsaKeygen(keygenRoom, host, N, T, me.keypair,
        parties.filter((p) => p !== me).map((p) => p.pubkey))),
  );
  const keygenMs = performance.now() - started;
  const groupKey = shares[0].pubkey;
  if (!shares.every((sh) => sh.pubkey === groupKey)) throw new Error('the parties disagree on the group public key');
  if (new Set(shares.map((sh) => sh.secret_share)).size !== N) throw new Error('two parties hold the same share');
  console.log(`group public key: ${groupKey}  (${keygenMs.toFixed(0)} ms)`);

  const msgHash = createHash('sha256').update(MESSAGE).digest();
  const signers = shares.slice(0, T);
  const signRoom = await addon.createRoom(host, T, TOKEN);
  console.log(`\nsigning SHA-256("${MESSAGE}") = ${hex(msgHash)}`);
  console.log(`with parties 1 and 2 along path [${PATH.join(', ')}] in room ${signRoom} ...`);
  started = performance.now();
  const signatures = await Promise.all(
    signers.map((sh) => addon.ecdsaSign(signRoom, host, sh.secret_share, hex(msgHash), PATH)),
  );
  const signMs = performance.now() - started;
  if (!signatures.every((sig) => sig === signatures[0])) throw new Error('the signers returned different signatures');
  const sig = signatures[0];
  const parts = splitSignature(sig);
  console.log(`signature (${signMs.toFixed(0)} ms):`);
  console.log(`  r   ${parts.r}`);
  console.log(`  s   ${parts.s}`);
  console.log(`  v   ${parts.v}`);
  console.log(`  DER ${parts.der}`);

  const xpub = await addon.ecdsaGetXpub(signers[0].secret_share);
  const derived = await addon.ecdsaDerivePubkey(signers[0].secret_share, PATH);
  console.log(`\ngroup xpub: ${xpub}`);
  console.log(`key at m/${PATH.join('/')}: ${derived}`);
  const failures = verifySignature(sig, msgHash, xpub, derived);
  if (failures.length === 0) {
    console.log('verified: @noble/curves accepts the signature under the key @scure/bip32 derives from the xpub');
    ok = true;
  } else {
    for (const f of failures) console.error(`NOT verified: ${f}`);
  }
} catch (e) {
  console.error(`demo failed: ${e.message}`);
} finally {
  await relay.close();
}
process.exitCode = ok ? 0 : 1;
