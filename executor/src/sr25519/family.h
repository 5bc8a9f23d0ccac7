#pragma once
// The sr25519 key family: threshold sr25519 keys made and maintained by FROST over Ristretto255, signed with
// the Schnorrkel transcript and derived along soft junctions. The keys have no chain code, so a reshare
// announces the bare group key and an import sends the bare key. What its operations do differently from
// every other family's; the operations themselves are family_operations.h over Sr25519Family.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/errors/executor_error.h"
#include "core/errors/protocol_version.h"
#include "core/key_share.h"
#include "core/party.h"
#include "core/result.h"
#include "core/ristretto.h"
#include "core/stored_share.h"
#include "executor/src/frost_family.h"
#include "executor/src/operation_frame.h"
#include "executor/src/protocol_handler.h"
#include "executor/src/session_hash.h"
#include "frost/extraction.h"
#include "frost/frost_keygen.h"
#include "session/executor_handle.h"

namespace keldo::runner {

// The full sr25519 private key an extraction rebuilds: the secret scalar, shown as its 32 bytes in hex.
struct Sr25519SecretKey {
  RistrettoScalar scalar;
};

struct Sr25519Family : FrostFamily<Sr25519Family, Sr25519Signing> {
  using ShareVariant = FrostSr25519KeyShare;  // one record form only
  using SigningKey = FrostSr25519KeyShare;
  using Path = std::vector<std::string>;  // junctions, soft only
  using ImportMessage = RistrettoPoint;
  using Announced = RistrettoPoint;
  using ExportedKey = Sr25519SecretKey;

  static constexpr ProtocolVersion version = ProtocolVersion::v1_3_0();
  static constexpr OperationName keygen_name = operations::SR25519_KEYGEN;
  static constexpr OperationName sign_name = operations::SR25519_SIGN;
  static constexpr OperationName refresh_name = operations::SR25519_REFRESH;
  static constexpr OperationName reshare_name = operations::SR25519_RESHARE;
  static constexpr OperationName import_name = operations::SR25519_IMPORT;
  static constexpr OperationName extract_name = operations::SR25519_EXPORT;

  // One renewal label for refresh, reshare and import alike.
  static constexpr std::string_view refresh_transport_label = "sr25519 transport key refresh";
  static constexpr std::string_view reshare_transport_label = refresh_transport_label;
  static constexpr std::string_view import_transport_label = refresh_transport_label;
  static constexpr std::string_view refresh_label = "sr25519 Refresh";
  static constexpr std::string_view reshare_label = "sr25519 Reshare";
  static constexpr std::string_view import_broadcast_label = "sr25519 Import broadcast";
  static constexpr std::string_view import_reshare_label = "sr25519 Import Reshare subroutine";
  // Differs from the hashed name ("Full private-key extraction") in the case of one letter.
  static constexpr std::string_view extraction_label = "sr25519 full private-key extraction";

  static Result<KeyShare, ExecutorError> current(const ShareVariant& share) { return share; }
  static Announced announcement(const KeyShare& share) { return share.group_public_key; }
  static ShareVariant stored_key_share(KeyShare share) { return share; }

  // The 1-of-1 share of the key; nothing for a scalar that is not canonical, or for a zero secret.
  static std::optional<KeyShare> import_one_party(const PrivateKey& private_key);
  static ImportMessage import_message(const KeyShare& one_party) { return one_party.group_public_key; }
  static Result<ExportedKey, FrostExtractError> combine(const KeyShare& share, const Ed25519Scalar& own,
                                                        std::vector<ExtractedPart> parts);

  static Result<SigningKey, ExecutorError> derive_for_signing(const ShareVariant& share, const Path& path);
  static const KeyShare& signing_share(const SigningKey& key) { return key; }
  // The derived key (32 bytes), every byte of the message, then "sr25519 SIGNING".
  static void append_sign(Blake3& hash, const SigningKey& key, const Message& message) {
    append_schnorr_sign(hash, key.group_public_key.to_bytes(), message, sign_name);
  }

  static Result<ExportedKey, ExecutorError> offline_extract(std::vector<StorableSr25519Share> shares);
};

static_assert(KeyGeneratingFamily<Sr25519Family>);

}  // namespace keldo::runner
