#pragma once
// The exportable Ed25519 key: a FROST Ed25519 sharing of the signing scalar beside a secp256k1 sharing of
// the seed masked with a hash of the public key, so that t holders can rebuild the seed itself.
#include <optional>
#include <span>
#include <string_view>
#include <vector>
#include <boost/asio/awaitable.hpp>
#include "core/bytes.h"
#include "core/errors/frost_errors.h"
#include "core/errors/protocol_error.h"
#include "core/key_share.h"
#include "session/executor_handle.h"

namespace keldo {

inline constexpr std::string_view PREIMAGE_MASK_CONTEXT = "Keldo mask preimage V0";

// The sub-sessions of a sharing, children of the handle it is given: the key announcement, the secp256k1
// sharing of the masked seed, and the FROST key generation (below the last, in its own child).
inline constexpr std::string_view EXPORTABLE_ANNOUNCEMENT_LABEL = "broadcast_pk_chaincode";
inline constexpr std::string_view EXPORTABLE_PREIMAGE_LABEL = "preimage share";
inline constexpr std::string_view EXPORTABLE_KEYPAIR_LABEL = "keypair";

// ExportableKeyError, or a party named for malicious data, or a communication failure.
using ExportableError = ProtocolError<ExportableKeyError>;

// XOR with BLAKE3-derive-key(context, pk): masks and unmasks.
SecretArray<32> mask_preimage_hash(const SecretArray<32>& bytes, const Ed25519Point& public_key);

// A one-party record of the seed; nothing if the masked seed is not a secp256k1 scalar.
std::optional<ExportableEd25519KeyShare> keypair_from_preimage(const SecretArray<32>& preimage);

// A holder of a record deals it to the parties of `handle` under the new threshold.
boost::asio::awaitable<Result<ExportableEd25519KeyShare, ExportableError>> exportable_share_key(
    ExecutorHandle handle, ExportableEd25519KeyShare record, std::vector<PartyId> participants,
    std::uint16_t new_threshold);

// A party without a record receives its share of the announced key.
boost::asio::awaitable<Result<ExportableEd25519KeyShare, ExportableError>> exportable_receive_key(
    ExecutorHandle handle, std::uint16_t threshold);

struct ExportedEd25519Key {
  SecretArray<32> preimage;
  Ed25519Scalar signing_scalar;
  Ed25519Point public_key;
};

// Rebuilds the seed from the first t records; the seed's public key must be the records' group key.
Result<ExportedEd25519Key, ReconstructError> combine_exportable_shares(std::span<const ExportableEd25519KeyShare> records);

}  // namespace keldo
