// The fifteen BIP-340 exports. Their operations and the stored-share record are not built yet: every task
// rejects with "not built yet" and the share and xpub readers throw it.

#include "executor/src/bindings/nodejs/common_arguments.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/pending_parsers.h"
#include "executor/src/bindings/nodejs/tasks.h"

namespace keldo::bindings::nodejs {

Napi::Value bip340_get_export_id(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = parse_bip340_share_not_built_yet(args);
  return settle_locally_not_built_yet(args.env(), share);
}

Napi::Value bip340_keygen(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_keygen_args(args));
}

// The tweak is required here: the empty string is refused.
Napi::Value bip340_tweaked_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = parse_bip340_share_not_built_yet(args);
  auto tweak = parse_fixed_hex(args);
  return settle_locally_not_built_yet(args.env(), share, tweak);
}

Napi::Value bip340_sign(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = parse_bip340_share_not_built_yet(args);
  auto message = read_hex_bytes(args);
  auto path = read_u32_array(args);
  auto tweak = parse_optional_fixed_hex(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), share, std::move(message), std::move(path), tweak);
}

Napi::Value bip340_refresh(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = parse_bip340_share_not_built_yet(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), share);
}

Napi::Value bip340_reshare_new_party(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_reshare_new_party_args(args));
}

Napi::Value bip340_reshare_remaining_party(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  const auto t = read_party_count(args);
  auto share = parse_bip340_share_not_built_yet(args);
  auto party_keys = read_party_pubkeys(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), t, share, std::move(party_keys));
}

Napi::Value bip340_derive_tweak_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = parse_bip340_share_not_built_yet(args);
  auto path = read_u32_array(args);
  auto tweak = parse_optional_fixed_hex(args);
  return settle_locally_not_built_yet(args.env(), share, std::move(path), tweak);
}

Napi::Value bip340_get_xpub(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = parse_bip340_share_not_built_yet(args);
  return settle_locally_not_built_yet(args.env(), share);
}

Napi::Value bip340_derive_tweak_pubkey_from_xpub(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto xpub = parse_xpub_not_built_yet(args);
  auto path = read_u32_array(args);
  auto tweak = parse_optional_fixed_hex(args);
  return settle_locally_not_built_yet(args.env(), xpub, std::move(path), tweak);
}

Napi::Value bip340_full_private_key_extraction(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = parse_bip340_share_not_built_yet(args);
  auto export_id = read_pubkey(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), share, export_id);
}

Napi::Value bip340_full_private_key_offline_extraction(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_bip340_shares_not_built_yet(args));
}

// The xpriv text is taken unparsed; its closure parses it.
Napi::Value bip340_derive_private_key(const Napi::CallbackInfo& info) {
  Arguments args(info);
  SecretText xpriv = args.secret_string();
  auto path = read_u32_array(args);
  return settle_locally_not_built_yet(args.env(), std::move(path));
}

Napi::Value bip340_import_private_key_recipient(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_import_recipient_args(args));
}

Napi::Value bip340_import_private_key_importer(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  const auto t = read_party_count(args);
  auto private_key = parse_fixed_hex(args);
  auto keypair = read_keypair(args);
  auto party_keys = read_party_pubkeys(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), t, private_key, keypair, std::move(party_keys));
}

}  // namespace keldo::bindings::nodejs
