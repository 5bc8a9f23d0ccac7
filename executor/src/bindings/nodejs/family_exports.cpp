#include "executor/src/bindings/nodejs/family_exports.h"

#include "core/panic.h"
#include "executor/src/bindings/nodejs/bip340_tweak.h"
#include "executor/src/sr25519/family.h"

namespace keldo::bindings::nodejs {

ByteArray<65> result_pubkey(const EcdsaShareVariant& key_share) {
  const auto* current = std::get_if<EcdsaKeyShare>(&key_share);
  if (current == nullptr) panic("operations only make shares of the current version");
  return current->core.public_key.to_uncompressed_bytes();
}

ByteArray<32> result_pubkey(const Ed25519ShareVariant& key_share) {
  const auto* current = std::get_if<FrostEd25519KeyShare>(&key_share);
  if (current == nullptr) panic("operations only make shares of the current version");
  return current->group_public_key.to_bytes();
}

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
// Written straight into the one string, so no other copy of the seed's hex exists.
std::string exported_key_text(const ExportedEd25519Key& key) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text(128, '0');
  const auto put = [&text](std::size_t at, const ByteArray<32>& bytes) {
    for (std::size_t k = 0; k < 32; ++k) {
      text[at + 2 * k] = DIGITS[bytes[k] >> 4];
      text[at + 2 * k + 1] = DIGITS[bytes[k] & 0x0f];
    }
  };
  put(0, key.preimage.bytes());
  put(64, key.public_key.to_bytes());
  return text;
}

Napi::Value signature_value(Napi::Env env, Bytes& ecdsa_signature) {
  return Napi::String::New(env, ecdsa_signature_text(std::move(ecdsa_signature)));
}

Napi::Value signature_value(Napi::Env env, ByteArray<64>& signature) { return signature_hex(env, signature); }

}  // namespace keldo::bindings::nodejs
