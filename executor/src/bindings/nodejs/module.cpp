// The module entry: the per-process set-up and the registration of the 71 exports, in a fixed order, on the
// exports object of every JavaScript environment that loads the add-on, with one listener of the environment's
// 'exit'. Nothing else happens at load: no runtime, thread, file or environment variable is touched (a test
// build looks up one symbol, below).

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <napi.h>
#include <openssl/crypto.h>

#include "executor/src/bindings/nodejs/channel.h"
#include "executor/src/bindings/nodejs/entry.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/runtime/runtime.h"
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

[[noreturn]] void fatal(const char* message) {
  napi_fatal_error("keldo_executor", NAPI_AUTO_LENGTH, message, NAPI_AUTO_LENGTH);
}

napi_value register_module(napi_env env, napi_value exports);

// Node.js unloads an add-on when the last environment that loaded it is freed: a module loaded by Workers
// alone would be unmapped under the runtime's threads, which outlive every environment. Opening ourselves
// again with RTLD_NODELETE (and never closing that handle) keeps the code mapped for the process's life, and
// with it the one runtime, which later environments share.
void pin_module() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&register_module), &info) == 0 || info.dli_fname == nullptr) {
    fatal("libkeldo_executor cannot keep itself loaded: dladdr found no file for the module");
  }
  if (dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) {
    const char* why = dlerror();
    fatal((std::string("libkeldo_executor cannot keep itself loaded: dlopen with RTLD_NODELETE failed: ") +
           (why != nullptr ? why : "no reason given")).c_str());
  }
}

