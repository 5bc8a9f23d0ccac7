#pragma once
// Two-round FROST distributed key generation (a Pedersen DKG with a proof of knowledge of each dealer's
// constant term), once for both groups of frost_suite.h. Pure computation: the message flow is in
// frost_keygen.h.
//
// Run order at one party: round 1 → (packages exchanged) → keygen round → (shares exchanged) → finish. Each
// secret state is consumed by the next step; the polynomial coefficients live only inside them.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>
#include "core/compact_encoding.h"
#include "core/errors/frost_errors.h"
#include "core/party.h"
#include "core/result.h"
#include "frost/frost_suite.h"
#include "session/executor_rng.h"
#include "session/uc_tag.h"

namespace keldo {

// The chain code of a suite that has one: the child tag of the run's tag under this label.
inline constexpr std::string_view FROST_CHAIN_CODE_LABEL = "chaincode";

// Broadcast in round 1: the proof (R, z), A_0 = a_0·B, then A_1 .. A_{t−1}, then the dealer's id.
template <class S>
struct DkgRound1Package {
  typename S::Point proof_commitment;
  Ed25519Scalar proof_response;
  typename S::Point constant_commitment;
  std::vector<typename S::Point> commitments;
  PartyId sender{1};
  KELDO_FIELDS(proof_commitment, proof_response, constant_commitment, commitments, sender)
};

// Sent point-to-point in round 2, 36 bytes: the dealer's polynomial at the recipient's id.
struct DkgRound2Share {
  PartyId sender{1};
  PartyId recipient{1};
  Ed25519Scalar share;
  KELDO_FIELDS(sender, recipient, share)
};

template <class S>
struct DkgRound1Secret {
  std::vector<Ed25519Scalar> coefficients;  // a_0 .. a_{t−1}
  UcTag tag;
  std::uint16_t threshold = 1;
  std::uint16_t num_parties = 1;
  PartyId party_id{1};
};

template <class S>
struct DkgRound2Secret {
  std::vector<Ed25519Scalar> coefficients;
  std::vector<DkgRound1Package<S>> received_packages;  // verified, ascending sender
  UcTag tag;
  std::uint16_t threshold = 1;
  std::uint16_t num_parties = 1;
  PartyId party_id{1};
  std::vector<DkgRound2Share> outgoing_shares;  // ascending recipient
};

// Draws 32·t bytes from `rng`: t − 1 coefficient seeds, then the proof nonce seed. t ≤ n is the caller's
// to guarantee (a broken invariant otherwise).
template <class S>
std::pair<DkgRound1Secret<S>, DkgRound1Package<S>> dkg_round1(ExecutorRng& rng, const UcTag& tag,
                                                               std::uint16_t threshold, std::uint16_t num_parties,
                                                               PartyId party_id, const Ed25519Scalar& constant_term);

// Verifies every other party's package (proof before commitment count, lowest sender first) and deals the
// shares. The packages' senders are already tied to the parties they came from.
template <class S>
Result<DkgRound2Secret<S>, DkgError> dkg_keygen_round(DkgRound1Secret<S> secret,
                                                      std::vector<DkgRound1Package<S>> packages);

// Verifies every received share against its dealer's commitments and adds them up. Ed25519 shares get the
// chain code derived from the tag.
template <class S>
Result<typename S::KeyShare, DkgError> dkg_finish(DkgRound2Secret<S> secret, std::vector<DkgRound2Share> shares);

// The Lagrange coefficient at zero of `own_id` over `participants`, for either group.
Ed25519Scalar lagrange_coefficient_ristretto(PartyId own_id, std::span<const PartyId> participants);

// The challenge of a dealer's proof of knowledge.
template <class S>
Ed25519Scalar dkg_proof_challenge(PartyId sender, const UcTag& tag, const typename S::Point& constant_commitment,
                                  const typename S::Point& proof_commitment);

// Named per group.
inline auto frost_ed25519_round1(ExecutorRng& rng, const UcTag& tag, std::uint16_t t, std::uint16_t n, PartyId i,
                                 const Ed25519Scalar& a0) {
  return dkg_round1<Ed25519Suite>(rng, tag, t, n, i, a0);
}
inline auto frost_sr25519_round1(ExecutorRng& rng, const UcTag& tag, std::uint16_t t, std::uint16_t n, PartyId i,
                                 const Ed25519Scalar& a0) {
  return dkg_round1<RistrettoSuite>(rng, tag, t, n, i, a0);
}
inline auto frost_ed25519_keygen_round(DkgRound1Secret<Ed25519Suite> s,
                                       std::vector<DkgRound1Package<Ed25519Suite>> p) {
  return dkg_keygen_round<Ed25519Suite>(std::move(s), std::move(p));
}
inline auto frost_sr25519_keygen_round(DkgRound1Secret<RistrettoSuite> s,
                                       std::vector<DkgRound1Package<RistrettoSuite>> p) {
  return dkg_keygen_round<RistrettoSuite>(std::move(s), std::move(p));
}
inline auto frost_dkg_finish(DkgRound2Secret<Ed25519Suite> s, std::vector<DkgRound2Share> shares) {
  return dkg_finish<Ed25519Suite>(std::move(s), std::move(shares));
}
inline auto frost_sr25519_dkg_finish(DkgRound2Secret<RistrettoSuite> s, std::vector<DkgRound2Share> shares) {
  return dkg_finish<RistrettoSuite>(std::move(s), std::move(shares));
}

}  // namespace keldo
