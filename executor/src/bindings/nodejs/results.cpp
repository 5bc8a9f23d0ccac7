/*
 * Turns finished results into JavaScript strings and objects, with bytes going through `to_hex`.
 * Public values become strings directly, while secret ones go through `secret_string`, whose local
 * owner holds the text until the JavaScript copy exists.
 */
#include "executor/src/bindings/nodejs/results.h"

#include "core/panic.h"
#include "executor/src/bindings/nodejs/arguments.h"

namespace keldo::bindings::nodejs {

Napi::Object share_result(Napi::Env env, ByteSpan pubkey, const SecretBytes& secret_share_record) {
  Napi::Object result = Napi::Object::New(env);
  set_property(result, "pubkey", Napi::String::New(env, to_hex(pubkey)));
  set_property(result, "secret_share", secret_string(env, to_hex(secret_share_record.bytes())));
  return result;
}

void set_property(Napi::Object object, const char* name, Napi::Value value) {
  // The raw call reports failure only by its status, which the macro turns into an exception.
  const napi_status status = napi_set_named_property(object.Env(), object, name, value);
  NAPI_THROW_IF_FAILED_VOID(object.Env(), status);
}

std::string ecdsa_signature_text(Bytes signature) {
  constexpr std::size_t RECOVERY_ID_AT = 64;
  // Index 64 must exist, so 65 bytes is the shortest accepted input.
  if (signature.size() <= RECOVERY_ID_AT) panic("An ECDSA signature holds r, s and the recovery id. Bug!");
  // Recovery id 0 becomes 27, written "1b", and 1 becomes 28, "1c". The parameter is a copy, so
  // the caller's bytes stay unchanged.
  signature[RECOVERY_ID_AT] = static_cast<std::uint8_t>(signature[RECOVERY_ID_AT] + 27);
  return to_hex(signature);
}

Napi::String hex32(Napi::Env env, const ByteArray<32>& value) { return Napi::String::New(env, to_hex(value)); }

Napi::String secret_string(Napi::Env env, std::string text) {
  // A result's text: its secrets were marked where they were made, and a record's text (a share, a key pair)
  // holds public parts beside them, so it is held as a record's.
  const SecretText owned(std::move(text), SecretText::Record{});
  // The explicit length means no terminator is searched for.
  return Napi::String::New(env, owned.view().data(), owned.view().size());
}

Napi::String secret_hex32(Napi::Env env, const SecretArray<32>& value) { return secret_string(env, to_hex(value.bytes())); }

Napi::String signature_hex(Napi::Env env, const ByteArray<64>& signature) {
  return Napi::String::New(env, to_hex(signature));
}

Napi::Value text_or_undefined(Napi::Env env, std::optional<std::string>& text) {
  if (!text) return env.Undefined();
  std::string owned = std::move(*text);
  // Empties the caller's optional, so a second call with it gives undefined.
  text.reset();
  return secret_string(env, std::move(owned));
}

}  // namespace keldo::bindings::nodejs
