#include "frost/edwards_extended.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace keldo::edwards {
namespace {

// Random subgroup points and their arithmetic, checked against libsodium's own point operations.
TEST(EdwardsExtended, AgreesWithLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  for (int round = 0; round < 20; ++round) {
    std::vector<Ed25519Scalar> scalars;
    std::vector<Ed25519Point> points;
    std::vector<ExtendedPoint> extended;
    ByteArray<32> sum = Ed25519Point::identity().to_bytes();  // Σ s_i·P_i through libsodium
    for (int i = 0; i < 1 + round % 5; ++i) {
      scalars.push_back(Ed25519Scalar::random());
      points.push_back(Ed25519Point::mul_base(Ed25519Scalar::random()));
      extended.push_back(decompress(points.back()));
      ASSERT_EQ(compress(extended.back()), points.back().to_bytes());
      ByteArray<32> product{};
      ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(product.data(), scalars.back().to_bytes().data(),
                                                  points.back().to_bytes().data()),
                0);
      ASSERT_EQ(crypto_core_ed25519_add(sum.data(), sum.data(), product.data()), 0);
    }
    EXPECT_EQ(compress(multi_scalar_mul_vartime(scalars, extended)), sum);

    ByteArray<32> sodium_sum{}, sodium_difference{}, sodium_double{};
    const ByteArray<32>& a = points[0].to_bytes();
    const ByteArray<32>& b = scalars.size() > 1 ? points[1].to_bytes() : points[0].to_bytes();
    const ExtendedPoint& ea = extended[0];
    const ExtendedPoint& eb = scalars.size() > 1 ? extended[1] : extended[0];
    ASSERT_EQ(crypto_core_ed25519_add(sodium_sum.data(), a.data(), b.data()), 0);
    ASSERT_EQ(crypto_core_ed25519_add(sodium_double.data(), a.data(), a.data()), 0);
    EXPECT_EQ(compress(add(ea, eb)), sodium_sum);
    EXPECT_EQ(compress(twice(ea)), sodium_double);
    if (a != b) {
      ASSERT_EQ(crypto_core_ed25519_sub(sodium_difference.data(), a.data(), b.data()), 0);
      EXPECT_EQ(compress(add(ea, negate(eb))), sodium_difference);
    }
  }
}

// Scalars whose signed digits carry across 64-bit words and up to the top bit: small values, runs of ones,
// ℓ − 1 and 2^252 − 1, alone and together, against libsodium's multiplication.
TEST(EdwardsExtended, MultiScalarDigitsAtTheEdges) {
  const auto from_hex32 = [](std::string_view hex) {
    const Bytes bytes = from_hex(hex).value();
    ByteArray<32> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return Ed25519Scalar::from_bytes(out).value();
  };
  const std::vector<Ed25519Scalar> edges = {
      Ed25519Scalar::one(), Ed25519Scalar::from_u64(15), Ed25519Scalar::from_u64(16), Ed25519Scalar::from_u64(31),
      Ed25519Scalar::from_u64(0xffffffffffffffff), Ed25519Scalar::from_u64(0xf800000000000001),
      from_hex32("00000000000000f01f00000000000000e0ffffffffffff03000000000000000f"),
      from_hex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0f"),  // 2^252 − 1
      from_hex32("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"),  // ℓ − 1
      from_hex32("0000000000000000000000000000000000000000000000000000000000000010"),  // 2^252
  };
  std::vector<Ed25519Point> points;
  std::vector<ExtendedPoint> extended;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    points.push_back(Ed25519Point::mul_base(Ed25519Scalar::random()));
    extended.push_back(decompress(points.back()));
  }
  ByteArray<32> sum = Ed25519Point::identity().to_bytes();
  for (std::size_t i = 0; i < edges.size(); ++i) {
    ByteArray<32> product{};
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(product.data(), edges[i].to_bytes().data(), points[i].to_bytes().data()), 0);
    const ExtendedPoint ours = multi_scalar_mul_vartime(std::span(&edges[i], 1), std::span(&extended[i], 1));
    EXPECT_EQ(compress(ours), product) << i;
    // The result is a whole extended point: an addition reads its T.
    ByteArray<32> plus_sum{};
    ASSERT_EQ(crypto_core_ed25519_add(plus_sum.data(), product.data(), sum.data()), 0);
    EXPECT_EQ(compress(add(ours, decompress(*Ed25519Point::from_bytes(sum)))), plus_sum) << i;
    sum = plus_sum;
  }
  EXPECT_EQ(compress(multi_scalar_mul_vartime(edges, extended)), sum);
}

