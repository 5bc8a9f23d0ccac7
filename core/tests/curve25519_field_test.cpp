/*
 * Checks arithmetic modulo p = 2^255 − 19, square roots, the Legendre symbol and the Curve25519
 * membership test against independent answers. For the arithmetic, the same 32 bytes go to
 * Fe25519::from_bytes and to an OpenSSL-backed reference, both sides repeat the same operations,
 * and the two results are compared as canonical hex. Square roots are compared with a JSON vector
 * file, and curve membership with points made by libsodium and with the curve equation. Random
 * inputs are drawn anew in each run, so the failure messages print what is needed to repeat a
 * case.
 */
#include "core/curve25519_field.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/random.h"
#include "test/support/vectors.h"

namespace keldo {
namespace {

// Pads short hex with zero bytes at the high end, so "09" is the number 9. The text must be valid
// hex of at most 32 bytes: the decoded value is dereferenced and copied without a check.
ByteArray<32> le(std::string_view hex) {
  const Bytes b = *from_hex(hex);
  ByteArray<32> out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// OpenSSL's big numbers as the reference arithmetic modulo p.
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// A unique_ptr with a function pointer as its deleter has no default constructor, so every big
// number here starts from this helper, with the value zero.
BnPtr bn() { return BnPtr(BN_new(), &BN_free); }

// Holds the modulus and the scratch context that OpenSSL's modular functions need. The const
// methods can still use both, because get() on a const unique_ptr returns a pointer to non-const.
struct Reference {
  BnPtr p = bn();
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), &BN_CTX_free};

