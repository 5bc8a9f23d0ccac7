#pragma once
// FROST signing over secp256k1 that yields BIP-340 signatures, the BIP-340 key tweak of a secp256k1 share,
// and BIP-340 verification. The rounds, checks and errors are those of frost_sign.h; the group, hashes
// (RFC 9380 hash to scalar under "FROST-secp256k1-SHA256-v1") and the even-y adjustments differ.
#include <optional>
#include <boost/asio/awaitable.hpp>
#include "core/bytes.h"
#include "core/compact_encoding.h"
#include "core/key_share.h"
#include "core/secp256k1.h"
#include "frost/frost_sign.h"
#include "session/executor_handle.h"

namespace keldo {

inline constexpr std::string_view BIP340_CONTEXT = "FROST-secp256k1-SHA256-v1";
inline constexpr std::string_view INVALID_BIP340_TWEAK_TEXT =
    "The tweak is invalid(either bigger than order or makes the public key the identity point(invalid))";

// Round 1, 68 bytes.
struct Bip340SigningCommitments {
  Secp256k1Point hiding;
  Secp256k1Point binding;
  PartyId identifier{1};
  KELDO_FIELDS(hiding, binding, identifier)
};

// Round 2, 64 bytes: z_i and x(R).
struct Bip340SignatureShareMessage {
  Secp256k1Scalar share;
  ByteArray<32> r_x{};
  KELDO_FIELDS(share, r_x)
};

// The share moved to the key P' + t·G, where P' is the even-y form of the key. Nothing for t ≥ n or a
// result at infinity.
std::optional<KeyShareCore> apply_bip340_tweak(const KeyShareCore& share, const ByteArray<32>& tweak);

Secp256k1Scalar bip340_challenge(const ByteArray<32>& public_x, const ByteArray<32>& r_x, ByteSpan message);

// BIP-340 verification under an x-only key.
bool bip340_verify(const ByteArray<32>& public_x, ByteSpan message, const ByteArray<64>& signature);

// The handle's own id must be the share's party id.
boost::asio::awaitable<Result<ByteArray<64>, FrostSignError>> frost_bip340_sign(ExecutorHandle handle,
                                                                               const KeyShareCore& share,
                                                                               ByteSpan message);

}  // namespace keldo
