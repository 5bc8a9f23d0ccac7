// Compiled, never run: CI type-checks it against index.d.ts (`tsc -p test/types`, strict). Every export is called
// as the JavaScript tests call it, and its result used as they use it; `calls` below must name every declared
// export exactly once, so a function added to the declarations without a call here fails the check. The lines
// under `@ts-expect-error` must not compile: the check fails if one of them does.
import * as keldo from '../../index.js';

declare const host: keldo.HostAddress;
declare const room: keldo.RoomId;
declare const keypair: keldo.TransportKeypair;
declare const others: keldo.KeygenId[];
declare const hashHex: string;
declare const privHex: string;

async function ecdsa(): Promise<void> {
  const me = await keldo.initKeygen();
  const ids: string[] = [me.pubkey, ...others];
  const roomId: string = await keldo.createRoom(host, 3, 'token');
  const share: keldo.EcdsaShareResult = await keldo.ecdsaKeygen(roomId, host, 3, 2, me.keypair, others);
  const pubkey: string = share.pubkey;
  const signature: string = await keldo.ecdsaSign(room, host, share.secret_share, hashHex, [0, 1]);
  const refreshed = await keldo.ecdsaRefresh(room, host, share.secret_share);
  const remaining = await keldo.ecdsaReshareRemainingParty(room, host, 3, refreshed.secret_share, ids);
  const fresh = await keldo.ecdsaReshareNewParty(room, host, 4, 3, keypair, ids);
  const imported = await keldo.ecdsaImportPrivateKeyImporter(room, host, 2, privHex, keypair, ids.slice(1));
  const received = await keldo.ecdsaImportPrivateKeyRecipient(room, host, 2, keypair, ids);
  const exportId: string = await keldo.ecdsaGetExportID(remaining.secret_share);
  const online: string | undefined = await keldo.ecdsaExportFullPrivateKey(room, host, fresh.secret_share, exportId);
  const xprv: string = await keldo.ecdsaOfflineExportFullPrivateKey([imported.secret_share, received.secret_share]);
  const xpub: string = await keldo.ecdsaGetXpub(share.secret_share);
  const derived: string = await keldo.ecdsaDerivePubkey(share.secret_share, [0, 1]);
  const fromXpub: string = await keldo.ecdsaDerivePubkeyFromXpub(xpub, [0, 1]);
  const child: string = await keldo.ecdsaDerivePrivateKeyFromXpriv(online ?? xprv, [0]);
  void [pubkey, signature, derived, fromXpub, child];
}

async function ed25519(): Promise<void> {
  const share = await keldo.ed25519Keygen(room, host, 3, 2, keypair, others);
  const signature: string = await keldo.ed25519Sign(room, host, share.secret_share, '68656c6c6f', [7]);
  const refreshed = await keldo.ed25519Refresh(room, host, share.secret_share);
  const remaining = await keldo.ed25519ReshareRemainingParty(room, host, 2, refreshed.secret_share, others);
  const fresh = await keldo.ed25519ReshareNewParty(room, host, 3, 2, keypair, others);
  const imported = await keldo.ed25519ImportPrivateKeyImporter(room, host, 2, privHex, keypair, others, false);
  const received = await keldo.ed25519ImportPrivateKeyRecipient(room, host, 2, keypair, others);
  const exportId = await keldo.ed25519GetExportID(remaining.secret_share);
  const online = await keldo.ed25519ExportFullPrivateKey(room, host, fresh.secret_share, exportId);
  const sprv: string = await keldo.ed25519OfflineExportFullPrivateKey([imported.secret_share, received.secret_share]);
  const spub: string = await keldo.ed25519GetSpub(share.secret_share);
  const derived: string = await keldo.ed25519DerivePubkey(share.secret_share, [1, 2]);
  const fromSpub: string = await keldo.ed25519DerivePubkeyFromSpub(spub, [1, 2]);
  const child: string = await keldo.ed25519DerivePrivateKeyFromSpriv(online ?? sprv, [1, 2]);
  void [signature, derived, fromSpub, child];
}

