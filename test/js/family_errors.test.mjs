// How the operations of every family fail end to end over the local relay, written once for the families of
// family_support.mjs: every party rejects with the exact text, within a bounded time, and the process lives on.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { E2E_TEXT, addon, newParties, newRoom, settleAll, useLocalRelay } from './ecdsa_support.mjs';
import { secp256k1 } from '@noble/curves/secp256k1';
import { FAMILIES, bip340OddY, calledAs, inRoom, keygenVerb, op, signTail } from './family_support.mjs';
import { assertDocumented } from './documented_errors.mjs';

// Read by the add-on when it connects: parties that wait for a peer give up after 3 s instead of 30 s.
process.env.KELDO_TEST_FRAME_TIMEOUT_MS = '3000';
process.env.KELDO_TEST_ROOM_WAIT_TIMEOUT_MS = '5000';

// An outer bound: each failure has its own (FAIL_WITHIN_MS); a family's tests took up to 34 s together in the
// sanitizer stage on 2 cores with two busy loops beside it.
const T = { timeout: 300_000 };
// Generous bound on any failing run: a few frame time-outs.
const FAIL_WITHIN_MS = 20000;
const TOO_FEW = (t, found) =>
  `Executor Failed: \`Invalid amount of secret shares for recovery, must provide at least ${t} secret shares, found: ${found}\``;
const NO_SHARES = TOO_FEW(1, 0);
const DUPLICATES = 'Duplicate secret shares, some of the secret shares provided are the same share.';
const INCOMPATIBLE =
  'Executor Failed: `Incompatible secret shares, provided secret shares are not of the same public key, all ' +
  'provided secret shares must be from the same keygen operation (be shares of the same public key).`';
const T_ABOVE_N = 'Executor Failed: `The threshold Is bigger than the number of parties`';
const HANDSHAKE_TIMED_OUT = 'Failed to perform handshake: `Error while receiving: `The operation has timed out``';
const notInPartyList = (keygenId) => `The provided public key(\`${keygenId}\`) doesn't exist in the party list`;

let relay;
let host;
useLocalRelay((r) => {
  relay = r;
  host = `localhost:${r.port}`;
});

const texts = (outcomes) => outcomes.map((o) => (o.ok ? `resolved: ${JSON.stringify(o.value)}` : o.message));

