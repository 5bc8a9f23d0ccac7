#pragma once
// Branch-free helpers for code that handles secret characters (hex and base58 digits of keys and shares), and
// the value barrier that keeps a mask made from a secret a mask.

#include <concepts>
#include <cstdint>

namespace keldo {

namespace ct {

// The value, out of an empty assembly block that claims to change it: the optimiser no longer knows it is 0 or
// all ones, so a selection by this mask stays a mask. clang turns `(a & m) | (b & ~m)` with a known 0/-1 mask
// back into a branch, a conditional move or a load from a selected address (BoringSSL and OpenSSL guard their
// masks the same way). Free at run time: the value just stays in its register.
template <std::integral T>
constexpr T value_barrier(T value) {
  if !consteval {
    __asm__("" : "+r"(value));
  }
  return value;
}

}  // namespace ct

// 1 when lo <= c <= hi, else 0, without a branch on c. Callers make masks of it (-in_range), hence the barrier:
// clang otherwise branches on the character to pick what the mask selects (it did in hex_digit).
constexpr std::int32_t in_range(std::int32_t c, std::int32_t lo, std::int32_t hi) {
  return ct::value_barrier(static_cast<std::int32_t>(static_cast<std::uint32_t>((lo - 1 - c) & (c - hi - 1)) >> 31));
}

// Value of a hexadecimal digit (either case), or -1, without a branch on the character.
constexpr std::int32_t hex_digit_value(std::uint8_t byte) {
  const std::int32_t c = byte;
  const std::int32_t decimal = -in_range(c, '0', '9');
  const std::int32_t lower = -in_range(c, 'a', 'f');
  const std::int32_t upper = -in_range(c, 'A', 'F');
  const std::int32_t value = (decimal & (c - '0')) | (lower & (c - 'a' + 10)) | (upper & (c - 'A' + 10));
  const std::int32_t valid = decimal | lower | upper;
  return (value & valid) | ~valid;
}

// Lower-case hexadecimal digit of a nibble 0..15, without a table indexed by it.
constexpr char hex_digit(std::uint8_t nibble) {
  const std::int32_t n = nibble;
  return static_cast<char>(n + '0' + ((-in_range(n, 10, 15)) & ('a' - '0' - 10)));
}

}  // namespace keldo
