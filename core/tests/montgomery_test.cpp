#include "core/montgomery.h"

#include <openssl/bn.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include "core/random.h"

namespace keldo {
namespace {

// The definition itself: u ≠ −1 and y = (u − 1)/(u + 1), written with sign bit 0, decompresses to a point of
// the Edwards curve (checked with libsodium's point addition, which decompresses without a subgroup test).
bool on_curve_by_definition(const ByteArray<32>& u_bytes) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* p = BN_new();
  BIGNUM* u = BN_new();
  BIGNUM* num = BN_new();
  BIGNUM* den = BN_new();
  BN_set_bit(p, 255);
  BN_sub_word(p, 19);
  ByteArray<32> masked = u_bytes;
  masked[31] &= 0x7f;
  BN_lebin2bn(masked.data(), 32, u);
  BN_nnmod(u, u, p, ctx);
  BN_copy(num, u);
  BN_copy(den, u);
  BN_add_word(den, 1);
  BN_nnmod(den, den, p, ctx);
  bool result = false;
  if (!BN_is_zero(den)) {
    BN_sub_word(num, 1);  // u = 0 gives −1 below
    BN_nnmod(num, num, p, ctx);
    BN_mod_inverse(den, den, p, ctx);
    BN_mod_mul(num, num, den, p, ctx);
    ByteArray<32> y{};
    BN_bn2lebinpad(num, y.data(), 32);
    const ByteArray<32> identity = {1};
    ByteArray<32> sum{};
    result = crypto_core_ed25519_add(sum.data(), y.data(), identity.data()) == 0;
  }
  BN_free(p);
  BN_free(u);
  BN_free(num);
  BN_free(den);
  BN_CTX_free(ctx);
  return result;
}

ByteArray<32> u_from(std::uint64_t v) {
  ByteArray<32> out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

// −1 = 2^255 − 20, little-endian.
ByteArray<32> minus_one() {
  ByteArray<32> out{};
  out.fill(0xff);
  out[0] = 0xec;
  out[31] = 0x7f;
  return out;
}

ByteArray<32> find_u(bool on_curve) {
  for (std::uint64_t v = 2;; ++v) {
    if (on_curve_by_definition(u_from(v)) == on_curve) return u_from(v);
  }
}

TEST(Montgomery, CurveCheckAgreesWithTheEdwardsMap) {
  int on = 0;
  for (int i = 0; i < 200; ++i) {
    const ByteArray<32> u = random_array<32>();
    const bool expected = on_curve_by_definition(u);
    EXPECT_EQ(is_curve25519_u(u), expected) << to_hex(u);
    on += expected ? 1 : 0;
  }
  EXPECT_GT(on, 50);  // about half of all u lie on the curve
  EXPECT_LT(on, 150);
  // X25519 public keys lie on the curve; so does u = 0 (y = −1).
  for (int i = 0; i < 8; ++i) {
    ByteArray<32> pk{};
    const ByteArray<32> sk = random_array<32>();
    ASSERT_EQ(crypto_scalarmult_curve25519_base(pk.data(), sk.data()), 0);
    EXPECT_TRUE(is_curve25519_u(pk));
  }
  EXPECT_TRUE(is_curve25519_u(u_from(0)));
  EXPECT_TRUE(on_curve_by_definition(u_from(0)));
  // −1 is refused however it is written (top bit ignored).
  EXPECT_FALSE(is_curve25519_u(minus_one()));
  ByteArray<32> minus_one_top = minus_one();
  minus_one_top[31] |= 0x80;
  EXPECT_FALSE(is_curve25519_u(minus_one_top));
}

TEST(Montgomery, PairNeedsOneCurveAndOneTwistCoordinate) {
  const ByteArray<32> curve = find_u(true);
  const ByteArray<32> twist = find_u(false);
  ByteArray<32> curve_top = curve;
  curve_top[31] |= 0x80;
  struct Case {
    ByteArray<32> first, second;
    bool accepted;
    const char* what;
  };
  const Case cases[] = {
      {curve, twist, true, "curve, twist"},
      {curve, minus_one(), true, "curve, -1"},
      {curve_top, twist, true, "top bit ignored"},
      {curve, curve, false, "curve, curve"},
      {twist, twist, false, "twist, twist"},
      {twist, curve, false, "twist, curve"},
      {minus_one(), twist, false, "-1, twist"},
  };
  for (const auto& c : cases) {
    Bytes bytes(c.first.begin(), c.first.end());
    bytes.insert(bytes.end(), c.second.begin(), c.second.end());
    const auto r = decode<MontgomeryUPair>(bytes);
    ASSERT_EQ(r.has_value(), c.accepted) << c.what;
    if (c.accepted) {
      // The value is the received bytes, unchanged.
      EXPECT_EQ(encode(*r).value(), bytes) << c.what;
    } else {
      EXPECT_EQ(r.error(), DeserializeError::custom("Point is on the wrong curve")) << c.what;
    }
  }
  EXPECT_EQ(decode<MontgomeryUPair>(Bytes(63, 0)).error().kind, DeserializeError::Kind::OutOfBounds);
}

}  // namespace
}  // namespace keldo
