// The life of an ECDSA key after its generation: a refresh by all three holders, then a reshare that moves the
// key to holders 1 and 2 and a new party 4 (2-of-3 again), and a signature by parties 1 and 4 under the same
// group key, checked with @noble/curves. After a refresh, reshare or import a holder's transport key is a new
// one: the others name it by what `ecdsaGetExportID(share)` gives, not by its `initKeygen` key.
//
//   node examples/lifecycle.js HOST [TOKEN]
//
// The parties run in this one process so that the example is complete; in use each is a program of its own.
'use strict';
const { createHash } = require('node:crypto');
const path = require('node:path');
require('./support/usage').exitUnlessHost(__filename);
const { secp256k1 } = require('@noble/curves/secp256k1');
// The package; KELDO_ADDON names another build of the module (the test flavour, for the local relay).
const keldo = require(process.env.KELDO_ADDON ? path.resolve(process.env.KELDO_ADDON) : 'libkeldo_executor');

async function main(host, token) {
  const parties = [await keldo.initKeygen(), await keldo.initKeygen(), await keldo.initKeygen()];
  const othersOf = (me) => parties.filter((p) => p !== me).map((p) => p.pubkey);
  const keygenRoom = await keldo.createRoom(host, 3, token);
  const generated = await Promise.all(
    parties.map((me) => keldo.ecdsaKeygen(keygenRoom, host, 3, 2, me.keypair, othersOf(me))),
  );
  const groupKey = generated[0].pubkey;
  console.log(`group public key ${groupKey}`);

  // A refresh needs every holder of the key: a room for all n of them.
  const refreshRoom = await keldo.createRoom(host, 3, token);
  const refreshed = await Promise.all(generated.map((s) => keldo.ecdsaRefresh(refreshRoom, host, s.secret_share)));
  console.log(`refreshed: the same group key ${refreshed.every((s) => s.pubkey === groupKey)}`);

  // The new party set, each named by its current transport key: the holders' come from their new shares.
  const newcomer = await keldo.initKeygen();
  const newParties = [
    await keldo.ecdsaGetExportID(refreshed[0].secret_share),
    await keldo.ecdsaGetExportID(refreshed[1].secret_share),
    newcomer.pubkey,
  ];
  const reshareRoom = await keldo.createRoom(host, 3, token);
  const [holder1, , party4] = await Promise.all([
    keldo.ecdsaReshareRemainingParty(reshareRoom, host, 2, refreshed[0].secret_share, newParties),
    keldo.ecdsaReshareRemainingParty(reshareRoom, host, 2, refreshed[1].secret_share, newParties),
    keldo.ecdsaReshareNewParty(reshareRoom, host, 3, 2, newcomer.keypair, newParties),
  ]);
  console.log(`reshared to parties 1, 2 and 4: the same group key ${party4.pubkey === groupKey}`);

  const hash = createHash('sha256').update('an example message').digest('hex');
  const signRoom = await keldo.createRoom(host, 2, token);
  const [signature] = await Promise.all(
    [holder1, party4].map((share) => keldo.ecdsaSign(signRoom, host, share.secret_share, hash, [])),
  );
  console.log(`signature by parties 1 and 4 ${signature}`);
  if (party4.pubkey !== groupKey || !refreshed.every((s) => s.pubkey === groupKey)) {
    throw new Error('the group key changed');
  }
  if (!secp256k1.verify(signature.slice(0, 128), hash, groupKey, { prehash: false })) {
    throw new Error('the signature does not verify');
  }
  console.log('verified: @noble/curves accepts the signature of the new set under the original group key');
}

main(process.argv[2], process.argv[3] ?? '').catch((e) => {
  console.error(e.message);
  process.exitCode = 1;
});
