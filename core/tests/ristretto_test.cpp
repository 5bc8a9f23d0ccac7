/*
 * Checks Ristretto points against the RFC 9496 vectors and against the group laws. Known multiples
 * of the generator are computed along several independent routes that must meet in the same 32
 * bytes, and invalid encodings must be refused both by from_bytes and by decode. The remaining
 * tests cover the top bit of an encoding and the identity, using random scalars where a law has to
 * hold for any value.
 */
#include "core/ristretto.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "test/support/helpers.h"
#include "test/support/vectors.h"

namespace keldo {
namespace {

using ::keldo::test::arr;

TEST(RistrettoPoint, MultiplesOfTheGenerator) {
  KELDO_REQUIRE_VECTORS(text, "ristretto255_rfc9496.json");
  const auto json = nlohmann::json::parse(text);
  const auto& multiples = json["multiples_of_generator"];
  // The exact count guards the loop: with an empty or shortened list the checks below would pass
  // without testing much.
  ASSERT_EQ(multiples.size(), 16u);
  RistrettoPoint running;  // k·B by repeated addition, starting at the identity
  for (const auto& m : multiples) {
    const auto k = m["k"].get<std::uint64_t>();
    const ByteArray<32> encoding = arr<32>(m["encoding"].get<std::string>());
    // Fixed-base multiplication, multiplication of an arbitrary point, and the running sum are
    // compared separately, so a mismatch shows which route is wrong.
    const RistrettoScalar s = RistrettoScalar::from_u64(k);
    EXPECT_EQ(RistrettoPoint::mul_base(s).to_bytes(), encoding) << k;
    EXPECT_EQ((s * RistrettoPoint::generator()).to_bytes(), encoding) << k;
    EXPECT_EQ(running.to_bytes(), encoding) << k;
    const auto decoded = decode<RistrettoPoint>(encoding);
    ASSERT_TRUE(decoded.has_value()) << k;
    EXPECT_EQ(*decoded, running);
    EXPECT_EQ(encode(*decoded).value(), Bytes(encoding.begin(), encoding.end()));
    // Comes after the checks, so that running is still k·B while entry k is tested. This needs the
    // vectors to list k = 0, 1, 2 and so on without gaps.
    running += RistrettoPoint::generator();
  }
}

TEST(RistrettoPoint, InvalidEncodingsAreRefused) {
  KELDO_REQUIRE_VECTORS(text, "ristretto255_rfc9496.json");
  const auto json = nlohmann::json::parse(text);
  const auto& invalid = json["invalid_encodings"];
  ASSERT_EQ(invalid.size(), 29u);
  for (const auto& v : invalid) {
    const ByteArray<32> encoding = arr<32>(v["encoding"].get<std::string>());
    EXPECT_FALSE(RistrettoPoint::from_bytes(encoding).has_value()) << v["category"];
    const auto r = decode<RistrettoPoint>(encoding);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), DeserializeError::custom("Invalid RistrettoPoint"));
    EXPECT_EQ(r.error().display(), "Invalid RistrettoPoint");
  }
  // With 31 bytes the input ends before there is an encoding to judge, hence a different kind of
  // error.
  EXPECT_EQ(decode<RistrettoPoint>(Bytes(31, 0)).error().kind, DeserializeError::Kind::OutOfBounds);
}

TEST(RistrettoPoint, EncodingsWithBit255SetAreRefused) {
  // Every valid encoding with the top bit set aside: the canonical form has it clear.
  for (const RistrettoPoint& p : {RistrettoPoint::generator(), RistrettoPoint::identity(),
                                  RistrettoPoint::mul_base(RistrettoScalar::random())}) {
    ByteArray<32> encoding = p.to_bytes();
    // The unmodified encoding must be accepted first, which proves that the later refusal comes
    // from the flipped bit alone.
    ASSERT_TRUE(RistrettoPoint::from_bytes(encoding).has_value());
    // Bytes are little-endian, so the high bit of byte 31 is bit 31 · 8 + 7 = 255.
    encoding[31] |= 0x80;
    EXPECT_FALSE(RistrettoPoint::from_bytes(encoding).has_value());
    const auto r = decode<RistrettoPoint>(encoding);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Invalid RistrettoPoint");
  }
}

TEST(RistrettoPoint, IdentityIsALegalValueAndResult) {
  const RistrettoPoint id;
  const RistrettoPoint b = RistrettoPoint::generator();
  const RistrettoScalar s = RistrettoScalar::random();
  EXPECT_EQ(id.to_bytes(), ByteArray<32>{});
  EXPECT_TRUE(RistrettoPoint::mul_base(RistrettoScalar::zero()).is_identity());
  EXPECT_TRUE((RistrettoScalar::zero() * b).is_identity());
  EXPECT_TRUE((s * id).is_identity());
  EXPECT_TRUE((b - b).is_identity());
  EXPECT_TRUE((-id).is_identity());
  EXPECT_EQ(id + b, b);
  EXPECT_EQ((-RistrettoScalar::one()) * b, -b);
  // The group has odd prime order, so no point but the identity equals its own negative.
  EXPECT_NE(b, -b);
  const RistrettoScalar t = RistrettoScalar::random();
  // Addition and multiplication of scalars must carry over to points. This ties the scalar
  // arithmetic to the point arithmetic without needing fixed vectors.
  EXPECT_EQ(RistrettoPoint::mul_base(s + t), RistrettoPoint::mul_base(s) + RistrettoPoint::mul_base(t));
  EXPECT_EQ(t * RistrettoPoint::mul_base(s), RistrettoPoint::mul_base(s * t));
}

}  // namespace
}  // namespace keldo
