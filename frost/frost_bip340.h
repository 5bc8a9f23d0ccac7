#pragma once
// BIP-340 as a suite of the FROST signer (frost_sign.h): the secp256k1 group, the SHA-256 hashes and the RFC
// 9380 hash to scalar under "FROST-secp256k1-SHA256-v1", the even-y negations, the challenge over x-only
// keys and the BIP-340 signature. Beside it, the BIP-340 key tweak of a secp256k1 share and BIP-340
// verification.
#include <optional>
#include <span>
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

struct Secp256k1Group {
  using Point = Secp256k1Point;
  using Scalar = Secp256k1Scalar;
};

// Round 1, 68 bytes; round 2, 64 bytes: z_i and x(R).
using Bip340SigningCommitments = SigningCommitments<Secp256k1Group>;
using Bip340SignatureShareMessage = SignatureShareMessage<Secp256k1Group, ByteArray<32>>;

struct Bip340Signing : SigningHooks<Secp256k1Group> {
  using Group = Secp256k1Group;
  using KeyShare = KeyShareCore;
  // Round 2 carries x(R): R and −R sign alike.
  using WireCommitment = ByteArray<32>;
  // The binding factors hash the 33-byte key first.
  static constexpr bool rho_binds_key = true;

  static const Secp256k1Scalar& secret(const KeyShareCore& share) { return share.secret_share; }
  static const Secp256k1Point& group_key(const KeyShareCore& share) { return share.public_key; }
  // hash_to_scalar(32 random bytes || s_i, "nonce").
  static Secp256k1Scalar nonce(const Secp256k1Scalar& secret, ExecutorRng& rng);
  // 30 zero bytes, then the id big-endian.
  static ByteArray<32> identifier(PartyId id);
  static ByteArray<33> serialize(const Secp256k1Point& point) { return point.to_compressed_bytes(); }
  static ByteArray<32> hash_msg(ByteSpan message);
  static ByteArray<32> hash_com(ByteSpan list);
  static Secp256k1Scalar hash_rho(ByteSpan input);
  static Secp256k1Scalar lagrange(PartyId own, std::span<const PartyId> ids) { return lagrange_coefficient(own, ids); }
  // The tagged challenge over x(P), x(R) and M.
  static Secp256k1Scalar challenge(const Secp256k1Point& key, const Secp256k1Point& r, ByteSpan message);
  static Secp256k1Point group_commitment(std::span<const CommitmentEntry<Secp256k1Group>> entries,
                                         std::span<const Secp256k1Scalar> rhos) {
    return sum_of_commitments<Secp256k1Group>(entries, rhos);
  }
  static ByteArray<32> wire_commitment(const Secp256k1Point& r);
  // The shares sum to a signature for the even-y forms of R and P.
  static Secp256k1Scalar adjust_nonce_term(const Secp256k1Point& r, Secp256k1Scalar term);
  static Secp256k1Scalar adjust_key_term(const Secp256k1Point& key, Secp256k1Scalar term);
  // x(R) || z, verified by BIP-340 under x(P); nothing if it does not verify.
  static std::optional<ByteArray<64>> finish(const Secp256k1Point& r, const Secp256k1Scalar& z,
                                             const Secp256k1Point& key, ByteSpan message);
};

static_assert(FrostSigningSuite<Bip340Signing>);

// The share moved to the key P' + t·G, where P' is the even-y form of the key. Nothing for t ≥ n or a
// result at infinity.
std::optional<KeyShareCore> apply_bip340_tweak(const KeyShareCore& share, const ByteArray<32>& tweak);

Secp256k1Scalar bip340_challenge(const ByteArray<32>& public_x, const ByteArray<32>& r_x, ByteSpan message);

// BIP-340 verification under an x-only key.
bool bip340_verify(const ByteArray<32>& public_x, ByteSpan message, const ByteArray<64>& signature);

// The handle's own id must be the share's party id. Returns and fails as frost_sign.
inline auto frost_bip340_sign(ExecutorHandle handle, const KeyShareCore& share, ByteSpan message) {
  return frost_sign<Bip340Signing>(std::move(handle), share, message);
}

}  // namespace keldo
