// ECDSA over secp256k1: three parties make a 2-of-3 key, then two of them sign a message hash under the key
// derived along m/0/1. The signature is checked with @noble/curves against the key that @scure/bip32 derives
// from the group's xpub.
//
//   node examples/ecdsa.js HOST [TOKEN]
//
// The three parties run in this one process so that the example is complete; in use each party is a program
// of its own, on its own machine, that makes the same calls with its own key pair and shares.
'use strict';
const { createHash } = require('node:crypto');
const path = require('node:path');
require('./support/usage').exitUnlessHost(__filename);
const { secp256k1 } = require('@noble/curves/secp256k1');
const { HDKey } = require('@scure/bip32');
// The package; KELDO_ADDON names another build of the module (the test flavour, for the local relay).
const keldo = require(process.env.KELDO_ADDON ? path.resolve(process.env.KELDO_ADDON) : 'libkeldo_executor');

async function main(host, token) {
  // Each party makes its transport key pair once and hands its public half to the others.
  const parties = [await keldo.initKeygen(), await keldo.initKeygen(), await keldo.initKeygen()];
  const othersOf = (me) => parties.filter((p) => p !== me).map((p) => p.pubkey);

  // One party creates the room for the three and hands its id to the others; each then calls the same export.
  const keygenRoom = await keldo.createRoom(host, 3, token);
  const shares = await Promise.all(
    parties.map((me) => keldo.ecdsaKeygen(keygenRoom, host, 3, 2, me.keypair, othersOf(me))),
  );
  console.log(`group public key ${shares[0].pubkey}`);

  // Any two holders sign; both get the same signature: r, s, v (recovery id + 27), then the DER encoding.
  const hash = createHash('sha256').update('an example message').digest('hex');
  const signRoom = await keldo.createRoom(host, 2, token);
  const [signature] = await Promise.all(
    shares.slice(0, 2).map((share) => keldo.ecdsaSign(signRoom, host, share.secret_share, hash, [0, 1])),
  );
  const key = await keldo.ecdsaDerivePubkey(shares[0].secret_share, [0, 1]); // 04, X, Y
  const xpub = await keldo.ecdsaGetXpub(shares[0].secret_share);
  console.log(`signature ${signature}\nkey at m/0/1 ${key}`);

  const bip32Key = HDKey.fromExtendedKey(xpub).derive('m/0/1').publicKey;
  if (secp256k1.ProjectivePoint.fromHex(bip32Key).toHex(false) !== key) {
    throw new Error('another key than BIP-32 derives');
  }
  if (!secp256k1.verify(signature.slice(0, 128), hash, key, { prehash: false })) {
    throw new Error('the signature does not verify');
  }
  console.log('verified: @noble/curves accepts (r, s) under the key @scure/bip32 derives from the xpub');
}

main(process.argv[2], process.argv[3] ?? '').catch((e) => {
  console.error(e.message);
  process.exitCode = 1;
});
