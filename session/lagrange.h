#pragma once
// Lagrange coefficients at zero over a set of party ids: λ_i = Π j·(j − i)⁻¹ over the other participants j,
// a party id taken as the scalar of the same integer value. Weighting each share by its coefficient and
// adding gives the shared secret (the constant term of the sharing polynomial).
//
// Party ids are public; the share handed to lagrange_weighted_share is secret and only ever multiplied.

#include <cstddef>
#include <span>
#include <vector>

#include "core/ed25519.h"
#include "core/party.h"
#include "core/secp256k1.h"

namespace keldo {

// Over secp256k1's group order. Every participant j whose id differs from i takes part; one numerator
// product, one denominator product and a single inversion. The list need not contain i.
Secp256k1Scalar lagrange_coefficient(PartyId own_id, std::span<const PartyId> participants);

// λ_i·x, the numerator product started at x.
Secp256k1Scalar lagrange_weighted_share(const Secp256k1Scalar& share, PartyId own_id,
                                        std::span<const PartyId> participants);

// The coefficients of every window of t consecutive ids of `ids` (distinct), window after window. Each
// window's coefficients come from the previous window's with O(t) products and one inversion, where
// computing each window afresh would take O(t²) products and t inversions.
class SlidingLagrangeWindow {
 public:
  // At the first window; t must be between 1 and the number of ids.
  SlidingLagrangeWindow(std::span<const PartyId> ids, std::size_t t);

  std::span<const PartyId> window() const { return ids_.subspan(start_, t_); }
  // λ of each id of window(), in the same order.
  std::span<const Secp256k1Scalar> coefficients() const { return coefficients_; }
  // Moves to the next window; false (and no move) when the current one is the last.
  bool advance();

 private:
  std::span<const PartyId> ids_;
  std::size_t t_;
  std::size_t start_ = 0;
  std::vector<Secp256k1Scalar> coefficients_;
  std::vector<Secp256k1Scalar> scratch_;
};

// Over the Ed25519 group order ℓ. The own id must be in the list and no id may repeat; either fault is a broken
// invariant of the caller and stops the task.
Ed25519Scalar lagrange_coefficient_ed25519(PartyId own_id, std::span<const PartyId> participants);

}  // namespace keldo
