// sr25519: three parties make a 2-of-3 key, then two of them sign a message under the key derived along the
// soft junctions "wallet" and "0". @scure/sr25519 verifies the signature (signing context "substrate").
//
//   node examples/sr25519.js HOST [TOKEN]
//
// The three parties run in this one process so that the example is complete; in use each party is a program
// of its own, on its own machine.
'use strict';
const path = require('node:path');
require('./support/usage').exitUnlessHost(__filename);
// The package; KELDO_ADDON names another build of the module (the test flavour, for the local relay).
const keldo = require(process.env.KELDO_ADDON ? path.resolve(process.env.KELDO_ADDON) : 'libkeldo_executor');
const sr25519 = require('@scure/sr25519');

async function main(host, token) {
  const parties = [await keldo.initKeygen(), await keldo.initKeygen(), await keldo.initKeygen()];
  const othersOf = (me) => parties.filter((p) => p !== me).map((p) => p.pubkey);

  const keygenRoom = await keldo.createRoom(host, 3, token);
  const shares = await Promise.all(
    parties.map((me) => keldo.sr25519Keygen(keygenRoom, host, 3, 2, me.keypair, othersOf(me))),
  );
  console.log(`group public key ${shares[0].pubkey}`);

  const message = Buffer.from('an example message');
  const messageHex = message.toString('hex');
  const signRoom = await keldo.createRoom(host, 2, token);
  const [signature] = await Promise.all(
    shares.slice(0, 2).map((share) =>
      keldo.sr25519Sign(signRoom, host, share.secret_share, messageHex, ['wallet', '0'])),
  );
  const key = await keldo.sr25519DerivePubkey(shares[0].secret_share, ['wallet', '0']);
  console.log(`signature ${signature}\nkey at wallet/0 ${key}`);

  if (!sr25519.verify(message, Buffer.from(signature, 'hex'), Buffer.from(key, 'hex'))) {
    throw new Error('the signature does not verify');
  }
  console.log('verified: @scure/sr25519 accepts the signature under the derived key');
}

main(process.argv[2], process.argv[3] ?? '').catch((e) => {
  console.error(e.message);
  process.exitCode = 1;
});
