// The fourteen sr25519 exports. Four of the five local ones compute during the call and throw their
// failures before any promise exists; their closure only resolves. The networked and offline operations are
// not built yet: every task rejects with "not built yet".

#include "executor/src/bindings/nodejs/common_arguments.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/key_arguments.h"
#include "executor/src/bindings/nodejs/local_exports.h"
#include "executor/src/bindings/nodejs/sr25519_private_key.h"
#include "executor/src/bindings/nodejs/tasks.h"
#include "frost/share_derivation.h"
#include "frost/sr25519_derivation.h"

namespace keldo::bindings::nodejs {

Napi::Value sr25519_get_export_id(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_sr25519_share(args);
  return settle_export_id(args.env(), share.transport_keypair);
}

Napi::Value sr25519_keygen(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_keygen_args(args));
}

Napi::Value sr25519_sign(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = read_sr25519_share(args);
  auto message = read_hex_bytes(args);
  auto path = read_string_array(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), std::move(share), std::move(message),
                                  std::move(path));
}

Napi::Value sr25519_refresh(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_refresh_args(args, read_sr25519_share));
}

Napi::Value sr25519_reshare_new_party(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_reshare_new_party_args(args));
}

Napi::Value sr25519_reshare_remaining_party(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_remaining_party_args(args, read_sr25519_share));
}

// Computed during the call; a failure throws before any promise exists.
Napi::Value sr25519_derive_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_sr25519_share(args);
  const auto path = read_string_array(args);
  const auto derived = derive_sr25519_share(share.key_share, path);
  if (!derived) throw_executor_error(args.env(), derived.error());
  return settle_hex32(args.env(), derived->group_public_key.to_bytes());
}

Napi::Value sr25519_get_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_sr25519_share(args);
  return settle_hex32(args.env(), share.key_share.group_public_key.to_bytes());
}

// The key is decoded and decompressed before the path is read.
Napi::Value sr25519_derive_pubkey_from_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const std::string text = args.string();
  ByteArray<32> key{};
  if (!decode_hex_constant_time(text, key.data(), key.size())) {
    throw_error(args.env(), "Invalid Hex encoding for Sr25519 Public key");
  }
  const auto point = RistrettoPoint::from_bytes(key);
  if (!point) throw_error(args.env(), "Invalid Sr25519 Public key");
  const auto path = read_string_array(args);
  const auto derived = hdkd_soft_derive(*point, path);
  if (!derived) throw_error(args.env(), derived.error().display());
  return settle_hex32(args.env(), derived->public_key.to_bytes());
}

Napi::Value sr25519_full_private_key_extraction(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_extraction_args(args, read_sr25519_share));
}

Napi::Value sr25519_derive_private_key(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto private_key = parse_fixed_hex(args);
  auto path = read_string_array(args);
  const bool is_scalar = args.boolean();
  const auto scalar = expand_mini_secret(private_key, !is_scalar);
  if (!scalar) throw_executor_error(args.env(), ExecutorErrorKind::of(ExecutorErrorKind::Tag::NewFullPrivateKeyFailed));
  const auto derived = derive_sr25519_extracted_key(*scalar, path);
  if (!derived) throw_executor_error(args.env(), derived.error());
  return settle_secret_hex32(args.env(), derived->to_bytes());
}

Napi::Value sr25519_full_private_key_offline_extraction(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_sr25519_shares(args));
}

Napi::Value sr25519_import_private_key_recipient(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_import_recipient_args(args));
}

// The task gets the mini-secret flag, the negation of isScalar.
Napi::Value sr25519_import_private_key_importer(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  const auto t = read_party_count(args);
  auto private_key = parse_fixed_hex(args);
  auto keypair = read_keypair(args);
  auto party_keys = read_party_pubkeys(args);
  const bool is_mini_secret = !args.boolean();
  return start_task_not_built_yet(args.env(), room, std::move(host), t, private_key, is_mini_secret, keypair,
                                  std::move(party_keys));
}

}  // namespace keldo::bindings::nodejs
