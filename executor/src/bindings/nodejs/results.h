#pragma once
// The JavaScript forms of operation results, built on the JavaScript thread by the settle closures: the
// ShareResult object of every share-producing operation, the signature strings and the extended private key
// of the extractions. Hexadecimal output is always lower case.

#include <cstdint>
#include <optional>
#include <string>

#include <napi.h>

#include "core/bytes.h"

namespace keldo::bindings::nodejs {

// {pubkey, secret_share}: a new plain object with exactly these two properties, set in this order. `pubkey`
// is the family's public-key bytes, `secret_share` the encoded share record (wiped by its owner).
Napi::Object share_result(Napi::Env env, ByteSpan pubkey, const SecretBytes& secret_share_record);

// The ecdsaSign result: r (32 bytes), s (32), the recovery id (1) and the DER encoding, with the recovery id
// raised by 27 (an 8-bit addition) and every byte written as hex: 130 + 2 * DER length characters.
// `signature` holds at least the 65 bytes of r, s and the recovery id.
std::string ecdsa_signature_text(Bytes signature);

// Sets the object's property to the value as it is. Object::Set is not used for this: it takes anything that
// converts to std::string (a Napi::String does) through one, which would leave an unwiped copy of a secret text
// in freed memory.
void set_property(Napi::Object object, const char* name, Napi::Value value);

// A JavaScript string of a secret text (a share, a private key); the text is wiped once the string is made.
Napi::String secret_string(Napi::Env env, std::string text);

// 64 lower-case hex characters of a 32-byte value (settle_hex32).
Napi::String hex32(Napi::Env env, const ByteArray<32>& value);

// The same for a secret value (a private key): no copy of the text outlives the JavaScript string.
Napi::String secret_hex32(Napi::Env env, const SecretArray<32>& value);

// 128 lower-case hex characters of a 64-byte Schnorr signature (settle_signature_hex).
Napi::String signature_hex(Napi::Env env, const ByteArray<64>& signature);

// An online extraction's outcome: the key text for the party it was exported to, undefined for every other
// party. The text is wiped after the JavaScript string is made.
Napi::Value text_or_undefined(Napi::Env env, std::optional<std::string>& text);

}  // namespace keldo::bindings::nodejs
