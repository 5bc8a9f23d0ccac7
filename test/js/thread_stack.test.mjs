// The JavaScript thread keeps no secret on its stack once a local export has settled: the stack below is
// cleared after an export reads its arguments and after a closure computes its result (a transport key pair,
// a derived key). The look covers 512 KiB below the probe's frame; its control is a secret that the probe
// leaves there on purpose, below what the clearing reaches. The probe add-on's calls and closures go through
// the same entry and queue as the module's exports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { HDKey } from '@scure/bip32';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils';
import { addon, addonPath } from './bindings_support.mjs';

const probePath = path.join(path.dirname(addonPath), 'keldo_bindings_probe.node');
const skip = process.platform !== 'linux' ? 'the stack is read on Linux only'
  : !existsSync(probePath) ? 'the probe add-on is built only in a test build' : false;
const SPAN = 512 * 1024;

// Every form a 32-byte secret may stand in: its bytes, reversed, and their hex.
function forms(secret) {
  const reversed = Uint8Array.from(secret).reverse();
  return [secret, reversed, Buffer.from(bytesToHex(secret)), Buffer.from(bytesToHex(reversed))];
}

test('what an export call or a settle closure leaves on the JavaScript thread\'s stack is cleared', { skip }, async () => {
  const probe = createRequire(import.meta.url)(probePath);
  const control = randomBytes(32);
  probe.leaveOnStack(control, 300 * 1024);
  assert.equal(probe.stackHolds(control, SPAN), true, 'the look missed a secret left on purpose');
  for (const depth of [1024, 16 * 1024, 96 * 1024]) {
    const byCall = randomBytes(32);
    probe.leaveOnStack(byCall, depth);
    assert.equal(probe.stackHolds(byCall, SPAN), false, `an export call left a secret ${depth} bytes deep`);
    const byClosure = randomBytes(32);
    await probe.settleWithSecretOnStack(byClosure, depth);
    assert.equal(probe.stackHolds(byClosure, SPAN), false, `a settle closure left a secret ${depth} bytes deep`);
  }
});

test('no secret of a local export is left on the JavaScript thread\'s stack', { skip }, async () => {
  const probe = createRequire(import.meta.url)(probePath);

  const secrets = [];
  for (let i = 0; i < 4; i++) secrets.push(['key pair', hexToBytes((await addon.initKeygen()).keypair)]);
  const master = HDKey.fromMasterSeed(randomBytes(32));
  secrets.push(['xprv key', master.privateKey]);
  secrets.push(['derived key', hexToBytes(await addon.ecdsaDerivePrivateKeyFromXpriv(master.privateExtendedKey, [1, 2]))]);
  secrets.push(['BIP-340 derived key', hexToBytes(await addon.bip340DerivePrivateKeyFromXpriv(master.privateExtendedKey, [3]))]);
  const mini = randomBytes(32);
  secrets.push(['sr25519 mini secret', mini]);
  secrets.push(['sr25519 derived key', hexToBytes(await addon.sr25519DerivePrivateKeyFromPrivateKey(bytesToHex(mini), ['1', 'Alice'], false))]);
  const left = secrets.filter(([, secret]) => forms(secret).some((form) => probe.stackHolds(form, SPAN)));
  assert.deepEqual(left.map(([label]) => label), []);
});
