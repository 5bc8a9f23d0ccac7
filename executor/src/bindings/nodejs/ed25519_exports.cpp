// The fourteen Ed25519 exports. The five local ones compute in their settle closure; the nine task-backed ones
// are rows of the export helpers shared by every family (family_exports.h).

#include <memory>
#include <string>
#include <vector>

#include "core/share_upgrade.h"
#include "executor/src/bindings/nodejs/common_arguments.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/family_exports.h"
#include "executor/src/bindings/nodejs/key_arguments.h"
#include "executor/src/bindings/nodejs/local_exports.h"
#include "executor/src/bindings/nodejs/results.h"
#include "executor/src/bindings/nodejs/tasks.h"
#include "executor/src/ed25519/family.h"
#include "frost/ed25519_derivation.h"
#include "frost/share_derivation.h"

namespace keldo::bindings::nodejs {
namespace {

struct Ed25519Exports {
  using Family = runner::Ed25519Family;
  static constexpr auto read_share = read_ed25519_share;
  static constexpr auto read_shares = read_ed25519_shares;
  // Hex of any even length, the empty message included.
  static Bytes read_message(Arguments& args) { return read_hex_bytes(args); }
  // The last argument says whether the 32 bytes are the signing scalar itself (true) or a seed (false).
  static PrivateKeyInput private_key(Arguments& args, SecretArray<32> bytes) {
    const bool is_scalar = args.boolean();
    return PrivateKeyInput{is_scalar ? PrivateKeyInput::Kind::Scalar : PrivateKeyInput::Kind::Seed, std::move(bytes)};
  }
};

}  // namespace

KELDO_FAMILY_TASK_EXPORTS(ed25519, Ed25519Exports)

Napi::Value ed25519_get_export_id(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_ed25519_share(args);
  return settle_export_id(args.env(), share.transport_keypair);
}

Napi::Value ed25519_derive_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = read_ed25519_share(args);
  auto path = read_u32_array(args);
  return settle_locally(args.env(), std::make_pair(std::move(share.key_share), std::move(path)),
                        [](Napi::Env env, auto& payload) -> Napi::Value {
                          const auto& [key_share, path] = payload;
                          const auto derived = derive_ed25519_from_share(key_share, path);
                          if (!derived) throw_executor_error(env, derived.error());
                          return hex32(env, derived->key_share.group_public_key.to_bytes());
                        });
}

// A legacy share is brought to the current form first; one that cannot be (counts above the limit) rejects
// with the upgrade's error.
Napi::Value ed25519_get_spub(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = read_ed25519_share(args);
  return settle_locally(
      args.env(), std::move(share.key_share), [](Napi::Env env, Ed25519ShareVariant& key_share) -> Napi::Value {
        const auto current = upgrade_ed25519_share(key_share);
        if (!current) throw_executor_error(env, current.error());
        const auto spub = root_ed25519_extended_public_key(current->group_public_key, current->chain_code);
        return Napi::String::New(env, encode_ed25519_extended_key(spub));
      });
}

Napi::Value ed25519_derive_pubkey_from_spub(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto spub = read_spub(args);
  auto path = read_u32_array(args);
  return settle_locally(args.env(), std::make_pair(spub, std::move(path)),
                        [](Napi::Env env, auto& payload) -> Napi::Value {
                          const auto& [spub, path] = payload;
                          const auto derived = derive_child_ed25519(spub, path);
                          if (!derived) throw_error(env, INVALID_DERIVATION_PATH_TEXT);
                          return hex32(env, derived->key.public_key);
                        });
}

// The sprv text is taken unparsed; its closure parses it. The child scalar is the key's scalar moved by the
// tweaks of the public derivation from the key's own public point.
Napi::Value ed25519_derive_private_key(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto sprv = std::make_unique<SecretText>(args.string());
  auto path = read_u32_array(args);
  return settle_locally(
      args.env(), std::make_pair(std::move(sprv), std::move(path)), [](Napi::Env env, auto& payload) -> Napi::Value {
        const auto& [sprv, path] = payload;
        const auto key = parse_sprv(sprv->view());
        if (!key) throw_executor_error(env, ErrorObject(ExtendedKeyPairFromXPrivError{key.error()}));
        const Ed25519ExtendedPublicKey public_key{Ed25519Point::mul_base(key->secret_key).to_bytes(), key->chain_code,
                                                  key->depth, key->parent_fingerprint, key->child_number};
        const auto derived = derive_child_ed25519(public_key, path);
        if (!derived) throw_error(env, std::string(INVALID_DERIVATION_PATH_TEXT) + ": " + path_list_text(path));
        const Ed25519Scalar child = key->secret_key + derived->tweak;
        return secret_hex32(env, child.to_bytes());
      });
}

}  // namespace keldo::bindings::nodejs