  Reference() {
    // The new number is zero, so setting bit 255 makes it 2^255, and subtracting 19 gives p.
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
  }
  // The value that from_bytes gives: little-endian, top bit dropped, modulo p.
  BnPtr read(const ByteArray<32>& bytes) const {
    // Works on a copy so that the caller's bytes keep their top bit for Fe25519::from_bytes. With
    // 32 bytes of ff, the mask leaves 2^255 − 1 = p + 18, which reduces to 18.
    ByteArray<32> masked = bytes;
    masked[31] &= 0x7F;
    BnPtr v = bn();
    BN_lebin2bn(masked.data(), 32, v.get());
    BN_nnmod(v.get(), v.get(), p.get(), ctx.get());
    return v;
  }
  // Pads with zeros to 32 bytes but does not reduce. The value must already be below p, or its
  // text would differ from the canonical encoding it is compared with.
  ByteArray<32> write(const BIGNUM* v) const {
    ByteArray<32> out{};
    BN_bn2lebinpad(v, out.data(), 32);
    return out;
  }
};

ByteArray<32> random_field_bytes() {
  // Often with the top bit set and often at or above p, so that decoding is exercised too.
  auto bytes = random_array<32>();
  // A quarter of the draws each go to kinds 0 and 1; the rest stay as drawn. Kind 0 keeps the
  // first byte, a multiple of 4: with 240 the value without its top bit is 2^255 − 16 = p + 3, so
  // it decodes to 3.
  const std::uint8_t kind = bytes[0] % 4;
  if (kind == 0) std::fill(bytes.begin() + 1, bytes.end(), 0xFF);  // at or just below 2^256 − 1
  if (kind == 1) bytes[31] |= 0x80;
  return bytes;
}

TEST(Fe25519, ArithmeticMatchesBigNumbers) {
  Reference ref;
  const ByteArray<32> edge[] = {
      le("00"),
      le("01"),
      le("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p − 1
      le("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p
      le("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p + 1
      le("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),  // 2^256 − 1
      le("0000000000000000000000000000000000000000000000000000000000000080"),  // only the ignored bit
  };
  std::vector<ByteArray<32>> values(std::begin(edge), std::end(edge));
  for (int i = 0; i < 200; ++i) values.push_back(random_field_bytes());

  // One scratch number takes every expected result, so each reference computation has to come
  // directly before the check that reads it.
  BnPtr expect = bn();
  BnPtr a24 = bn();
  BN_set_word(a24.get(), 121665);
  // Compares encodings, not limbs, since one field value can have several limb forms. A mismatch
  // does not stop the loops; i and j in the message are indices into values, equal for operations
  // on one operand.
  auto check = [&](const Fe25519& got, const BIGNUM* want, const char* what, std::size_t i, std::size_t j) {
    EXPECT_EQ(to_hex(got.to_bytes()), to_hex(ref.write(want))) << what << " " << i << "," << j;
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Fe25519 a = Fe25519::from_bytes(values[i]);
    const BnPtr ra = ref.read(values[i]);
    check(a, ra.get(), "decode", i, i);
    BN_mod_sqr(expect.get(), ra.get(), ref.p.get(), ref.ctx.get());
    check(a.square(), expect.get(), "square", i, i);
    // Negation as p − a, reduced again so that a = 0 gives 0 and not p.
    BN_mod_sub(expect.get(), ref.p.get(), ra.get(), ref.p.get(), ref.ctx.get());
    check(-a, expect.get(), "negate", i, i);
    BN_mod_mul(expect.get(), ra.get(), a24.get(), ref.p.get(), ref.ctx.get());
    check(a.mul_small(121665), expect.get(), "mul_small", i, i);
    // Zero has no inverse and OpenSSL would return null, while invert() is expected to map 0 to 0.
    // The edge values 0, p and the lone top bit all take this branch.
    if (BN_is_zero(ra.get())) {
      check(a.invert(), ra.get(), "invert of zero", i, i);
    } else {
      ASSERT_NE(BN_mod_inverse(expect.get(), ra.get(), ref.p.get(), ref.ctx.get()), nullptr);
      check(a.invert(), expect.get(), "invert", i, i);
    }
    // The step of 7 gives 30 second operands for each of the 207 values: 6210 pairs instead of
    // 42849. Of the edge values only zero, at index 0, serves as b; all of them serve as a.
    for (std::size_t j = 0; j < values.size(); j += 7) {
      const Fe25519 b = Fe25519::from_bytes(values[j]);
      const BnPtr rb = ref.read(values[j]);
      BN_mod_add(expect.get(), ra.get(), rb.get(), ref.p.get(), ref.ctx.get());
      check(a + b, expect.get(), "add", i, j);
      BN_mod_sub(expect.get(), ra.get(), rb.get(), ref.p.get(), ref.ctx.get());
      check(a - b, expect.get(), "sub", i, j);
      BN_mod_mul(expect.get(), ra.get(), rb.get(), ref.p.get(), ref.ctx.get());
      check(a * b, expect.get(), "mul", i, j);
      // Uncarried sums as operands of products, at the largest limbs they can have.
      const Fe25519 big_a = a * a - b, big_b = b * a + b;
      // The same a² − b and b·a + b in big numbers, reduced at each step. OpenSSL allows the
      // result to be one of the operands, so no further temporaries are needed.
      const BnPtr rbig_a = bn(), rbig_b = bn(), sum = bn();
      BN_mod_sqr(rbig_a.get(), ra.get(), ref.p.get(), ref.ctx.get());
      BN_mod_sub(rbig_a.get(), rbig_a.get(), rb.get(), ref.p.get(), ref.ctx.get());
      BN_mod_mul(rbig_b.get(), rb.get(), ra.get(), ref.p.get(), ref.ctx.get());
      BN_mod_add(rbig_b.get(), rbig_b.get(), rb.get(), ref.p.get(), ref.ctx.get());
      BN_mod_add(sum.get(), rbig_a.get(), rbig_b.get(), ref.p.get(), ref.ctx.get());
      // The sum is used as it stands by square, multiply and mul_small, which must all accept
      // limbs that no carry has brought down.
      const Fe25519 lazy = add_no_carry(big_a, big_b);
      BN_mod_sqr(expect.get(), sum.get(), ref.p.get(), ref.ctx.get());
      check(lazy.square(), expect.get(), "square of an uncarried sum", i, j);
      check(lazy * lazy, expect.get(), "product of uncarried sums", i, j);
      BN_mod_mul(expect.get(), sum.get(), a24.get(), ref.p.get(), ref.ctx.get());
      check(lazy.mul_small(121665), expect.get(), "mul_small of an uncarried sum", i, j);
    }
  }
}

TEST(Fe25519, LongChainsStayExact) {
  // Limb growth across many operations without an encode in between.
  Reference ref;
  const auto seed = random_field_bytes();
  Fe25519 x = Fe25519::from_bytes(seed);
  Fe25519 acc = Fe25519::one();
  BnPtr rx = ref.read(seed);
  BnPtr racc = bn();
  BN_one(racc.get());
  for (int i = 0; i < 1000; ++i) {
    // Each step computes 121665·(acc·x + x − acc²) − x from the previous result. Only the last
    // value is encoded and compared: encoding earlier would hide nothing but would no longer test
    // the chain as one piece.
    acc = (acc * x + x - acc.square()).mul_small(121665) - x;
    BnPtr t = bn();
    BnPtr s = bn();
    BN_mod_mul(t.get(), racc.get(), rx.get(), ref.p.get(), ref.ctx.get());
    BN_mod_add(t.get(), t.get(), rx.get(), ref.p.get(), ref.ctx.get());
    BN_mod_sqr(s.get(), racc.get(), ref.p.get(), ref.ctx.get());
    BN_mod_sub(t.get(), t.get(), s.get(), ref.p.get(), ref.ctx.get());
    // This multiplication is not modular, so t can exceed p until the next line reduces it.
    BN_mul_word(t.get(), 121665);
    BN_nnmod(t.get(), t.get(), ref.p.get(), ref.ctx.get());
    BN_mod_sub(racc.get(), t.get(), rx.get(), ref.p.get(), ref.ctx.get());
  }
  EXPECT_EQ(to_hex(acc.to_bytes()), to_hex(ref.write(racc.get())));
}

TEST(Fe25519, EncodingIsCanonical) {
  struct Case {
    std::string_view in, out;
  };
  constexpr Case cases[] = {
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "00"},  // p
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "01"},  // p + 1
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "12"},  // 2^255 − 1 = p + 18
      {"0900000000000000000000000000000000000000000000000000000000000080", "09"},  // top bit ignored
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},  // p − 1 stays
  };
  // Both sides go through 32 bytes, so a short expected value such as "12" stands for 0x12 = 18
  // followed by zero bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(Fe25519::from_bytes(le(c.in)).to_bytes()), to_hex(le(c.out))) << c.in;
  }
}

