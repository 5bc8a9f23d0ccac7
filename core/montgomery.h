#pragma once
// The pair of Montgomery u-coordinates that the base oblivious transfer exchanges: the first must be the
// u-coordinate of a point of Curve25519 itself, the second must not be (it lies on the quadratic twist, or
// is −1). The pair is kept as the 64 received bytes, unchanged.

#include <string_view>

#include "core/bytes.h"
#include "core/compact_encoding.h"

namespace keldo {

inline constexpr std::string_view WRONG_CURVE_TEXT = "Point is on the wrong curve";

// u is read little-endian with the top bit ignored and taken modulo 2^255 − 19. It lies on Curve25519 when
// u ≠ −1 and the Edwards y = (u − 1)/(u + 1) decompresses, that is when u³ + 486662·u² + u is a square
// (zero included). u is public: this runs in variable time.
bool is_curve25519_u(const ByteArray<32>& u);

struct MontgomeryUPair {
  ByteArray<32> first{};   // on Curve25519
  ByteArray<32> second{};  // not on Curve25519
  friend bool operator==(const MontgomeryUPair&, const MontgomeryUPair&) = default;
};

template <>
struct Codec<MontgomeryUPair> {
  static void encode(Writer& w, const MontgomeryUPair& value) {
    w.write(value.first);
    w.write(value.second);
  }
  // Refuses a pair whose first half is not on Curve25519 or whose second half is, with
  // "Point is on the wrong curve".
  static MontgomeryUPair decode(Reader& r);
};

}  // namespace keldo
