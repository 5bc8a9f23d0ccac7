#pragma once
// The x-only Montgomery ladder of the base oblivious transfer's key agreement. It takes the scalar unclamped
// and works on Curve25519 and on its quadratic twist alike, whichever of the two the input u lies on.

#include "core/bytes.h"

namespace keldo {

// u = 6, a point of Curve25519 (32 bytes little-endian).
inline constexpr ByteArray<32> MOLLER_CURVE_POINT = {0x06};
// u = 3, a point of the quadratic twist of Curve25519 (32 bytes little-endian).
inline constexpr ByteArray<32> MOLLER_TWIST_POINT = {0x03};

// The u-coordinate of k·P for the point P with u-coordinate u, 32 bytes little-endian and canonical.
// - u is read little-endian with its top bit ignored and taken modulo 2^255 − 19; it is not checked to lie on
//   the curve: on a twist point the ladder computes on the twist.
// - k is read as a big-endian integer (byte 0 most significant); its top bit (bit 7 of byte 0) is ignored, the
//   other 255 bits are used as they are, neither clamped nor reduced.
// - The point at infinity (k = 0, or k a multiple of P's order) gives 32 zero bytes.
// Runs in constant time in both u and k. The result is the caller's to wipe when it is secret.
ByteArray<32> montgomery_ladder(const ByteArray<32>& u, const ByteArray<32>& k);

}  // namespace keldo
