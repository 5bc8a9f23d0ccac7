#pragma once
// One export helper per kind of task-backed export, written once for every key family: read the arguments in
// the export's order, start the family's operation (family_operations.h) as the call's task, and turn its
// result into the JavaScript value on the JavaScript thread. A family's export file then lists one row per
// export.
//
// J is the family's binding row: J::Family (the operation traits), J::read_share and J::read_shares (the
// stored-share readers), J::read_message (the signing message), J::private_key (the importer's key from the
// 32 bytes read, plus whatever the family reads after the party keys) and, optionally, J::read_path (where the
// signing path is not u32 indexes) and J::read_after_path (what signing reads after the path, into the
// message).

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <napi.h>

#include "core/extended_key.h"
#include "core/stored_share.h"
#include "executor/src/bindings/nodejs/common_arguments.h"
#include "executor/src/bindings/nodejs/key_arguments.h"
#include "executor/src/bindings/nodejs/results.h"
#include "executor/src/bindings/nodejs/tasks.h"
#include "executor/src/family_operations.h"
#include "frost/exportable_key.h"

namespace keldo::runner {
struct Sr25519SecretKey;
}  // namespace keldo::runner

namespace keldo::bindings::nodejs {

// ---- result forms --------------------------------------------------------------------------------------------

// The group key as a family's ShareResult shows it: ECDSA uncompressed (65 bytes), Ed25519 compressed (32).
ByteArray<65> result_pubkey(const EcdsaShareVariant& key_share);
ByteArray<32> result_pubkey(const Ed25519ShareVariant& key_share);
// BIP-340: the x-only key (32 bytes); the share keeps the full point.
ByteArray<32> result_pubkey(const KeyShareCore& key_share);
ByteArray<32> result_pubkey(const FrostSr25519KeyShare& key_share);
ByteArray<32> result_pubkey(const ExportableEd25519KeyShare& key_share);

// The texts of an extracted key: xprv, sprv; an exportable key's seed then its public key, 128 hex characters.
std::string exported_key_text(const ExtendedPrivateKey& key);
std::string exported_key_text(const Ed25519ExtendedPrivateKey& key);
// The sr25519 secret scalar: its 32 bytes as 64 hex characters.
std::string exported_key_text(const runner::Sr25519SecretKey& key);
std::string exported_key_text(const ExportedEd25519Key& key);

// The signature strings: ECDSA r, s, v + 27 and DER; a Schnorr signature's 64 bytes.
Napi::Value signature_value(Napi::Env env, Bytes& ecdsa_signature);
Napi::Value signature_value(Napi::Env env, ByteArray<64>& signature);

// A new share as {pubkey, secret_share}: the record is written in the variant it holds (always the current
// one for a share an operation made) and wiped once the string is made.
template <class Share>
Napi::Value share_value(Napi::Env env, StorableSecretShare<Share>& share) {
  auto record = encode(share);
  if (!record) panic("a share record always encodes");
  const SecretBytes secret(std::move(*record));
  const auto pubkey = result_pubkey(share.key_share);
  return share_result(env, pubkey, secret);
}

template <class Key>
Napi::Value exported_key_value(Napi::Env env, Key& key) {
  return secret_string(env, exported_key_text(key));
}

// The key for the party it was exported to, undefined for every other party.
template <class Key>
Napi::Value optional_exported_key_value(Napi::Env env, std::optional<Key>& key) {
  std::optional<std::string> text;
  if (key) text.emplace(exported_key_text(*key));
  return text_or_undefined(env, text);
}

// ---- the helpers, one per kind of export --------------------------------------------------------------------

// room id, relay host, n, t, own key pair, the other parties' keys (exactly n − 1).
template <class J>
Napi::Value keygen_export(const Napi::CallbackInfo& info) {
  Arguments args(info);
  KeygenArgs a = read_keygen_args(args);
  return start_task(args.env(),
                    runner::keygen_op<typename J::Family>(a.room, std::move(a.host), a.n, a.t, std::move(a.keypair),
                                                          std::move(a.party_keys)),
                    share_value<typename J::Family::ShareVariant>);
}

// The signing path: an array of u32 indexes, unless the family reads its own (J::read_path: junction strings,
// or nothing for a family without derivation).
template <class J>
auto read_sign_path(Arguments& args) {
  if constexpr (requires { J::read_path(args); }) {
    return J::read_path(args);
  } else {
    return read_u32_array(args);
  }
}

// room id, relay host, stored share, message, derivation path, then what the family reads after the path.
template <class J>
Napi::Value sign_export(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  auto share = J::read_share(args);
  auto message = J::read_message(args);
  auto path = read_sign_path<J>(args);
  // A family that reads more after the path (BIP-340: the tweak) puts it into its message.
  if constexpr (requires { J::read_after_path(args, message); }) J::read_after_path(args, message);
  return start_task(args.env(),
                    runner::sign_op<typename J::Family>(room, std::move(host), std::move(share), std::move(message),
                                                        std::move(path)),
                    [](Napi::Env env, typename J::Family::Signature& signature) {
                      return signature_value(env, signature);
                    });
}

// room id, relay host, stored share.
template <class J>
Napi::Value refresh_export(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto a = read_refresh_args(args, J::read_share);
  return start_task(args.env(), runner::refresh_op<typename J::Family>(a.room, std::move(a.host), std::move(a.share)),
                    share_value<typename J::Family::ShareVariant>);
}

// room id, relay host, a party count (checked, then dropped), t, own key pair, the new party set.
template <class J>
Napi::Value reshare_new_party_export(const Napi::CallbackInfo& info) {
  Arguments args(info);
  NewShareArgs a = read_reshare_new_party_args(args);
  return start_task(args.env(),
                    runner::reshare_new_party_op<typename J::Family>(a.room, std::move(a.host), a.t,
                                                                     std::move(a.keypair), std::move(a.party_keys)),
                    share_value<typename J::Family::ShareVariant>);
}

// room id, relay host, t, stored share, the new party set.
template <class J>
Napi::Value reshare_remaining_party_export(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto a = read_remaining_party_args(args, J::read_share);
  return start_task(args.env(),
                    runner::reshare_remaining_party_op<typename J::Family>(a.room, std::move(a.host), a.t,
                                                                           std::move(a.share), std::move(a.party_keys)),
                    share_value<typename J::Family::ShareVariant>);
}

// room id, relay host, t, own key pair, the other parties' keys.
template <class J>
Napi::Value import_recipient_export(const Napi::CallbackInfo& info) {
  Arguments args(info);
  NewShareArgs a = read_import_recipient_args(args);
  return start_task(args.env(),
                    runner::import_recipient_op<typename J::Family>(a.room, std::move(a.host), a.t,
                                                                    std::move(a.keypair), std::move(a.party_keys)),
                    share_value<typename J::Family::ShareVariant>);
}

// room id, relay host, t, the private key (64 hex characters), own key pair, the other parties' keys, then
// what the family reads after them.
template <class J>
Napi::Value import_importer_export(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto room = read_room_id(args);
  auto host = read_host_address(args);
  const auto t = read_party_count(args);
  auto private_key_bytes = parse_fixed_hex(args);
  auto keypair = read_keypair(args);
  auto party_keys = read_party_pubkeys(args);
  auto private_key = J::private_key(args, std::move(private_key_bytes));
  return start_task(args.env(),
                    runner::import_importer_op<typename J::Family>(room, std::move(host), t, std::move(private_key),
                                                                   std::move(keypair), std::move(party_keys)),
                    share_value<typename J::Family::ShareVariant>);
}

// room id, relay host, stored share, the recipient's export id.
template <class J>
Napi::Value extract_export(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto a = read_extraction_args(args, J::read_share);
  return start_task(args.env(),
                    runner::extract_op<typename J::Family>(a.room, std::move(a.host), std::move(a.share), a.export_id),
                    optional_exported_key_value<typename J::Family::ExportedKey>);
}

// An array of stored shares.
template <class J>
Napi::Value offline_extract_export(const Napi::CallbackInfo& info) {
  Arguments args(info);
  return start_task(args.env(), runner::offline_extract_op<typename J::Family>(J::read_shares(args)),
                    exported_key_value<typename J::Family::ExportedKey>);
}

// The nine task-backed exports of a family whose export functions are named `<prefix>_keygen` and so on, as
// rows of the helpers above for the binding row J.
#define KELDO_FAMILY_TASK_EXPORTS(prefix, J)                                                                    \
  Napi::Value prefix##_keygen(const Napi::CallbackInfo& info) { return keygen_export<J>(info); }                 \
  Napi::Value prefix##_sign(const Napi::CallbackInfo& info) { return sign_export<J>(info); }                     \
  Napi::Value prefix##_refresh(const Napi::CallbackInfo& info) { return refresh_export<J>(info); }               \
  Napi::Value prefix##_reshare_new_party(const Napi::CallbackInfo& info) { return reshare_new_party_export<J>(info); } \
  Napi::Value prefix##_reshare_remaining_party(const Napi::CallbackInfo& info) {                                \
    return reshare_remaining_party_export<J>(info);                                                             \
  }                                                                                                             \
  Napi::Value prefix##_import_private_key_recipient(const Napi::CallbackInfo& info) {                           \
    return import_recipient_export<J>(info);                                                                    \
  }                                                                                                             \
  Napi::Value prefix##_import_private_key_importer(const Napi::CallbackInfo& info) {                            \
    return import_importer_export<J>(info);                                                                     \
  }                                                                                                             \
  Napi::Value prefix##_full_private_key_extraction(const Napi::CallbackInfo& info) { return extract_export<J>(info); } \
  Napi::Value prefix##_full_private_key_offline_extraction(const Napi::CallbackInfo& info) {                    \
    return offline_extract_export<J>(info);                                                                     \
  }

}  // namespace keldo::bindings::nodejs
