#include "ecdsa/bit_transpose.h"

namespace keldo {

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
  struct Step {
    unsigned j;
    std::uint64_t mask;  // the elements whose column has bit j clear
  };
  constexpr Step steps[] = {
      {16, 0x00000000FFFFFFFFULL}, {8, 0x0000FFFF0000FFFFULL}, {4, 0x00FF00FF00FF00FFULL},
      {2, 0x0F0F0F0F0F0F0F0FULL},  {1, 0x3333333333333333ULL},
  };
  for (const Step& step : steps) {
    const unsigned shift = 2 * step.j;
    for (unsigned r = 0; r < 64; ++r) {
      if ((r & step.j) != 0) continue;
      const unsigned s = r + step.j;
      for (unsigned w = 0; w < 2; ++w) {
        std::uint64_t& a = m[2 * r + w];
        std::uint64_t& b = m[2 * s + w];
        const std::uint64_t t = ((a >> shift) ^ b) & step.mask;
        b ^= t;
        a ^= t << shift;
      }
    }
  }
}

}  // namespace keldo
