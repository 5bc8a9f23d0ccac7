#pragma once
// Ed25519 points in extended coordinates (X : Y : Z : T), x = X/Z, y = Y/Z, x·y = T/Z, for FROST's own
// arithmetic on public values: points are decompressed once, added and multiplied without leaving these
// coordinates, and compressed once at the end. libsodium's point API decodes both operands again at every
// call and rechecks subgroup membership at every multiplication.
//
// Nothing here validates: the inputs are points that were already accepted as members of the prime-order
// subgroup (an Ed25519Point). The multiplication runs in variable time and is only for public scalars.

#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/curve25519_field_limbs.h"
#include "core/ed25519.h"
#include "core/ristretto.h"

namespace keldo::edwards {

struct ExtendedPoint {
  fe51::Limbs x{0, 0, 0, 0, 0};
  fe51::Limbs y{1, 0, 0, 0, 0};
  fe51::Limbs z{1, 0, 0, 0, 0};
  fe51::Limbs t{0, 0, 0, 0, 0};
};

// The identity by default.
ExtendedPoint identity();
// The point of an accepted encoding.
ExtendedPoint decompress(const Ed25519Point& point);
ByteArray<32> compress(const ExtendedPoint& point);

ExtendedPoint add(const ExtendedPoint& a, const ExtendedPoint& b);
ExtendedPoint negate(const ExtendedPoint& a);
ExtendedPoint twice(const ExtendedPoint& a);

// Σ scalars[i]·points[i] in one pass of doublings (width-5 non-adjacent forms), in variable time: public
// scalars only.
ExtendedPoint multi_scalar_mul_vartime(std::span<const Ed25519Scalar> scalars, std::span<const ExtendedPoint> points);

// Ristretto255 points live on the same curve: an accepted encoding decodes to one of the four Edwards points
// of its coset, and every point of a coset encodes to the same bytes, so the arithmetic above serves them too.
ExtendedPoint from_ristretto(const RistrettoPoint& point);
RistrettoPoint to_ristretto(const ExtendedPoint& point);

// FROST's group commitment over Ristretto255, Σ hidings[i] + Σ rhos[i]·bindings[i]: the sum in extended
// coordinates and the products in one multi-scalar pass, one encoding at the end. Public values only.
RistrettoPoint ristretto_group_commitment(std::span<const RistrettoPoint> hidings,
                                          std::span<const RistrettoPoint> bindings,
                                          std::span<const Ed25519Scalar> rhos);

}  // namespace keldo::edwards
