// The fourteen ECDSA exports. The five local ones compute in their settle closure; the networked and offline
// operations are not built yet: every task rejects with "not built yet".

#include <memory>

#include "core/share_upgrade.h"
#include "executor/src/bindings/nodejs/common_arguments.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/key_arguments.h"
#include "executor/src/bindings/nodejs/local_exports.h"
#include "executor/src/bindings/nodejs/results.h"
#include "executor/src/bindings/nodejs/tasks.h"

namespace keldo::bindings::nodejs {
namespace {

constexpr const char* INVALID_DERIVATION_PATH_TEXT = "Invalid derivation path";

Napi::String uncompressed_hex(Napi::Env env, const Secp256k1Point& key) {
  return Napi::String::New(env, to_hex(key.to_uncompressed_bytes()));
}

}  // namespace

Napi::Value ecdsa_get_export_id(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_ecdsa_share(args);
  return settle_export_id(args.env(), share.transport_keypair);
}

Napi::Value ecdsa_keygen(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_keygen_args(args));
}

Napi::Value ecdsa_sign(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = read_ecdsa_share(args);
  auto message_hash = parse_fixed_hex(args);
  auto path = read_u32_array(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), std::move(share), message_hash, std::move(path));
}

Napi::Value ecdsa_refresh(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = read_ecdsa_share(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), std::move(share));
}

Napi::Value ecdsa_reshare_new_party(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_reshare_new_party_args(args));
}

Napi::Value ecdsa_reshare_remaining_party(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  const auto t = read_party_count(args);
  auto share = read_ecdsa_share(args);
  auto party_keys = read_party_pubkeys(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), t, std::move(share), std::move(party_keys));
}

Napi::Value ecdsa_derive_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = read_ecdsa_share(args);
  auto path = read_u32_array(args);
  return settle_locally(args.env(), std::make_pair(std::move(share.key_share), std::move(path)),
                        [](Napi::Env env, auto& payload) -> Napi::Value {
                          const auto& [key_share, path] = payload;
                          auto derived = derive_ecdsa_from_share(key_share, path);
                          if (!derived) throw_executor_error(env, derived.error());
                          return uncompressed_hex(env, derived->key_share.public_key);
                        });
}

// A legacy share is brought to the current form first; one that cannot be (a group key at infinity, counts
// above the limit) rejects with the upgrade's error.
Napi::Value ecdsa_get_xpub(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = read_ecdsa_share(args);
  return settle_locally(
      args.env(), std::move(share.key_share), [](Napi::Env env, EcdsaShareVariant& key_share) -> Napi::Value {
        auto current = upgrade_ecdsa_share(key_share);
        if (!current) throw_executor_error(env, current.error());
        return Napi::String::New(
            env, encode_extended_key(root_extended_public_key(current->core.public_key, current->core.chain_code)));
      });
}

Napi::Value ecdsa_derive_pubkey_from_xpub(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto xpub = read_xpub(args);
  auto path = read_u32_array(args);
  return settle_locally(args.env(), std::make_pair(xpub, std::move(path)),
                        [](Napi::Env env, auto& payload) -> Napi::Value {
                          const auto& [xpub, path] = payload;
                          const auto derived = derive_child_public(xpub, path);
                          if (!derived) throw_error(env, INVALID_DERIVATION_PATH_TEXT);
                          return uncompressed_hex(env, derived->key.public_key);
                        });
}

Napi::Value ecdsa_full_private_key_extraction(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = read_ecdsa_share(args);
  auto export_id = read_pubkey(args);
  return start_task_not_built_yet(args.env(), room, std::move(host), std::move(share), export_id);
}

Napi::Value ecdsa_full_private_key_offline_extraction(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_ecdsa_shares(args));
}

// The xprv text is taken unparsed; its closure parses it.
Napi::Value ecdsa_derive_private_key(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto xprv = std::make_unique<SecretText>(args.string());
  auto path = read_u32_array(args);
  return settle_locally(args.env(), std::make_pair(std::move(xprv), std::move(path)),
                        [](Napi::Env env, auto& payload) -> Napi::Value {
                          const auto& [xprv, path] = payload;
                          const auto key = parse_xprv(xprv->view());
                          if (!key) throw_executor_error(env, ErrorObject(key.error()));
                          const auto child = derive_child_private(*key, path);
                          if (!child) throw_error(env, INVALID_DERIVATION_PATH_TEXT);
                          return secret_hex32(env, child->secret_key.to_bytes());
                        });
}

Napi::Value ecdsa_import_private_key_recipient(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task_not_built_yet(args.env(), read_import_recipient_args(args));
}

Napi::Value ecdsa_import_private_key_importer(const Napi::CallbackInfo& info) {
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
