#pragma once
// The BIP-340 key family: secp256k1 keys made, refreshed, reshared, imported and extracted by the threshold-ECDSA
// protocols under their own labels, and signed by FROST over secp256k1 with even-y handling and an optional
// tweak. Its public key is the x-only key wherever one is hashed, announced or returned; the stored share keeps
// the full point. The operations themselves are family_operations.h over Bip340Family.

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
#include "core/stored_share.h"
#include "executor/src/key_family.h"
#include "executor/src/operation_frame.h"
#include "executor/src/protocol_handler.h"
#include "executor/src/session_hash.h"
#include "session/executor_handle.h"

namespace keldo::runner {

// What the signers sign: the message (any length) and the tweak, if any. Both are hashed into the session.
struct Bip340SignInput {
  Bytes message;
  std::optional<ByteArray<32>> tweak;
};

struct Bip340Family : FamilyDefaults {
  using ShareVariant = KeyShareCore;  // the record has a single form
  using KeyShare = KeyShareCore;
  using ShareProtocolError = bip340::RefreshError;
  using SigningKey = DerivedKeyShare;
  using Message = Bip340SignInput;
  using Path = std::vector<std::uint32_t>;
  using Signature = ByteArray<64>;                               // x(R) ‖ s
  using PrivateKey = SecretArray<32>;                            // big-endian, checked once the parties have met
  using ImportMessage = std::pair<ByteArray<32>, ByteArray<32>>;  // x-only key, chain code: 64 raw bytes
  using Announced = std::pair<ByteArray<32>, ByteArray<32>>;      // x-only key, chain code
  using ExportedKey = ExtendedPrivateKey;

  static constexpr ProtocolVersion version = ProtocolVersion::v1_1_0();
  static constexpr OperationName keygen_name = operations::BIP340_KEYGEN;
  static constexpr OperationName sign_name = operations::BIP340_SIGN;
  static constexpr OperationName refresh_name = operations::BIP340_REFRESH;
  static constexpr OperationName reshare_name = operations::BIP340_RESHARE;
  static constexpr OperationName import_name = operations::BIP340_IMPORT;
  static constexpr OperationName extract_name = operations::BIP340_EXTRACT;

  static constexpr std::string_view refresh_transport_label = "BIP340 transport key refresh";
  static constexpr std::string_view reshare_transport_label = refresh_transport_label;
  static constexpr std::string_view import_transport_label = refresh_transport_label;
  static constexpr std::string_view refresh_label = "BIP340 Refresh";
  static constexpr std::string_view reshare_label = "BIP340 Reshare";
  static constexpr std::string_view import_broadcast_label = "BIP340 Import broadcast";
  static constexpr std::string_view import_reshare_label = "BIP340 Import Reshare subroutine";
  // Differs from the hashed name "BIP340 Full private-key extraction" in the case of one letter.
  static constexpr std::string_view extraction_label = "BIP340 full private-key extraction";

  static constexpr bool reshare_checks_size_first = true;

  // The share as stored, refused (as an ECDSA share would be) when its group key is the point at infinity.
  static Result<KeyShare, ExecutorError> current(const ShareVariant& share);
  static PartyId party_id(const KeyShare& share) { return share.party_id; }
  static PartyId party_id(const SigningKey& key) { return key.party_id; }
  // (n, t)
  static std::pair<NumberOfParties, NumberOfParties> counts(const KeyShare& share) {
    return {share.party_count, share.threshold};
  }
  static std::pair<NumberOfParties, NumberOfParties> counts(const SigningKey& key) {
    return {key.party_count, key.threshold};
  }
  static ByteArray<32> hashed_key(const KeyShare& share);
  static Announced announcement(const KeyShare& share);
  static ShareVariant stored_key_share(KeyShare share) { return share; }

  static boost::asio::awaitable<Result<KeyShare, bip340::KeygenError>> keygen(ExecutorHandle agreed,
                                                                            NumberOfParties t);
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> refresh(ExecutorHandle handle, KeyShare share);
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> reshare_with_share(
      ExecutorHandle handle, KeyShare share, std::vector<PartyId> remaining, NumberOfParties t);
  // Compares the x-only form of the new key with the announced one.
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> reshare_new_party(ExecutorHandle handle,
                                                                                       Announced announced,
                                                                                       NumberOfParties t);
  static std::optional<KeyShare> import_one_party(const PrivateKey& private_key);
  static ImportMessage import_message(const KeyShare& one_party) { return announcement(one_party); }
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> import_importer(ExecutorHandle handle,
                                                                                     KeyShare one_party,
                                                                                     NumberOfParties t);
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> import_recipient(ExecutorHandle handle,
                                                                                      ImportMessage message,
                                                                                      NumberOfParties t);
  // "Executor Failed: `Expected {} participants, but received {}`".
  static ExecutorError participant_count_error(NumberOfParties t, std::size_t found);
  // The key as shared: not negated when its group key has an odd y.
  static ProtocolHandlerFuture<std::optional<ExportedKey>> extract(ExecutorHandle extraction, KeyShare share,
                                                                  PartyId recipient);

  // The untweaked derived share; the tweak is applied by the handler.
  static Result<SigningKey, ExecutorError> derive_for_signing(const ShareVariant& share, const Path& path);
  // The derived key's x-only form, the message, the tweak or 32 zero bytes, then "BIP340 SIGNING".
  static void append_sign(Blake3& hash, const SigningKey& key, const Message& input);
  // A refused tweak ends the handler before any message, with "The tweak is invalid(...)".
  static ProtocolHandlerFuture<Signature> sign_handler(ExecutorHandle root, SigningKey key, Message input);

  // Shares equal in every field are refused as duplicates; two different shares with one id are not, and fail
  // the interpolation instead.
  static Result<ExportedKey, ExecutorError> offline_extract(std::vector<StorableBip340Share> shares);
};

static_assert(KeyGeneratingFamily<Bip340Family>);

}  // namespace keldo::runner
