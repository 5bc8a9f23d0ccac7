// The fourteen sr25519 exports. Four of the five local ones compute during the call and throw their
// failures before any promise exists; their closure only resolves. The nine task-backed ones are rows of the
// export helpers shared by every family (family_exports.h).

#include "executor/src/bindings/nodejs/common_arguments.h"
#include "executor/src/bindings/nodejs/exports.h"
#include "executor/src/bindings/nodejs/family_exports.h"
#include "executor/src/bindings/nodejs/key_arguments.h"
#include "executor/src/bindings/nodejs/local_exports.h"
#include "executor/src/bindings/nodejs/sr25519_private_key.h"
#include "executor/src/bindings/nodejs/tasks.h"
#include "executor/src/sr25519/family.h"
#include "frost/extraction.h"
#include "frost/share_derivation.h"
#include "frost/sr25519_derivation.h"

namespace keldo::bindings::nodejs {
namespace {

// The 32 bytes are the scalar itself when isScalar is true, else a mini secret to expand.
PrivateKeyInput sr25519_private_key_input(bool is_scalar, SecretArray<32> bytes) {
  return PrivateKeyInput{is_scalar ? PrivateKeyInput::Kind::Scalar : PrivateKeyInput::Kind::Seed, std::move(bytes)};
}

struct Sr25519Exports {
  using Family = runner::Sr25519Family;
  static constexpr auto read_share = read_sr25519_share;
  static constexpr auto read_shares = read_sr25519_shares;
  // Hex of any even length, the empty message included.
  static Bytes read_message(Arguments& args) { return read_hex_bytes(args); }
  // Junction strings.
  static std::vector<std::string> read_path(Arguments& args) { return read_string_array(args); }
  // The last argument, isScalar.
  static PrivateKeyInput private_key(Arguments& args, SecretArray<32> bytes) {
    return sr25519_private_key_input(args.boolean(), std::move(bytes));
  }
};

}  // namespace

KELDO_FAMILY_TASK_EXPORTS(sr25519, Sr25519Exports)

Napi::Value sr25519_get_export_id(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_sr25519_share(args);
  return settle_export_id(args.env(), share.transport_keypair);
}

// Computed during the call; a failure throws before any promise exists.
Napi::Value sr25519_derive_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_sr25519_share(args);
  const auto path = read_string_array(args);
  const auto derived = derive_sr25519_share(share.key_share, path);
  if (!derived) throw_executor_error(args.env(), derived.error());
  return settle_hex32(args.env(), derived->group_public_key.to_bytes());
}

Napi::Value sr25519_get_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const auto share = read_sr25519_share(args);
  return settle_hex32(args.env(), share.key_share.group_public_key.to_bytes());
}

// The key is decoded and decompressed before the path is read.
Napi::Value sr25519_derive_pubkey_from_pubkey(const Napi::CallbackInfo& info) {
  Arguments args(info);
  const std::string text = args.string();
  ByteArray<32> key{};
  if (!decode_hex_constant_time(text, key.data(), key.size())) {
    throw_error(args.env(), "Invalid Hex encoding for Sr25519 Public key");
  }
  const auto point = RistrettoPoint::from_bytes(key);
  if (!point) throw_error(args.env(), "Invalid Sr25519 Public key");
  const auto path = read_string_array(args);
  const auto derived = hdkd_soft_derive(*point, path);
  if (!derived) throw_error(args.env(), derived.error().display());
  return settle_hex32(args.env(), derived->public_key.to_bytes());
}

Napi::Value sr25519_derive_private_key(const Napi::CallbackInfo& info) {
  Arguments args(info);
  auto private_key = parse_fixed_hex(args);
  auto path = read_string_array(args);
  const bool is_scalar = args.boolean();
  const auto scalar = expand_mini_secret(sr25519_private_key_input(is_scalar, private_key));
  if (!scalar) throw_executor_error(args.env(), ExecutorErrorKind::of(ExecutorErrorKind::Tag::NewFullPrivateKeyFailed));
  const auto derived = derive_sr25519_extracted_key(*scalar, path);
  if (!derived) throw_executor_error(args.env(), derived.error());
  return settle_secret_hex32(args.env(), derived->to_bytes());
}

}  // namespace keldo::bindings::nodejs
