#pragma once
// Branch-free helpers for code that handles secret characters (hex and base58 digits of keys and shares).

#include <cstdint>

namespace keldo {

// 1 when lo <= c <= hi, else 0, without a branch on c.
constexpr std::int32_t in_range(std::int32_t c, std::int32_t lo, std::int32_t hi) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>((lo - 1 - c) & (c - hi - 1)) >> 31);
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
