#include "session/lagrange.h"

#include <algorithm>
#include <vector>

#include "core/secret_marking.h"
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
  Secp256k1Scalar out = weighted(share, own_id, participants);
  ct::secret(out, "a Lagrange-weighted share");
  return out;
}

SlidingLagrangeWindow::SlidingLagrangeWindow(std::span<const PartyId> ids, std::size_t t) : ids_(ids), t_(t) {
  if (t == 0 || t > ids.size()) panic("assertion failed: the threshold is at most the number of parties");
  coefficients_.reserve(t);
  for (const PartyId j : window()) coefficients_.push_back(lagrange_coefficient(j, window()));
}

bool SlidingLagrangeWindow::advance() {
  if (start_ + t_ >= ids_.size()) return false;
  // a leaves, b enters. For every j that stays, λ_j gains the factor b/(b − j) and loses a/(a − j); the new
  // λ_b = Π j/(j − b) over the t − 1 ids that stay. The inverses of every (b − j) and of a are taken together
  // (one inversion and three products each).
  const Secp256k1Scalar a = Secp256k1Scalar::from_u64(ids_[start_].value);
  const Secp256k1Scalar b = Secp256k1Scalar::from_u64(ids_[start_ + t_].value);
  const std::size_t stay = t_ - 1;
  std::vector<Secp256k1Scalar>& inverses = scratch_;  // of b − j for each j that stays, then of a
  inverses.resize(stay + 1);
  Secp256k1Scalar running = Secp256k1Scalar::one();
  for (std::size_t p = 0; p < stay; ++p) {
    inverses[p] = running;  // the product of every value before this one
    running *= b - Secp256k1Scalar::from_u64(ids_[start_ + 1 + p].value);
  }
  inverses[stay] = running;
  running *= a;
  // Ids are public, and no difference of two distinct ids below 2^16 is zero.
  auto inverse = running.invert_vartime();
  if (!inverse) panic("Violation of the invertibility invariant");
  Secp256k1Scalar rest = *inverse;  // the inverse of the product of every value up to the current one
  for (std::size_t p = stay + 1; p-- > 0;) {
    const Secp256k1Scalar value = p == stay ? a : b - Secp256k1Scalar::from_u64(ids_[start_ + 1 + p].value);
    inverses[p] *= rest;
    rest *= value;
  }

  Secp256k1Scalar numerator = Secp256k1Scalar::one();
  Secp256k1Scalar denominator_inverse = Secp256k1Scalar::one();  // of Π (b − j)
  const Secp256k1Scalar b_over_a = b * inverses[stay];
  for (std::size_t p = 0; p < stay; ++p) {
    const Secp256k1Scalar j = Secp256k1Scalar::from_u64(ids_[start_ + 1 + p].value);
    coefficients_[p] = coefficients_[p + 1] * b_over_a * (a - j) * inverses[p];
    numerator *= j;
    denominator_inverse *= inverses[p];
  }
  // Π (j − b) = (−1)^(t−1) Π (b − j).
  Secp256k1Scalar last = numerator * denominator_inverse;
  if (stay % 2 == 1) last = -last;
  coefficients_[stay] = last;
  ++start_;
  return true;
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
