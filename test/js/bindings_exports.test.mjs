// The export table: names, order and function-object names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addon } from './bindings_support.mjs';

const PREFIX = 'keldo_executor::bindings::nodejs::';

// [export name, function-object name after the prefix], in registration order.
const TABLE = [
  ['initKeygen', 'init_keygen'],
  ['createRoom', 'create_room'],
  ['ecdsaGetExportID', 'ecdsa_get_export_id'],
  ['ecdsaKeygen', 'ecdsa_keygen'],
  ['ecdsaSign', 'ecdsa_sign'],
  ['ecdsaRefresh', 'ecdsa_refresh'],
  ['ecdsaReshareNewParty', 'ecdsa_reshare_new_party'],
  ['ecdsaReshareRemainingParty', 'ecdsa_reshare_remaining_party'],
  ['ecdsaDerivePubkey', 'ecdsa_derive_pubkey'],
  ['ecdsaGetXpub', 'ecdsa_get_xpub'],
  ['ecdsaDerivePubkeyFromXpub', 'ecdsa_derive_pubkey_from_xpub'],
  ['ecdsaExportFullPrivateKey', 'ecdsa_full_private_key_extraction'],
  ['ecdsaOfflineExportFullPrivateKey', 'ecdsa_full_private_key_offline_extraction'],
  ['ecdsaDerivePrivateKeyFromXpriv', 'ecdsa_derive_private_key'],
  ['ecdsaImportPrivateKeyRecipient', 'ecdsa_import_private_key_recipient'],
  ['ecdsaImportPrivateKeyImporter', 'ecdsa_import_private_key_importer'],
  ['ed25519GetExportID', 'ed25519_get_export_id'],
  ['ed25519Keygen', 'ed25519_keygen'],
  ['ed25519Sign', 'ed25519_sign'],
  ['ed25519Refresh', 'ed25519_refresh'],
  ['ed25519ReshareNewParty', 'ed25519_reshare_new_party'],
  ['ed25519ReshareRemainingParty', 'ed25519_reshare_remaining_party'],
  ['ed25519DerivePubkey', 'ed25519_derive_pubkey'],
  ['ed25519GetSpub', 'ed25519_get_spub'],
  ['ed25519DerivePubkeyFromSpub', 'ed25519_derive_pubkey_from_spub'],
  ['ed25519ExportFullPrivateKey', 'ed25519_full_private_key_extraction'],
  ['ed25519OfflineExportFullPrivateKey', 'ed25519_full_private_key_offline_extraction'],
  ['ed25519DerivePrivateKeyFromSpriv', 'ed25519_derive_private_key'],
  ['ed25519ImportPrivateKeyRecipient', 'ed25519_import_private_key_recipient'],
  ['ed25519ImportPrivateKeyImporter', 'ed25519_import_private_key_importer'],
  ['exportableEd25519GetExportID', 'exportable_ed25519_get_export_id'],
  ['exportableEd25519SampleKey', 'exportable_ed25519_sample_key'],
  ['exportableEd25519ReceiveKey', 'exportable_ed25519_receive_key'],
  ['exportableEd25519Sign', 'exportable_ed25519_sign'],
  ['exportableEd25519Refresh', 'exportable_ed25519_refresh'],
  ['exportableEd25519ReshareNewParty', 'exportable_ed25519_reshare_new_party'],
  ['exportableEd25519ReshareRemainingParty', 'exportable_ed25519_reshare_remaining_party'],
  ['exportableEd25519GetPubkey', 'exportable_ed25519_get_pubkey'],
  ['exportableEd25519ExportFullPrivateKey', 'exportable_ed25519_full_private_key_extraction'],
  ['exportableEd25519OfflineExportFullPrivateKey', 'exportable_ed25519_full_private_key_offline_extraction'],
  ['exportableEd25519ImportPrivateKeyRecipient', 'exportable_ed25519_import_private_key_recipient'],
  ['exportableEd25519ImportPrivateKeyImporter', 'exportable_ed25519_import_private_key_importer'],
  ['sr25519GetExportID', 'sr25519_get_export_id'],
  ['sr25519Keygen', 'sr25519_keygen'],
  ['sr25519Sign', 'sr25519_sign'],
  ['sr25519Refresh', 'sr25519_refresh'],
  ['sr25519ReshareNewParty', 'sr25519_reshare_new_party'],
  ['sr25519ReshareRemainingParty', 'sr25519_reshare_remaining_party'],
  ['sr25519DerivePubkey', 'sr25519_derive_pubkey'],
  ['sr25519GetPubkey', 'sr25519_get_pubkey'],
  ['sr25519DerivePubkeyFromPubkey', 'sr25519_derive_pubkey_from_pubkey'],
  ['sr25519ExportFullPrivateKey', 'sr25519_full_private_key_extraction'],
  ['sr25519DerivePrivateKeyFromPrivateKey', 'sr25519_derive_private_key'],
  ['sr25519OfflineExportFullPrivateKey', 'sr25519_full_private_key_offline_extraction'],
  ['sr25519ImportPrivateKeyRecipient', 'sr25519_import_private_key_recipient'],
  ['sr25519ImportPrivateKeyImporter', 'sr25519_import_private_key_importer'],
  ['bip340GetExportID', 'bip340_get_export_id'],
  ['bip340Keygen', 'bip340_keygen'],
  ['bip340TweakedPubkey', 'bip340_tweaked_pubkey'],
  ['bip340Sign', 'bip340_sign'],
  ['bip340Refresh', 'bip340_refresh'],
  ['bip340ReshareNewParty', 'bip340_reshare_new_party'],
  ['bip340ReshareRemainingParty', 'bip340_reshare_remaining_party'],
  ['bip340DeriveTweakPubkey', 'bip340_derive_tweak_pubkey'],
  ['bip340GetXpub', 'bip340_get_xpub'],
  ['bip340DeriveTweakPubkeyFromXpub', 'bip340_derive_tweak_pubkey_from_xpub'],
  ['bip340ExportFullPrivateKey', 'bip340_full_private_key_extraction'],
  ['bip340OfflineExportFullPrivateKey', 'bip340_full_private_key_offline_extraction'],
  ['bip340DerivePrivateKeyFromXpriv', 'bip340_derive_private_key'],
  ['bip340ImportPrivateKeyRecipient', 'bip340_import_private_key_recipient'],
  ['bip340ImportPrivateKeyImporter', 'bip340_import_private_key_importer'],
];

test('the exports object holds exactly the 71 functions, in registration order', () => {
  assert.equal(TABLE.length, 71);
  assert.deepEqual(Object.keys(addon), TABLE.map(([name]) => name));
  for (const [name] of TABLE) assert.equal(typeof addon[name], 'function', name);
});

test('each function object is named by its snake-case path', () => {
  for (const [name, snake] of TABLE) assert.equal(addon[name].name, PREFIX + snake, name);
  assert.equal(addon.ecdsaSign.name, 'keldo_executor::bindings::nodejs::ecdsa_sign');
  assert.equal(addon.ecdsaReshareNewParty.name.length, 57);
  assert.equal(addon.ed25519ExportFullPrivateKey.name, 'keldo_executor::bindings::nodejs::ed25519_full_private_key_extraction');
  assert.equal(addon.sr25519DerivePrivateKeyFromPrivateKey.name, 'keldo_executor::bindings::nodejs::sr25519_derive_private_key');
});