// Once per process: the module pinned, the static OpenSSL initialised without its exit handler, and the host's
// Node-API version. OpenSSL's atexit handler frees its tables in exit() while the runtime's threads may still
// be in a handshake; the first initialisation decides, so it comes before any other OpenSSL call of the module
// (libssl's initialisation registers nothing with atexit). No option that reads a file is set here: the
// configuration is loaded where it was, at the first TLS context. An older host gets a warning and the add-on
// loads all the same; a function that host lacks fails when it is first called. A test build also hands its
// secret marks to a free watcher preloaded by a test, if there is one.
void per_process_setup(napi_env env) {
  static std::once_flag once;
  std::call_once(once, [env] {
    pin_module();
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) fatal("OpenSSL could not be initialised");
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

// Whether this is the process's first thread, where Node.js runs the main environment (each Worker has a
// thread of its own). Read from the system: Node-API does not say, and libuv's default loop is not ours to
// import.
bool on_main_thread() {
#if defined(__APPLE__)
  return pthread_main_np() != 0;
#else
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
#endif
}

napi_value process_object(napi_env env) {
  napi_value global = nullptr;
  napi_value process = nullptr;
  napi_valuetype type = napi_undefined;
  if (napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "process", &process) != napi_ok ||
      napi_typeof(env, process, &type) != napi_ok || type != napi_object) {
    return nullptr;
  }
  return process;
}

// The module's registrations in the JavaScript environment this thread runs. Node.js gives each registration
// a napi_env of its own (its own instance data, so its own queue and operations), and a program or a watch-mode
// runner that drops the module from require's cache and loads it again registers it again in the same
// environment. One 'exit' listener serves them all: a listener each would pile up (Node.js warns at the
// eleventh). An environment runs on one thread, and a thread runs one environment at a time, so the thread
// names it; each entry leaves at its registration's teardown, before another environment can start on the
// thread (an embedder that reloads).
thread_local std::vector<napi_env> registrations;

void forget_registration(void* env) { std::erase(registrations, static_cast<napi_env>(env)); }

// The mark on this copy's 'exit' listener: the address of an object of its own beside a constant. Another copy
// of the module file loaded in the process (from another path) has registrations, threads' lists and a listener
// of its own, and an address of its own (no copy is unloaded: pin_module), so neither takes the other's
// listener for its own.
const char listener_mark = 0;

napi_type_tag listener_tag() { return {0x6b656c646f2d6578ULL, reinterpret_cast<std::uintptr_t>(&listener_mark)}; }

// After a failed step: true where it left no exception pending, so that registration goes on without it.
bool nothing_pending(napi_env env) {
  bool pending = false;
  return napi_is_exception_pending(env, &pending) != napi_ok || !pending;
}

// The environment's 'exit': its operations are cancelled (their connections close, and their peers end with
// an error) before anything of the environment is torn down. On the main thread the process is ending: the
// runtime is quiesced too, so that nothing runs on its threads while exit() tears down what they use; the
// Workers' environments, stopped after this, have nothing left to run. Which exits come here:
//   - process.exit() (any thread), an uncaught exception, the event loop's natural end (with process.exitCode
//     or not): Node.js emits 'exit' first. On the main thread process.exit() runs no cleanup hook at all, so
//     this is the only cancellation its operations get before the process ends.
//   - worker.terminate(): no 'exit' in the Worker; its environment's cleanup hook cancels (channel.cpp).
//   - process.reallyExit(), or this listener removed: no 'exit'; the atexit() safety net quiesces
//     (runtime.h), after the Workers were stopped.
//   - SIGINT, SIGTERM with their default action, SIGKILL: no code runs; the kernel closes the sockets.
// A process.emit('exit') of the program's own, with the process going on, is no end: Node.js marks a real one
// with process._exiting first; where that mark is missing, every 'exit' counts.
napi_value on_exit(napi_env env, napi_callback_info) {
  if (napi_value process = process_object(env)) {
    napi_value exiting = nullptr;
    napi_valuetype type = napi_undefined;
    bool value = true;
    if (napi_get_named_property(env, process, "_exiting", &exiting) == napi_ok &&
        napi_typeof(env, exiting, &type) == napi_ok && type == napi_boolean &&
        napi_get_value_bool(env, exiting, &value) == napi_ok && !value) {
      return nullptr;
    }
  }
  try {
    // None listed only where the cleanup hook could not be added: the listener's own registration then.
    if (registrations.empty()) EnvironmentQueue::environment_exiting(env);
    for (const napi_env registration : registrations) EnvironmentQueue::environment_exiting(registration);
    if (on_main_thread()) quiesce_global_runtime();
  } catch (...) {
    // Nothing unwinds into Node.js; the process ends all the same.
  }
  return nullptr;
}

// Whether the environment's 'exit' listeners hold this copy's, by its mark: read from process at each
// registration, not remembered, since a program may have removed it since (process.removeAllListeners('exit')).
// False when a step failed.
bool listed(napi_env env, napi_value process, napi_value exit, bool* found) {
  const napi_type_tag tag = listener_tag();
  napi_value listeners = nullptr;
  napi_value list = nullptr;
  napi_valuetype type = napi_undefined;
  std::uint32_t length = 0;
  if (napi_get_named_property(env, process, "listeners", &listeners) != napi_ok ||
      napi_typeof(env, listeners, &type) != napi_ok || type != napi_function ||
      napi_call_function(env, process, listeners, 1, &exit, &list) != napi_ok ||
      napi_get_array_length(env, list, &length) != napi_ok) {
    return false;
  }
  for (std::uint32_t i = 0; i < length; ++i) {
    napi_value listener = nullptr;
    bool marked = false;
    if (napi_get_element(env, list, i, &listener) != napi_ok || napi_typeof(env, listener, &type) != napi_ok) {
      return false;
    }
    if (type == napi_function && napi_check_object_type_tag(env, listener, &tag, &marked) == napi_ok && marked) {
      *found = true;
      return true;
    }
  }
  *found = false;
  return true;
}

// process.prependListener('exit', on_exit), marked as this copy's, where the environment has none: ahead of the
// program's own listeners, whose synchronous work would otherwise give the operations more time to run. A host
// whose listeners cannot be read gets one all the same. False when a step failed with an exception pending.
bool listen_for_exit(napi_env env) {
  if (napi_add_env_cleanup_hook(env, &forget_registration, env) == napi_ok) registrations.push_back(env);
  napi_value process = process_object(env);
  if (process == nullptr) return true;  // a host without a process object: the atexit() net remains
  napi_value arguments[2] = {nullptr, nullptr};
  if (napi_create_string_utf8(env, "exit", NAPI_AUTO_LENGTH, &arguments[0]) != napi_ok) return nothing_pending(env);
  bool found = false;
  if (!listed(env, process, arguments[0], &found) && !nothing_pending(env)) return false;
  if (found) return true;
  const napi_type_tag tag = listener_tag();
  napi_value prepend = nullptr;
  napi_valuetype type = napi_undefined;
  if (napi_get_named_property(env, process, "prependListener", &prepend) != napi_ok ||
      napi_typeof(env, prepend, &type) != napi_ok || type != napi_function ||
      napi_create_function(env, "keldo_executor exit", NAPI_AUTO_LENGTH, &on_exit, nullptr, &arguments[1]) != napi_ok ||
      napi_type_tag_object(env, arguments[1], &tag) != napi_ok ||
      napi_call_function(env, process, prepend, 2, arguments, nullptr) != napi_ok) {
    return nothing_pending(env);
  }
  return true;
}

// Registers the rows in order. A failure that leaves a JavaScript exception pending (or any failure to name
// or set a property) stops registration: the rows set so far stay, and the exception reaches the loader.
napi_value register_module(napi_env env, napi_value exports) {
  per_process_setup(env);
  if (!listen_for_exit(env)) return exports;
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
