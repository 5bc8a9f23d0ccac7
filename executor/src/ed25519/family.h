#pragma once
// The Ed25519 key family: threshold Ed25519 keys made and maintained by FROST over Ed25519, with a chain code
// for child derivation. What its operations do differently from every other family's; the operations
// themselves are family_operations.h over Ed25519Family.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/errors/executor_error.h"
#include "core/errors/protocol_version.h"
#include "core/extended_key.h"
#include "core/key_share.h"
#include "core/party.h"
#include "core/result.h"
#include "core/stored_share.h"
#include "executor/src/frost_family.h"
#include "executor/src/operation_frame.h"
#include "executor/src/protocol_handler.h"
#include "executor/src/session_hash.h"
#include "frost/extraction.h"
#include "frost/frost_keygen.h"
#include "frost/share_derivation.h"
#include "session/executor_handle.h"

namespace keldo::runner {

struct Ed25519Family : FrostFamily<Ed25519Family, Ed25519Signing> {
  using ShareVariant = Ed25519ShareVariant;
  using SigningKey = DerivedEd25519Share;
  using Path = std::vector<std::uint32_t>;
  using ImportMessage = std::pair<ByteArray<32>, ByteArray<32>>;  // compressed key, chain code
  using Announced = std::pair<ByteArray<32>, ByteArray<32>>;
  using ExportedKey = Ed25519ExtendedPrivateKey;

  static constexpr ProtocolVersion version = ProtocolVersion::v1_1_0();
  static constexpr OperationName keygen_name = operations::ED25519_KEYGEN;
  static constexpr OperationName sign_name = operations::ED25519_SIGN;
  static constexpr OperationName refresh_name = operations::ED25519_REFRESH;
  static constexpr OperationName reshare_name = operations::ED25519_RESHARE;
  static constexpr OperationName import_name = operations::ED25519_IMPORT;
  static constexpr OperationName extract_name = operations::ED25519_EXTRACT;

  // The reshare's label differs in case from the other two: the two give different sub-sessions.
  static constexpr std::string_view refresh_transport_label = "ED25519 transport key refresh";
  static constexpr std::string_view reshare_transport_label = "Ed25519 transport key refresh";
  static constexpr std::string_view import_transport_label = refresh_transport_label;
  static constexpr std::string_view refresh_label = "Ed25519 Refresh";
  static constexpr std::string_view reshare_label = "Ed25519 Reshare";
  static constexpr std::string_view import_broadcast_label = "ED25519 Import broadcast";
  static constexpr std::string_view import_reshare_label = "ED25519 Import Reshare subroutine";
  static constexpr std::string_view extraction_label = "ED25519 full private-key extraction";

  using FrostFamily::counts;
  using FrostFamily::party_id;
  static Result<KeyShare, ExecutorError> current(const ShareVariant& share);
  static PartyId party_id(const SigningKey& key) { return key.key_share.party_id; }
  static std::pair<NumberOfParties, NumberOfParties> counts(const SigningKey& key) { return counts(key.key_share); }
  static Announced announcement(const KeyShare& share) { return {share.group_public_key.to_bytes(), share.chain_code}; }
  static ShareVariant stored_key_share(KeyShare share) { return ShareVariant(std::move(share)); }

  // The 1-of-1 share of the key with a chain code of zeros; nothing for a scalar that is not canonical, or 0.
  static std::optional<KeyShare> import_one_party(const PrivateKey& private_key);
  static ImportMessage import_message(const KeyShare& one_party) {
    return {one_party.group_public_key.to_bytes(), one_party.chain_code};
  }
  static Result<ExportedKey, FrostExtractError> combine(const KeyShare& share, const Ed25519Scalar& own,
                                                        std::vector<ExtractedPart> parts);

  static Result<SigningKey, ExecutorError> derive_for_signing(const ShareVariant& share, const Path& path) {
    return derive_ed25519_from_share(share, path);
  }
  static const KeyShare& signing_share(const SigningKey& key) { return key.key_share; }
  // The derived key (32 bytes), every byte of the message, then "ED25519 SIGNING".
  static void append_sign(Blake3& hash, const SigningKey& key, const Message& message) {
    append_schnorr_sign(hash, key.key_share.group_public_key.to_bytes(), message, sign_name);
  }

  static Result<ExportedKey, ExecutorError> offline_extract(std::vector<StorableEd25519Share> shares);
};

static_assert(KeyGeneratingFamily<Ed25519Family>);

}  // namespace keldo::runner
