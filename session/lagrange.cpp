#include "session/lagrange.h"

#include <algorithm>
#include <vector>

#include "core/panic.h"

namespace keldo {

namespace {

Secp256k1Scalar weighted(Secp256k1Scalar numerator, PartyId own_id, std::span<const PartyId> participants) {
  const Secp256k1Scalar i = Secp256k1Scalar::from_u64(own_id.value);
  Secp256k1Scalar denominator = Secp256k1Scalar::one();
  for (const PartyId id : participants) {
    if (id == own_id) continue;
    const Secp256k1Scalar j = Secp256k1Scalar::from_u64(id.value);
    numerator *= j;
    denominator *= j - i;
  }
  // Ids are public, and j − i is never zero for ids below 2^16.
  const auto inverse = denominator.invert_vartime();
  if (!inverse) panic("Violation of the invertibility invariant");
  return numerator * *inverse;
}

}  // namespace

Secp256k1Scalar lagrange_coefficient(PartyId own_id, std::span<const PartyId> participants) {
  return weighted(Secp256k1Scalar::one(), own_id, participants);
}

Secp256k1Scalar lagrange_weighted_share(const Secp256k1Scalar& share, PartyId own_id,
                                        std::span<const PartyId> participants) {
  return weighted(share, own_id, participants);
}

Ed25519Scalar lagrange_coefficient_ed25519(PartyId own_id, std::span<const PartyId> participants) {
  if (std::find(participants.begin(), participants.end(), own_id) == participants.end()) {
    panic("assertion failed: participant_list.contains(&self.party_id)");
  }
  std::vector<PartyId> sorted(participants.begin(), participants.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    panic("There shouldn't be duplicates in the coefficients list");
  }
  const Ed25519Scalar i = Ed25519Scalar::from_u64(own_id.value);
  Ed25519Scalar numerator = Ed25519Scalar::one();
  Ed25519Scalar denominator = Ed25519Scalar::one();
  for (const PartyId id : participants) {
    if (id == own_id) continue;
    const Ed25519Scalar j = Ed25519Scalar::from_u64(id.value);
    numerator *= j;
    denominator *= j - i;
  }
  const auto inverse = denominator.invert();
  if (!inverse) panic("Violation of the invertibility invariant");
  return numerator * *inverse;
}

}  // namespace keldo
