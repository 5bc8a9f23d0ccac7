#pragma once
// Two-round FROST threshold signing, written once over a small signing suite that holds only what differs:
// the group, its hashes, the challenge and the signature's form. Ed25519 gives standard RFC 8032 signatures
// under the group key; sr25519 gives Schnorrkel signatures under the signing context "substrate"; BIP-340
// (frost_bip340.h) gives BIP-340 signatures over secp256k1 through the even-y hooks. Every party of the
// handle's party set signs; every party that finishes returns the same 64 bytes, verified before they are
// returned.
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include <boost/asio/awaitable.hpp>
#include "core/bytes.h"
#include "core/compact_encoding.h"
#include "core/errors/frost_errors.h"
#include "core/errors/protocol_error.h"
#include "core/result.h"
#include "frost/frost_suite.h"
#include "session/executor_handle.h"
#include "session/lagrange.h"

namespace keldo {

// "Created an invalid signature", ReceivedMaliciousdData or CommunicationError.
using FrostSignError = ProtocolError<InvalidSignature>;

inline constexpr std::string_view SR25519_SIGNING_CONTEXT = "substrate";

// Round 1: D_i, E_i and the signer's id (66 bytes on the Edwards groups, 68 on secp256k1).
template <class G>
struct SigningCommitments {
  typename G::Point hiding;
  typename G::Point binding;
  PartyId identifier{1};
  KELDO_FIELDS(hiding, binding, identifier)
};

// Round 2, 64 bytes: z_i and the group commitment R as the sender computed it, in the suite's wire form.
template <class G, class WireCommitment = typename G::Point>
struct SignatureShareMessage {
  typename G::Scalar share;
  WireCommitment group_commitment;
  KELDO_FIELDS(share, group_commitment)
};

// One signer's entry of the sorted commitment list.
template <class G>
struct CommitmentEntry {
  PartyId id;
  typename G::Point hiding;
  typename G::Point binding;
};

// The hooks a signing suite may override, with the plain FROST behaviour. A suite inherits them and hides
// the ones where it differs.
template <class G>
struct SigningHooks {
  using Point = typename G::Point;
  using Scalar = typename G::Scalar;
  // What round 2 carries of R, and compares.
  using WireCommitment = Point;
  // Whether the binding factors hash the group key first.
  static constexpr bool rho_binds_key = false;
  static const Point& wire_commitment(const Point& r) { return r; }
  // The share's terms d_i + e_i·ρ_i and λ_i·s_i·c, as the suite's signature needs them.
  static Scalar adjust_nonce_term(const Point& /*group_commitment*/, Scalar term) { return term; }
  static Scalar adjust_key_term(const Point& /*group_key*/, Scalar term) { return term; }
  template <class KeyShare>
  static const Scalar& secret(const KeyShare& share) {
    return share.signing_share;
  }
  template <class KeyShare>
  static const Point& group_key(const KeyShare& share) {
    return share.group_public_key;
  }
};

// What a signing suite must provide besides the hooks:
//   Group (Point, Scalar), KeyShare;
//   nonce(secret, rng): 32 bytes from the generator hashed with the secret under the suite's "nonce";
//   identifier(id) and serialize(point): the byte forms the commitment list and the binding factors hash;
//   hash_msg(M), hash_com(C): the suite's digests; hash_rho(input): a binding factor;
//   lagrange(own, ids); challenge(group key, R, M);
//   group_commitment(entries, binding factors): Σ D_j + ρ_j·E_j;
//   finish(R, z, group key, M): the signature, verified; nothing if it does not verify.
template <class S>
concept FrostSigningSuite = requires(const typename S::KeyShare& share, const typename S::Group::Point& point,
                                     const typename S::Group::Scalar& scalar, ExecutorRng& rng, ByteSpan bytes,
                                     PartyId id, std::span<const PartyId> ids,
                                     std::span<const CommitmentEntry<typename S::Group>> entries,
                                     std::span<const typename S::Group::Scalar> rhos) {
  { S::nonce(scalar, rng) } -> std::same_as<typename S::Group::Scalar>;
  S::identifier(id);
  S::serialize(point);
  S::hash_msg(bytes);
  S::hash_com(bytes);
  { S::hash_rho(bytes) } -> std::same_as<typename S::Group::Scalar>;
  { S::lagrange(id, ids) } -> std::same_as<typename S::Group::Scalar>;
  { S::challenge(point, point, bytes) } -> std::same_as<typename S::Group::Scalar>;
  { S::group_commitment(entries, rhos) } -> std::same_as<typename S::Group::Point>;
  { S::finish(point, scalar, point, bytes) } -> std::same_as<std::optional<ByteArray<64>>>;
  { S::secret(share) } -> std::convertible_to<typename S::Group::Scalar>;
  { S::group_key(share) } -> std::convertible_to<typename S::Group::Point>;
  { S::wire_commitment(point) } -> std::convertible_to<typename S::WireCommitment>;
  { S::adjust_nonce_term(point, scalar) } -> std::same_as<typename S::Group::Scalar>;
  { S::adjust_key_term(point, scalar) } -> std::same_as<typename S::Group::Scalar>;
  { S::rho_binds_key } -> std::convertible_to<bool>;
};

// A signing nonce: 32 bytes from the generator hashed with the share under the suite's "nonce" prefix.
template <class G>
Ed25519Scalar nonce_generate(const Ed25519Scalar& signing_share, ExecutorRng& rng);

// What the two SHA-512 suites share: hashes under the group's ciphersuite prefix, identifiers as 32-byte
// little-endian scalars, 32-byte element encodings and Lagrange coefficients modulo ℓ.
template <class G>
struct Sha512SigningSuite : SigningHooks<G> {
  using Group = G;
  using KeyShare = typename G::KeyShare;
  using Scalar = typename G::Scalar;
  static Scalar nonce(const Scalar& secret, ExecutorRng& rng) { return nonce_generate<G>(secret, rng); }
  static ByteArray<32> identifier(PartyId id) {
    ByteArray<32> bytes{};
    bytes[0] = static_cast<std::uint8_t>(id.value);
    bytes[1] = static_cast<std::uint8_t>(id.value >> 8);
    return bytes;
  }
  static const ByteArray<32>& serialize(const typename G::Point& point) { return point.to_bytes(); }
  static ByteArray<64> hash_msg(ByteSpan message) { return FrostHasher<G>(FrostHashSuffix::Msg).update(message).digest(); }
  static ByteArray<64> hash_com(ByteSpan list) { return FrostHasher<G>(FrostHashSuffix::Com).update(list).digest(); }
  static Scalar hash_rho(ByteSpan input) { return FrostHasher<G>(FrostHashSuffix::Rho).update(input).scalar(); }
  static Scalar lagrange(PartyId own, std::span<const PartyId> ids) { return lagrange_coefficient_ed25519(own, ids); }
};

struct Ed25519Signing : Sha512SigningSuite<Ed25519Suite> {
  // SHA-512(R || A || M) reduced modulo ℓ.
  static Ed25519Scalar challenge(const ByteArray<32>& key, const ByteArray<32>& r, ByteSpan message);
  static Ed25519Scalar challenge(const Ed25519Point& key, const Ed25519Point& r, ByteSpan message) {
    return challenge(key.to_bytes(), r.to_bytes(), message);
  }
  // In extended coordinates: one multi-scalar pass and one encoding.
  static Ed25519Point group_commitment(std::span<const CommitmentEntry<Ed25519Suite>> entries,
                                       std::span<const Ed25519Scalar> rhos);
  // R || z, strictly verified; nothing if it does not verify.
  static std::optional<ByteArray<64>> finish(const Ed25519Point& r, const Ed25519Scalar& z, const Ed25519Point& key,
                                             ByteSpan message);
};

struct Sr25519Signing : Sha512SigningSuite<RistrettoSuite> {
  static constexpr bool rho_binds_key = true;
  // The Merlin signing transcript under the context "substrate".
  static Ed25519Scalar challenge(const ByteArray<32>& key, const ByteArray<32>& r, ByteSpan message);
  static Ed25519Scalar challenge(const RistrettoPoint& key, const RistrettoPoint& r, ByteSpan message) {
    return challenge(key.to_bytes(), r.to_bytes(), message);
  }
  static RistrettoPoint group_commitment(std::span<const CommitmentEntry<RistrettoSuite>> entries,
                                         std::span<const Ed25519Scalar> rhos);
  // R || z with the sr25519 marker bit, verified; nothing if it does not verify.
  static std::optional<ByteArray<64>> finish(const RistrettoPoint& r, const Ed25519Scalar& z,
                                             const RistrettoPoint& key, ByteSpan message);
};

static_assert(FrostSigningSuite<Ed25519Signing>);
static_assert(FrostSigningSuite<Sr25519Signing>);

// Σ D_j + ρ_j·E_j, one point at a time.
template <class G>
typename G::Point sum_of_commitments(std::span<const CommitmentEntry<G>> entries,
                                     std::span<const typename G::Scalar> rhos) {
  typename G::Point sum;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    sum += entries[i].hiding;
    sum += rhos[i] * entries[i].binding;
  }
  return sum;
}

// The binding factor ρ_j of every entry, in the order of `entries` (sorted by id), and the group commitment
// R = Σ D_j + ρ_j·E_j, both from the suite's hashes of the message and the commitment list.
template <class G>
struct BindingFactors {
  std::vector<typename G::Scalar> rhos;
  typename G::Point group_commitment;
};

template <FrostSigningSuite S>
BindingFactors<typename S::Group> binding_factors(std::span<const CommitmentEntry<typename S::Group>> entries,
                                                  const typename S::Group::Point& group_key, ByteSpan message);

// The handle's own id must be the share's party id.
//   Returns  the 64-byte signature, the same at every signer.
//   Fails    "Communication Error: `{}`" around a send, receive or decoding failure; "Received malicious data
//            from {}" for a round-1 message whose identifier is not its sender's id, as soon as it arrives;
//            "Created an invalid signature" when a signer's R differs from the own one or the aggregate does
//            not verify (for instance fewer signers than the threshold).
template <FrostSigningSuite S>
boost::asio::awaitable<Result<ByteArray<64>, FrostSignError>> frost_sign(ExecutorHandle handle,
                                                                        const typename S::KeyShare& share,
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
