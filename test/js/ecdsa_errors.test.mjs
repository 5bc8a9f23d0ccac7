// How the networked ECDSA operations fail end to end over the local relay: a room with the wrong number of
// parties, a party with another threshold, a party dropped mid-signing, an import of the zero key, the
// refusals made before any connection, and an extraction among more than t parties. Every failure must
// reach every caller as a rejection with its text, within a bounded time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assertDocumented } from './documented_errors.mjs';
import { E2E_TEXT, SECP_N, addon, decodeShare, keygen, keygenIdOf, newParties, newRoom, olderShare, randomHash, settleAll, sharedKey, sign, verifySignature, useLocalRelay } from './ecdsa_support.mjs';

// Read by the add-on when it connects: parties that wait for a peer give up after 3 s instead of 30 s.
process.env.KELDO_TEST_FRAME_TIMEOUT_MS = '3000';
process.env.KELDO_TEST_ROOM_WAIT_TIMEOUT_MS = '5000';

// An outer bound: each failure has its own (FAIL_WITHIN_MS); the longest test took 41 s in the sanitizer stage
// on 2 cores with two busy loops beside it.
const T = { timeout: 300_000 };
// Generous bound on any failing run: a few frame time-outs.
const FAIL_WITHIN_MS = 20000;

let relay;
let host;
// The relay forgets a room once its clients are gone; keep the last view of each room.
const lastView = new Map();
useLocalRelay((r) => {
  relay = r;
  host = `localhost:${r.port}`;
  relay.on('client-closed', ({ roomId }) => {
    const view = relay.room(roomId);
    if (view) lastView.set(roomId, view);
  });
});

const baseKey = sharedKey(() => host);