async function exportableEd25519(): Promise<void> {
  const sampled = await keldo.exportableEd25519SampleKey(room, host, 3, 2, keypair, others);
  const share = await keldo.exportableEd25519ReceiveKey(room, host, 3, 2, keypair, others);
  const signature: string = await keldo.exportableEd25519Sign(room, host, share.secret_share, '');
  const refreshed = await keldo.exportableEd25519Refresh(room, host, sampled.secret_share);
  const remaining = await keldo.exportableEd25519ReshareRemainingParty(room, host, 2, refreshed.secret_share, others);
  const fresh = await keldo.exportableEd25519ReshareNewParty(room, host, 3, 2, keypair, others);
  const imported = await keldo.exportableEd25519ImportPrivateKeyImporter(room, host, 2, privHex, keypair, others);
  const received = await keldo.exportableEd25519ImportPrivateKeyRecipient(room, host, 2, keypair, others);
  const exportId = await keldo.exportableEd25519GetExportID(remaining.secret_share);
  const online = await keldo.exportableEd25519ExportFullPrivateKey(room, host, fresh.secret_share, exportId);
  const held = [imported.secret_share, received.secret_share];
  const both: string = await keldo.exportableEd25519OfflineExportFullPrivateKey(held);
  const pubkey: string = await keldo.exportableEd25519GetPubkey(share.secret_share);
  void [signature, online?.slice(0, 64), both, pubkey];
}

async function sr25519(): Promise<void> {
  const share = await keldo.sr25519Keygen(room, host, 3, 2, keypair, others);
  const signature: string = await keldo.sr25519Sign(room, host, share.secret_share, '00ff', ['0', 'one']);
  const refreshed = await keldo.sr25519Refresh(room, host, share.secret_share);
  const remaining = await keldo.sr25519ReshareRemainingParty(room, host, 2, refreshed.secret_share, others);
  const fresh = await keldo.sr25519ReshareNewParty(room, host, 3, 2, keypair, others);
  const imported = await keldo.sr25519ImportPrivateKeyImporter(room, host, 2, privHex, keypair, others, true);
  const received = await keldo.sr25519ImportPrivateKeyRecipient(room, host, 2, keypair, others);
  const exportId = await keldo.sr25519GetExportID(remaining.secret_share);
  const online = await keldo.sr25519ExportFullPrivateKey(room, host, fresh.secret_share, exportId);
  const scalar: string = await keldo.sr25519OfflineExportFullPrivateKey([imported.secret_share, received.secret_share]);
  const pubkey: string = await keldo.sr25519GetPubkey(share.secret_share);
  const derived: string = await keldo.sr25519DerivePubkey(share.secret_share, ['0', 'one']);
  const fromPubkey: string = await keldo.sr25519DerivePubkeyFromPubkey(pubkey, ['0', 'one']);
  const child: string = await keldo.sr25519DerivePrivateKeyFromPrivateKey(online ?? scalar, ['0'], true);
  void [signature, derived, fromPubkey, child];
}

async function bip340(): Promise<void> {
  const share = await keldo.bip340Keygen(room, host, 3, 2, keypair, others);
  const tweak = '00'.repeat(32);
  const signature: string = await keldo.bip340Sign(room, host, share.secret_share, hashHex, [0], '');
  const tweakedSignature: string = await keldo.bip340Sign(room, host, share.secret_share, hashHex, [], tweak);
  const refreshed = await keldo.bip340Refresh(room, host, share.secret_share);
  const remaining = await keldo.bip340ReshareRemainingParty(room, host, 2, refreshed.secret_share, others);
  const fresh = await keldo.bip340ReshareNewParty(room, host, 3, 2, keypair, others);
  const imported = await keldo.bip340ImportPrivateKeyImporter(room, host, 2, privHex, keypair, others);
  const received = await keldo.bip340ImportPrivateKeyRecipient(room, host, 2, keypair, others);
  const exportId = await keldo.bip340GetExportID(remaining.secret_share);
  const online = await keldo.bip340ExportFullPrivateKey(room, host, fresh.secret_share, exportId);
  const xprv: string = await keldo.bip340OfflineExportFullPrivateKey([imported.secret_share, received.secret_share]);
  const tweaked: string = await keldo.bip340TweakedPubkey(share.secret_share, tweak);
  const xpub: string = await keldo.bip340GetXpub(share.secret_share);
  const derived: string = await keldo.bip340DeriveTweakPubkey(share.secret_share, [0], '');
  const fromXpub: string = await keldo.bip340DeriveTweakPubkeyFromXpub(xpub, [0], tweak);
  const child: string = await keldo.bip340DerivePrivateKeyFromXpriv(online ?? xprv, [0]);
  void [signature, tweakedSignature, tweaked, derived, fromXpub, child];
}

