// The fourteen ECDSA exports. The five local ones compute in their settle closure; the nine task-backed ones
// move their converted arguments into one operation task each and settle with its result.

#include <memory>

#include "core/share_upgrade.h"
#include "executor/src/bindings/nodejs/common_arguments.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/key_arguments.h"
#include "executor/src/bindings/nodejs/local_exports.h"
#include "executor/src/bindings/nodejs/results.h"
#include "executor/src/bindings/nodejs/tasks.h"
#include "executor/src/ecdsa/operations.h"

namespace keldo::bindings::nodejs {
namespace {

Napi::String uncompressed_hex(Napi::Env env, const Secp256k1Point& key) {
  return Napi::String::New(env, to_hex(key.to_uncompressed_bytes()));
}

// A new share as {pubkey, secret_share}: the group key uncompressed, the record's hex.
Napi::Value ecdsa_share_value(Napi::Env env, StorableEcdsaShare& share) {
  const auto* current = std::get_if<EcdsaKeyShare>(&share.key_share);
  if (current == nullptr) panic("operations only make shares of the current version");
  auto record = encode(share);
  if (!record) panic("a share record always encodes");
  const SecretBytes secret(std::move(*record));
  return share_result(env, current->core.public_key.to_uncompressed_bytes(), secret);
}

Napi::Value ecdsa_signature_value(Napi::Env env, runner::EcdsaSignatureBytes& signature) {
  return Napi::String::New(env, ecdsa_signature_text(std::move(signature)));
}

Napi::Value xprv_value(Napi::Env env, ExtendedPrivateKey& key) {
  return secret_string(env, encode_extended_private_key(key));
}

// The key for the party it was exported to, undefined for every other party.
Napi::Value optional_xprv_value(Napi::Env env, std::optional<ExtendedPrivateKey>& key) {
  std::optional<std::string> text;
  if (key) text.emplace(encode_extended_private_key(*key));
  return text_or_undefined(env, text);
}

// The offline extraction runs on a worker like the networked ones: it interpolates and multiplies.
boost::asio::awaitable<Result<ExtendedPrivateKey, ExecutorError>> ecdsa_offline_extract_task(
    std::vector<StorableEcdsaShare> shares) {
  co_return runner::ecdsa_offline_extract(std::move(shares));
}

}  // namespace

Napi::Value ecdsa_get_export_id(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_ecdsa_share(args);
  return settle_export_id(args.env(), share.transport_keypair);
}

Napi::Value ecdsa_keygen(const Napi::CallbackInfo& info) {
  Arguments args(info);
  KeygenArgs a = read_keygen_args(args);
  return start_task(args.env(),
                    runner::ecdsa_keygen_op(a.room, std::move(a.host), a.n, a.t, std::move(a.keypair),
                                            std::move(a.party_keys)),
                    ecdsa_share_value);
}

Napi::Value ecdsa_sign(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = read_ecdsa_share(args);
  auto message_hash = parse_fixed_hex(args);
  auto path = read_u32_array(args);
  ByteArray<32> hash{};
  std::copy(message_hash.bytes().begin(), message_hash.bytes().end(), hash.begin());
  return start_task(args.env(),
                    runner::ecdsa_sign_op(room, std::move(host), std::move(share), hash, std::move(path)),
                    ecdsa_signature_value);
}

Napi::Value ecdsa_refresh(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto a = read_refresh_args(args, read_ecdsa_share);
  return start_task(args.env(), runner::ecdsa_refresh_op(a.room, std::move(a.host), std::move(a.share)),
                    ecdsa_share_value);
}

Napi::Value ecdsa_reshare_new_party(const Napi::CallbackInfo& info) {
  Arguments args(info);
  NewShareArgs a = read_reshare_new_party_args(args);
  return start_task(args.env(),
                    runner::ecdsa_reshare_new_party_op(a.room, std::move(a.host), a.t, std::move(a.keypair),
                                                       std::move(a.party_keys)),
                    ecdsa_share_value);
}

Napi::Value ecdsa_reshare_remaining_party(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto a = read_remaining_party_args(args, read_ecdsa_share);
  return start_task(args.env(),
                    runner::ecdsa_reshare_remaining_party_op(a.room, std::move(a.host), a.t, std::move(a.share),
                                                             std::move(a.party_keys)),
                    ecdsa_share_value);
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
  auto a = read_extraction_args(args, read_ecdsa_share);
  return start_task(args.env(),
                    runner::ecdsa_extract_op(a.room, std::move(a.host), std::move(a.share), a.export_id),
                    optional_xprv_value);
}

Napi::Value ecdsa_full_private_key_offline_extraction(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task(args.env(), ecdsa_offline_extract_task(read_ecdsa_shares(args)), xprv_value);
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
  NewShareArgs a = read_import_recipient_args(args);
  return start_task(args.env(),
                    runner::ecdsa_import_recipient_op(a.room, std::move(a.host), a.t, std::move(a.keypair),
                                                      std::move(a.party_keys)),
                    ecdsa_share_value);
}

Napi::Value ecdsa_import_private_key_importer(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  const auto t = read_party_count(args);
  auto private_key = parse_fixed_hex(args);
  auto keypair = read_keypair(args);
  auto party_keys = read_party_pubkeys(args);
  return start_task(args.env(),
                    runner::ecdsa_import_importer_op(room, std::move(host), t, std::move(private_key),
                                                     std::move(keypair), std::move(party_keys)),
                    ecdsa_share_value);
}

}  // namespace keldo::bindings::nodejs
