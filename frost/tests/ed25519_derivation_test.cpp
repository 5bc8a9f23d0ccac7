#include "frost/ed25519_derivation.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::arr;

Ed25519Scalar scalar(std::string_view hex) { return *Ed25519Scalar::from_bytes(arr<32>(hex)); }

// A parent key with the secret known, and its chain code 01 02 … 20.
struct Parent {
  Ed25519Scalar secret = scalar("f87f39209dfb795c6746d2c656e8370100000000000000000000000000000000");
  Ed25519ExtendedPublicKey key;
  Parent() {
    ByteArray<32> chain;
    for (std::size_t i = 0; i < 32; ++i) chain[i] = static_cast<std::uint8_t>(i + 1);
    key = root_ed25519_extended_public_key(Ed25519Point::mul_base(secret), chain);
  }
};

// Computed with an independent implementation (npm @noble/hashes HKDF-SHA512, SHA-256 and RIPEMD-160,
// @noble/curves Ed25519, @scure/base base58check), following the derivation step by step.
struct Step {
  std::uint32_t index;
  std::string_view key, chain_code, parent_fingerprint, tweak;
};
constexpr Step kSteps[] = {
    {0, "cb8c3f38a87f2b25143bb4c4b9ae94052bc3b55edb291b9905ff210679b57d4b",
     "4ff5c7f6c64d4134b9b66490e3e015d79e8b16da256e312f6ea65ce0865a9f2b", "d9caa826",
     "5638958c5fa38351ab10b8e96d7ae36e42884a7229c4c4589da92f81f8dd5101"},
    {1, "2ba4a9c1091a78d736c2ca7e930db3dc8992ff73ca656bb51ffbb6cdba0a2826",
     "9c4eedc97baa5618be377d0e04dd684528b28953c9005218476fbce945847757", "65530c1c",
     "8d204f533b52a70f7d95409317303fcbc95f93f8d8f0dc316f4b4f7aa19e7406"},
    {0x7fffffff, "d3ced4e4b6c956a7f74a7e73f273f6f2dbfd497847408db68cd11bb93b83ed97",
     "4c1accbd4ebbad1caaa8fd151f25e2773d0cb2af3d14f21211a2c3018be0d8dc", "50e66f95",
     "72b6c4ab27dca320dcdb35a12adba69e78433011f971fb3a212fa6a943a92c08"},
    {42, "7717c9d37431eb5a932131913bf7be42a8fb793d359bb42391048daeef910039",
     "b5995272df4d86e0b1426195c0525985c00864cac35403f07eed7b9ef2e52d9b", "d62b44fa",
     "d264480bf443e6e5a6681e874b87a6f57be891bb23b338abd69a548ca9c84102"},
};
constexpr std::array<std::uint32_t, 4> kPath = {0, 1, 0x7fffffff, 42};

TEST(Ed25519Derivation, KnownAnswersStepByStep) {
  const Parent parent;
  EXPECT_EQ(to_hex(parent.key.public_key), "7562cf3452c01c3fc9edf22a654b7367d52b083a2a77ec011b16d191ed19ec36");

  Ed25519ExtendedPublicKey key = parent.key;
  Ed25519Scalar sum;
  for (const Step& step : kSteps) {
    const auto child = derive_child_ed25519(key, std::span(&step.index, 1));
    ASSERT_TRUE(child.has_value()) << step.index;
    EXPECT_EQ(to_hex(child->key.public_key), step.key);
    EXPECT_EQ(to_hex(child->key.chain_code), step.chain_code);
    // The fingerprint is the one of the key before the step.
    EXPECT_EQ(to_hex(child->key.parent_fingerprint), step.parent_fingerprint);
    EXPECT_EQ(to_hex(child->key.parent_fingerprint), to_hex(ed25519_fingerprint(*Ed25519Point::from_bytes(key.public_key))));
    EXPECT_EQ(child->key.child_number, step.index);
    EXPECT_EQ(child->key.depth, key.depth + 1);
    EXPECT_EQ(to_hex(child->tweak.to_bytes().bytes()), step.tweak);
    key = child->key;
    sum += child->tweak;
  }

  // The whole path at once ends in the same place, with the tweaks added up.
  const auto whole = derive_child_ed25519(parent.key, kPath);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->key, key);
  EXPECT_EQ(whole->tweak, sum);
  EXPECT_EQ(to_hex(whole->tweak.to_bytes().bytes()), "3aa0fb399cb2a20fd54d55021d1391b90014a0371fdad57004bf793187ee3402");
  EXPECT_EQ(whole->key.depth, 4);
  EXPECT_EQ(whole->key.child_number, 42u);

  // The child key is the parent key moved by the tweak, and the parent secret plus the tweak is its secret.
  const Ed25519Point child_point = *Ed25519Point::from_bytes(whole->key.public_key);
  EXPECT_EQ(*Ed25519Point::from_bytes(parent.key.public_key) + Ed25519Point::mul_base(whole->tweak), child_point);
  const Ed25519Scalar child_secret = parent.secret + whole->tweak;
  EXPECT_EQ(Ed25519Point::mul_base(child_secret), child_point);

  EXPECT_EQ(encode_ed25519_extended_key(whole->key),
            "spub4cwtRngFjeSp8miUzpCdEWHvd51iR4wZnaxXD5oEd3aZTG3soGanCv867NfP2XiDyUFN8hmYTfvMhJsoTmijSuXstVM1rF5tLu93HiXL3Ya");
  const Ed25519ExtendedPrivateKey child_private{child_secret, whole->key.chain_code, whole->key.depth,
                                                whole->key.parent_fingerprint, whole->key.child_number};
  EXPECT_EQ(encode_ed25519_extended_private_key(child_private),
            "sprv8PxY2H9MuGtWvHe1tnfcsNMC53BE1cDiRN2vQhPd4i3aaTijFjGXf7ocGAzjGN8zPXKJXYWzLPrmjt77WFfgjUbLLRspMCU9DbupFsm3H6s");
}

