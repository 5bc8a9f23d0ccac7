#include "ecdsa/montgomery_ladder.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/curve25519_field.h"
#include "core/random.h"
#include "test/support/vectors.h"

namespace keldo {
namespace {

ByteArray<32> bytes32(std::string_view hex) {
  const Bytes b = *from_hex(hex);
  ByteArray<32> out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

ByteArray<32> reversed(ByteArray<32> k) {
  std::reverse(k.begin(), k.end());
  return k;
}

// X25519 through the ladder: clamp the little-endian scalar, then hand it over big-endian.
ByteArray<32> x25519(const ByteArray<32>& k, const ByteArray<32>& u) {
  ByteArray<32> clamped = k;
  clamped[0] &= 248;
  clamped[31] &= 127;
  clamped[31] |= 64;
  return montgomery_ladder(u, reversed(clamped));
}

// A big-endian 255-bit scalar from a number.
ByteArray<32> scalar_of(const BIGNUM* n) {
  ByteArray<32> out{};
  EXPECT_LE(BN_num_bits(n), 255);
  BN_bn2binpad(n, out.data(), 32);
  return out;
}

ByteArray<32> small_scalar(std::uint8_t n) {
  ByteArray<32> k{};
  k[31] = n;
  return k;
}

ByteArray<32> random_scalar() {
  auto k = random_array<32>();
  k[0] &= 0x7F;
  return k;
}

const ByteArray<32> kZero{};

TEST(MontgomeryLadder, Rfc7748ScalarMultiplication) {
  KELDO_REQUIRE_VECTORS(text, "rfc7748_x25519.json");
  const auto doc = nlohmann::json::parse(text);
  ASSERT_EQ(doc["scalar_mult"].size(), 2u);
  for (const auto& v : doc["scalar_mult"]) {
    EXPECT_EQ(to_hex(x25519(bytes32(v["scalar"].get<std::string>()), bytes32(v["u_coordinate"].get<std::string>()))),
              v["output"].get<std::string>());
  }
  const auto& dh = doc["diffie_hellman"];
  const auto nine = bytes32("09");
  const auto alice = bytes32(dh["alice_private"].get<std::string>());
  const auto bob = bytes32(dh["bob_private"].get<std::string>());
  EXPECT_EQ(to_hex(x25519(alice, nine)), dh["alice_public"].get<std::string>());
  EXPECT_EQ(to_hex(x25519(bob, nine)), dh["bob_public"].get<std::string>());
  EXPECT_EQ(to_hex(x25519(alice, bytes32(dh["bob_public"].get<std::string>()))),
            dh["shared_secret"].get<std::string>());
  EXPECT_EQ(to_hex(x25519(bob, bytes32(dh["alice_public"].get<std::string>()))),
            dh["shared_secret"].get<std::string>());
}

TEST(MontgomeryLadder, Rfc7748Iterated) {
  KELDO_REQUIRE_VECTORS(text, "rfc7748_x25519.json");
  const auto doc = nlohmann::json::parse(text);
  // The million-iteration value takes about a minute; it runs when KELDO_LONG_TESTS=1.
  const char* long_tests = std::getenv("KELDO_LONG_TESTS");
  const bool run_long = long_tests != nullptr && std::string(long_tests) == "1";

  auto k = bytes32(doc["iterated"]["initial_k"].get<std::string>());
  auto u = bytes32(doc["iterated"]["initial_u"].get<std::string>());
  std::size_t done = 0;
  int checked = 0;
  for (const auto& r : doc["iterated"]["results"]) {
    const auto target = r["iterations"].get<std::size_t>();
    if (target > 1000 && !run_long) continue;
    for (; done < target; ++done) {
      const auto next = x25519(k, u);
      u = k;
      k = next;
    }
    EXPECT_EQ(to_hex(k), r["k"].get<std::string>()) << target << " iterations";
    ++checked;
  }
  EXPECT_GE(checked, 2);
  if (!run_long) std::cout << "[ NOTE ] the 1,000,000-iteration value is checked with KELDO_LONG_TESTS=1\n";
}

TEST(MontgomeryLadder, MatchesLibsodiumX25519) {
  ensure_sodium();
  for (int i = 0; i < 64; ++i) {
    const auto k = random_array<32>();
    ByteArray<32> expected{};
    ASSERT_EQ(crypto_scalarmult_base(expected.data(), k.data()), 0);
    EXPECT_EQ(to_hex(x25519(k, bytes32("09"))), to_hex(expected));
    // Any u, on the curve or the twist (libsodium computes on either, top bit masked).
    const auto u = random_array<32>();
    ByteArray<32> out{};
    if (crypto_scalarmult(out.data(), k.data(), u.data()) == 0) {
      EXPECT_EQ(to_hex(x25519(k, u)), to_hex(out)) << to_hex(u);
    }
  }
}

TEST(MontgomeryLadder, UnclampedScalarsMatchEdwardsArithmetic) {
  // The base point in Edwards form multiplied by the same unclamped scalar (libsodium reduces it modulo the
  // group order, which the prime-order base point allows), mapped back to u.
  ensure_sodium();
  for (int i = 0; i < 64; ++i) {
    auto k = random_scalar();
    if (i == 0) k = small_scalar(1);
    if (i == 1) k = small_scalar(7);  // low bits set: no clamping
    if (i == 2) k[0] = 0x00;          // bit 254 clear
    ByteArray<32> ed{};
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(ed.data(), reversed(k).data()), 0);
    ByteArray<32> expected{};
    ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(expected.data(), ed.data()), 0);
    EXPECT_EQ(to_hex(montgomery_ladder(bytes32("09"), k)), to_hex(expected)) << to_hex(k);
  }
}

TEST(MontgomeryLadder, ScalarBitsAndInputForms) {
  const auto u = bytes32("0600000000000000000000000000000000000000000000000000000000000000");
  // 0 gives the point at infinity, written as zero; 1 gives u back.
  EXPECT_EQ(montgomery_ladder(u, kZero), kZero);
  EXPECT_EQ(montgomery_ladder(u, small_scalar(1)), u);
  // u = 0 (order 2) stays at zero.
  EXPECT_EQ(montgomery_ladder(kZero, random_scalar()), kZero);

  const auto k = random_scalar();
  auto k_top = k;
  k_top[0] |= 0x80;
  EXPECT_EQ(montgomery_ladder(u, k_top), montgomery_ladder(u, k)) << "bit 255 is not used";
  auto k_low = k;
  k_low[31] ^= 1;
  EXPECT_NE(montgomery_ladder(u, k_low), montgomery_ladder(u, k)) << "bit 0 is used";
  auto k_254 = k;
  k_254[0] ^= 0x40;
  EXPECT_NE(montgomery_ladder(u, k_254), montgomery_ladder(u, k)) << "bit 254 is used";

  // u read with its top bit ignored and modulo p: 6 + p and 6 with bit 255 set are 6.
  const auto u_plus_p = bytes32("f3ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  auto u_top = u;
  u_top[31] |= 0x80;
  EXPECT_EQ(montgomery_ladder(u_plus_p, k), montgomery_ladder(u, k));
  EXPECT_EQ(montgomery_ladder(u_top, k), montgomery_ladder(u, k));
  EXPECT_EQ(montgomery_ladder(u_plus_p, small_scalar(1)), u) << "the output is canonical";
}

TEST(MontgomeryLadder, KeyAgreementCommutesOnCurveAndTwist) {
  for (const auto& base : {MOLLER_CURVE_POINT, MOLLER_TWIST_POINT}) {
    for (int i = 0; i < 16; ++i) {
      const auto a = random_scalar();
      const auto b = random_scalar();
      const auto ab = montgomery_ladder(montgomery_ladder(base, a), b);
      EXPECT_EQ(ab, montgomery_ladder(montgomery_ladder(base, b), a));
      EXPECT_NE(ab, kZero);
    }
  }
}

TEST(MontgomeryLadder, ResultsStayOnTheCurveOfTheirInput) {
  EXPECT_TRUE(is_on_curve25519(MOLLER_CURVE_POINT));
  EXPECT_FALSE(is_on_curve25519(MOLLER_TWIST_POINT));
  for (int i = 0; i < 32; ++i) {
    const auto k = random_scalar();
    EXPECT_TRUE(is_on_curve25519(montgomery_ladder(MOLLER_CURVE_POINT, k)));
    EXPECT_FALSE(is_on_curve25519(montgomery_ladder(MOLLER_TWIST_POINT, k)));
  }
}

// Group orders: the curve has 8ℓ points and the twist 2p + 2 − 8ℓ = 4ℓ' points, ℓ and ℓ' prime. A ladder that
// computed anything but the group law of the input's own curve would not reach the point at infinity here.
TEST(MontgomeryLadder, GroupOrdersOfCurveAndTwist) {
  using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
  auto bn = [] { return BnPtr(BN_new(), &BN_free); };
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
  BnPtr p = bn(), l = bn(), l_twist = bn(), t = bn();
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  BIGNUM* lp = l.get();
  ASSERT_TRUE(BN_dec2bn(&lp, "7237005577332262213973186563042994240857116359379907606001950938285454250989"));
  // ℓ' = (2p + 2 − 8ℓ) / 4
  BN_lshift1(l_twist.get(), p.get());
  BN_add_word(l_twist.get(), 2);
  BN_lshift(t.get(), l.get(), 3);
  BN_sub(l_twist.get(), l_twist.get(), t.get());
  BN_rshift(l_twist.get(), l_twist.get(), 2);
  ASSERT_EQ(BN_check_prime(l_twist.get(), ctx.get(), nullptr), 1);
  const auto order = scalar_of(l.get());
  const auto twist_order = scalar_of(l_twist.get());

  const auto eight = small_scalar(8);
  const auto four = small_scalar(4);
  // The key agreement's two base points have the large prime factor in their order.
  EXPECT_NE(montgomery_ladder(MOLLER_CURVE_POINT, eight), kZero);
  EXPECT_EQ(montgomery_ladder(montgomery_ladder(MOLLER_CURVE_POINT, eight), order), kZero);
  EXPECT_NE(montgomery_ladder(MOLLER_TWIST_POINT, four), kZero);
  EXPECT_EQ(montgomery_ladder(montgomery_ladder(MOLLER_TWIST_POINT, four), twist_order), kZero);
  EXPECT_NE(montgomery_ladder(montgomery_ladder(MOLLER_TWIST_POINT, eight), order), kZero);

  // Random u: exactly one of the two orders kills it, and it is the one is_on_curve25519 names.
  for (int i = 0; i < 24; ++i) {
    const auto u = random_array<32>();
    const bool killed_by_curve_order = montgomery_ladder(montgomery_ladder(u, eight), order) == kZero;
    const bool killed_by_twist_order = montgomery_ladder(montgomery_ladder(u, four), twist_order) == kZero;
    EXPECT_NE(killed_by_curve_order, killed_by_twist_order) << to_hex(u);
    EXPECT_EQ(is_on_curve25519(u), killed_by_curve_order) << to_hex(u);
  }
}

}  // namespace
}  // namespace keldo
