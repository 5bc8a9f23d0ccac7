#include "ecdsa/bit_transpose.h"

namespace keldo {
namespace {

// Rows r and r + J for every r without bit J; Mask selects the elements whose column has bit J clear.
template <unsigned J, std::uint64_t Mask>
void swap_step(std::span<std::uint64_t, 128> m) {
  constexpr unsigned shift = 2 * J;
  for (unsigned base = 0; base < 64; base += 2 * J) {
    for (unsigned r = base; r < base + J; ++r) {
      for (unsigned w = 0; w < 2; ++w) {
        std::uint64_t& a = m[2 * r + w];
        std::uint64_t& b = m[2 * (r + J) + w];
        const std::uint64_t t = ((a >> shift) ^ b) & Mask;
        b ^= t;
        a ^= t << shift;
      }
    }
  }
}

}  // namespace

void transpose_2bit_block(std::span<std::uint64_t, 128> m) {
  // Element (r, c) goes to (c, r) by swapping, at every scale j = 32, 16, …, 1 elements, the block of columns
  // with bit j set in rows without bit j set against the block of columns without bit j in rows with it.

  // j = 32: the high word of row r against the low word of row r + 32 (a 64-bit swap).
  for (unsigned r = 0; r < 32; ++r) {
    const std::uint64_t t = m[2 * r + 1] ^ m[2 * (r + 32)];
    m[2 * r + 1] ^= t;
    m[2 * (r + 32)] ^= t;
  }

  // j = 16 … 1: within each word, a shift of 2j bits.
  swap_step<16, 0x00000000FFFFFFFFULL>(m);
  swap_step<8, 0x0000FFFF0000FFFFULL>(m);
  swap_step<4, 0x00FF00FF00FF00FFULL>(m);
  swap_step<2, 0x0F0F0F0F0F0F0F0FULL>(m);
  swap_step<1, 0x3333333333333333ULL>(m);
}

}  // namespace keldo
