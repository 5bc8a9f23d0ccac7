/*
 * Checks the decoding and arithmetic of Ed25519 scalars and points against libsodium, the RFC 8032
 * vectors and the group laws. The helpers at the top add and multiply raw encodings without a
 * subgroup check, which lets the tests build torsion points and mixed points that Ed25519Point has
 * to refuse. The point tests feed these in beside proper subgroup points, also repeatedly and in
 * both directions, because accepted encodings are remembered between calls.
 */
#include "core/ed25519.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "core/hash.h"
#include "test/support/helpers.h"
#include "test/support/vectors.h"

namespace keldo {
namespace {

using ::keldo::test::arr;
using ::keldo::test::h;

// Encodings are little-endian: the last byte, 10 in hex, is the highest and stands for 2^252, the
// leading term of ℓ.
constexpr std::string_view ELL_HEX = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
constexpr std::string_view IDENTITY_HEX = "0100000000000000000000000000000000000000000000000000000000000000";
// p = 2^255 − 19 has the lowest byte ed, so ec makes p − 1. The point (0, −1) is its own negative,
// hence of order 2.
constexpr std::string_view ORDER2_HEX = "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";  // y = −1

// Point arithmetic that accepts any curve point (libsodium's addition does not check the subgroup), used to
// build the torsion points independently of Ed25519Point.
ByteArray<32> raw_add(const ByteArray<32>& a, const ByteArray<32>& b) {
  ByteArray<32> r{};
  // libsodium returns nonzero when an input is not on the curve. EXPECT is used because ASSERT
  // can't be used in a function that returns a value.
  EXPECT_EQ(crypto_core_ed25519_add(r.data(), a.data(), b.data()), 0);
  return r;
}

// Double-and-add from the highest bit down. The scalar is used as it stands, never reduced: ℓ
// taken modulo ℓ would be zero and every product the identity. For the scalar 5, binary 101, acc
// goes from P to 2P to 4P + P.
ByteArray<32> raw_mul(const ByteArray<32>& scalar_le, ByteArray<32> p) {
  ByteArray<32> acc = arr<32>(IDENTITY_HEX);
  for (int bit = 255; bit >= 0; --bit) {
    acc = raw_add(acc, acc);
    if ((scalar_le[bit / 8] >> (bit % 8)) & 1) acc = raw_add(acc, p);
  }
  return acc;
}

// The eight points of order dividing 8: ℓ·Q for a curve point Q outside the subgroup gives a torsion point
// T; when 4·T is not the identity, T has order 8 and its multiples are all eight.
std::vector<ByteArray<32>> torsion_points() {
  const ByteArray<32> ell = arr<32>(ELL_HEX);
  // No end condition: the loop leaves only by returning, once a y gives a T of order 8.
  for (std::uint8_t seed = 2;; ++seed) {
    ByteArray<32> y{};
    y[0] = seed;
    // raw_add needs points on the curve, so other values of y are passed over first.
    if (!is_edwards_curve_point(y)) continue;
    const ByteArray<32> t = raw_mul(ell, y);
    // 4·T is the identity exactly when T has order 1, 2 or 4, so only order 8 gets past the next
    // line.
    const ByteArray<32> t4 = raw_add(raw_add(t, t), raw_add(t, t));
    if (to_hex(t4) == IDENTITY_HEX) continue;
    std::vector<ByteArray<32>> out{arr<32>(IDENTITY_HEX)};
    // out[i] is i·T. Callers rely on this order: index 0 is the identity, index 1 has order 8 and
    // index 4 order 2.
    for (int i = 1; i < 8; ++i) out.push_back(raw_add(out.back(), t));
    return out;
  }
}

TEST(Ed25519Scalar, DecodeAcceptsCanonicalValuesOnly) {
  struct Case {
    std::string_view hex;
    bool accepted;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", true},
      {"ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", true},  // ℓ − 1
      {ELL_HEX, false},
      {"eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false},  // ℓ + 1
      {"0000000000000000000000000000000000000000000000000000000000000080", false},  // top bit set
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
  };
  for (const auto& c : cases) {
    auto r = decode<Ed25519Scalar>(h(c.hex));
    ASSERT_EQ(r.has_value(), c.accepted) << c.hex;
    if (c.accepted) {
      EXPECT_EQ(to_hex(encode(*r).value()), c.hex);
    } else {
      EXPECT_EQ(r.error(), DeserializeError::custom("Invalid Scalar"));
    }
  }
  // 62 hex digits are 31 bytes, one too few: the error is about length, not about the scalar's
  // value.
  EXPECT_EQ(decode<Ed25519Scalar>(h(ELL_HEX.substr(0, 62))).error().kind, DeserializeError::Kind::OutOfBounds);
}

TEST(Ed25519Scalar, Arithmetic) {
  const Ed25519Scalar ell_minus_one = Ed25519Scalar::from_bytes(arr<32>("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010")).value();
  EXPECT_EQ(ell_minus_one, -Ed25519Scalar::one());
  EXPECT_TRUE((ell_minus_one + Ed25519Scalar::one()).is_zero());
  // Reduces ℓ to zero, where from_bytes would refuse it.
  EXPECT_TRUE(Ed25519Scalar::from_bytes_mod_order(arr<32>(ELL_HEX)).is_zero());
  EXPECT_EQ(Ed25519Scalar::from_u64(6), Ed25519Scalar::from_u64(2) * Ed25519Scalar::from_u64(3));
  EXPECT_EQ(Ed25519Scalar::from_u64(2) - Ed25519Scalar::from_u64(3), -Ed25519Scalar::one());
  for (int i = 0; i < 8; ++i) {
    const Ed25519Scalar a = Ed25519Scalar::random();
    EXPECT_EQ(a.invert().value() * a, Ed25519Scalar::one());
    EXPECT_FALSE(scalar25519_out_of_range(a.to_bytes().bytes()));
  }
  EXPECT_FALSE(Ed25519Scalar::zero().invert().has_value());
}

TEST(Ed25519Point, Rfc8032PublicKeysDecodeAndMatchTheirSeeds) {
  KELDO_REQUIRE_VECTORS(text, "rfc8032_ed25519.json");
  const auto json = nlohmann::json::parse(text);
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(json["vectors"].empty());
  for (const auto& v : json["vectors"]) {
    const auto public_key = arr<32>(v["public_key"].get<std::string>());
    const auto point = Ed25519Point::from_bytes(public_key);
    ASSERT_TRUE(point.has_value()) << v["name"];
    EXPECT_EQ(decode<Ed25519Point>(public_key).value(), *point);
    // The secret scalar is the clamped first half of SHA-512(seed).
    const ByteArray<64> digest = sha512(h(v["secret_key"].get<std::string>()));
    ByteArray<32> clamped{};
    std::copy_n(digest.begin(), 32, clamped.begin());
    // Clamping clears the low three bits, making a multiple of 8, then clears bit 255 and sets bit
    // 254.
    clamped[0] &= 248;
    clamped[31] &= 127;
    clamped[31] |= 64;
    // With bit 254 set the value is above ℓ, so it has to be reduced. The product is unchanged,
    // since the generator has order ℓ.
    const Ed25519Scalar s = Ed25519Scalar::from_bytes_mod_order(clamped);
    EXPECT_EQ(Ed25519Point::mul_base(s), *point) << v["name"];
    EXPECT_EQ(s * Ed25519Point::generator(), *point) << v["name"];
  }
}

TEST(Ed25519Point, OfTheEightTorsionPointsOnlyTheIdentityDecodes) {
  const auto torsion = torsion_points();
  ASSERT_EQ(torsion.size(), 8u);
  // A set drops duplicates, so a size of 8 proves the points distinct.
  EXPECT_EQ(std::set<ByteArray<32>>(torsion.begin(), torsion.end()).size(), 8u);
  EXPECT_NE(std::find(torsion.begin(), torsion.end(), arr<32>(ORDER2_HEX)), torsion.end());
  for (std::size_t i = 0; i < torsion.size(); ++i) {
    EXPECT_TRUE(is_edwards_curve_point(torsion[i])) << i;
    auto r = decode<Ed25519Point>(torsion[i]);
    if (i == 0) {
      ASSERT_TRUE(r.has_value());
      EXPECT_TRUE(r->is_identity());
    } else {
      ASSERT_FALSE(r.has_value()) << to_hex(torsion[i]);
      EXPECT_EQ(r.error(), DeserializeError::custom("Invalid EdwardsPoint"));
    }
  }
  // A subgroup point plus a torsion component is refused too.
  const ByteArray<32> mixed = raw_add(Ed25519Point::generator().to_bytes(), torsion[1]);
  EXPECT_TRUE(is_edwards_curve_point(mixed));
  EXPECT_FALSE(Ed25519Point::from_bytes(mixed).has_value());
}

// Accepted encodings are remembered per thread; whatever was read before, every answer stays libsodium's
// (with the identity accepted), and computed points taken unchecked read back as themselves.
TEST(Ed25519Point, RememberedEncodingsNeverChangeTheAnswer) {
  const auto torsion = torsion_points();
  // libsodium refuses the identity as a point of small order, hence the exception.
  const auto libsodium_accepts = [](const ByteArray<32>& bytes) {
    return to_hex(bytes) == IDENTITY_HEX || crypto_core_ed25519_is_valid_point(bytes.data()) == 1;
  };
  // More subgroup points than are remembered, each beside encodings that must stay refused: itself plus each
  // torsion point, and its y pushed past p where that is still 32 bytes.
  std::vector<ByteArray<32>> inputs;
  for (std::uint64_t k = 1; k <= 20; ++k) {
    const ByteArray<32> p = Ed25519Point::mul_base(Ed25519Scalar::from_u64(k * 7919)).to_bytes();
    inputs.push_back(p);
    for (std::size_t t = 1; t < torsion.size(); ++t) inputs.push_back(raw_add(p, torsion[t]));
  }
  inputs.insert(inputs.end(), torsion.begin(), torsion.end());
  inputs.push_back(arr<32>("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));
  inputs.push_back(arr<32>("0100000000000000000000000000000000000000000000000000000000000080"));
  // Forwards, backwards, forwards: the later passes read encodings that have all been seen before.
  for (int pass = 0; pass < 3; ++pass) {
    for (const auto& bytes : inputs) {
      const auto point = Ed25519Point::from_bytes(bytes);
      ASSERT_EQ(point.has_value(), libsodium_accepts(bytes)) << pass << " " << to_hex(bytes);
      if (point) {
        EXPECT_EQ(point->to_bytes(), bytes);
      }
    }
    // Read backwards too, so that refused encodings come right after their accepted neighbours.
    std::reverse(inputs.begin(), inputs.end());
  }

  const Ed25519Point sum = Ed25519Point::mul_base(Ed25519Scalar::random()) + Ed25519Point::generator();
  const Ed25519Point taken = Ed25519Point::from_subgroup_encoding(sum.to_bytes());
  EXPECT_EQ(taken, sum);
  EXPECT_EQ(Ed25519Point::from_bytes(sum.to_bytes()), sum);
  // One torsion part of order 2, then one of order 8, each added to a point that was just
  // accepted.
  EXPECT_FALSE(Ed25519Point::from_bytes(raw_add(sum.to_bytes(), torsion[4])).has_value());
  EXPECT_EQ(decode<Ed25519Point>(raw_add(sum.to_bytes(), torsion[1])).error(),
            DeserializeError::custom("Invalid EdwardsPoint"));
}

TEST(Ed25519Point, NonCanonicalEncodingsAreRefused) {
  struct Case {
    std::string_view hex;
    std::string_view what;
  };
  const Case cases[] = {
      {"0100000000000000000000000000000000000000000000000000000000000080", "identity with the sign bit set"},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "identity with y = p + 1"},
      {"0200000000000000000000000000000000000000000000000000000000000000", "y = 2 is not on the curve"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Ed25519Point::from_bytes(arr<32>(c.hex)).has_value()) << c.what;
    // Refused as curve points too, so the subgroup check is not what rejects them.
    EXPECT_FALSE(is_edwards_curve_point(arr<32>(c.hex))) << c.what;
  }
}

TEST(Ed25519Point, IdentityIsALegalValueAndResult) {
  const Ed25519Point id;
  const Ed25519Point b = Ed25519Point::generator();
  const Ed25519Scalar s = Ed25519Scalar::random();
  EXPECT_EQ(to_hex(id.to_bytes()), IDENTITY_HEX);
  EXPECT_EQ(to_hex(encode(id).value()), IDENTITY_HEX);
  EXPECT_TRUE(Ed25519Point::mul_base(Ed25519Scalar::zero()).is_identity());
  EXPECT_TRUE((Ed25519Scalar::zero() * b).is_identity());
  EXPECT_TRUE((s * id).is_identity());
  EXPECT_TRUE((b - b).is_identity());
  EXPECT_TRUE((-id).is_identity());
  EXPECT_EQ(id + b, b);
  EXPECT_EQ(b + id, b);
  EXPECT_EQ((-Ed25519Scalar::one()) * b, -b);
  EXPECT_EQ(Ed25519Point::mul_base(-Ed25519Scalar::one()), -b);
  EXPECT_NE(b, -b);
  // Linearity.
  const Ed25519Scalar t = Ed25519Scalar::random();
  // s + t may wrap past ℓ; the equality still holds because the generator has order ℓ.
  EXPECT_EQ(Ed25519Point::mul_base(s + t), Ed25519Point::mul_base(s) + Ed25519Point::mul_base(t));
  EXPECT_EQ(t * Ed25519Point::mul_base(s), Ed25519Point::mul_base(s * t));
}

}  // namespace
}  // namespace keldo
