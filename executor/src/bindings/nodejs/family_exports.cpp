/*
 * Turns the results of finished tasks into what JavaScript receives: a group key's bytes, an
 * extracted key's text or a signature's string. The templates share_value and exported_key_value
 * and the closure in sign_export pick an overload by result type, so a family chooses its form
 * through its ShareVariant, ExportedKey and Signature types.
 */
#include "executor/src/bindings/nodejs/family_exports.h"

#include <algorithm>

#include "core/panic.h"
#include "executor/src/bindings/nodejs/bip340_tweak.h"
#include "executor/src/sr25519/family.h"

namespace keldo::bindings::nodejs {

ByteArray<65> result_pubkey(const EcdsaShareVariant& key_share) {
  // Null when the variant holds a legacy share. Stored input may be legacy, but a share just made
  // may not, so that case is an internal failure.
  const auto* current = std::get_if<EcdsaKeyShare>(&key_share);
  if (current == nullptr) panic("operations only make shares of the current version");
  return current->core.public_key.to_uncompressed_bytes();
}

ByteArray<32> result_pubkey(const Ed25519ShareVariant& key_share) {
  const auto* current = std::get_if<FrostEd25519KeyShare>(&key_share);
  if (current == nullptr) panic("operations only make shares of the current version");
  return current->group_public_key.to_bytes();
}

// The x-only form drops the y coordinate, so a point and its negation give the same 32 bytes.
ByteArray<32> result_pubkey(const KeyShareCore& key_share) { return x_only_public_key(key_share.public_key); }
ByteArray<32> result_pubkey(const FrostSr25519KeyShare& key_share) { return key_share.group_public_key.to_bytes(); }
ByteArray<32> result_pubkey(const ExportableEd25519KeyShare& key_share) {
  return key_share.key_share.group_public_key.to_bytes();
}

std::string exported_key_text(const ExtendedPrivateKey& key) { return encode_extended_private_key(key); }

std::string exported_key_text(const Ed25519ExtendedPrivateKey& key) {
  return encode_ed25519_extended_private_key(key);
}

std::string exported_key_text(const runner::Sr25519SecretKey& key) { return to_hex(key.scalar.to_bytes().bytes()); }
// to_hex writes the one string, with no table indexed by a digit of the seed; the bytes it reads are wiped.
std::string exported_key_text(const ExportedEd25519Key& key) {
  // Seed in bytes 0 to 31, public key in 32 to 63; in the text, the first 64 characters are the
  // seed.
  SecretArray<64> both;
  const ByteArray<32> public_key = key.public_key.to_bytes();
  std::copy(key.preimage.bytes().begin(), key.preimage.bytes().end(), both.bytes().begin());
  std::copy(public_key.begin(), public_key.end(), both.bytes().begin() + 32);
  return to_hex(both.bytes());
}

Napi::Value signature_value(Napi::Env env, Bytes& ecdsa_signature) {
  // The signature's bytes are moved out, so the caller's buffer must not be read afterwards.
  return Napi::String::New(env, ecdsa_signature_text(std::move(ecdsa_signature)));
}

Napi::Value signature_value(Napi::Env env, ByteArray<64>& signature) { return signature_hex(env, signature); }

}  // namespace keldo::bindings::nodejs
