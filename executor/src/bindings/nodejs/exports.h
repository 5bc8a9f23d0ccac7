/*
 * Declares the functions that JavaScript calls end in, all with the signature that the entry
 * template takes as its parameter, so an exception thrown in one becomes a JavaScript exception
 * there. For ECDSA and Ed25519, nine definitions per family come from KELDO_FAMILY_TASK_EXPORTS,
 * which pastes the family prefix onto fixed suffixes. A name changed here alone would therefore no
 * longer match its definition, and a caller would fail to link. Exportable Ed25519 spells its rows
 * out, because it has two key generation exports instead of one.
 */
#pragma once
// The entries of the 71 exports, one function each, named by the snake-case name of its function object.
// Each reads its arguments, then follows the task course or the local course (tasks.h).

#include <napi.h>

namespace keldo::bindings::nodejs {

// Room creation and transport keys.
Napi::Value init_keygen(const Napi::CallbackInfo& info);
Napi::Value create_room(const Napi::CallbackInfo& info);

// ECDSA.
Napi::Value ecdsa_get_export_id(const Napi::CallbackInfo& info);
// The party keys leave out the caller's own: with n = 3, exactly two are accepted.
Napi::Value ecdsa_keygen(const Napi::CallbackInfo& info);
// The message is a 32-byte hash, so 64 hex characters; the caller hashes before the call.
Napi::Value ecdsa_sign(const Napi::CallbackInfo& info);
Napi::Value ecdsa_refresh(const Napi::CallbackInfo& info);
// Takes a party count before t, which the remaining party's call does not, so the two argument
// lists are not interchangeable.
Napi::Value ecdsa_reshare_new_party(const Napi::CallbackInfo& info);
// Here t is the new threshold argument and comes before the stored share.
Napi::Value ecdsa_reshare_remaining_party(const Napi::CallbackInfo& info);
Napi::Value ecdsa_derive_pubkey(const Napi::CallbackInfo& info);
Napi::Value ecdsa_get_xpub(const Napi::CallbackInfo& info);
Napi::Value ecdsa_derive_pubkey_from_xpub(const Napi::CallbackInfo& info);
Napi::Value ecdsa_full_private_key_extraction(const Napi::CallbackInfo& info);
// Takes one array of stored shares and neither room nor host.
Napi::Value ecdsa_full_private_key_offline_extraction(const Napi::CallbackInfo& info);
Napi::Value ecdsa_derive_private_key(const Napi::CallbackInfo& info);
Napi::Value ecdsa_import_private_key_recipient(const Napi::CallbackInfo& info);
// The private key stands between t and the own key pair.
Napi::Value ecdsa_import_private_key_importer(const Napi::CallbackInfo& info);

// Ed25519.
Napi::Value ed25519_get_export_id(const Napi::CallbackInfo& info);
Napi::Value ed25519_keygen(const Napi::CallbackInfo& info);
// The message is hex of any even length and is not limited to 32 bytes, so an empty string is a
// valid message.
Napi::Value ed25519_sign(const Napi::CallbackInfo& info);
Napi::Value ed25519_refresh(const Napi::CallbackInfo& info);
Napi::Value ed25519_reshare_new_party(const Napi::CallbackInfo& info);
Napi::Value ed25519_reshare_remaining_party(const Napi::CallbackInfo& info);
Napi::Value ed25519_derive_pubkey(const Napi::CallbackInfo& info);
Napi::Value ed25519_get_spub(const Napi::CallbackInfo& info);
Napi::Value ed25519_derive_pubkey_from_spub(const Napi::CallbackInfo& info);
Napi::Value ed25519_full_private_key_extraction(const Napi::CallbackInfo& info);
Napi::Value ed25519_full_private_key_offline_extraction(const Napi::CallbackInfo& info);
// A failed derivation adds the path to its error text, which the ECDSA counterpart does not.
Napi::Value ed25519_derive_private_key(const Napi::CallbackInfo& info);
Napi::Value ed25519_import_private_key_recipient(const Napi::CallbackInfo& info);
// Ends with a boolean that must match the key bytes: true for a scalar, false for a seed. Swapping
// them would import a different key.
Napi::Value ed25519_import_private_key_importer(const Napi::CallbackInfo& info);

// Exportable Ed25519.
Napi::Value exportable_ed25519_get_export_id(const Napi::CallbackInfo& info);
// Takes the same six arguments as exportable_ed25519_receive_key; the two differ in the operation
// they start.
Napi::Value exportable_ed25519_sample_key(const Napi::CallbackInfo& info);
Napi::Value exportable_ed25519_receive_key(const Napi::CallbackInfo& info);
// Takes four arguments, ending with the message, as this family reads no derivation path.
Napi::Value exportable_ed25519_sign(const Napi::CallbackInfo& info);
Napi::Value exportable_ed25519_refresh(const Napi::CallbackInfo& info);
Napi::Value exportable_ed25519_reshare_new_party(const Napi::CallbackInfo& info);
Napi::Value exportable_ed25519_reshare_remaining_party(const Napi::CallbackInfo& info);
// Settles from the stored share alone, with the group key as hex and no derivation.
Napi::Value exportable_ed25519_get_pubkey(const Napi::CallbackInfo& info);
Napi::Value exportable_ed25519_full_private_key_extraction(const Napi::CallbackInfo& info);
Napi::Value exportable_ed25519_full_private_key_offline_extraction(const Napi::CallbackInfo& info);
Napi::Value exportable_ed25519_import_private_key_recipient(const Napi::CallbackInfo& info);
// Has no closing boolean, unlike the Ed25519 importer, since the key is taken as a seed.
Napi::Value exportable_ed25519_import_private_key_importer(const Napi::CallbackInfo& info);

// sr25519.
Napi::Value sr25519_get_export_id(const Napi::CallbackInfo& info);
Napi::Value sr25519_keygen(const Napi::CallbackInfo& info);
Napi::Value sr25519_sign(const Napi::CallbackInfo& info);
Napi::Value sr25519_refresh(const Napi::CallbackInfo& info);
Napi::Value sr25519_reshare_new_party(const Napi::CallbackInfo& info);
Napi::Value sr25519_reshare_remaining_party(const Napi::CallbackInfo& info);
Napi::Value sr25519_derive_pubkey(const Napi::CallbackInfo& info);
Napi::Value sr25519_get_pubkey(const Napi::CallbackInfo& info);
Napi::Value sr25519_derive_pubkey_from_pubkey(const Napi::CallbackInfo& info);
// exported_key_text writes an sr25519 secret scalar as 64 hex characters, with no chain code or
// other extended-key fields.
Napi::Value sr25519_full_private_key_extraction(const Napi::CallbackInfo& info);
Napi::Value sr25519_derive_private_key(const Napi::CallbackInfo& info);
Napi::Value sr25519_full_private_key_offline_extraction(const Napi::CallbackInfo& info);
Napi::Value sr25519_import_private_key_recipient(const Napi::CallbackInfo& info);
Napi::Value sr25519_import_private_key_importer(const Napi::CallbackInfo& info);

// BIP-340.
Napi::Value bip340_get_export_id(const Napi::CallbackInfo& info);
// A new share's pubkey is x-only, so 64 hex characters, where ECDSA shows 130.
Napi::Value bip340_keygen(const Napi::CallbackInfo& info);
Napi::Value bip340_tweaked_pubkey(const Napi::CallbackInfo& info);
// The tweak follows the path in the argument list and is stored in the message.
Napi::Value bip340_sign(const Napi::CallbackInfo& info);
Napi::Value bip340_refresh(const Napi::CallbackInfo& info);
Napi::Value bip340_reshare_new_party(const Napi::CallbackInfo& info);
Napi::Value bip340_reshare_remaining_party(const Napi::CallbackInfo& info);
Napi::Value bip340_derive_tweak_pubkey(const Napi::CallbackInfo& info);
Napi::Value bip340_get_xpub(const Napi::CallbackInfo& info);
Napi::Value bip340_derive_tweak_pubkey_from_xpub(const Napi::CallbackInfo& info);
Napi::Value bip340_full_private_key_extraction(const Napi::CallbackInfo& info);
Napi::Value bip340_full_private_key_offline_extraction(const Napi::CallbackInfo& info);
Napi::Value bip340_derive_private_key(const Napi::CallbackInfo& info);
Napi::Value bip340_import_private_key_recipient(const Napi::CallbackInfo& info);
Napi::Value bip340_import_private_key_importer(const Napi::CallbackInfo& info);

}  // namespace keldo::bindings::nodejs