// Multiplying d by 121666 and expecting −121665 checks d = −121665/121666 without an inversion.
// Both i and −i square to −1; the last check fixes the root whose encoding is even.
TEST(Fe25519, Constants) {
  const Fe25519 d = fe25519_edwards_d();
  EXPECT_TRUE(ct_equal(d.mul_small(121666), -Fe25519::from_u64(121665)));
  const Fe25519 i = fe25519_sqrt_m1();
  EXPECT_TRUE(ct_equal(i.square(), -Fe25519::one()));
  EXPECT_EQ(i.is_negative(), 0);
}

// Each call starts from the state the previous one left: after the swap with 1, x holds b, so the
// assignment with 0 must leave b there and the one with 1 must bring back a.
TEST(Fe25519, ConditionalSwapAndAssign) {
  const Fe25519 a = Fe25519::from_u64(5);
  const Fe25519 b = Fe25519::from_u64(7);
  Fe25519 x = a, y = b;
  conditional_swap(x, y, 0);
  EXPECT_TRUE(ct_equal(x, a) && ct_equal(y, b));
  conditional_swap(x, y, 1);
  EXPECT_TRUE(ct_equal(x, b) && ct_equal(y, a));
  conditional_assign(x, a, 0);
  EXPECT_TRUE(ct_equal(x, b));
  conditional_assign(x, a, 1);
  EXPECT_TRUE(ct_equal(x, a));
}

TEST(Fe25519, SqrtRatioMatchesPublishedVectors) {
  KELDO_REQUIRE_VECTORS(text, "ristretto255_rfc9496.json");
  const auto doc = nlohmann::json::parse(text);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(doc["sqrt_ratio_m1"].empty());
  for (const auto& v : doc["sqrt_ratio_m1"]) {
    const auto got = fe25519_sqrt_ratio_i(Fe25519::from_bytes(le(v["u"].get<std::string>())),
                                          Fe25519::from_bytes(le(v["v"].get<std::string>())));
    // The root is compared for non-squares too, so the value returned when was_square is 0 is also
    // pinned by the vectors.
    EXPECT_EQ(got.was_square, v["was_square"].get<bool>() ? 1 : 0) << v.dump();
    EXPECT_EQ(to_hex(got.root.to_bytes()), v["r"].get<std::string>()) << v.dump();
  }
}

TEST(Fe25519, LegendreSymbol) {
  EXPECT_EQ(legendre_symbol(Fe25519::zero()), 0);
  EXPECT_EQ(legendre_symbol(Fe25519::one()), 1);
  EXPECT_EQ(legendre_symbol(Fe25519::from_u64(2)), -1);  // p ≡ 5 (mod 8)
  EXPECT_EQ(legendre_symbol(-Fe25519::one()), 1);        // p ≡ 1 (mod 4)
  int squares = 0;
  // The random a is taken to be non-zero, which fails with negligible probability; for a = 0 the
  // symbol would be 0 and the checks for squares would not hold.
  for (int i = 0; i < 64; ++i) {
    const Fe25519 a = Fe25519::from_bytes(random_array<32>());
    EXPECT_EQ(legendre_symbol(a.square()), 1);
    const int l = legendre_symbol(a);
    EXPECT_EQ(l == 1, fe25519_sqrt_ratio_i(a, Fe25519::one()).was_square == 1);
    squares += l == 1;
    // Non-squares times a non-square are squares.
    EXPECT_EQ(legendre_symbol(a.mul_small(2)), -l);
  }
  // About 32 of 64 values should be squares, with a standard deviation of 4, so a chance failure
  // of these bounds is very unlikely. They catch a symbol that leans to one answer.
  EXPECT_GT(squares, 10);
  EXPECT_LT(squares, 54);
}

