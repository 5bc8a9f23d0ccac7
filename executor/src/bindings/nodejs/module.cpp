// The module entry: the per-process set-up and the registration of the 71 exports, in a fixed order, on the
// exports object of every JavaScript environment that loads the add-on. Nothing else happens at load: no
// runtime, thread, file or environment variable is touched (a test build looks up one symbol, below).

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include <napi.h>

#include "executor/src/bindings/nodejs/entry.h"
#include "executor/src/bindings/nodejs/exports.h"
#if defined(KELDO_SECRET_WATCH)
#include "transport/preloaded_watcher.h"
#endif

namespace keldo::bindings::nodejs {
namespace {

enum class ExportKind : std::uint8_t { NetworkedTask, OfflineTask, Local };

struct ExportRow {
  const char* export_name;
  const char* function_name;  // "keldo_executor::bindings::nodejs::" and the entry's snake-case name
  napi_callback callback;
  ExportKind kind;
};

#define KELDO_EXPORT(export_name, snake_name, kind) \
  ExportRow { #export_name, "keldo_executor::bindings::nodejs::" #snake_name, &entry<&snake_name>, ExportKind::kind }

// Registration order is part of the table.
const ExportRow EXPORT_TABLE[] = {
    KELDO_EXPORT(initKeygen, init_keygen, Local),
    KELDO_EXPORT(createRoom, create_room, NetworkedTask),

    KELDO_EXPORT(ecdsaGetExportID, ecdsa_get_export_id, Local),
    KELDO_EXPORT(ecdsaKeygen, ecdsa_keygen, NetworkedTask),
    KELDO_EXPORT(ecdsaSign, ecdsa_sign, NetworkedTask),
    KELDO_EXPORT(ecdsaRefresh, ecdsa_refresh, NetworkedTask),
    KELDO_EXPORT(ecdsaReshareNewParty, ecdsa_reshare_new_party, NetworkedTask),
    KELDO_EXPORT(ecdsaReshareRemainingParty, ecdsa_reshare_remaining_party, NetworkedTask),
    KELDO_EXPORT(ecdsaDerivePubkey, ecdsa_derive_pubkey, Local),
    KELDO_EXPORT(ecdsaGetXpub, ecdsa_get_xpub, Local),
    KELDO_EXPORT(ecdsaDerivePubkeyFromXpub, ecdsa_derive_pubkey_from_xpub, Local),
    KELDO_EXPORT(ecdsaExportFullPrivateKey, ecdsa_full_private_key_extraction, NetworkedTask),
    KELDO_EXPORT(ecdsaOfflineExportFullPrivateKey, ecdsa_full_private_key_offline_extraction, OfflineTask),
    KELDO_EXPORT(ecdsaDerivePrivateKeyFromXpriv, ecdsa_derive_private_key, Local),
    KELDO_EXPORT(ecdsaImportPrivateKeyRecipient, ecdsa_import_private_key_recipient, NetworkedTask),
    KELDO_EXPORT(ecdsaImportPrivateKeyImporter, ecdsa_import_private_key_importer, NetworkedTask),

    KELDO_EXPORT(ed25519GetExportID, ed25519_get_export_id, Local),
    KELDO_EXPORT(ed25519Keygen, ed25519_keygen, NetworkedTask),
    KELDO_EXPORT(ed25519Sign, ed25519_sign, NetworkedTask),
    KELDO_EXPORT(ed25519Refresh, ed25519_refresh, NetworkedTask),
    KELDO_EXPORT(ed25519ReshareNewParty, ed25519_reshare_new_party, NetworkedTask),
    KELDO_EXPORT(ed25519ReshareRemainingParty, ed25519_reshare_remaining_party, NetworkedTask),
    KELDO_EXPORT(ed25519DerivePubkey, ed25519_derive_pubkey, Local),
    KELDO_EXPORT(ed25519GetSpub, ed25519_get_spub, Local),
    KELDO_EXPORT(ed25519DerivePubkeyFromSpub, ed25519_derive_pubkey_from_spub, Local),
    KELDO_EXPORT(ed25519ExportFullPrivateKey, ed25519_full_private_key_extraction, NetworkedTask),
    KELDO_EXPORT(ed25519OfflineExportFullPrivateKey, ed25519_full_private_key_offline_extraction, OfflineTask),
    KELDO_EXPORT(ed25519DerivePrivateKeyFromSpriv, ed25519_derive_private_key, Local),
    KELDO_EXPORT(ed25519ImportPrivateKeyRecipient, ed25519_import_private_key_recipient, NetworkedTask),
    KELDO_EXPORT(ed25519ImportPrivateKeyImporter, ed25519_import_private_key_importer, NetworkedTask),

    KELDO_EXPORT(exportableEd25519GetExportID, exportable_ed25519_get_export_id, Local),
    KELDO_EXPORT(exportableEd25519SampleKey, exportable_ed25519_sample_key, NetworkedTask),
    KELDO_EXPORT(exportableEd25519ReceiveKey, exportable_ed25519_receive_key, NetworkedTask),
    KELDO_EXPORT(exportableEd25519Sign, exportable_ed25519_sign, NetworkedTask),
    KELDO_EXPORT(exportableEd25519Refresh, exportable_ed25519_refresh, NetworkedTask),
    KELDO_EXPORT(exportableEd25519ReshareNewParty, exportable_ed25519_reshare_new_party, NetworkedTask),
    KELDO_EXPORT(exportableEd25519ReshareRemainingParty, exportable_ed25519_reshare_remaining_party, NetworkedTask),
    KELDO_EXPORT(exportableEd25519GetPubkey, exportable_ed25519_get_pubkey, Local),
    KELDO_EXPORT(exportableEd25519ExportFullPrivateKey, exportable_ed25519_full_private_key_extraction, NetworkedTask),
    KELDO_EXPORT(exportableEd25519OfflineExportFullPrivateKey, exportable_ed25519_full_private_key_offline_extraction,
                 OfflineTask),
    KELDO_EXPORT(exportableEd25519ImportPrivateKeyRecipient, exportable_ed25519_import_private_key_recipient, NetworkedTask),
    KELDO_EXPORT(exportableEd25519ImportPrivateKeyImporter, exportable_ed25519_import_private_key_importer, NetworkedTask),

    KELDO_EXPORT(sr25519GetExportID, sr25519_get_export_id, Local),
    KELDO_EXPORT(sr25519Keygen, sr25519_keygen, NetworkedTask),
    KELDO_EXPORT(sr25519Sign, sr25519_sign, NetworkedTask),
    KELDO_EXPORT(sr25519Refresh, sr25519_refresh, NetworkedTask),
    KELDO_EXPORT(sr25519ReshareNewParty, sr25519_reshare_new_party, NetworkedTask),
    KELDO_EXPORT(sr25519ReshareRemainingParty, sr25519_reshare_remaining_party, NetworkedTask),
    KELDO_EXPORT(sr25519DerivePubkey, sr25519_derive_pubkey, Local),
    KELDO_EXPORT(sr25519GetPubkey, sr25519_get_pubkey, Local),
    KELDO_EXPORT(sr25519DerivePubkeyFromPubkey, sr25519_derive_pubkey_from_pubkey, Local),
    KELDO_EXPORT(sr25519ExportFullPrivateKey, sr25519_full_private_key_extraction, NetworkedTask),
    KELDO_EXPORT(sr25519DerivePrivateKeyFromPrivateKey, sr25519_derive_private_key, Local),
    KELDO_EXPORT(sr25519OfflineExportFullPrivateKey, sr25519_full_private_key_offline_extraction, OfflineTask),
    KELDO_EXPORT(sr25519ImportPrivateKeyRecipient, sr25519_import_private_key_recipient, NetworkedTask),
    KELDO_EXPORT(sr25519ImportPrivateKeyImporter, sr25519_import_private_key_importer, NetworkedTask),

    KELDO_EXPORT(bip340GetExportID, bip340_get_export_id, Local),
    KELDO_EXPORT(bip340Keygen, bip340_keygen, NetworkedTask),
    KELDO_EXPORT(bip340TweakedPubkey, bip340_tweaked_pubkey, Local),
    KELDO_EXPORT(bip340Sign, bip340_sign, NetworkedTask),
    KELDO_EXPORT(bip340Refresh, bip340_refresh, NetworkedTask),
    KELDO_EXPORT(bip340ReshareNewParty, bip340_reshare_new_party, NetworkedTask),
    KELDO_EXPORT(bip340ReshareRemainingParty, bip340_reshare_remaining_party, NetworkedTask),
    KELDO_EXPORT(bip340DeriveTweakPubkey, bip340_derive_tweak_pubkey, Local),
    KELDO_EXPORT(bip340GetXpub, bip340_get_xpub, Local),
    KELDO_EXPORT(bip340DeriveTweakPubkeyFromXpub, bip340_derive_tweak_pubkey_from_xpub, Local),
    KELDO_EXPORT(bip340ExportFullPrivateKey, bip340_full_private_key_extraction, NetworkedTask),
    KELDO_EXPORT(bip340OfflineExportFullPrivateKey, bip340_full_private_key_offline_extraction, OfflineTask),
    KELDO_EXPORT(bip340DerivePrivateKeyFromXpriv, bip340_derive_private_key, Local),
    KELDO_EXPORT(bip340ImportPrivateKeyRecipient, bip340_import_private_key_recipient, NetworkedTask),
    KELDO_EXPORT(bip340ImportPrivateKeyImporter, bip340_import_private_key_importer, NetworkedTask),
};

#undef KELDO_EXPORT

static_assert(std::size(EXPORT_TABLE) == 71);

constexpr std::uint32_t REQUIRED_NODE_API_VERSION = 8;

// Once per process: the host's Node-API version. An older host gets a warning and the add-on loads all the
// same; a function that host lacks fails when it is first called. A test build also hands its secret marks to
// a free watcher preloaded by a test, if there is one.
void per_process_setup(napi_env env) {
  static std::once_flag once;
  std::call_once(once, [env] {
#if defined(KELDO_SECRET_WATCH)
    transport::connect_preloaded_watcher();
#endif
    std::uint32_t version = 0;
    if (napi_get_version(env, &version) != napi_ok) {
      napi_fatal_error("keldo_executor", NAPI_AUTO_LENGTH, "The host did not report its Node-API version", NAPI_AUTO_LENGTH);
    }
    if (version < REQUIRED_NODE_API_VERSION) {
      std::fprintf(stderr, "WARN: libkeldo_executor needs Node-API version %u, the host provides version %u\n",
                   REQUIRED_NODE_API_VERSION, version);
    }
  });
}

// Registers the rows in order. A failure that leaves a JavaScript exception pending (or any failure to name
// or set a property) stops registration: the rows set so far stay, and the exception reaches the loader.
napi_value register_module(napi_env env, napi_value exports) {
  per_process_setup(env);
  for (const ExportRow& row : EXPORT_TABLE) {
    napi_value function = nullptr;
    const napi_status created = napi_create_function(env, row.function_name, NAPI_AUTO_LENGTH, row.callback, nullptr, &function);
    if (created == napi_pending_exception) return exports;
    if (created != napi_ok) {
      napi_fatal_error("keldo_executor", NAPI_AUTO_LENGTH, "Creating an export's function failed", NAPI_AUTO_LENGTH);
    }
    napi_value key = nullptr;
    if (napi_create_string_utf8(env, row.export_name, NAPI_AUTO_LENGTH, &key) != napi_ok) return exports;
    if (napi_set_property(env, exports, key, function) != napi_ok) return exports;
  }
  return exports;
}

}  // namespace
}  // namespace keldo::bindings::nodejs

NAPI_MODULE_INIT() { return keldo::bindings::nodejs::register_module(env, exports); }