// Every declared export, each once: a missing or an extra name fails to compile.
const calls: { [Name in keyof typeof keldo]: true } = {
  initKeygen: true, createRoom: true,
  ecdsaGetExportID: true, ecdsaKeygen: true, ecdsaSign: true, ecdsaRefresh: true, ecdsaReshareNewParty: true,
  ecdsaReshareRemainingParty: true, ecdsaDerivePubkey: true, ecdsaGetXpub: true, ecdsaDerivePubkeyFromXpub: true,
  ecdsaExportFullPrivateKey: true, ecdsaOfflineExportFullPrivateKey: true, ecdsaDerivePrivateKeyFromXpriv: true,
  ecdsaImportPrivateKeyRecipient: true, ecdsaImportPrivateKeyImporter: true,
  ed25519GetExportID: true, ed25519Keygen: true, ed25519Sign: true, ed25519Refresh: true, ed25519ReshareNewParty: true,
  ed25519ReshareRemainingParty: true, ed25519DerivePubkey: true, ed25519GetSpub: true,
  ed25519DerivePubkeyFromSpub: true,
  ed25519ExportFullPrivateKey: true, ed25519OfflineExportFullPrivateKey: true, ed25519DerivePrivateKeyFromSpriv: true,
  ed25519ImportPrivateKeyRecipient: true, ed25519ImportPrivateKeyImporter: true,
  exportableEd25519GetExportID: true, exportableEd25519SampleKey: true, exportableEd25519ReceiveKey: true,
  exportableEd25519Sign: true, exportableEd25519Refresh: true, exportableEd25519ReshareNewParty: true,
  exportableEd25519ReshareRemainingParty: true, exportableEd25519GetPubkey: true,
  exportableEd25519ExportFullPrivateKey: true, exportableEd25519OfflineExportFullPrivateKey: true,
  exportableEd25519ImportPrivateKeyRecipient: true, exportableEd25519ImportPrivateKeyImporter: true,
  sr25519GetExportID: true, sr25519Keygen: true, sr25519Sign: true, sr25519Refresh: true, sr25519ReshareNewParty: true,
  sr25519ReshareRemainingParty: true, sr25519DerivePubkey: true, sr25519GetPubkey: true,
  sr25519DerivePubkeyFromPubkey: true, sr25519ExportFullPrivateKey: true, sr25519DerivePrivateKeyFromPrivateKey: true,
  sr25519OfflineExportFullPrivateKey: true,
  sr25519ImportPrivateKeyRecipient: true, sr25519ImportPrivateKeyImporter: true,
  bip340GetExportID: true, bip340Keygen: true, bip340TweakedPubkey: true, bip340Sign: true, bip340Refresh: true,
  bip340ReshareNewParty: true, bip340ReshareRemainingParty: true, bip340DeriveTweakPubkey: true, bip340GetXpub: true,
  bip340DeriveTweakPubkeyFromXpub: true, bip340ExportFullPrivateKey: true, bip340OfflineExportFullPrivateKey: true,
  bip340DerivePrivateKeyFromXpriv: true, bip340ImportPrivateKeyRecipient: true, bip340ImportPrivateKeyImporter: true,
};

// What must not compile.
async function misuse(share: keldo.EcdsaShareResult): Promise<void> {
  // @ts-expect-error: the derivation path is missing.
  await keldo.ecdsaSign(room, host, share.secret_share, hashHex);
  // @ts-expect-error: the message hash is hex text, not a number.
  await keldo.ecdsaSign(room, host, share.secret_share, 0x1234, [0]);
  // @ts-expect-error: a share result has `secret_share`, not `secretShare`.
  void share.secretShare;
  // @ts-expect-error: the party keys are an array of KeygenIds, not one.
  await keldo.ecdsaKeygen(room, host, 3, 2, keypair, others[0]);
  // @ts-expect-error: the isScalar flag of the Ed25519 importer is missing.
  await keldo.ed25519ImportPrivateKeyImporter(room, host, 2, privHex, keypair, others);
  // @ts-expect-error: an sr25519 path is junction strings, not indexes.
  await keldo.sr25519DerivePubkey(share.secret_share, [0]);
  // @ts-expect-error: an online export may resolve with undefined (not the receiving party).
  const key: string = await keldo.bip340ExportFullPrivateKey(room, host, share.secret_share, others[0]);
  // @ts-expect-error: initKeygen's result has no `secret`.
  void (await keldo.initKeygen()).secret;
  void key;
}

void [ecdsa, ed25519, exportableEd25519, sr25519, bip340, calls, misuse];
