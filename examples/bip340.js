// BIP-340: three parties make a 2-of-3 key, then two of them sign a message under the key derived along [0]
// and tweaked (a Taproot-style tweak; '' for none). @noble/curves verifies the signature under the x-only key.
//
//   node examples/bip340.js HOST [TOKEN]
//
// The three parties run in this one process so that the example is complete; in use each party is a program
// of its own, on its own machine.
'use strict';
const { createHash } = require('node:crypto');
const path = require('node:path');
require('./support/usage').exitUnlessHost(__filename);
const { schnorr } = require('@noble/curves/secp256k1');
// The package; KELDO_ADDON names another build of the module (the test flavour, for the local relay).
const keldo = require(process.env.KELDO_ADDON ? path.resolve(process.env.KELDO_ADDON) : 'libkeldo_executor');

async function main(host, token) {
  const parties = [await keldo.initKeygen(), await keldo.initKeygen(), await keldo.initKeygen()];
  const othersOf = (me) => parties.filter((p) => p !== me).map((p) => p.pubkey);

  const keygenRoom = await keldo.createRoom(host, 3, token);
  const shares = await Promise.all(
    parties.map((me) => keldo.bip340Keygen(keygenRoom, host, 3, 2, me.keypair, othersOf(me))),
  );
  console.log(`group public key (x only) ${shares[0].pubkey}`);

  const message = Buffer.from('an example message');
  const messageHex = message.toString('hex');
  const tweak = createHash('sha256').update('an example tweak').digest('hex');
  const signRoom = await keldo.createRoom(host, 2, token);
  const [signature] = await Promise.all(
    shares.slice(0, 2).map((share) =>
      keldo.bip340Sign(signRoom, host, share.secret_share, messageHex, [0], tweak)),
  );
  const key = await keldo.bip340DeriveTweakPubkey(shares[0].secret_share, [0], tweak);
  console.log(`signature ${signature}\ntweaked key at [0] ${key}`);

  if (!schnorr.verify(signature, message, key)) throw new Error('the signature does not verify');
  console.log('verified: @noble/curves accepts the BIP-340 signature under the tweaked key');
}

main(process.argv[2], process.argv[3] ?? '').catch((e) => {
  console.error(e.message);
  process.exitCode = 1;
});