// The Montgomery form: u lies on Curve25519 exactly when u^3 + 486662·u^2 + u is a square or zero.
bool montgomery_rhs_is_square(const Fe25519& u) {
  // The cube is formed as u²·u to reuse the square. At u = 0 the sum is 0, whose symbol 0 counts
  // as on the curve; at u = −1 it is −1 + 486662 − 1 = 486660.
  const Fe25519 u2 = u.square();
  return legendre_symbol(u2 * u + u2.mul_small(486662) + u) >= 0;
}

TEST(IsOnCurve25519, CurvePointsFromLibsodium) {
  ensure_sodium();
  EXPECT_TRUE(is_on_curve25519(le("09")));
  for (int i = 0; i < 32; ++i) {
    // X25519 public keys: multiples of the base point.
    const auto sk = random_array<32>();
    ByteArray<32> pk{};
    // Any 32 random bytes will do as a secret key, because X25519 clamps the scalar itself.
    ASSERT_EQ(crypto_scalarmult_base(pk.data(), sk.data()), 0);
    EXPECT_TRUE(is_on_curve25519(pk)) << to_hex(pk);
    // Ed25519 public keys mapped to Montgomery form.
    ByteArray<32> ed_pk{};
    ByteArray<64> ed_sk{};
    crypto_sign_keypair(ed_pk.data(), ed_sk.data());
    ByteArray<32> mont{};
    ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(mont.data(), ed_pk.data()), 0);
    EXPECT_TRUE(is_on_curve25519(mont)) << to_hex(mont);
  }
}

TEST(IsOnCurve25519, TwistPointsFromLibsodium) {
  ensure_sodium();
  EXPECT_FALSE(is_on_curve25519(le("03")));
  for (int i = 0; i < 32; ++i) {
    // libsodium's X25519 does not check its input: from a twist point it computes on the twist.
    const auto sk = random_array<32>();
    ByteArray<32> out{};
    // The call fails when its result is all zeros, so the assertion also rules out u = 0, which
    // is_on_curve25519 accepts.
    ASSERT_EQ(crypto_scalarmult(out.data(), sk.data(), le("03").data()), 0);
    EXPECT_FALSE(is_on_curve25519(out)) << to_hex(out);
  }
}

// The map to Edwards form, y = (u − 1)/(u + 1), has no value at u = −1, which is why p − 1 is
// refused with or without its top bit.
TEST(IsOnCurve25519, SpecialValues) {
  struct Case {
    std::string_view u;
    bool on_curve;
  };
  constexpr Case cases[] = {
      {"00", true},                                                                 // order 2, on both
      {"01", true},                                                                 // order 4 on the curve
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // −1: no Edwards image
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},  // −1 with the top bit set
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // p, read as 0
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // p + 1, read as 1
      {"06", true},                                                                 // the key agreement's pair
      {"03", false},
      {"0900000000000000000000000000000000000000000000000000000000000080", true},  // 9, top bit ignored
  };
  for (const auto& c : cases) EXPECT_EQ(is_on_curve25519(le(c.u)), c.on_curve) << c.u;
}

TEST(IsOnCurve25519, AgreesWithTheMontgomeryEquation) {
  // −1 lies on the twist, so the Edwards-map definition and the curve equation agree everywhere.
  EXPECT_FALSE(montgomery_rhs_is_square(-Fe25519::one()));
  // Counts the equation's answers, so the bounds of 50 either side of 200 show that both outcomes
  // were really compared.
  int on_curve = 0;
  for (int i = 0; i < 400; ++i) {
    const auto bytes = random_field_bytes();
    const bool expected = montgomery_rhs_is_square(Fe25519::from_bytes(bytes));
    EXPECT_EQ(is_on_curve25519(bytes), expected) << to_hex(bytes);
    on_curve += expected;
  }
  // About half of all u lie on each curve.
  EXPECT_GT(on_curve, 150);
  EXPECT_LT(on_curve, 250);
}

}  // namespace
}  // namespace keldo
