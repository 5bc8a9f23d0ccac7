// Exportable Ed25519: one party samples the key and the other two receive it (2-of-3), two of them sign, and
// then two shares give back the standard Ed25519 private key, its 32-byte seed. Node.js's own crypto verifies
// the signature and signs with the exported seed under the same public key.
//
//   node examples/exportable_ed25519.js HOST [TOKEN]
//
// The three parties run in this one process so that the example is complete; in use each party is a program
// of its own, on its own machine.
'use strict';
const crypto = require('node:crypto');
const path = require('node:path');
require('./support/usage').exitUnlessHost(__filename);
// The package; KELDO_ADDON names another build of the module (the test flavour, for the local relay).
const keldo = require(process.env.KELDO_ADDON ? path.resolve(process.env.KELDO_ADDON) : 'libkeldo_executor');

const b64url = (hex) => Buffer.from(hex, 'hex').toString('base64url');

async function main(host, token) {
  const parties = [await keldo.initKeygen(), await keldo.initKeygen(), await keldo.initKeygen()];
  const othersOf = (me) => parties.filter((p) => p !== me).map((p) => p.pubkey);

  // The first party samples the key; the others receive their shares of it, in the same room.
  const keygenRoom = await keldo.createRoom(host, 3, token);
  const shares = await Promise.all(
    parties.map((me, i) =>
      i === 0
        ? keldo.exportableEd25519SampleKey(keygenRoom, host, 3, 2, me.keypair, othersOf(me))
        : keldo.exportableEd25519ReceiveKey(keygenRoom, host, 3, 2, me.keypair, othersOf(me)),
    ),
  );
  const groupKey = shares[0].pubkey;
  console.log(`group public key ${groupKey}`);

  const message = Buffer.from('an example message');
  const messageHex = message.toString('hex');
  const signRoom = await keldo.createRoom(host, 2, token);
  const [signature] = await Promise.all(
    shares.slice(1).map((share) => keldo.exportableEd25519Sign(signRoom, host, share.secret_share, messageHex)),
  );
  console.log(`signature ${signature}`);

  // Any two shares, brought together in one place, give the seed and the public key: 64 + 64 hex characters.
  const twoShares = [shares[0].secret_share, shares[2].secret_share];
  const seedAndKey = await keldo.exportableEd25519OfflineExportFullPrivateKey(twoShares); // 128 hex
  const seed = seedAndKey.slice(0, 64);
  console.log(`exported public key ${seedAndKey.slice(64)}`);

  const jwk = { kty: 'OKP', crv: 'Ed25519', x: b64url(groupKey) };
  const publicKey = crypto.createPublicKey({ key: jwk, format: 'jwk' });
  if (!crypto.verify(null, message, publicKey, Buffer.from(signature, 'hex'))) {
    throw new Error('the signature does not verify');
  }
  const privateKey = crypto.createPrivateKey({ key: { ...jwk, d: b64url(seed) }, format: 'jwk' });
  if (crypto.createPublicKey(privateKey).export({ format: 'jwk' }).x !== b64url(groupKey)) {
    throw new Error('the exported seed is not the group key\'s');
  }
  if (!crypto.verify(null, message, publicKey, crypto.sign(null, message, privateKey))) {
    throw new Error('the seed does not sign');
  }
  if (seedAndKey.slice(64) !== groupKey) throw new Error('the export names another public key');
  console.log("verified: Node.js's crypto accepts the signature, and the exported seed is the group key's");
}

main(process.argv[2], process.argv[3] ?? '').catch((e) => {
  console.error(e.message);
  process.exitCode = 1;
});
