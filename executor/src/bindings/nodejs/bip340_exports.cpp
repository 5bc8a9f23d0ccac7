// The fifteen BIP-340 exports. The six local ones compute in their settle closure; the nine task-backed ones are
// rows of the export helpers shared by every family (family_exports.h). Public keys leave as x-only keys.

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/share_upgrade.h"
#include "executor/src/bindings/nodejs/bip340_tweak.h"
#include "executor/src/bindings/nodejs/common_arguments.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/family_exports.h"
#include "executor/src/bindings/nodejs/key_arguments.h"
#include "executor/src/bindings/nodejs/local_exports.h"
#include "executor/src/bindings/nodejs/results.h"
#include "executor/src/bindings/nodejs/tasks.h"
#include "executor/src/bip340/family.h"

namespace keldo::bindings::nodejs {
namespace {

constexpr const char* INVALID_TWEAK_TEXT = "Invalid tweak";

Napi::String x_only_hex(Napi::Env env, const Secp256k1Point& key) { return hex32(env, x_only_public_key(key)); }

struct Bip340Exports {
  using Family = runner::Bip340Family;
  static constexpr auto read_share = read_bip340_share;
  static constexpr auto read_shares = read_bip340_shares;
  // Hex of any even length, the empty message included.
  static runner::Bip340SignInput read_message(Arguments& args) { return {read_hex_bytes(args), std::nullopt}; }
  // The tweak: the empty string for none, else 64 hex characters. Its range is the handler's to refuse.
  static void read_after_path(Arguments& args, runner::Bip340SignInput& input) {
    if (auto tweak = parse_optional_fixed_hex(args)) input.tweak = tweak->bytes();
  }
  static SecretArray<32> private_key(Arguments&, SecretArray<32> bytes) { return bytes; }
};

}  // namespace

KELDO_FAMILY_TASK_EXPORTS(bip340, Bip340Exports)

Napi::Value bip340_get_export_id(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_bip340_share(args);
  return settle_export_id(args.env(), share.transport_keypair);
}

// The tweak is required here: the empty string is refused. Only the group key is kept for the closure.
Napi::Value bip340_tweaked_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = read_bip340_share(args);
  auto tweak = parse_fixed_hex(args);
  return settle_locally(args.env(), std::make_pair(share.key_share.public_key, tweak),
                        [](Napi::Env env, auto& payload) -> Napi::Value {
                          const auto& [public_key, tweak] = payload;
                          const auto tweaked = bip340_tweak_public_key(public_key, tweak.bytes());
                          if (!tweaked)
                            throw_executor_error(env, ExecutorErrorKind::of(ExecutorErrorKind::Tag::InvalidTweak));
                          return x_only_hex(env, *tweaked);
                        });
}

Napi::Value bip340_derive_tweak_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = read_bip340_share(args);
  auto path = read_u32_array(args);
  auto tweak = parse_optional_fixed_hex(args);
  auto payload = std::make_tuple(std::move(share.key_share), std::move(path), std::move(tweak));
  return settle_locally(args.env(), std::move(payload), [](Napi::Env env, auto& payload) -> Napi::Value {
    const auto& [core, path, tweak] = payload;
    auto derived = derive_key_share(core, path);
    if (!derived) throw_executor_error(env, derived.error());
    if (!tweak) return x_only_hex(env, derived->public_key);
    const auto tweaked = bip340_tweak_public_key(derived->public_key, tweak->bytes());
    if (!tweaked) throw_error(env, INVALID_TWEAK_TEXT);
    return x_only_hex(env, *tweaked);
  });
}

// The xpub keeps the key's parity: it is the compressed key, not the x-only one. A group key at infinity
// (which the record lets through) rejects as the ECDSA upgrade refuses it.
Napi::Value bip340_get_xpub(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto share = read_bip340_share(args);
  auto key = std::make_pair(share.key_share.public_key, share.key_share.chain_code);
  return settle_locally(args.env(), std::move(key), [](Napi::Env env, auto& key) -> Napi::Value {
    const auto& [public_key, chain_code] = key;
    if (public_key.is_identity())
      throw_executor_error(env, ErrorObject(DeserializeError::custom(INVALID_COMPRESSED_POINT_TEXT)));
    return Napi::String::New(env, encode_extended_key(root_extended_public_key(public_key, chain_code)));
  });
}

Napi::Value bip340_derive_tweak_pubkey_from_xpub(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto xpub = read_xpub(args);
  auto path = read_u32_array(args);
  auto tweak = parse_optional_fixed_hex(args);
  auto payload = std::make_tuple(xpub, std::move(path), std::move(tweak));
  return settle_locally(args.env(), std::move(payload), [](Napi::Env env, auto& payload) -> Napi::Value {
    const auto& [xpub, path, tweak] = payload;
    const auto derived = derive_child_public(xpub, path);
    if (!derived) throw_error(env, INVALID_DERIVATION_PATH_TEXT);
    if (!tweak) return x_only_hex(env, derived->key.public_key);
    const auto tweaked = bip340_tweak_public_key(derived->key.public_key, tweak->bytes());
    if (!tweaked) throw_error(env, INVALID_TWEAK_TEXT);
    return x_only_hex(env, *tweaked);
  });
}

// The xpriv text is taken unparsed; its closure parses it. Unlike the ECDSA export, a refused path is named.
Napi::Value bip340_derive_private_key(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto xpriv = std::make_unique<SecretText>(args.string());
  auto path = read_u32_array(args);
  return settle_locally(args.env(), std::make_pair(std::move(xpriv), std::move(path)),
                        [](Napi::Env env, auto& payload) -> Napi::Value {
                          const auto& [xpriv, path] = payload;
                          const auto key = parse_xprv(xpriv->view());
                          if (!key) throw_executor_error(env, ErrorObject(key.error()));
                          const auto child = derive_child_private(*key, path);
                          if (!child)
                            throw_error(env, std::string(INVALID_DERIVATION_PATH_TEXT) + ": " + path_list_text(path));
                          return secret_hex32(env, child->secret_key.to_bytes());
                        });
}

}  // namespace keldo::bindings::nodejs
