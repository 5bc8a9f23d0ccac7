/*
 * Checks the in-place transpose of a 64 by 64 matrix of two-bit elements, packed into 128 words,
 * against a slow reference that moves one element at a time. Random matrices test whole blocks,
 * and matrices with a single bit set show exactly where an element lands.
 */
#include "ecdsa/bit_transpose.h"

#include <gtest/gtest.h>

#include <array>

#include "core/random.h"

namespace keldo {
namespace {

using Matrix = std::array<std::uint64_t, 128>;

// A row fills two words of 32 elements, lowest bits first. Row 3, element 40 is in word 2·3 + 1 =
// 7 at shift 2·8 = 16.
unsigned element(const Matrix& m, unsigned row, unsigned e) {
  return static_cast<unsigned>((m[2 * row + e / 32] >> (2 * (e % 32))) & 3);
}

void set_element(Matrix& m, unsigned row, unsigned e, unsigned value) {
  // The old two bits are cleared before the new ones go in. The value must be at most 3, or it
  // would spill into neighbouring elements.
  std::uint64_t& word = m[2 * row + e / 32];
  const unsigned shift = 2 * (e % 32);
  word = (word & ~(std::uint64_t{3} << shift)) | (std::uint64_t{value} << shift);
}

Matrix naive_transpose(const Matrix& in) {
  Matrix out{};
  for (unsigned r = 0; r < 64; ++r) {
    for (unsigned e = 0; e < 64; ++e) set_element(out, r, e, element(in, e, r));
  }
  return out;
}

Matrix random_matrix() {
  Matrix m{};
  random_bytes({reinterpret_cast<std::uint8_t*>(m.data()), sizeof(m)});
  return m;
}

TEST(TransposeTwoBitBlock, MatchesElementByElementTranspose) {
  for (int i = 0; i < 50; ++i) {
    const Matrix in = random_matrix();
    Matrix m = in;
    transpose_2bit_block(m);
    ASSERT_EQ(m, naive_transpose(in));
    transpose_2bit_block(m);
    ASSERT_EQ(m, in) << "transposing twice gives the matrix back";
  }
}

TEST(TransposeTwoBitBlock, SingleElementsMoveAcrossTheDiagonal) {
  // Each element, both bit planes separately, so that the low and high bits of an element stay together and in
  // order.
  for (unsigned r = 0; r < 64; ++r) {
    for (unsigned e = 0; e < 64; ++e) {
      for (unsigned value : {1u, 2u}) {
        Matrix m{};
        set_element(m, r, e, value);
        transpose_2bit_block(m);
        Matrix expected{};
        set_element(expected, e, r, value);
        ASSERT_EQ(m, expected) << r << "," << e << " value " << value;
      }
    }
  }
}

}  // namespace
}  // namespace keldo
