// The life of a key of every family, end to end over the local relay, written once and run for each family
// of family_support.mjs: 2-of-3 key generation, signing along paths, refresh, reshare to a larger set, import,
// and online and offline export. Every signature and every exported key is checked by a library that is not
// ours.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { addon, checkJoins, checkNewTransportKeys, keygenIdOf, newParties, newRoom, settleAll, within, useLocalRelay } from './ecdsa_support.mjs';
import { bytesToHex, randomBytes } from '@noble/hashes/utils';
import { FAMILIES, bip340ExpectedKey, bip340OddY, inRoom, keygenVerb, op, opKey, pathOf, signTail } from './family_support.mjs';

// An outer bound: each round of calls has its own (settleAll's, naming it); the file took 152 s for five
// families in the sanitizer stage on 2 cores with two busy loops beside it.
const T = { timeout: 300_000 };

// The calls of one room, each given the room, not yet awaited.
async function inRoomCalls(count, calls) {
  const room = await newRoom(host, count);
  return calls.map((call) => call(room));
}

let relay;
let host;
useLocalRelay((r) => {
  relay = r;
  host = `localhost:${r.port}`;
});

for (const family of FAMILIES) {
  describe(`${family.name} key life cycle`, () => {
    // One 2-of-3 key, made by the first test and used by the later ones.
    let key;
    const keygen = async (parties, t) =>
      inRoom(
        host,
        parties.length,
        parties.map((p, i) => (room) =>
          op(family, keygenVerb(family, i))(room, host, parties.length, t, p.keypair, parties.filter((_, j) => j !== i).map((o) => o.pubkey)),
        ),
        `${family.prefix} key generation`,
      );
    const baseKey = async () => {
      if (!key) {
        const parties = await newParties(3);
        const results = await keygen(parties, 2);
        key = { parties, results, shares: results.map((r) => r.secret_share) };
      }
      return key;
    };
    const sign = async (shares, message, path) => {
      const sigs = await inRoom(host, shares.length, shares.map((s) => (room) => op(family, 'Sign')(room, host, s, message, ...signTail(family, path))), `${family.prefix}Sign`);
      for (const sig of sigs) assert.equal(sig, sigs[0], 'every signer returns the same signature');
      await family.verify(sigs[0], message, shares[0], path);
      return sigs[0];
    };
    const offline = (shares) => within(op(family, 'OfflineExportFullPrivateKey')(shares), 10000, 'offline export');

    test('2-of-3 key generation: one group key, distinct shares, ids in transport-key order', T, async () => {
      const { parties, results } = await baseKey();
      checkJoins(relay, results.room, opKey(family, 'keygen'), 2, 3, 3);
      const shares = results.map((r) => {
        assert.deepEqual(Object.keys(r), ['pubkey', 'secret_share']);
        assert.match(r.pubkey, family.pubkeyPattern);
        assert.equal(r.pubkey, results[0].pubkey);
        const share = family.decode(r.secret_share);
        assert.equal(family.pubkeyOfShare(share), r.pubkey);
        return share;
      });
      assert.equal(new Set(shares.map((s) => s.secret)).size, 3);
      const sortedKeys = parties.map((p) => p.keyHex).sort();
      shares.forEach((s, i) => {
        assert.deepEqual([s.t, s.n, s.chainCode], [2, 3, shares[0].chainCode]);
        assert.equal(s.transportKey, parties[i].keyHex);
        assert.equal(s.id, sortedKeys.indexOf(parties[i].keyHex) + 1);
        assert.deepEqual(s.partyMap, sortedKeys.map((k, j) => [j + 1, k]));
      });
      for (let i = 0; i < 3; i++) assert.equal(await op(family, 'GetExportID')(results[i].secret_share), parties[i].pubkey);
    });

    test(`2 of 3 sign along the empty path and ${JSON.stringify(pathOf(family, [0, 7]))}; every party the same, verified`, T, async () => {
      const { shares } = await baseKey();
      for (const message of family.messages()) {
        await Promise.all([sign([shares[0], shares[2]], message, []), sign([shares[2], shares[1]], message, pathOf(family, [0, 7]))]);
      }
    });

    test('online export to one holder equals the offline export of any t shares', T, async () => {
      const { parties, results, shares } = await baseKey();
      const exportId = parties[2].pubkey;
      const outcomes = await inRoom(host, 2, [shares[1], shares[2]].map((s) => (room) => op(family, 'ExportFullPrivateKey')(room, host, s, exportId)), 'export');
      checkJoins(relay, outcomes.room, opKey(family, 'extract'), 2, 3, 2);
      assert.equal(outcomes[0], undefined, 'the holder that is not the recipient gets undefined');
      const exported = family.readExported(outcomes[1]);
      assert.equal(exported.pubkey, results[0].pubkey, 'the exported secret opens the group key');
      assert.equal(exported.chainCode, family.decode(shares[0]).chainCode);
      for (const pair of [[0, 1], [2, 0], [1, 2]]) assert.equal(await offline(pair.map((i) => shares[i])), outcomes[1], `shares ${pair}`);
      assert.equal(await offline([...shares].reverse()), outcomes[1], 'all three shares');
      if (family.extractCounts === false) {
        // Every holder in the room, the recipient last to arrive or not: the same key, once.
        const all = await inRoom(host, 3, shares.map((s) => (room) => op(family, 'ExportFullPrivateKey')(room, host, s, exportId)), 'export by 3');
        assert.deepEqual([...all], [undefined, undefined, outcomes[1]]);
      }
    });

    test('refresh keeps the key and the chain code; refreshed shares sign', T, async () => {
      const { results, shares } = await baseKey();
      const refreshed = await inRoom(host, 3, shares.map((s) => (room) => op(family, 'Refresh')(room, host, s)), 'refresh');
      checkJoins(relay, refreshed.room, opKey(family, 'refresh'), 2, 3, 3);
      const before = shares.map(family.decode);
      const after = refreshed.map((r) => family.decode(r.secret_share));
      for (let i = 0; i < 3; i++) {
        assert.equal(refreshed[i].pubkey, results[0].pubkey);
        assert.deepEqual([after[i].id, after[i].t, after[i].n, after[i].chainCode], [before[i].id, 2, 3, before[i].chainCode]);
        assert.notEqual(after[i].secret, before[i].secret);
        assert.notEqual(after[i].transportKey, before[i].transportKey);
      }
      const news = refreshed.map((r) => r.secret_share);
      await sign([news[1], news[0]], family.messages()[0], pathOf(family, [3]));
      // Old and new shares lie on different polynomials.
      if (!family.texts.mixedSharings) {
        await assert.rejects(offline([shares[0], news[1]]), /The private key is invalid/);
        return;
      }
      assert.equal(await offline([news[2], news[0]]), await offline([shares[2], shares[1]]), 'the same seed');
      await assert.rejects(offline([shares[0], news[1]]), { message: family.texts.mixedSharings });
      // Online, the old share's holder is the recipient; the other holder sends its new record under its old
      // transport identity, so both still meet in one room.
      const hybrid = shares[1].slice(0, 2) + news[1].slice(2, 2 + 173 * 2) + shares[1].slice(2 + 173 * 2);
      const recipient = keygenIdOf(before[0].transportKey);
      const outcomes = await settleAll(await inRoomCalls(2, [shares[0], hybrid].map((s) => (room) => op(family, 'ExportFullPrivateKey')(room, host, s, recipient))), 20000, 'mixed online export');
      assert.deepEqual(outcomes.map((o) => (o.ok ? o.value : o.message)), [family.texts.mixedSharings, undefined]);
    });

    test('reshare 2-of-3 to 3-of-4 with two new parties; 3 of the 4 sign', T, async () => {
      const { parties, results, shares } = await baseKey();
      const fresh = await newParties(2);
      // Parties 1 and 3 remain, party 2 leaves, two new parties join.
      const remaining = [parties[0], parties[2]];
      const set = [...remaining, ...fresh].map((p) => p.pubkey);
      const resharing = await inRoom(
        host,
        4,
        [
          (room) => op(family, 'ReshareRemainingParty')(room, host, 3, shares[0], set),
          (room) => op(family, 'ReshareRemainingParty')(room, host, 3, shares[2], set),
          ...fresh.map((p) => (room) => op(family, 'ReshareNewParty')(room, host, 7, 3, p.keypair, set)),
        ],
        'reshare',
      );
      checkJoins(relay, resharing.room, opKey(family, 'reshare'), 3, 4, 4);
      const decoded = resharing.map((r) => family.decode(r.secret_share));
      for (const [i, r] of resharing.entries()) {
        assert.equal(r.pubkey, results[0].pubkey);
        assert.deepEqual([decoded[i].t, decoded[i].n, decoded[i].chainCode], [3, 4, family.decode(shares[0]).chainCode]);
      }
      checkNewTransportKeys(decoded, [...remaining, ...fresh].map((p) => p.keyHex));
      const news = resharing.map((r) => r.secret_share);
      await sign([news[3], news[0], news[2]], family.messages()[0], pathOf(family, [1]));
      if (family.exportsSeed) assert.equal(await offline([news[1], news[3], news[2]]), await offline([shares[0], shares[1]]), 'the same seed');
    });

    test('import of a known key, then signing and export give that key back', T, async () => {
      const cases = family.imports();
      for (const c of cases) {
        const parties = await newParties(3);
        const keys = parties.map((p) => p.pubkey);
        const imported = await inRoom(
          host,
          3,
          [
            (room) => op(family, 'ImportPrivateKeyImporter')(room, host, 2, c.key, parties[0].keypair, keys.slice(1), ...c.extra),
            ...parties.slice(1).map((p) => (room) => op(family, 'ImportPrivateKeyRecipient')(room, host, 2, p.keypair, keys)),
          ],
          `import of ${c.label}`,
        );
        checkJoins(relay, imported.room, opKey(family, 'import'), 2, 3, 3);
        for (const r of imported) {
          assert.equal(r.pubkey, c.pubkey, c.label);
          if (family.hasChainCode ?? true) assert.equal(family.decode(r.secret_share).chainCode, '00'.repeat(32));
        }
        const news = imported.map((r) => r.secret_share);
        await sign([news[2], news[0]], family.messages()[0], []);
        // The import renewed every transport key: the recipient is named by its new one.
        const exportId = await op(family, 'GetExportID')(news[1]);
        const online = await inRoom(host, 2, [news[0], news[1]].map((s) => (room) => op(family, 'ExportFullPrivateKey')(room, host, s, exportId)), 'export');
        assert.equal(online[0], undefined);
        for (const text of [online[1], await offline([news[1], news[2]])]) {
          const exported = family.readExported(text);
          assert.equal(exported.pubkey, c.pubkey);
          if (c.secret !== undefined) assert.equal(exported.secret, c.secret, 'the exported key is the imported one');
          if (c.seed) assert.equal(exported.seed, c.seed, 'the imported seed itself');
        }
      }
    });

    if (family.tweaks) {
      test('signing with a tweak, for a derived key of even y and one of odd y', T, async () => {
        const { shares } = await baseKey();
        const xpub = await addon.bip340GetXpub(shares[0]);
        // [0, 1] and the first [0, i] whose key has the other parity.
        const first = [0, 1];
        let i = 2;
        while (bip340OddY(xpub, [0, i]) === bip340OddY(xpub, first)) i++;
        const [even, odd] = bip340OddY(xpub, first) ? [[0, i], first] : [first, [0, i]];
        assert.ok(!bip340OddY(xpub, even) && bip340OddY(xpub, odd));
        const tweak = bytesToHex(randomBytes(32));
        const tweakedSign = async (signers, message, path, tw) => {
          const sigs = await inRoom(host, 2, signers.map((s) => (room) => addon.bip340Sign(room, host, s, message, path, tw)), 'tweaked signing');
          assert.equal(sigs[0], sigs[1]);
          await family.verify(sigs[0], message, signers[0], path, tw);
          return sigs[0];
        };
        // The result's pubkey is the x coordinate of the xpub's key, whatever its parity.
        assert.equal(bip340ExpectedKey(xpub, []), (await baseKey()).results[0].pubkey);
        for (const path of [even, odd]) {
          const message = bytesToHex(randomBytes(32));
          await tweakedSign([shares[2], shares[0]], message, path, '');
          await tweakedSign([shares[0], shares[1]], message, path, tweak);
          // A zero tweak takes the key to its even-y form, whose x-only key is the untweaked one.
          await tweakedSign([shares[1], shares[2]], message, path, '00'.repeat(32));
          assert.equal(await addon.bip340DeriveTweakPubkey(shares[0], path, '00'.repeat(32)), await addon.bip340DeriveTweakPubkey(shares[0], path, ''));
        }
      });
    }

    if (family.versionOne) {
      test('a share in the version-1 form signs and exports beside current ones', T, async () => {
        const { results, shares } = await baseKey();
        const old = family.versionOne(shares[1]);
        assert.equal(await op(family, 'DerivePubkey')(old, []), results[0].pubkey);
        // A version-1 share derives its chain code from the group key, so it signs beside a current share
        // along the empty path only.
        await sign([old, shares[0]], family.messages()[0], []);
        const exported = family.readExported(await offline([old, family.versionOne(shares[2])]));
        assert.equal(exported.pubkey, results[0].pubkey);
        await assert.rejects(offline([old, shares[2]]), /Incompatible secret shares/);
        const exportId = keygenIdOf(family.decode(shares[1]).transportKey);
        const online = await inRoom(host, 2, [old, shares[0]].map((s) => (room) => op(family, 'ExportFullPrivateKey')(room, host, s, exportId)), 'export');
        assert.equal(family.readExported(online[0]).pubkey, results[0].pubkey);
        assert.equal(online[1], undefined);
      });
    }
  });
}
