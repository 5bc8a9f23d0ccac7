// The ladder and both forms of the binary-field multiplications, run with their secret operands marked
// (core/secret_marking.h); checks/ct_memcheck/ct_memcheck.sh runs them under memcheck. Results are declassified before
// they are checked.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/random.h"
#include "core/secret_marking.h"
#include "ecdsa/gf2k.h"
#include "ecdsa/montgomery_ladder.h"

namespace keldo {
namespace {

using namespace gf2k_detail;

// The ladder on a point of the curve and on a point of the twist, with the scalar and the coordinate
// secret, against libsodium's X25519 on the same clamped scalar (X25519 computes on the twist alike).
TEST(ConstantTimePrimitives, MontgomeryLadder) {
  ensure_sodium();
  ByteArray<32> clamped = random_array<32>();  // little-endian, as X25519 reads it
  clamped[0] &= 248;
  clamped[31] &= 127;
  clamped[31] |= 64;
  ByteArray<32> k{};  // the ladder reads it big-endian
  std::reverse_copy(clamped.begin(), clamped.end(), k.begin());
  ByteArray<32> curve_point{};
  ASSERT_EQ(crypto_scalarmult_curve25519_base(curve_point.data(), random_array<32>().data()), 0);

  for (const ByteArray<32>& u : {curve_point, MOLLER_TWIST_POINT}) {
    ByteArray<32> expected{};
    ASSERT_EQ(crypto_scalarmult_curve25519(expected.data(), clamped.data(), u.data()), 0);
    ByteArray<32> secret_u = u;
    ByteArray<32> secret_k = k;
    ct::secret(secret_u);
    ct::secret(secret_k);
    ByteArray<32> result = montgomery_ladder(secret_u, secret_k);
    ct::declassify(result);
    EXPECT_EQ(result, expected);
  }
}

// Both multiplications of each field (the carry-less-multiply one where the processor has it), with both
// operands secret: the forms agree with each other, and the product distributes over addition.
TEST(ConstantTimePrimitives, Gf2kMultiplications) {
  const auto words = random_array<48>();
  auto word = [&](std::size_t i) {
    std::uint64_t w = 0;
    for (std::size_t j = 0; j < 8; ++j) w |= std::uint64_t{words[8 * i + j]} << (8 * j);
    return w;
  };
  std::uint64_t a = word(0);
  std::uint64_t b = word(1);
  Gf128 x{word(2), word(3)};
  Gf128 y{word(4), word(5)};
  std::uint16_t small = static_cast<std::uint16_t>(word(0) >> 48);
  ct::secret(a);
  ct::secret(b);
  ct::secret(x);
  ct::secret(y);
  ct::secret(small);

  struct Products {
    std::uint64_t ab, a_sum;
    Gf128 xy, x_sum, x_small;
  };
  auto products = [&](auto mul64, auto mul128, auto mul_small) {
    const Gf128 one{1, 0};
    Products p{mul64(a, b), mul64(a, b ^ 1) ^ mul64(a, 1), mul128(x, y), mul128(x, y ^ one) ^ mul128(x, one),
               mul_small(x, small)};
    ct::declassify(p);
    return p;
  };
  const Products portable = products(gf64_mul_portable, gf128_mul_portable, gf128_mul_small_portable);
  EXPECT_EQ(portable.a_sum, portable.ab);
  EXPECT_EQ(portable.x_sum, portable.xy);
  ct::declassify(small);
  ct::declassify(x);
  EXPECT_EQ(portable.x_small, gf128_mul_portable(x, Gf128{small, 0}));
  if (has_clmul()) {
    ct::secret(x);
    ct::secret(small);
    const Products clmul = products(gf64_mul_clmul, gf128_mul_clmul, gf128_mul_small_clmul);
    EXPECT_EQ(clmul.ab, portable.ab);
    EXPECT_EQ(clmul.xy, portable.xy);
    EXPECT_EQ(clmul.a_sum, portable.ab);
    EXPECT_EQ(clmul.x_sum, portable.xy);
    EXPECT_EQ(clmul.x_small, portable.x_small);
  }
}

}  // namespace
}  // namespace keldo
