#pragma once
// Lagrange coefficients at zero over a set of party ids: λ_i = Π j·(j − i)⁻¹ over the other participants j,
// a party id taken as the scalar of the same integer value. Weighting each share by its coefficient and
// adding gives the shared secret (the constant term of the sharing polynomial).
//
// Party ids are public; the share handed to lagrange_weighted_share is secret and only ever multiplied.

#include <span>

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

// Over the Ed25519 group order ℓ. The own id must be in the list and no id may repeat; either fault is a broken
// invariant of the caller and stops the task.
Ed25519Scalar lagrange_coefficient_ed25519(PartyId own_id, std::span<const PartyId> participants);

}  // namespace keldo
