// The twelve exportable-Ed25519 exports. The two local ones settle from the parsed share; the networked and
// offline operations are not built yet: every task rejects with "not built yet".

#include "executor/src/bindings/nodejs/common_arguments.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/key_arguments.h"
#include "executor/src/bindings/nodejs/local_exports.h"
#include "executor/src/bindings/nodejs/tasks.h"

namespace keldo::bindings::nodejs {

Napi::Value exportable_ed25519_get_export_id(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_exportable_ed25519_share(args);
  return settle_export_id(args.env(), share.transport_keypair);
}

Napi::Value exportable_ed25519_sample_key(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_keygen_args(args));
}

Napi::Value exportable_ed25519_receive_key(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_keygen_args(args));
}

// Four arguments: no derivation path.
Napi::Value exportable_ed25519_sign(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = read_exportable_ed25519_share(args);
  auto message = read_hex_bytes(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), std::move(share), std::move(message));
}

Napi::Value exportable_ed25519_refresh(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_refresh_args(args, read_exportable_ed25519_share));
}

Napi::Value exportable_ed25519_reshare_new_party(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_reshare_new_party_args(args));
}

Napi::Value exportable_ed25519_reshare_remaining_party(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_remaining_party_args(args, read_exportable_ed25519_share));
}

Napi::Value exportable_ed25519_get_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_exportable_ed25519_share(args);
  return settle_hex32(args.env(), share.key_share.key_share.group_public_key.to_bytes());
}

Napi::Value exportable_ed25519_full_private_key_extraction(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_extraction_args(args, read_exportable_ed25519_share));
}

Napi::Value exportable_ed25519_full_private_key_offline_extraction(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_exportable_ed25519_shares(args));
}

Napi::Value exportable_ed25519_import_private_key_recipient(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_import_recipient_args(args));
}

// The 32 bytes to import are always an Ed25519 seed.
Napi::Value exportable_ed25519_import_private_key_importer(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  const auto t = read_party_count(args);
  auto seed = parse_fixed_hex(args);
  auto keypair = read_keypair(args);
  auto party_keys = read_party_pubkeys(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), t, seed, keypair, std::move(party_keys));
}

}  // namespace keldo::bindings::nodejs
