// The twelve exportable-Ed25519 exports. The two local ones settle from the parsed share; the ten task-backed
// ones are rows of the export helpers shared by every family (family_exports.h), but for key generation: a
// sampling export and a receiving one, whose operations are this family's own.

#include "executor/src/bindings/nodejs/common_arguments.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/family_exports.h"
#include "executor/src/bindings/nodejs/key_arguments.h"
#include "executor/src/bindings/nodejs/local_exports.h"
#include "executor/src/bindings/nodejs/tasks.h"
#include "executor/src/ed25519_exportable/family.h"

namespace keldo::bindings::nodejs {
namespace {

struct ExportableEd25519Exports {
  using Family = runner::ExportableEd25519Family;
  static constexpr auto read_share = read_exportable_ed25519_share;
  static constexpr auto read_shares = read_exportable_ed25519_shares;
  // Hex of any even length, the empty message included.
  static Bytes read_message(Arguments& args) { return read_hex_bytes(args); }
  // Four arguments: no derivation path is read.
  static Family::Path read_path(Arguments&) { return {}; }
  // The 32 bytes are always a seed; nothing is read after the party keys.
  static SecretArray<32> private_key(Arguments&, SecretArray<32> bytes) { return bytes; }
};
using J = ExportableEd25519Exports;

// room id, relay host, n, t, own key pair, the other parties' keys (exactly n − 1); `op` is the side's
// operation.
template <class Op>
Napi::Value key_generation_export(const Napi::CallbackInfo& info, Op op) {
  Arguments args(info);
  KeygenArgs a = read_keygen_args(args);
  return start_task(args.env(), op(a.room, std::move(a.host), a.n, a.t, std::move(a.keypair), std::move(a.party_keys)),
                    share_value<J::Family::ShareVariant>);
}

}  // namespace

Napi::Value exportable_ed25519_get_export_id(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_exportable_ed25519_share(args);
  return settle_export_id(args.env(), share.transport_keypair);
}

Napi::Value exportable_ed25519_sample_key(const Napi::CallbackInfo& info) {
  return key_generation_export(info, runner::exportable_sample_key_op);
}

Napi::Value exportable_ed25519_receive_key(const Napi::CallbackInfo& info) {
  return key_generation_export(info, runner::exportable_receive_key_op);
}

Napi::Value exportable_ed25519_sign(const Napi::CallbackInfo& info) { return sign_export<J>(info); }
Napi::Value exportable_ed25519_refresh(const Napi::CallbackInfo& info) { return refresh_export<J>(info); }
Napi::Value exportable_ed25519_reshare_new_party(const Napi::CallbackInfo& info) {
  return reshare_new_party_export<J>(info);
}
Napi::Value exportable_ed25519_reshare_remaining_party(const Napi::CallbackInfo& info) {
  return reshare_remaining_party_export<J>(info);
}

Napi::Value exportable_ed25519_get_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_exportable_ed25519_share(args);
  return settle_hex32(args.env(), share.key_share.key_share.group_public_key.to_bytes());
}

Napi::Value exportable_ed25519_full_private_key_extraction(const Napi::CallbackInfo& info) {
  return extract_export<J>(info);
}
Napi::Value exportable_ed25519_full_private_key_offline_extraction(const Napi::CallbackInfo& info) {
  return offline_extract_export<J>(info);
}
Napi::Value exportable_ed25519_import_private_key_recipient(const Napi::CallbackInfo& info) {
  return import_recipient_export<J>(info);
}
Napi::Value exportable_ed25519_import_private_key_importer(const Napi::CallbackInfo& info) {
  return import_importer_export<J>(info);
}

}  // namespace keldo::bindings::nodejs