// The relay's last view of a room, once its first client has gone: the promises can settle before the relay
// has seen the connections close.
async function viewAfterClose(room) {
  for (let waited = 0; !lastView.has(room); waited += 20) {
    if (waited > 5000) throw new Error(`the relay saw no client of room ${room} close`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return lastView.get(room);
}

const messages = (outcomes) => outcomes.map((o) => (o.ok ? `resolved: ${JSON.stringify(o.value)}` : o.message));

test('a room that fills with two parties for a key generation of three', T, async () => {
  const parties = await newParties(3);
  const room = await newRoom(host, 2);
  // Parties 1 and 2 come; party 3 is expected by both but the room is full without it, so the room list
  // does not match the keys they were given.
  const outcomes = await settleAll(
    parties.slice(0, 2).map((p, i) =>
      addon.ecdsaKeygen(room, host, 3, 2, p.keypair, parties.filter((_, j) => j !== i).map((o) => o.pubkey)),
    ),
    FAIL_WITHIN_MS,
    'keygen in a short room',
  );
  assert.deepEqual(messages(outcomes), Array(2).fill('Mismatch between the public keys of the server and the ones provided'));
  assertDocumented('ecdsaKeygen', outcomes[0].message);
});

test('every party reports a threshold above n, and a refresh without every party', T, async () => {
  const parties = await newParties(3);
  const others = (i) => parties.filter((_, j) => j !== i).map((o) => o.pubkey);
  const keys = parties.map((p) => p.pubkey);
  const [keygenRoom, importRoom, refreshRoom] = await Promise.all([newRoom(host, 3), newRoom(host, 3), newRoom(host, 2)]);
  const { shares } = await baseKey();
  const runs = [
    [
      'key generation with t = 4 of 3',
      parties.map((p, i) => addon.ecdsaKeygen(keygenRoom, host, 3, 4, p.keypair, others(i))),
      (m) => m === 'Executor Failed: `The threshold Is bigger than the number of parties`',
      Array(3).fill('ecdsaKeygen'),
    ],
    [
      // The import's share protocol runs in an inner task, whose failure arrives as a failed join.
      'import with t = 4 of 3',
      [
        addon.ecdsaImportPrivateKeyImporter(importRoom, host, 4, randomHash(), parties[0].keypair, keys),
        ...parties.slice(1).map((p) => addon.ecdsaImportPrivateKeyRecipient(importRoom, host, 4, p.keypair, keys)),
      ],
      (m) => m.startsWith('Failed joining a task: `'),
      ['ecdsaImportPrivateKeyImporter', 'ecdsaImportPrivateKeyRecipient', 'ecdsaImportPrivateKeyRecipient'],
    ],
    [
      'refresh by two of three',
      [shares[0], shares[1]].map((s) => addon.ecdsaRefresh(refreshRoom, host, s)),
      (m) => m === 'Invalid number of parties: expected 3, got 2',
      Array(2).fill('ecdsaRefresh'),
    ],
  ];
  const outcomes = await settleAll(runs.flatMap((r) => r[1]), FAIL_WITHIN_MS, 'protocol refusals');
  let k = 0;
  for (const [label, calls, accepts, names] of runs) {
    for (let i = 0; i < calls.length; i++, k++) {
      assert.equal(outcomes[k].ok, false, `${label}, party ${i + 1}`);
      assert.ok(accepts(outcomes[k].message), `${label}, party ${i + 1}: ${outcomes[k].message}`);
      assertDocumented(names[i], outcomes[k].message);
    }
  }
});

test('a party that lists its own key among the others counts one party short', T, async (t) => {
  const [a, b] = await newParties(2);
  const room = await newRoom(host, 2);
  const outcomes = await settleAll(
    [addon.ecdsaKeygen(room, host, 2, 2, a.keypair, [a.pubkey]), addon.ecdsaKeygen(room, host, 2, 2, b.keypair, [a.pubkey])],
    FAIL_WITHIN_MS,
    'keygen with the own key listed',
  );
  const texts = messages(outcomes);
  t.diagnostic(texts.join(' | '));
  assert.equal(texts[0], 'Invalid number of parties: expected 2, got 1');
  assert.equal(outcomes[1].ok, false, texts[1]);
});

test('a party with another threshold: its peers cannot decrypt it, and every call rejects', T, async (t) => {
  const parties = await newParties(3);
  // The party with the lowest key (id 1) opens the handshakes, so both others read its first message.
  parties.sort((a, b) => (a.keyHex < b.keyHex ? -1 : 1));
  const room = await newRoom(host, 3);
  const outcomes = await settleAll(
    parties.map((p, i) =>
      addon.ecdsaKeygen(room, host, 3, i === 0 ? 3 : 2, p.keypair, parties.filter((_, j) => j !== i).map((o) => o.pubkey)),
    ),
    FAIL_WITHIN_MS,
    'keygen with mixed thresholds',
  );
  const texts = messages(outcomes);
  t.diagnostic(texts.map((m) => m.split('\n')[0]).join(' | '));
  assert.ok(outcomes.every((o) => !o.ok), texts.join('\n'));
  assert.deepEqual(texts.slice(1), [E2E_TEXT, E2E_TEXT]);
});

test('a signer dropped by the relay mid-run: the calls reject in time, and the process signs again', T, async (t) => {
  const { shares } = await baseKey();
  const signers = [shares[0], shares[1]];
  const hash = randomHash();
  // A clean run first, to learn how many frames the relay sends ClientId 1 in a whole signing run.
  const clean = await sign(host, signers, hash, []);
  await verifySignature(clean.sig, hash, signers[0], []);
  const total = (await viewAfterClose(clean.room)).clients.find((c) => c.clientId === 1).sent;
  t.diagnostic(`a clean 2-party signing run sends ClientId 1 ${total} frames`);

  // Dropped during the handshakes, in the middle of the protocol, and before the very last frame.
  for (const frames of [3, Math.floor(total / 2), total - 1]) {
    const room = await newRoom(host, 2);
    relay.setRoomFaults(room, { closeAfterFrames: { frames, direction: 'sent', clients: [1], how: 'terminate' } });
    const outcomes = await settleAll(
      signers.map((s) => addon.ecdsaSign(room, host, s, hash, [])),
      FAIL_WITHIN_MS,
      `signing with a drop after ${frames} frames`,
    );
    const texts = messages(outcomes);
    t.diagnostic(`drop after ${frames} frames: ${texts.join(' | ')} (${outcomes.map((o) => o.ms).join(', ')} ms)`);
    const droppedKey = (await viewAfterClose(room)).clients.find((c) => c.clientId === 1).key;
    const dropped = signers.findIndex((s) => decodeShare(s).transportKey === droppedKey);
    assert.ok(dropped >= 0);
    assert.equal(outcomes[dropped].ok, false, `the dropped party must not resolve: ${texts[dropped]}`);
    for (const [i, o] of outcomes.entries()) {
      // A peer that already had every frame it needed may finish; its signature must then be valid.
      if (o.ok) await verifySignature(o.value, hash, signers[i], []);
      else assert.ok(o.message.length > 0);
      // Both give up within a couple of (shortened) frame time-outs.
      assert.ok(o.ms < 10000, `party ${i + 1} took ${o.ms} ms`);
    }
    if (frames < total - 1) assert.ok(outcomes.every((o) => !o.ok), texts.join(' | '));
  }
  const again = await sign(host, signers, hash, [9]);
  await verifySignature(again.sig, hash, signers[0], [9]);
});

test('a message hash of zero or of the group order: every signer fails after the protocol', T, async (t) => {
  const { shares } = await baseKey();
  for (const hash of ['00'.repeat(32), SECP_N.toString(16)]) {
    const room = await newRoom(host, 2);
    const outcomes = await settleAll(
      [shares[2], shares[0]].map((s) => addon.ecdsaSign(room, host, s, hash, [])),
      FAIL_WITHIN_MS,
      `signing ${hash}`,
    );
    t.diagnostic(`${hash}: ${messages(outcomes).join(' | ')}`);
    assert.deepEqual(messages(outcomes), Array(2).fill('Executor Failed: `The message hash cannot be zero`'), hash);
  }
});

test('refusals made before any connection', T, async () => {
  const { parties, shares } = await baseKey();
  const [outsider] = await newParties(1);
  const ownId = await addon.ecdsaGetExportID(shares[0]);
  // Port 1: a call that tried to connect would fail with a connection error instead.
  const nowhere = '127.0.0.1:1';
  const room = '00112233445566778899aabbccddeeff';
  const cases = [
    [
      'reshare without the own key',
      addon.ecdsaReshareRemainingParty(room, nowhere, 2, shares[0], [parties[1].pubkey, parties[2].pubkey]),
      `Current party missing in remaining parties, transport key: \`${ownId}\``,
      'ecdsaReshareRemainingParty',
    ],
    [
      'a new party of a reshare that does not list its own key',
      addon.ecdsaReshareNewParty(room, nowhere, 3, 2, outsider.keypair, [ownId, parties[1].pubkey]),
      `Current party missing in remaining parties, transport key: \`${outsider.pubkey}\``,
      'ecdsaReshareNewParty',
    ],
    [
      'reshare with fewer remaining parties than the old threshold',
      addon.ecdsaReshareRemainingParty(room, nowhere, 2, shares[0], [ownId, outsider.pubkey]),
      'Insufficient number of remaining parties for reshare: `1`, need at least `2`',
      'ecdsaReshareRemainingParty',
    ],
    [
      'signing along a hardened index',
      addon.ecdsaSign(room, nowhere, shares[0], randomHash(), [0, 2147483648]),
      'The derivation path contains an invalid derivation: `0/2147483648`',
      'ecdsaSign',
    ],
    [
      'extraction to a key outside the party list',
      addon.ecdsaExportFullPrivateKey(room, nowhere, shares[0], outsider.pubkey),
      `The provided public key(\`${outsider.pubkey}\`) doesn't exist in the party list`,
      'ecdsaExportFullPrivateKey',
    ],
  ];
  const outcomes = await settleAll(cases.map((c) => c[1]), FAIL_WITHIN_MS, 'refusals');
  cases.forEach(([label, , text, name], i) => {
    assert.equal(outcomes[i].ok, false, label);
    assert.equal(outcomes[i].message, text, label);
    assertDocumented(name, text);
    assert.equal(Object.getPrototypeOf(outcomes[i].error), Error.prototype, label);
  });
  assert.equal(keygenIdOf(parties[0].keyHex), ownId);
});

test('a room id that the relay does not know: the relay refuses the join, and every call rejects at once', T, async () => {
  const { shares } = await baseKey();
  const [a, b] = await newParties(2);
  const unknown = 'ffeeddccbbaa99887766554433221100';
  const cases = [
    ['ecdsaKeygen', addon.ecdsaKeygen(unknown, host, 2, 2, a.keypair, [b.pubkey])],
    ['ecdsaSign', addon.ecdsaSign(unknown, host, shares[0], randomHash(), [])],
    ['ecdsaRefresh', addon.ecdsaRefresh(unknown, host, shares[1])],
  ];
  const outcomes = await settleAll(cases.map((c) => c[1]), FAIL_WITHIN_MS, 'unknown room');
  cases.forEach(([name], i) => {
    assert.equal(outcomes[i].ok ? 'resolved' : outcomes[i].message, 'Received an error message from the server: Room not found', name);
    assertDocumented(name, outcomes[i].message);
  });
});

test('offline extraction refuses too few shares and shares of different chain codes', T, async () => {
  const { shares } = await baseKey();
  const tooFew = (t, found) =>
    `Executor Failed: \`Invalid amount of secret shares for recovery, must provide at least ${t} secret shares, found: ${found}\``;
  const cases = [
    ['no share', [], tooFew(1, 0)],
    ['one share of a 2-of-3 key', [shares[2]], tooFew(2, 1)],
    [
      'a share without chain code beside one with the keygen chain code',
      [olderShare(shares[0], 0), shares[1]],
      'Executor Failed: `Incompatible secret shares, provided secret shares are not of the same public key, all provided secret shares must be from the same keygen operation (be shares of the same public key).`',
    ],
  ];
  const outcomes = await settleAll(cases.map((c) => addon.ecdsaOfflineExportFullPrivateKey(c[1])), FAIL_WITHIN_MS, 'offline');
  cases.forEach(([label, , text], i) => assert.equal(messages([outcomes[i]])[0], text, label));
});

test('an extraction among all three parties of a 2-of-3 key', T, async () => {
  const { shares } = await baseKey();
  const exportId = await addon.ecdsaGetExportID(shares[1]);
  const room = await newRoom(host, 3);
  const outcomes = await settleAll(
    shares.map((s) => addon.ecdsaExportFullPrivateKey(room, host, s, exportId)),
    FAIL_WITHIN_MS,
    'extraction among 3',
  );
  assert.deepEqual(messages(outcomes), Array(3).fill('Executor Failed: `Expected 2 participants, but received 3`'));
});

test('an extraction to a party of the key that is not in the room fails at every party', T, async (t) => {
  const { shares } = await baseKey();
  const exportId = await addon.ecdsaGetExportID(shares[2]);
  const room = await newRoom(host, 2);
  const outcomes = await settleAll(
    [shares[0], shares[1]].map((s) => addon.ecdsaExportFullPrivateKey(room, host, s, exportId)),
    FAIL_WITHIN_MS,
    'extraction to an absent party',
  );
  const texts = messages(outcomes);
  t.diagnostic(texts.join(' | '));
  assert.ok(outcomes.every((o) => !o.ok), texts.join(' | '));
});

test('remaining parties of two different keys in one reshare: both refuse to go on', T, async (t) => {
  // Two 1-of-2 keys; one holder of each meets a new party.
  const [p1, p2, q1, q2, r] = await newParties(5);
  const [keyP, keyQ] = await Promise.all([keygen(host, [p1, p2], 1), keygen(host, [q1, q2], 1)]);
  const newSet = [p1.pubkey, q1.pubkey, r.pubkey];
  const room = await newRoom(host, 3);
  const outcomes = await settleAll(
    [
      addon.ecdsaReshareRemainingParty(room, host, 2, keyP[0].secret_share, newSet),
      addon.ecdsaReshareRemainingParty(room, host, 2, keyQ[0].secret_share, newSet),
      addon.ecdsaReshareNewParty(room, host, 3, 2, r.keypair, newSet),
    ],
    FAIL_WITHIN_MS,
    'reshare of two keys',
  );
  const texts = messages(outcomes);
  t.diagnostic(texts.join(' | '));
  assert.deepEqual(texts.slice(0, 2), Array(2).fill('Public key and chaincode synchronization failed'));
  assert.equal(outcomes[2].ok, false, texts[2]);
});

test('an import of the zero key is refused at the importer; the recipients fail too', T, async (t) => {
  const [importer, ...recipients] = await newParties(3);
  const keys = [importer, ...recipients].map((p) => p.pubkey);
  const room = await newRoom(host, 3);
  const outcomes = await settleAll(
    [
      addon.ecdsaImportPrivateKeyImporter(room, host, 2, '00'.repeat(32), importer.keypair, keys),
      ...recipients.map((p) => addon.ecdsaImportPrivateKeyRecipient(room, host, 2, p.keypair, keys)),
    ],
    FAIL_WITHIN_MS,
    'import of zero',
  );
  const texts = messages(outcomes);
  t.diagnostic(`${texts.join(' | ')} (${outcomes.map((o) => o.ms).join(', ')} ms)`);
  assert.equal(texts[0], 'Received an error from new_full_private_key');
  assertDocumented('ecdsaImportPrivateKeyImporter', texts[0]);
  assert.ok(outcomes.every((o) => !o.ok), texts.join(' | '));
});
