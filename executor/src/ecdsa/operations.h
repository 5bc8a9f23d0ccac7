#pragma once
// The ECDSA (secp256k1) operations behind the task-backed exports. Each networked operation joins its relay
// room, feeds the session hash, registers its handler and runs it (operation_frame.h); the handlers run the
// threshold-ECDSA protocols of ecdsa/ in labelled sub-sessions of a freshly agreed tag. Every operation ends
// with its value or an ExecutorError whose text is what the caller's promise rejects with.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/errors/executor_error.h"
#include "core/extended_key.h"
#include "core/party.h"
#include "core/result.h"
#include "core/room_id.h"
#include "core/stored_share.h"
#include "core/transport_key.h"
#include "transport/host_address.h"

namespace keldo::runner {

using transport::HostAddress;
using PartyKeySet = std::set<X25519PublicKey>;

// r (32 bytes), s (32, low), the recovery id (1) and the DER encoding of (r, s).
using EcdsaSignatureBytes = Bytes;

// Labels of the handlers' sub-sessions.
inline constexpr std::string_view ECDSA_KEYGEN_LABEL = "ECDSA Keygen";
inline constexpr std::string_view ECDSA_REFRESH_LABEL = "ECDSA Refresh";
inline constexpr std::string_view ECDSA_RESHARE_LABEL = "ECDSA Reshare";
inline constexpr std::string_view ECDSA_IMPORT_BROADCAST_LABEL = "ECDSA Import broadcast";
inline constexpr std::string_view ECDSA_IMPORT_RESHARE_LABEL = "ECDSA Import Reshare subroutine";
inline constexpr std::string_view ECDSA_EXTRACTION_LABEL = "ECDSA full private-key extraction";

// Key generation among n parties: this party's new share, in the current form, with the room's party map.
boost::asio::awaitable<Result<StorableEcdsaShare, ExecutorError>> ecdsa_keygen_op(
    RoomId room, HostAddress host, NumberOfParties n, NumberOfParties t, TransportKeypair keypair,
    PartyKeySet other_keys);

// One signature over the 32-byte hash by the share holders in the room, under the key derived along `path`.
boost::asio::awaitable<Result<EcdsaSignatureBytes, ExecutorError>> ecdsa_sign_op(RoomId room, HostAddress host,
                                                                                StorableEcdsaShare share,
                                                                                ByteArray<32> message_hash,
                                                                                std::vector<std::uint32_t> path);

// New shares of the same key for the same n parties, with new transport keys.
boost::asio::awaitable<Result<StorableEcdsaShare, ExecutorError>> ecdsa_refresh_op(RoomId room, HostAddress host,
                                                                                  StorableEcdsaShare share);

// A share holder's side of moving the key to the party set `party_keys` with threshold t.
boost::asio::awaitable<Result<StorableEcdsaShare, ExecutorError>> ecdsa_reshare_remaining_party_op(
    RoomId room, HostAddress host, NumberOfParties t, StorableEcdsaShare share, PartyKeySet party_keys);

// The side of a member of the new set that holds no share yet.
boost::asio::awaitable<Result<StorableEcdsaShare, ExecutorError>> ecdsa_reshare_new_party_op(
    RoomId room, HostAddress host, NumberOfParties t, TransportKeypair keypair, PartyKeySet party_keys);

// A party that receives a share of a key that another party imports.
boost::asio::awaitable<Result<StorableEcdsaShare, ExecutorError>> ecdsa_import_recipient_op(
    RoomId room, HostAddress host, NumberOfParties t, TransportKeypair keypair, PartyKeySet party_keys);

// The party that holds the whole key (32 bytes big-endian, checked only once the parties have met).
boost::asio::awaitable<Result<StorableEcdsaShare, ExecutorError>> ecdsa_import_importer_op(
    RoomId room, HostAddress host, NumberOfParties t, SecretArray<32> private_key, TransportKeypair keypair,
    PartyKeySet party_keys);

// The full key at the party whose transport key is `export_id`; nothing at the others.
boost::asio::awaitable<Result<std::optional<ExtendedPrivateKey>, ExecutorError>> ecdsa_extract_op(
    RoomId room, HostAddress host, StorableEcdsaShare share, X25519PublicKey export_id);

// The full key from shares that one caller holds; no party, relay or network.
Result<ExtendedPrivateKey, ExecutorError> ecdsa_offline_extract(std::vector<StorableEcdsaShare> shares);

// The DER encoding of a signature (r, s): SEQUENCE { INTEGER r, INTEGER s }.
Bytes ecdsa_der_signature(const ByteArray<32>& r, const ByteArray<32>& s);

}  // namespace keldo::runner
