#pragma once
// Two-round FROST threshold signing over the Ed25519 and Ristretto255 groups, written once over a small
// signing suite: Ed25519 gives standard RFC 8032 signatures under the group key; sr25519 gives Schnorrkel
// signatures under the signing context "substrate". Every party of the handle's party set signs; every
// party that finishes returns the same 64 bytes, verified before they are returned.
#include <cstdint>
#include <optional>
#include <boost/asio/awaitable.hpp>
#include "core/bytes.h"
#include "core/compact_encoding.h"
#include "core/errors/frost_errors.h"
#include "core/errors/protocol_error.h"
#include "core/result.h"
#include "frost/frost_suite.h"
#include "session/executor_handle.h"

namespace keldo {

// "Created an invalid signature", ReceivedMaliciousdData or CommunicationError.
using FrostSignError = ProtocolError<InvalidSignature>;

inline constexpr std::string_view SR25519_SIGNING_CONTEXT = "substrate";

// Round 1, 66 bytes: D_i, E_i and the signer's id.
template <class G>
struct SigningCommitments {
  typename G::Point hiding;
  typename G::Point binding;
  PartyId identifier{1};
  KELDO_FIELDS(hiding, binding, identifier)
};

// Round 2, 64 bytes: z_i and the group commitment R as the sender computed it.
template <class G>
struct SignatureShareMessage {
  Ed25519Scalar share;
  typename G::Point group_commitment;
  KELDO_FIELDS(share, group_commitment)
};

struct Ed25519Signing {
  using Group = Ed25519Suite;
  using KeyShare = FrostEd25519KeyShare;
  static constexpr bool rho_binds_key = false;
  // SHA-512(R || A || M) reduced modulo ℓ.
  static Ed25519Scalar challenge(const ByteArray<32>& key, const ByteArray<32>& r, ByteSpan message);
  // R || z, strictly verified; nothing if it does not verify.
  static std::optional<ByteArray<64>> finish(const Ed25519Point& r, const Ed25519Scalar& z, const Ed25519Point& key,
                                             ByteSpan message);
};

struct Sr25519Signing {
  using Group = RistrettoSuite;
  using KeyShare = FrostSr25519KeyShare;
  static constexpr bool rho_binds_key = true;
  // The Merlin signing transcript under the context "substrate".
  static Ed25519Scalar challenge(const ByteArray<32>& key, const ByteArray<32>& r, ByteSpan message);
  // R || z with the sr25519 marker bit, verified; nothing if it does not verify.
  static std::optional<ByteArray<64>> finish(const RistrettoPoint& r, const Ed25519Scalar& z,
                                             const RistrettoPoint& key, ByteSpan message);
};

// A signing nonce: 32 bytes from the generator hashed with the share under the suite's "nonce" prefix.
template <class G>
Ed25519Scalar nonce_generate(const Ed25519Scalar& signing_share, ExecutorRng& rng);

// The handle's own id must be the share's party id.
template <class Sig>
boost::asio::awaitable<Result<ByteArray<64>, FrostSignError>> frost_sign(ExecutorHandle handle,
                                                                        const typename Sig::KeyShare& share,
                                                                        ByteSpan message);

inline auto frost_ed25519_sign(ExecutorHandle handle, const FrostEd25519KeyShare& share, ByteSpan message) {
  return frost_sign<Ed25519Signing>(std::move(handle), share, message);
}
inline auto frost_sr25519_sign(ExecutorHandle handle, const FrostSr25519KeyShare& share, ByteSpan message) {
  return frost_sign<Sr25519Signing>(std::move(handle), share, message);
}

// sr25519 verification of R || z (marker bit set) under the key's encoding.
bool verify_sr25519_signature(const ByteArray<64>& signature, const ByteArray<32>& key, ByteSpan message);

}  // namespace keldo
