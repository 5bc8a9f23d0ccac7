#pragma once
// The ECDSA (secp256k1) key family: what its operations do differently from every other family's. The
// operations themselves are family_operations.h over EcdsaFamily; the handlers run the threshold-ECDSA
// protocols of ecdsa/ in labelled sub-sessions of a freshly agreed tag.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/errors/ecdsa_errors.h"
#include "core/errors/executor_error.h"
#include "core/errors/protocol_version.h"
#include "core/extended_key.h"
#include "core/key_share.h"
#include "core/party.h"
#include "core/result.h"
#include "core/share_upgrade.h"
#include "core/stored_share.h"
#include "executor/src/key_family.h"
#include "executor/src/operation_frame.h"
#include "executor/src/protocol_handler.h"
#include "executor/src/session_hash.h"
#include "session/executor_handle.h"

namespace keldo::runner {

// r (32 bytes), s (32, low), the recovery id (1) and the DER encoding of (r, s).
using EcdsaSignatureBytes = Bytes;

struct EcdsaFamily : FamilyDefaults {
  using ShareVariant = EcdsaShareVariant;
  using KeyShare = KeyShareCore;
  using ShareProtocolError = RefreshError;
  using SigningKey = DerivedEcdsaShare;
  using Message = ByteArray<32>;
  using Path = std::vector<std::uint32_t>;
  using Signature = EcdsaSignatureBytes;
  using PrivateKey = SecretArray<32>;  // big-endian, checked only once the parties have met
  using ImportMessage = std::pair<ByteArray<33>, ByteArray<32>>;  // compressed key, chain code: 65 raw bytes
  using Announced = std::pair<ByteArray<33>, ByteArray<32>>;
  using ExportedKey = ExtendedPrivateKey;

  static constexpr ProtocolVersion version = ProtocolVersion::v1_1_0();
  static constexpr OperationName keygen_name = operations::ECDSA_KEYGEN;
  static constexpr OperationName sign_name = operations::ECDSA_SIGN;
  static constexpr OperationName refresh_name = operations::ECDSA_REFRESH;
  static constexpr OperationName reshare_name = operations::ECDSA_RESHARE;
  static constexpr OperationName import_name = operations::ECDSA_IMPORT;
  static constexpr OperationName extract_name = operations::ECDSA_EXTRACT;

  static constexpr std::string_view keygen_label = "ECDSA Keygen";
  static constexpr std::string_view refresh_transport_label = "ECDSA transport key refresh";
  static constexpr std::string_view reshare_transport_label = refresh_transport_label;
  static constexpr std::string_view import_transport_label = refresh_transport_label;
  static constexpr std::string_view refresh_label = "ECDSA Refresh";
  static constexpr std::string_view reshare_label = "ECDSA Reshare";
  static constexpr std::string_view import_broadcast_label = "ECDSA Import broadcast";
  static constexpr std::string_view import_reshare_label = "ECDSA Import Reshare subroutine";
  static constexpr std::string_view extraction_label = "ECDSA full private-key extraction";

  // A failed import protocol ends the wait at once, as a failed task.
  static constexpr ProtocolFailure import_failure = ProtocolFailure::EndsTheWait;
  static constexpr bool refresh_counts_before_tag = false;
  static constexpr bool reshare_checks_size_first = true;

  static Result<KeyShare, ExecutorError> current(const ShareVariant& share);
  static PartyId party_id(const KeyShare& share) { return share.party_id; }
  static PartyId party_id(const SigningKey& key) { return key.key_share.party_id; }
  // (n, t)
  static std::pair<NumberOfParties, NumberOfParties> counts(const KeyShare& share) {
    return {share.party_count, share.threshold};
  }
  static std::pair<NumberOfParties, NumberOfParties> counts(const SigningKey& key) {
    return {key.key_share.party_count, key.key_share.threshold};
  }
  // The 65-byte uncompressed group key.
  static ByteArray<65> hashed_key(const KeyShare& share) { return share.public_key.to_uncompressed_bytes(); }
  static Announced announcement(const KeyShare& share) {
    return {share.public_key.to_compressed_bytes(), share.chain_code};
  }
  static ShareVariant stored_key_share(KeyShare share);

  static boost::asio::awaitable<Result<KeyShare, KeygenError>> keygen(ExecutorHandle agreed, NumberOfParties t);
  static boost::asio::awaitable<Result<KeyShare, RefreshError>> refresh(ExecutorHandle handle, KeyShare share);
  static boost::asio::awaitable<Result<KeyShare, RefreshError>> reshare_with_share(ExecutorHandle handle,
                                                                                  KeyShare share,
                                                                                  std::vector<PartyId> remaining,
                                                                                  NumberOfParties t);
  static boost::asio::awaitable<Result<KeyShare, RefreshError>> reshare_new_party(ExecutorHandle handle,
                                                                                 Announced announced,
                                                                                 NumberOfParties t);
  static std::optional<KeyShare> import_one_party(const PrivateKey& private_key);
  static ImportMessage import_message(const KeyShare& one_party) {
    return {one_party.public_key.to_compressed_bytes(), one_party.chain_code};
  }
  static boost::asio::awaitable<Result<KeyShare, RefreshError>> import_importer(ExecutorHandle handle,
                                                                               KeyShare one_party,
                                                                               NumberOfParties t);
  static boost::asio::awaitable<Result<KeyShare, RefreshError>> import_recipient(ExecutorHandle handle,
                                                                                ImportMessage message,
                                                                                NumberOfParties t);
  // "Executor Failed: `Expected {} participants, but received {}`".
  static ExecutorError participant_count_error(NumberOfParties t, std::size_t found);
  static ProtocolHandlerFuture<std::optional<ExportedKey>> extract(ExecutorHandle extraction, KeyShare share,
                                                                  PartyId recipient);

  static Result<SigningKey, ExecutorError> derive_for_signing(const ShareVariant& share, const Path& path) {
    return derive_ecdsa_from_share(share, path);
  }
  // The derived key (65-byte uncompressed), the hash, two fixed values, then "ECDSA SIGNING".
  static void append_sign(Blake3& hash, const SigningKey& key, const Message& message_hash) {
    append_ecdsa_sign(hash, key.key_share.public_key.to_uncompressed_bytes(), message_hash);
  }
  static ProtocolHandlerFuture<Signature> sign_handler(ExecutorHandle root, SigningKey key, Message message_hash);

  // Every share is brought to the current form, then interpolated; two shares with one party id are refused as
  // duplicates before that.
  static Result<ExportedKey, ExecutorError> offline_extract(std::vector<StorableEcdsaShare> shares);
};

static_assert(KeyGeneratingFamily<EcdsaFamily>);

// The DER encoding of a signature (r, s): SEQUENCE { INTEGER r, INTEGER s }.
Bytes ecdsa_der_signature(const ByteArray<32>& r, const ByteArray<32>& s);

}  // namespace keldo::runner
