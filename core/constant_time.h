#pragma once
// Branch-free helpers for code that handles secret characters (hex and base58 digits of keys).

#include <cstdint>

namespace keldo {

// 1 when lo <= c <= hi, else 0, without a branch on c.
constexpr std::int32_t in_range(std::int32_t c, std::int32_t lo, std::int32_t hi) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>((lo - 1 - c) & (c - hi - 1)) >> 31);
}

}  // namespace keldo
