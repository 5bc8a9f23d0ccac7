#pragma once
// Arithmetic in GF(2^255 − 19), the field of Curve25519, its quadratic twist and Ed25519.
//
// Every operation runs in constant time: no branch and no memory index depends on the value of an element.
// Elements are held as five 51-bit limbs; every operation but add_no_carry returns limbs below 2^52, every
// operation accepts such values, and the canonical value is only fixed by to_bytes.

#include <array>
#include <cstdint>

#include "core/bytes.h"

namespace keldo {

class Fe25519 {
 public:
  // Zero.
  constexpr Fe25519() = default;

  static constexpr Fe25519 zero() { return Fe25519(); }
  static constexpr Fe25519 one() { return from_limbs({1, 0, 0, 0, 0}); }
  // Any 64-bit value.
  static constexpr Fe25519 from_u64(std::uint64_t small) { return from_limbs({small & kMask51, small >> 51, 0, 0, 0}); }

  // 32 bytes little-endian; the most significant bit of byte 31 is ignored and a value of p or above is
  // taken modulo p (as X25519 decodes a u-coordinate).
  static Fe25519 from_bytes(const ByteArray<32>& bytes);
  // The canonical encoding: the value reduced below p, 32 bytes little-endian, top bit clear.
  ByteArray<32> to_bytes() const;

  friend Fe25519 operator+(const Fe25519& a, const Fe25519& b);
  // a + b without the carry (limbs up to 2^53): only for use directly as an operand of *, square or
  // mul_small, which accept limbs up to 2^54. Saves the carry where a sum feeds a product, as in the ladder.
  friend Fe25519 add_no_carry(const Fe25519& a, const Fe25519& b);
  friend Fe25519 operator-(const Fe25519& a, const Fe25519& b);
  friend Fe25519 operator-(const Fe25519& a);
  friend Fe25519 operator*(const Fe25519& a, const Fe25519& b);
  Fe25519 square() const;
  // Multiplication by a small constant (below 2^17), as the ladder's a24 = 121665.
  Fe25519 mul_small(std::uint32_t factor) const;
  // self^(2^k).
  Fe25519 square_times(unsigned k) const;
  // self^(p − 2): the inverse, and 0 for 0.
  Fe25519 invert() const;
  // self^((p − 5)/8), the core of the square roots below.
  Fe25519 pow_p58() const;

  // 1 when the value is zero modulo p, else 0.
  std::uint8_t is_zero() const;
  // 1 when the canonical encoding is odd (the Edwards sign of x), else 0.
  std::uint8_t is_negative() const;
  // 1 when both values are equal modulo p, else 0.
  friend std::uint8_t ct_equal(const Fe25519& a, const Fe25519& b);

  // Swaps a and b when choice is 1 and leaves them when it is 0; choice must be 0 or 1.
  friend void conditional_swap(Fe25519& a, Fe25519& b, std::uint64_t choice);
  // a becomes b when choice is 1.
  friend void conditional_assign(Fe25519& a, const Fe25519& b, std::uint64_t choice);

  // Overwrites the limbs; for values derived from secrets.
  void wipe();

 private:
  static constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;
  static constexpr Fe25519 from_limbs(std::array<std::uint64_t, 5> limbs) {
    Fe25519 fe;
    fe.limbs_ = limbs;
    return fe;
  }
  friend struct Fe25519Constants;

  std::array<std::uint64_t, 5> limbs_{};
};

// The Ed25519 curve constant d = −121665/121666.
Fe25519 fe25519_edwards_d();
// A square root of −1, 2^((p − 1)/4).
Fe25519 fe25519_sqrt_m1();

struct Fe25519SqrtRatio {
  std::uint8_t was_square;  // 1 when u/v is a square (u = 0 included), 0 otherwise (v = 0 with u ≠ 0 included)
  Fe25519 root;             // a square root of u/v when was_square, else of i·u/v (0 when v = 0)
};
// The square root of a ratio without an inversion; the root returned is the non-negative one.
Fe25519SqrtRatio fe25519_sqrt_ratio_i(const Fe25519& u, const Fe25519& v);

// Euler's criterion a^((p − 1)/2): 1 for a non-zero square, 0 for zero, −1 for a non-square.
int legendre_symbol(const Fe25519& a);

// Whether the u-coordinate is that of a point of Curve25519 itself rather than of its quadratic twist: u is
// read as X25519 reads it (top bit ignored, taken modulo p); it qualifies when u ≠ −1 and the Edwards
// y = (u − 1)/(u + 1), with sign bit 0, decompresses to a point of Ed25519. Every u but −1 lies on exactly
// one of the two curves (0 on both, and it qualifies); −1 lies on the twist.
bool is_on_curve25519(const ByteArray<32>& u);

}  // namespace keldo
