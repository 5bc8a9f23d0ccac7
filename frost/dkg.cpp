/*
 * Builds one party's part of a joint key: every party deals shares of its own polynomial, and the
 * sum of those polynomials at zero is the group secret, which no step here assembles. The first
 * step samples the polynomial and proves knowledge of its constant term, the second checks the
 * peers' proofs before dealing to them, and the last checks each dealt share before adding it.
 * State moves by value from step to step. Packages and shares are both sorted by sender, so the
 * last step can pair them by index. The suite changes only the group arithmetic, the share check
 * and whether a chain code is set.
 */
#include "frost/dkg.h"

#include <algorithm>

#include <type_traits>

#include "core/panic.h"
#include "core/secret_marking.h"
#include "frost/edwards_extended.h"
#include "session/lagrange.h"

namespace keldo {
namespace {

// f(x) by Horner's rule from the highest coefficient down.
Ed25519Scalar evaluate(const std::vector<Ed25519Scalar>& coefficients, const Ed25519Scalar& x) {
  // The sum starts at zero. For coefficients 7, 3, 2 and x = 2 it runs 2, then 2·2 + 3 = 7, then
  // 7·2 + 7 = 21, which is 7 + 3·2 + 2·4.
  Ed25519Scalar value;
  for (auto it = coefficients.rbegin(); it != coefficients.rend(); ++it) {
    value *= x;
    value += *it;
  }
  ct::secret(value, "a secret-sharing polynomial's value");
  return value;
}

// x·p for a small x (a party id) by double-and-add: about 16 doublings, where a full scalar would take 253.
edwards::ExtendedPoint times_small(std::uint16_t x, const edwards::ExtendedPoint& p) {
  edwards::ExtendedPoint acc = edwards::identity();
  // Doubling the identity changes nothing, so leading zero bits are harmless. For x = 5 (binary
  // 101) the accumulator goes p, 2p, then 4p + p = 5p.
  for (int bit = 15; bit >= 0; --bit) {
    acc = edwards::twice(acc);
    if ((x >> bit) & 1) acc = edwards::add(acc, p);
  }
  return acc;
}

// Whether s·B = C_0 + x·C_1 + … + x^(t−1)·C_(t−1), by Horner's rule in extended coordinates: each commitment
// is decoded once and every step multiplies by the small id, instead of a full multiplication per term
// through the compressed form.
bool share_on_commitments(const Ed25519Scalar& share, std::uint16_t x, const Ed25519Point& constant,
                          const std::vector<Ed25519Point>& commitments) {
  edwards::ExtendedPoint expected = edwards::identity();
  for (auto it = commitments.rbegin(); it != commitments.rend(); ++it) {
    // The first pass multiplies the identity and so just loads the highest commitment. With t = 3
    // the loop ends at x·C_2 + C_1, and the constant, which is kept apart from the vector, is
    // folded in after it.
    expected = edwards::add(times_small(x, expected), edwards::decompress(*it));
  }
  expected = edwards::add(times_small(x, expected), edwards::decompress(constant));
  // The share's public image is the recipient's verification share, which every party can compute: public.
  return edwards::compress(expected) == ct::revealed(Ed25519Point::mul_base(share).to_bytes());
}

}  // namespace

template <class S>
Ed25519Scalar dkg_proof_challenge(PartyId sender, const UcTag& tag, const typename S::Point& constant_commitment,
                                  const typename S::Point& proof_commitment) {
  FrostHasher<S> h(FrostHashSuffix::PoDL);
  // Prover and verifier both come through here, so the order of the fields is part of the
  // protocol. Hashing the sender and the tag ties a proof to one dealer and one run: copied under
  // another id or tag, it gets a different challenge and fails.
  h.update(party_scalar(sender).to_bytes().bytes());
  h.update(tag.bytes);
  h.update(constant_commitment.to_bytes());
  h.update(proof_commitment.to_bytes());
  return h.scalar();
}

template <class S>
std::pair<DkgRound1Secret<S>, DkgRound1Package<S>> dkg_round1(ExecutorRng& rng, const UcTag& tag,
                                                               std::uint16_t threshold, std::uint16_t num_parties,
                                                               PartyId party_id, const Ed25519Scalar& constant_term) {
  if (threshold > num_parties) panic("assertion failed: threshold <= num_parties");
  using Point = typename S::Point;
  DkgRound1Secret<S> secret;
  // Room for all coefficients is taken up front, so push_back does not move the secret values to a
  // new buffer.
  secret.coefficients.reserve(threshold == 0 ? 1 : threshold);
  secret.coefficients.push_back(constant_term);
  // Threshold 3 adds a_1 and a_2. Threshold 1 adds none, and the constant term itself is then
  // every party's share.
  for (std::uint16_t j = 1; j < threshold; ++j) {
    SecretArray<32> seed;
    rng.fill_bytes(seed.bytes());
    FrostHasher<S> h(FrostHashSuffix::Coeff);
    // The seed is hashed together with the tag and the constant term, so a coefficient does not
    // rest on the generator's output alone.
    h.update(tag.bytes).update(seed.bytes()).update(constant_term.to_bytes().bytes());
    secret.coefficients.push_back(h.scalar());
    ct::secret(secret.coefficients.back(), "a secret-sharing polynomial's coefficient");
  }
  DkgRound1Package<S> package;
  package.constant_commitment = Point::mul_base(constant_term);
  // The nonce must be fresh for each proof: two responses with the same k and different challenges
  // would give the constant term as (z1 − z2)/(c1 − c2).
  SecretArray<32> nonce_seed;
  rng.fill_bytes(nonce_seed.bytes());
  FrostHasher<S> nonce_hash(FrostHashSuffix::Nonce);
  nonce_hash.update(tag.bytes).update(nonce_seed.bytes()).update(constant_term.to_bytes().bytes());
  const Ed25519Scalar k = nonce_hash.scalar();
  ct::secret(k, "a proof nonce");
  package.proof_commitment = Point::mul_base(k);
  const Ed25519Scalar c = dkg_proof_challenge<S>(party_id, tag, package.constant_commitment, package.proof_commitment);
  package.proof_response = k + constant_term * c;
  // Starts at 1 because the commitment to a_0 has its own field, so commitments[j − 1] belongs to
  // coefficient j.
  for (std::size_t j = 1; j < secret.coefficients.size(); ++j) {
    package.commitments.push_back(Point::mul_base(secret.coefficients[j]));
  }
  package.sender = party_id;
  secret.tag = tag;
  secret.threshold = threshold;
  secret.num_parties = num_parties;
  secret.party_id = party_id;
  return {std::move(secret), std::move(package)};
}

template <class S>
Result<DkgRound2Secret<S>, DkgError> dkg_keygen_round(DkgRound1Secret<S> secret,
                                                      std::vector<DkgRound1Package<S>> packages) {
  using Point = typename S::Point;
  // The party's own package is not in the list: a run of 3 expects 2.
  if (packages.size() + 1 != secret.num_parties) return fail(DkgError::incorrect_number_of_messages());
  std::sort(packages.begin(), packages.end(), [](const auto& a, const auto& b) { return a.sender < b.sender; });
  for (const auto& p : packages) {
    const Ed25519Scalar c = dkg_proof_challenge<S>(p.sender, secret.tag, p.constant_commitment, p.proof_commitment);
    // With z = k + a_0·c, z·B − c·A_0 leaves k·B, which equals the proof commitment only if the
    // response fits the constant commitment.
    if (Point::mul_base(p.proof_response) - c * p.constant_commitment != p.proof_commitment) {
      return fail(DkgError::received_malicious_data(p.sender));
    }
    // The count fixes the dealer's degree at t − 1. A longer list would mean a higher degree, and
    // t shares would no longer determine the secret.
    if (p.commitments.size() + 1 != secret.threshold) return fail(DkgError::incorrect_number_of_messages());
  }
  DkgRound2Secret<S> next;
  next.outgoing_shares.reserve(packages.size());
  for (const auto& p : packages) {
    DkgRound2Share share;
    share.sender = secret.party_id;
    share.recipient = p.sender;
    share.share = evaluate(secret.coefficients, party_scalar(p.sender));
    next.outgoing_shares.push_back(std::move(share));
  }
  // The coefficients travel on because this party's share to itself is not among the outgoing
  // ones; the last step computes it from them.
  next.coefficients = std::move(secret.coefficients);
  next.received_packages = std::move(packages);
  next.tag = secret.tag;
  next.threshold = secret.threshold;
  next.num_parties = secret.num_parties;
  next.party_id = secret.party_id;
  return next;
}

template <class S>
Result<typename S::KeyShare, DkgError> dkg_finish(DkgRound2Secret<S> secret, std::vector<DkgRound2Share> shares) {
  using Point = typename S::Point;
  if (shares.size() != secret.received_packages.size()) return fail(DkgError::incorrect_number_of_messages());
  std::sort(shares.begin(), shares.end(), [](const auto& a, const auto& b) { return a.sender < b.sender; });
  const Ed25519Scalar x = party_scalar(secret.party_id);
  // The sum begins with this party's own polynomial at its own id, a value that is not sent or
  // checked.
  Ed25519Scalar s = evaluate(secret.coefficients, x);
  for (std::size_t k = 0; k < shares.size(); ++k) {
    const auto& share = shares[k];
    // Key generation's, an import's or a reshare's message to this party: a share of the new key.
    ct::secret(share.share, "a decrypted share message");
    const auto& package = secret.received_packages[k];
    // A share meant for someone else cannot be checked against our id: its dealer misbehaved.
    if (share.recipient != secret.party_id) return fail(DkgError::received_malicious_data(share.sender));
    // Both lists are in sender order, so position k must name the same dealer in each. With
    // packages from 2 and 3, shares from 2 and 2 fail at the second one.
    if (share.sender != package.sender) return fail(DkgError::incorrect_number_of_messages());
    bool on_polynomial = false;
    if constexpr (std::is_same_v<S, Ed25519Suite>) {
      on_polynomial =
          share_on_commitments(share.share, secret.party_id.value, package.constant_commitment, package.commitments);
    } else {
      Point expected = package.constant_commitment;
      // Same equation as the Ed25519 branch, summed from the low end: with t = 3, A_0 + x·A_1 +
      // x²·A_2, where power holds x and then x².
      Ed25519Scalar power = x;
      for (const auto& commitment : package.commitments) {
        expected += power * commitment;
        power *= x;
      }
      on_polynomial = ct::revealed(Point::mul_base(share.share)) == expected;  // a verification share: public
    }
    if (!on_polynomial) return fail(DkgError::received_malicious_data(share.sender));
    // Reached only after the check, so s ends as the summed polynomial at this party's id.
    s += share.share;
  }
  // The group key is the sum of all constant commitments. The own one is recomputed from a_0,
  // since the received packages leave it out.
  Point group_key = Point::mul_base(secret.coefficients.front());
  ct::declassify(group_key);  // the own constant commitment, sent in the first round
  for (const auto& package : secret.received_packages) group_key += package.constant_commitment;

  typename S::KeyShare key;
  key.group_public_key = group_key;
  // Derived from the tag alone, so parties that share the tag get the same chain code without
  // another message.
  if constexpr (S::has_chain_code) key.chain_code = child_uc_tag(secret.tag, UcLabel::text(FROST_CHAIN_CODE_LABEL)).bytes;
  key.signing_share = s;
  key.party_id = secret.party_id;
  key.party_count = *NumberOfParties::try_from(secret.num_parties);
  key.threshold = *NumberOfParties::try_from(secret.threshold);
  return key;
}

// Both groups have the same prime order, so their scalars, and with them the coefficient, are the
// same.
Ed25519Scalar lagrange_coefficient_ristretto(PartyId own_id, std::span<const PartyId> participants) {
  return lagrange_coefficient_ed25519(own_id, participants);
}

// The template bodies are in this source file, so other sources can link only to the suites
// instantiated here; a new suite needs its own line below.
#define KELDO_DKG_INSTANCES(S)                                                                                   \
  template Ed25519Scalar dkg_proof_challenge<S>(PartyId, const UcTag&, const S::Point&, const S::Point&);        \
  template std::pair<DkgRound1Secret<S>, DkgRound1Package<S>> dkg_round1<S>(                                     \
      ExecutorRng&, const UcTag&, std::uint16_t, std::uint16_t, PartyId, const Ed25519Scalar&);                 \
  template Result<DkgRound2Secret<S>, DkgError> dkg_keygen_round<S>(DkgRound1Secret<S>,                          \
                                                                    std::vector<DkgRound1Package<S>>);           \
  template Result<S::KeyShare, DkgError> dkg_finish<S>(DkgRound2Secret<S>, std::vector<DkgRound2Share>);

KELDO_DKG_INSTANCES(Ed25519Suite)
KELDO_DKG_INSTANCES(RistrettoSuite)

}  // namespace keldo
