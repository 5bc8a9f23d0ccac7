// The fourteen sr25519 exports. Their operations, the stored-share record and the Ristretto key arithmetic
// are not built yet: every task rejects with "not built yet", and the share reader and the computations that
// four local exports run during the call throw it.

#include "executor/src/bindings/nodejs/common_arguments.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/pending_parsers.h"
#include "executor/src/bindings/nodejs/tasks.h"

namespace keldo::bindings::nodejs {

Napi::Value sr25519_get_export_id(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = parse_sr25519_share_not_built_yet(args);
  return settle_locally_not_built_yet(args.env(), share);
}

Napi::Value sr25519_keygen(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_keygen_args(args));
}

Napi::Value sr25519_sign(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = parse_sr25519_share_not_built_yet(args);
  auto message = read_hex_bytes(args);
  auto path = read_string_array(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), share, std::move(message), std::move(path));
}

Napi::Value sr25519_refresh(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = parse_sr25519_share_not_built_yet(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), share);
}

Napi::Value sr25519_reshare_new_party(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_reshare_new_party_args(args));
}

Napi::Value sr25519_reshare_remaining_party(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  const auto t = read_party_count(args);
  auto share = parse_sr25519_share_not_built_yet(args);
  auto party_keys = read_party_pubkeys(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), t, share, std::move(party_keys));
}

// Computed during the call; a failure throws before any promise exists.
Napi::Value sr25519_derive_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = parse_sr25519_share_not_built_yet(args);
  auto path = read_string_array(args);
  derive_sr25519_share_not_built_yet(args.env(), share, path);
}

Napi::Value sr25519_get_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = parse_sr25519_share_not_built_yet(args);
  sr25519_group_key_not_built_yet(args.env(), share);
}

// The key is decoded and decompressed before the path is read.
Napi::Value sr25519_derive_pubkey_from_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const std::string text = args.string();
  ByteArray<32> key{};
  if (!decode_hex_constant_time(text, key.data(), key.size())) {
    throw_error(args.env(), "Invalid Hex encoding for Sr25519 Public key");
  }
  sr25519_decompress_not_built_yet(args.env(), key);
}

Napi::Value sr25519_full_private_key_extraction(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = parse_sr25519_share_not_built_yet(args);
  auto export_id = read_pubkey(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), share, export_id);
}

Napi::Value sr25519_derive_private_key(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto private_key = parse_fixed_hex(args);
  auto path = read_string_array(args);
  const bool is_scalar = args.boolean();
  derive_sr25519_private_key_not_built_yet(args.env(), private_key, path, is_scalar);
}

Napi::Value sr25519_full_private_key_offline_extraction(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_sr25519_shares_not_built_yet(args));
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