for (const family of FAMILIES) {
  describe(`${family.name} failures`, () => {
    let key;
    const keygen = async (count, t) => {
      const parties = await newParties(count);
      const results = await inRoom(
        host,
        count,
        parties.map((p, i) => (room) =>
          op(family, keygenVerb(family, i))(room, host, count, t, p.keypair, parties.filter((_, j) => j !== i).map((o) => o.pubkey)),
        ),
        'keygen',
      );
      return { parties, results, shares: results.map((r) => r.secret_share) };
    };
    const baseKey = async () => (key ??= await keygen(3, 2));
    // Every call, each in `room`, rejects with `expected` (a text per call, or one for all).
    // Each rejection must also be one that index.d.ts documents for the export that made it.
    const expectAll = async (calls, expected, label) => {
      const outcomes = await settleAll(calls, FAIL_WITHIN_MS, label);
      const wanted = Array.isArray(expected) ? expected : Array(calls.length).fill(expected);
      assert.deepEqual(texts(outcomes), wanted, label);
      outcomes.forEach((o, i) => o.ok || !calledAs.has(calls[i]) || assertDocumented(calledAs.get(calls[i]), o.message));
    };

    // Every operation on the stored share `bad` rejects with `text`, and nobody joins the room.
    const refusedBeforeConnecting = async (parties, bad, text, label) => {
      const room = await newRoom(host, 3);
      await expectAll(
        [
          op(family, 'Sign')(room, host, bad, family.messages()[0], ...signTail(family, [])),
          op(family, 'Refresh')(room, host, bad),
          op(family, 'ExportFullPrivateKey')(room, host, bad, parties[1].pubkey),
          op(family, 'ReshareRemainingParty')(room, host, 2, bad, parties.map((p) => p.pubkey)),
        ],
        text,
        label,
      );
      assert.equal(relay.joins.filter((j) => j.roomId === room).length, 0, 'nobody joined the room');
    };

    test('a threshold above n at key generation', T, async () => {
      const parties = await newParties(2);
      const room = await newRoom(host, 2);
      const calls = parties.map((p, i) => op(family, keygenVerb(family, i))(room, host, 2, 3, p.keypair, [parties[1 - i].pubkey]));
      if (!family.texts.tAboveN) {
        await expectAll(calls, T_ABOVE_N, 't > n');
        return;
      }
      // The sampling party refuses before it announces; the receiving party waits until the relay's time limit.
      const [sampler, receiver] = await settleAll(calls, FAIL_WITHIN_MS, 't > n');
      assert.equal(sampler.ok ? 'resolved' : sampler.message, family.texts.tAboveN(3, 2));
      assert.equal(receiver.ok, false, 'the receiving party must not resolve');
      assert.match(receiver.message, /, manager error: Error while receiving: `The operation has timed out`$/);
      assertDocumented(calledAs.get(calls[0]), sampler.message);
      assertDocumented(calledAs.get(calls[1]), receiver.message);
    });

    if (family.keygenVerb) {
      test('key generation with two sampling parties, or none', T, async () => {
        const parties = await newParties(3);
        const others = (i) => parties.filter((_, j) => j !== i).map((o) => o.pubkey);
        const twoSamplers = await newRoom(host, 3);
        const noSampler = await newRoom(host, 3);
        await expectAll(
          [
            ...parties.map((p, i) => op(family, i < 2 ? 'SampleKey' : 'ReceiveKey')(twoSamplers, host, 3, 2, p.keypair, others(i))),
            ...parties.map((p, i) => op(family, 'ReceiveKey')(noSampler, host, 3, 2, p.keypair, others(i))),
          ],
          [...Array(3).fill('Executor Failed: `Error in broadcast: Cheating detected`'), ...Array(3).fill('Executor Failed: `Insufficient shares`')],
          'sampling parties',
        );
      });
    }

    test('refusals before any connection: a hardened path, an unknown export id, a reshare without the own key', T, async () => {
      const { parties, shares } = await baseKey();
      const stranger = (await newParties(1))[0];
      const room = await newRoom(host, 2);
      const derives = family.derives !== false;
      const refused = family.refusedPath ?? { path: [0, 2 ** 31], text: 'The derivation path contains an invalid derivation: `0/2147483648`' };
      await expectAll(
        [
          ...(derives ? [op(family, 'Sign')(room, host, shares[0], family.messages()[0], refused.path)] : []),
          op(family, 'ExportFullPrivateKey')(room, host, shares[0], stranger.pubkey),
          op(family, 'ReshareRemainingParty')(room, host, 2, shares[0], [parties[1].pubkey, stranger.pubkey]),
          op(family, 'ReshareNewParty')(room, host, 3, 2, stranger.keypair, [parties[0].pubkey, parties[1].pubkey]),
        ],
        [
          ...(derives ? [refused.text] : []),
          notInPartyList(stranger.pubkey),
          `Current party missing in remaining parties, transport key: \`${parties[0].pubkey}\``,
          `Current party missing in remaining parties, transport key: \`${stranger.pubkey}\``,
        ],
        'local refusals',
      );
      assert.equal(relay.joins.filter((j) => j.roomId === room).length, 0, 'nobody joined the room');
    });

    test('parties signing different messages cannot open their channels', T, async () => {
      const { shares } = await baseKey();
      const [m1] = family.messages();
      const m2 = family.messages().at(-1) === m1 ? family.messages()[0] : family.messages().at(-1);
      assert.notEqual(m1, m2);
      const room = await newRoom(host, 2);
      const outcomes = await settleAll(
        [op(family, 'Sign')(room, host, shares[0], m1, ...signTail(family, [])), op(family, 'Sign')(room, host, shares[1], m2, ...signTail(family, []))],
        FAIL_WITHIN_MS,
        'different messages',
      );
      // The party that answers the handshake sees the decryption fail; the one that opened it may only see
      // its peer go quiet.
      const found = texts(outcomes);
      for (const text of found) assert.ok([E2E_TEXT, HANDSHAKE_TIMED_OUT].includes(text), text);
      assert.ok(found.includes(E2E_TEXT), 'a party reports the decryption failure');
    });

    test('one signer of a 2-of-3 key gets no signature', T, async () => {
      const { shares } = await baseKey();
      const room = await newRoom(host, 1);
      const [outcome] = await settleAll([op(family, 'Sign')(room, host, shares[0], family.messages()[0], ...signTail(family, []))], FAIL_WITHIN_MS, 'one signer');
      assert.equal(outcome.ok, false, 'a lone signer must not resolve');
      assert.equal(outcome.message, family.texts.oneSigner);
    });

    test('an export among t + 1 holders, and one whose recipient holds a share but is absent', T, async () => {
      const { parties, shares } = await baseKey();
      const recipient = parties[2].pubkey;
      const all = await newRoom(host, 3);
      const two = await newRoom(host, 2);
      // A family whose export counts nobody serves t + 1 holders (the life-cycle tests show it).
      const counts = family.extractCounts !== false;
      await expectAll(
        [
          ...(counts ? shares.map((s) => op(family, 'ExportFullPrivateKey')(all, host, s, recipient)) : []),
          ...shares.slice(0, 2).map((s) => op(family, 'ExportFullPrivateKey')(two, host, s, recipient)),
        ],
        [...(counts ? Array(3).fill(family.texts.extractCount(2, 3)) : []), ...Array(2).fill(notInPartyList(recipient))],
        'exports',
      );
      if (!counts) assert.equal(relay.joins.filter((j) => j.roomId === all).length, 0);
    });

    test('a share whose party map lists the own key under another id is refused before any connection', T, async () => {
      const { parties, shares } = await baseKey();
      const share = family.decode(shares[0]);
      // Swap the own entry's key with another entry's: the ids stay in order, the own key moves.
      const bytes = Buffer.from(shares[0], 'hex');
      const start = bytes.length - 34 * share.partyMap.length;
      const own = share.partyMap.findIndex(([id]) => id === share.id);
      const other = (own + 1) % share.partyMap.length;
      const at = (i) => start + 34 * i + 2;
      const ownKey = Buffer.from(bytes.subarray(at(own), at(own) + 32));
      bytes.copy(bytes, at(own), at(other), at(other) + 32);
      ownKey.copy(bytes, at(other));
      const bad = bytes.toString('hex');
      const text =
        `Executor Failed: \`Inconsistent secret share: the key share belongs to party ${share.id} but its party map ` +
        `lists the own transport key under party ${share.partyMap[other][0]}\``;
      await refusedBeforeConnecting(parties, bad, text, 'inconsistent share');
    });

    test('a refresh without every party', T, async () => {
      const { shares } = await baseKey();
      const room = await newRoom(host, 2);
      await expectAll(shares.slice(0, 2).map((s) => op(family, 'Refresh')(room, host, s)), 'Invalid number of parties: expected 3, got 2', 'refresh by 2 of 3');
    });

    test('a reshare with an empty party set: each side checks in its own order', T, async () => {
      const { parties, shares } = await baseKey();
      const stranger = (await newParties(1))[0];
      const room = await newRoom(host, 2);
      await expectAll(
        [
          op(family, 'ReshareRemainingParty')(room, host, 2, shares[0], []),
          op(family, 'ReshareNewParty')(room, host, 3, 2, stranger.keypair, []),
        ],
        [
          family.reshareChecksSizeFirst
            ? 'invalid number of parties: 0 (must be between 1..=8192)'
            : `Current party missing in remaining parties, transport key: \`${parties[0].pubkey}\``,
          `Current party missing in remaining parties, transport key: \`${stranger.pubkey}\``,
        ],
        'empty set',
      );
      assert.equal(relay.joins.filter((j) => j.roomId === room).length, 0, 'nobody joined the room');
    });

    test('a share holder that joins a reshare as a new party', T, async () => {
      const { parties, shares } = await baseKey();
      const set = parties.map((p) => p.pubkey);
      const room = await newRoom(host, 3);
      const outcomes = await settleAll(
        [
          op(family, 'ReshareRemainingParty')(room, host, 2, shares[0], set),
          op(family, 'ReshareNewParty')(room, host, 3, 2, parties[1].keypair, set),
          op(family, 'ReshareRemainingParty')(room, host, 2, shares[2], set),
        ],
        FAIL_WITHIN_MS,
        'holder as new party',
      );
      // The remaining parties count it among them, and it announced no key.
      const found = texts(outcomes);
      const expected = family.texts.holderAsNewParty ?? 'Public key and chaincode synchronization failed';
      assert.equal(found[0], expected);
      assert.equal(found[2], expected);
      assert.equal(outcomes[1].ok, false, `the holder must not resolve: ${found[1]}`);
    });

    test('offline export of two different shares with one party id', T, async () => {
      const { shares } = await baseKey();
      // A refresh keeps the party ids and moves every secret share.
      const refreshed = await inRoom(host, 3, shares.map((s) => (room) => op(family, 'Refresh')(room, host, s)), 'refresh');
      const [old, fresh] = [shares[0], refreshed[0].secret_share];
      assert.equal(family.decode(old).id, family.decode(fresh).id);
      await expectAll([op(family, 'OfflineExportFullPrivateKey')([old, fresh])], family.texts.sameIdOffline, 'same id');
    });

    if (family.tweaks) {
      test('a tweak not below the group order fails every signer before any signing message', T, async () => {
        const { shares } = await baseKey();
        const order = secp256k1.CURVE.n.toString(16);
        for (const tweak of [order, 'f'.repeat(64)]) {
          const room = await newRoom(host, 2);
          await expectAll(
            [0, 1].map((i) => addon.bip340Sign(room, host, shares[i], '00', [], tweak)),
            'The tweak is invalid(either bigger than order or makes the public key the identity point(invalid))',
            `tweak ${tweak}`,
          );
        }
      });

      test('64 zeros beside no tweak on a key of odd y: same session, different keys, no signature', T, async () => {
        const { shares } = await baseKey();
        const xpub = await addon.bip340GetXpub(shares[0]);
        let i = 0;
        while (!bip340OddY(xpub, [i])) i++;
        const room = await newRoom(host, 2);
        await expectAll(
          [addon.bip340Sign(room, host, shares[0], 'ab', [i], '00'.repeat(32)), addon.bip340Sign(room, host, shares[1], 'ab', [i], '')],
          'Executor Failed: `Created an invalid signature`',
          'zero tweak beside none',
        );
      });
    }

    if (family.withThreshold) {
      test('a stored share whose threshold exceeds its party count is refused before any connection', T, async () => {
        const { shares } = await baseKey();
        const bad = shares.map((s) => family.withThreshold(s, 4));
        const room = await newRoom(host, 3);
        await expectAll(bad.map((s) => op(family, 'Refresh')(room, host, s)), T_ABOVE_N, 'refresh of t > n');
        assert.equal(relay.joins.filter((j) => j.roomId === room).length, 0, 'nobody joined the room');
      });
    }

    if (family.refusedImports) {
      test('the importer refuses its key once the parties have met, before sending anything', T, async () => {
        for (const key of family.refusedImports) {
          const parties = await newParties(2);
          const keys = parties.map((p) => p.pubkey);
          const room = await newRoom(host, 2);
          const [importer, recipient] = await settleAll(
            [
              op(family, 'ImportPrivateKeyImporter')(room, host, 2, key, parties[0].keypair, [keys[1]], true),
              op(family, 'ImportPrivateKeyRecipient')(room, host, 2, parties[1].keypair, keys),
            ],
            FAIL_WITHIN_MS,
            `import of ${key}`,
          );
          assert.equal(importer.ok ? 'resolved' : importer.message, 'Received an error from new_full_private_key', key);
          assert.equal(recipient.ok, false, 'the recipient gets no share');
          assert.equal(relay.joins.filter((j) => j.roomId === room).length, 2, 'both parties met first');
        }
      });
    }

    test('offline export refusals: no share, too few, one share twice, shares of two keys', T, async () => {
      const { shares } = await baseKey();
      const other = await keygen(1, 1);
      // A share of the first key whose id differs from the lone share's id 1.
      const notFirst = shares.find((s) => family.decode(s).id !== 1);
      const extract = op(family, 'OfflineExportFullPrivateKey');
      const cases = family.offlineRefusals?.(shares, other.shares[0]) ?? [
        [[], NO_SHARES],
        [[shares[1]], TOO_FEW(2, 1)],
        [[shares[0], shares[1], shares[0]], DUPLICATES],
        [[notFirst, other.shares[0]], INCOMPATIBLE],
      ];
      await expectAll(cases.map(([given]) => extract(given)), cases.map(([, text]) => text), 'offline');
    });

    if (family.exportsSeed) {
      test('a share whose two parts name different parties is refused before any connection', T, async () => {
        const { parties, shares } = await baseKey();
        const share = family.decode(shares[0]);
        const other = share.id === 1 ? 2 : 1;
        // The secp256k1 part's id (bytes 33 and 34 of the record) moves to another party.
        const bytes = Buffer.from(shares[0], 'hex');
        bytes.writeUInt16LE(other, 33);
        const bad = bytes.toString('hex');
        const text =
          `Executor Failed: \`Inconsistent secret share: the secp256k1 share belongs to party ${other} but the ` +
          `Ed25519 share to party ${share.id}\``;
        await refusedBeforeConnecting(parties, bad, text, 'parts of two parties');
      });
    }
  });
}

test('the process is alive after every failure', () => {
  assert.equal(typeof addon.createRoom, 'function');
});