TEST(Ed25519Derivation, DerivedSharesShareTheChildKey) {
  // A 2-of-3 sharing of the parent secret: f(x) = secret + a·x, share i = f(i).
  const Parent parent;
  const Ed25519Scalar a = Ed25519Scalar::from_u64(987654321);
  std::vector<Ed25519Scalar> shares;
  for (std::uint64_t i = 1; i <= 3; ++i) shares.push_back(parent.secret + a * Ed25519Scalar::from_u64(i));

  const auto derived = derive_child_ed25519(parent.key, kPath);
  ASSERT_TRUE(derived.has_value());
  const Ed25519Point child = *Ed25519Point::from_bytes(derived->key.public_key);

  // Every pair of parties recombines its moved shares to the child secret.
  for (std::uint64_t i = 1; i <= 3; ++i) {
    for (std::uint64_t j = i + 1; j <= 3; ++j) {
      const Ed25519Scalar xi = Ed25519Scalar::from_u64(i), xj = Ed25519Scalar::from_u64(j);
      const Ed25519Scalar li = xj * *(xj - xi).invert();
      const Ed25519Scalar lj = xi * *(xi - xj).invert();
      const Ed25519Scalar combined = li * (shares[i - 1] + derived->tweak) + lj * (shares[j - 1] + derived->tweak);
      EXPECT_EQ(Ed25519Point::mul_base(combined), child) << i << "," << j;
    }
  }
}

// From an accepted group key the derivation skips the check of the key; it reaches what the derivation of
// the extended key reaches, refuses what it refuses, and hands the child key over as a point.
TEST(Ed25519Derivation, FromAnAcceptedPointMatchesTheExtendedKeyDerivation) {
  const Parent parent;
  const Ed25519Point key = *Ed25519Point::from_bytes(parent.key.public_key);
  const std::vector<std::vector<std::uint32_t>> paths = {
      {}, {0}, {0, 1}, {kPath.begin(), kPath.end()}, {0, 1, 0x80000000, 2}, std::vector<std::uint32_t>(256, 3)};
  for (const auto& path : paths) {
    const auto expected = derive_child_ed25519(parent.key, path);
    const auto derived = derive_child_ed25519(key, parent.key.chain_code, path);
    ASSERT_EQ(derived.has_value(), expected.has_value()) << path.size();
    if (!expected) continue;
    EXPECT_EQ(derived->derived.key, expected->key) << path.size();
    EXPECT_EQ(derived->derived.tweak, expected->tweak) << path.size();
    EXPECT_EQ(derived->point.to_bytes(), expected->key.public_key) << path.size();
    EXPECT_EQ(derived->point, key + Ed25519Point::mul_base(expected->tweak)) << path.size();
  }
}

TEST(Ed25519Derivation, EmptyPathKeepsTheKey) {
  Parent parent;
  parent.key.depth = 255;
  const auto same = derive_child_ed25519(parent.key, {});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->key, parent.key);
  EXPECT_TRUE(same->tweak.is_zero());
}

TEST(Ed25519Derivation, HardenedIndexesAreRefused) {
  const Parent parent;
  const std::uint32_t last_normal = 0x7fffffff;
  EXPECT_TRUE(derive_child_ed25519(parent.key, std::span(&last_normal, 1)).has_value());
  for (const std::vector<std::uint32_t>& path : {std::vector<std::uint32_t>{0x80000000},
                                                std::vector<std::uint32_t>{0xffffffff},
                                                std::vector<std::uint32_t>{0, 1, 0x80000000, 2}}) {
    EXPECT_FALSE(derive_child_ed25519(parent.key, path).has_value()) << path.size();
  }
}

TEST(Ed25519Derivation, DepthStopsAt255) {
  Parent parent;
  parent.key.depth = 254;
  const std::uint32_t index = 7;
  const auto last = derive_child_ed25519(parent.key, std::span(&index, 1));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->key.depth, 255);
  EXPECT_FALSE(derive_child_ed25519(last->key, std::span(&index, 1)).has_value());
  const std::array<std::uint32_t, 2> two = {7, 7};
  EXPECT_FALSE(derive_child_ed25519(parent.key, two).has_value());
}

TEST(Ed25519Derivation, KeysOutsideThePrimeOrderSubgroupAreRefused) {
  Parent parent;
  // (0, −1), the point of order 2: on the curve, not in the group.
  parent.key.public_key = arr<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  ASSERT_TRUE(is_edwards_curve_point(parent.key.public_key));
  const std::uint32_t index = 0;
  EXPECT_FALSE(derive_child_ed25519(parent.key, std::span(&index, 1)).has_value());
}

}  // namespace
}  // namespace keldo
