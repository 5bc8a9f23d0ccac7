// The fourteen ECDSA exports. The five local ones compute in their settle closure; the nine task-backed ones
// are rows of the export helpers shared by every family (family_exports.h).

#include <algorithm>
#include <memory>

#include "core/share_upgrade.h"
#include "executor/src/bindings/nodejs/common_arguments.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/family_exports.h"
#include "executor/src/bindings/nodejs/key_arguments.h"
#include "executor/src/bindings/nodejs/local_exports.h"
#include "executor/src/bindings/nodejs/results.h"
#include "executor/src/bindings/nodejs/tasks.h"
#include "executor/src/ecdsa/family.h"

namespace keldo::bindings::nodejs {
namespace {

// The 65 bytes of the uncompressed point become 130 hex characters, the same bytes that
// result_pubkey takes from a new ECDSA share.
Napi::String uncompressed_hex(Napi::Env env, const Secp256k1Point& key) {
  return Napi::String::New(env, to_hex(key.to_uncompressed_bytes()));
}

// The ECDSA binding row. It has neither read_path nor read_after_path, so sign_export reads the
// path as u32 indexes and nothing after it.
struct EcdsaExports {
  using Family = runner::EcdsaFamily;
  // Plain function pointers, from which read_refresh_args and its siblings deduce their Share
  // type; a lambda here would stop that deduction.
  static constexpr auto read_share = read_ecdsa_share;
  static constexpr auto read_shares = read_ecdsa_shares;
  // The 32-byte message hash: public, as every signer has it.
  static ByteArray<32> read_message(Arguments& args) { return parse_public_fixed_hex(args); }
  // import_importer_export calls this after the party keys are read. ECDSA takes no further
  // argument, so the bytes pass through unchanged, unlike Ed25519, which reads a boolean here.
  static SecretArray<32> private_key(Arguments&, SecretArray<32> bytes) { return bytes; }
};

}  // namespace

// Stands outside the unnamed namespace because the nine functions it defines need the external
// linkage that exports.h declares.
KELDO_FAMILY_TASK_EXPORTS(ecdsa, EcdsaExports)

Napi::Value ecdsa_get_export_id(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_ecdsa_share(args);
  return settle_export_id(args.env(), share.transport_keypair);
}

Napi::Value ecdsa_derive_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  // Each read is its own statement, since the reads must follow the call's argument order and the
  // order inside a make_pair call would be unspecified.
  auto share = read_ecdsa_share(args);
  auto path = read_u32_array(args);
  // Only the key share and the path go into the payload; the share's transport key pair has no
  // part in derivation.
  return settle_locally(args.env(), std::make_pair(std::move(share.key_share), std::move(path)),
                        [](Napi::Env env, auto& payload) -> Napi::Value {
                          const auto& [key_share, path] = payload;
                          auto derived = derive_ecdsa_from_share(key_share, path);
                          // The next line dereferences derived, so this throw is what keeps a
                          // failed derivation from reaching it.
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
        // No path is applied: the text describes the group key itself, with its chain code, and
        // ecdsa_derive_pubkey_from_xpub can derive from it without a share.
        return Napi::String::New(
            env, encode_extended_key(root_extended_public_key(current->core.public_key, current->core.chain_code)));
      });
}

Napi::Value ecdsa_derive_pubkey_from_xpub(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto xpub = read_xpub(args);
  auto path = read_u32_array(args);
  // The xpub is copied and the path moved. Unlike derivation from a share, a failure here gives
  // one fixed text, not the derivation's own error.
  return settle_locally(args.env(), std::make_pair(xpub, std::move(path)),
                        [](Napi::Env env, auto& payload) -> Napi::Value {
                          const auto& [xpub, path] = payload;
                          const auto derived = derive_child_public(xpub, path);
                          if (!derived) throw_error(env, INVALID_DERIVATION_PATH_TEXT);
                          return uncompressed_hex(env, derived->key.public_key);
                        });
}

// The xprv text is taken unparsed; its closure parses it.
Napi::Value ecdsa_derive_private_key(const Napi::CallbackInfo& info) {
  Arguments args(info);
  // Held by pointer, so moving the payload into the closure moves the pointer and leaves the
  // secret characters where they are.
  auto xprv = std::make_unique<SecretText>(args.string());
  auto path = read_u32_array(args);
  return settle_locally(args.env(), std::make_pair(std::move(xprv), std::move(path)),
                        [](Napi::Env env, auto& payload) -> Napi::Value {
                          const auto& [xprv, path] = payload;
                          const auto key = parse_xprv(xprv->view());
                          // A path argument that cannot be read has already failed by now, while a
                          // malformed xprv is reported before derivation along the path is tried.
                          if (!key) throw_executor_error(env, ErrorObject(key.error()));
                          const auto child = derive_child_private(*key, path);
                          if (!child) throw_error(env, INVALID_DERIVATION_PATH_TEXT);
                          return secret_hex32(env, child->secret_key.to_bytes());
                        });
}

}  // namespace keldo::bindings::nodejs
