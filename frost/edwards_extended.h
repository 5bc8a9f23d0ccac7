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

}  // namespace keldo::edwards
