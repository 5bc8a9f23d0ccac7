#pragma once
// The exportable Ed25519 key family: an Ed25519 key whose seed t holders can rebuild. Each share carries a FROST
// share of the signing scalar beside a secp256k1 share of the masked seed, and both are dealt together by the
// exportable share procedures (frost/exportable_key.h), which also carry the key's announcement. What its
// operations do differently from the other families'; the operations are family_operations.h over
// ExportableEd25519Family, but for key generation (one sampling party, the others receiving), written here on
// the frame.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/errors/executor_error.h"
#include "core/errors/protocol_version.h"
#include "core/key_share.h"
#include "core/party.h"
#include "core/result.h"
#include "core/room_id.h"
#include "core/stored_share.h"
#include "core/transport_key.h"
#include "executor/src/key_family.h"
#include "executor/src/operation_frame.h"
#include "executor/src/protocol_handler.h"
#include "executor/src/session_hash.h"
#include "frost/exportable_key.h"
#include "session/executor_handle.h"
#include "transport/host_address.h"

namespace keldo::runner {

struct ExportableEd25519Family : FamilyDefaults {
  using ShareVariant = ExportableEd25519KeyShare;  // one version: nothing to upgrade
  using KeyShare = ExportableEd25519KeyShare;
  using ShareProtocolError = ExportableError;
  using SigningKey = ExportableEd25519KeyShare;  // signs with its FROST part, under the key itself
  using Message = Bytes;
  struct Path {};  // no derivation
  using Signature = ByteArray<64>;
  using PrivateKey = SecretArray<32>;  // always a seed
  using ExportedKey = ExportedEd25519Key;

  static constexpr ProtocolVersion version = ProtocolVersion::v1_2_0();
  static constexpr OperationName sample_name = operations::EXPORTABLE_ED25519_SAMPLE_KEY;
  static constexpr OperationName sign_name = operations::EXPORTABLE_ED25519_SIGN;
  static constexpr OperationName refresh_name = operations::EXPORTABLE_ED25519_REFRESH;
  static constexpr OperationName reshare_name = operations::EXPORTABLE_ED25519_RESHARE;
  static constexpr OperationName import_name = operations::EXPORTABLE_ED25519_IMPORT;
  static constexpr OperationName extract_name = operations::EXPORTABLE_ED25519_EXPORT;

  // The reshare's transport label differs in case from the other two: the two give different sub-sessions.
  static constexpr std::string_view refresh_transport_label = "ED25519 transport key refresh";
  static constexpr std::string_view reshare_transport_label = "Ed25519 transport key refresh";
  static constexpr std::string_view import_transport_label = refresh_transport_label;
  static constexpr std::string_view refresh_label = "Ed25519 Refresh";
  static constexpr std::string_view reshare_label = "Ed25519 Reshare";
  static constexpr std::string_view import_reshare_label = "ED25519 Import Reshare subroutine";

  // The share procedures refuse t > n themselves (guards_threshold stays false), with their own text, before
  // they send anything.
  // The key and chain code travel inside the share procedures' own announcement, which checks them: the
  // reshare and import handlers send nothing of their own.
  static constexpr bool handlers_send_key = false;

  // The share as it is, unless its two parts name different parties (a Lagrange weight or a signing round
  // would then be taken for the wrong party).
  static Result<KeyShare, ExecutorError> current(const ShareVariant& share);
  static PartyId party_id(const KeyShare& share) { return share.key_share.party_id; }
  // (n, t), as the Ed25519 part holds them
  static std::pair<NumberOfParties, NumberOfParties> counts(const KeyShare& share) {
    return {share.key_share.party_count, share.key_share.threshold};
  }
  static ByteArray<32> hashed_key(const KeyShare& share) { return share.key_share.group_public_key.to_bytes(); }
  static ShareVariant stored_key_share(KeyShare share) { return share; }

  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> refresh(ExecutorHandle handle, KeyShare share);
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> reshare_with_share(
      ExecutorHandle handle, KeyShare share, std::vector<PartyId> remaining, NumberOfParties t);
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> reshare_new_party(ExecutorHandle handle,
                                                                                       NumberOfParties t);
  // The one-holder key of the seed; nothing when the masked seed is not a secp256k1 scalar.
  static std::optional<KeyShare> import_one_party(const PrivateKey& seed) { return keypair_from_preimage(seed); }
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> import_importer(ExecutorHandle handle,
                                                                                     KeyShare one_party,
                                                                                     NumberOfParties t);
  static boost::asio::awaitable<Result<KeyShare, ShareProtocolError>> import_recipient(ExecutorHandle handle,
                                                                                      NumberOfParties t);

  static Result<SigningKey, ExecutorError> derive_for_signing(const ShareVariant& share, const Path&) {
    return current(share);
  }
  // The group key (32 bytes), every byte of the message, then "exportable_ed25519_sign".
  static void append_sign(Blake3& hash, const SigningKey& key, const Message& message) {
    append_schnorr_sign(hash, key.key_share.group_public_key.to_bytes(), message, sign_name);
  }
  static ProtocolHandlerFuture<Signature> sign_handler(ExecutorHandle root, SigningKey key, Message message);

  // The online export agrees no tag and counts nobody: every holder in the room but the recipient sends its
  // whole record to the recipient, which rebuilds the seed from the first t records in arrival order, its own
  // last. The seed and its public key at the recipient, nothing at the others.
  static ProtocolHandlerFuture<std::optional<ExportedKey>> extract_handler(ExecutorHandle root, KeyShare share,
                                                                          PartyId recipient,
                                                                          X25519PublicKey export_id);

  // The seed and its public key from the first t shares' secp256k1 parts.
  static Result<ExportedKey, ExecutorError> offline_extract(std::vector<StorableExportableEd25519Share> shares);
};

static_assert(KeyFamily<ExportableEd25519Family>);

// Key generation: the sampling party draws the seed and deals it; every other party receives its share. Both
// sides meet under one operation key and hash alike.
boost::asio::awaitable<Result<StorableExportableEd25519Share, ExecutorError>> exportable_sample_key_op(
    RoomId room, transport::HostAddress host, NumberOfParties n, NumberOfParties t, TransportKeypair keypair,
    std::set<X25519PublicKey> other_keys);
boost::asio::awaitable<Result<StorableExportableEd25519Share, ExecutorError>> exportable_receive_key_op(
    RoomId room, transport::HostAddress host, NumberOfParties n, NumberOfParties t, TransportKeypair keypair,
    std::set<X25519PublicKey> other_keys);

}  // namespace keldo::runner