// The identity and zero scalars: P − P, 0·P and the identity's own encoding.
TEST(EdwardsExtended, IdentityAndZero) {
  const Ed25519Point p = Ed25519Point::mul_base(Ed25519Scalar::random());
  const ExtendedPoint e = decompress(p);
  const ByteArray<32> identity_bytes = Ed25519Point::identity().to_bytes();
  EXPECT_EQ(compress(identity()), identity_bytes);
  EXPECT_EQ(compress(decompress(Ed25519Point::identity())), identity_bytes);
  EXPECT_EQ(compress(add(e, negate(e))), identity_bytes);
  EXPECT_EQ(compress(add(identity(), e)), p.to_bytes());
  const Ed25519Scalar zero[1] = {Ed25519Scalar::zero()};
  const ExtendedPoint one_point[1] = {e};
  EXPECT_EQ(compress(multi_scalar_mul_vartime(zero, one_point)), identity_bytes);
  const Ed25519Scalar one[1] = {Ed25519Scalar::one()};
  EXPECT_EQ(compress(multi_scalar_mul_vartime(one, one_point)), p.to_bytes());
}

// Ristretto255 points through the Edwards arithmetic: decoding and encoding round-trip (for points whose
// representative differs from the one decoding picks, too), and the group commitment Σ D_i + Σ ρ_i·E_i equals
// libsodium's Ristretto255 sum of products, for one to five signers and with the identity among the inputs.
TEST(EdwardsExtended, RistrettoGroupCommitmentAgreesWithLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  const RistrettoPoint identity_point = RistrettoPoint::identity();
  EXPECT_EQ(to_ristretto(from_ristretto(identity_point)), identity_point);
  EXPECT_EQ(to_ristretto(identity()), identity_point);
  for (int round = 0; round < 20; ++round) {
    std::vector<RistrettoPoint> hidings, bindings;
    std::vector<Ed25519Scalar> rhos;
    ByteArray<32> expected{};  // libsodium: the identity, then + D_i + ρ_i·E_i
    for (int i = 0; i < 1 + round % 5; ++i) {
      hidings.push_back(round % 7 == 3 && i == 0 ? identity_point : RistrettoPoint::mul_base(Ed25519Scalar::random()));
      bindings.push_back(RistrettoPoint::mul_base(Ed25519Scalar::random()));
      rhos.push_back(Ed25519Scalar::random());
      ByteArray<32> product{};
      ASSERT_EQ(crypto_scalarmult_ristretto255(product.data(), rhos.back().to_bytes().data(),
                                               bindings.back().to_bytes().data()),
                0);
      ASSERT_EQ(crypto_core_ristretto255_add(expected.data(), expected.data(), hidings.back().to_bytes().data()), 0);
      ASSERT_EQ(crypto_core_ristretto255_add(expected.data(), expected.data(), product.data()), 0);
      // Round trips, also through a sum (whose representative is not the decoded one).
      EXPECT_EQ(to_ristretto(from_ristretto(bindings.back())), bindings.back());
      ByteArray<32> sum{};
      ASSERT_EQ(crypto_core_ristretto255_add(sum.data(), hidings.back().to_bytes().data(),
                                             bindings.back().to_bytes().data()),
                0);
      EXPECT_EQ(to_ristretto(add(from_ristretto(hidings.back()), from_ristretto(bindings.back()))).to_bytes(), sum);
    }
    EXPECT_EQ(ristretto_group_commitment(hidings, bindings, rhos).to_bytes(), expected);
  }
}

}  // namespace
}  // namespace keldo::edwards
