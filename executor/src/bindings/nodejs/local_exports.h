#pragma once
// Steps that the local exports of several families share. Each export reads its arguments, then settles
// through settle_locally (tasks.h): the promise is settled on a later turn of the event loop, never returned
// settled, even though no other party takes part.

#include <cstdint>
#include <span>
#include <string>

#include <napi.h>

#include "core/bytes.h"
#include "core/errors/executor_error.h"
#include "core/transport_key.h"

namespace keldo::bindings::nodejs {

// The refusal of the public and private derivations from extended-key texts (xpub, xprv, spub, sprv).
inline constexpr const char* INVALID_DERIVATION_PATH_TEXT = "Invalid derivation path";

// The GetExportID exports: resolves with the KeygenId text (base58, no checksum) of the party's own transport
// public key. Only the public key is kept; the share it came from is released at once.
Napi::Value settle_export_id(Napi::Env env, const TransportKeypair& own);

// Resolves with the 64 hex characters of a value computed during the call (settle_hex32); the secret form
// wipes its value and text once the string is made.
Napi::Value settle_hex32(Napi::Env env, const ByteArray<32>& value);
Napi::Value settle_secret_hex32(Napi::Env env, const SecretArray<32>& value);

// A derivation path in list form, for the private-key derivations' refusal: "[0, 2147483648]"; a long path
// shows the start of its list, cut as echo_text cuts a value, then the "]".
std::string path_list_text(std::span<const std::uint32_t> path);

// Inside a settle closure: rejects with the operation error's display text. During a call: throws it.
[[noreturn]] void throw_executor_error(Napi::Env env, const ExecutorError& error);

}  // namespace keldo::bindings::nodejs
