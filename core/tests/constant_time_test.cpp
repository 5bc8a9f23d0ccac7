// The primitives that promise constant time, run with their secret inputs marked (core/secret_marking.h).
// Under memcheck (checks/ct_memcheck/ct_memcheck.sh) a branch or a memory index on a marked value is reported; outside
// it the marks do nothing and these are ordinary tests of the results. Results are declassified before they
// are checked, as the code that publishes them would.

#include <secp256k1.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/base58.h"
#include "core/bytes.h"
#include "core/curve25519_field.h"
#include "core/ed25519.h"
#include "core/random.h"
#include "core/ristretto.h"
#include "core/secp256k1.h"
#include "core/secret_marking.h"
#include "core/transport_key.h"
#include "test/support/constant_time.h"

namespace keldo {
namespace {

// The check's control: a branch on a marked secret, which memcheck must report. The stage runs it alone.
KELDO_BRANCH_ON_SECRET_CONTROL()

template <std::size_t N>
ByteArray<N> published(ByteArray<N> bytes) {
  ct::declassify(bytes);
  return bytes;
}

// ---- GF(2^255 − 19) -------------------------------------------------------------------------------------

TEST(ConstantTimePrimitives, Curve25519Field) {
  ByteArray<32> a_bytes = random_array<32>();
  ByteArray<32> b_bytes = random_array<32>();
  a_bytes[31] &= 0x7f;
  b_bytes[31] &= 0x7f;
  ct::secret(a_bytes);
  ct::secret(b_bytes);
  Fe25519 a = Fe25519::from_bytes(a_bytes);
  Fe25519 b = Fe25519::from_bytes(b_bytes);

  const Fe25519 product = a * b;
  // (a·b)·b⁻¹ = a, (a + b) − b = a, a² = a·a, −a + a = 0, a^((p−5)/8) squared four times times a² is Euler's
  // criterion: every operation, and the encodings, on secret operands.
  const Fe25519 quotient = product * b.invert();
  const Fe25519 difference = (a + b) - b;
  const Fe25519 add_no_carry_square = add_no_carry(a, a).square();  // (2a)² = 4a²
  const std::uint8_t checks = static_cast<std::uint8_t>(
      ct_equal(quotient, a) & ct_equal(difference, a) & ct_equal(a.square(), a * a) & (-a + a).is_zero() &
      ct_equal(add_no_carry_square, a.square().mul_small(4)) &
      ct_equal(a.square_times(3), a.square().square().square()));
  const ByteArray<32> euler = (a.pow_p58().square_times(2) * a.square()).to_bytes();
  const std::uint8_t negative = a.is_negative();

  // The selects swap and assign by the secret bit of a.
  const std::uint64_t choice = a_bytes[0] & 1;
  Fe25519 x = a;
  Fe25519 y = b;
  conditional_swap(x, y, choice);
  Fe25519 z = a;
  conditional_assign(z, b, choice);

  // u/v with u = a², v = 1 is a square; its root squares back to a².
  const Fe25519SqrtRatio root = fe25519_sqrt_ratio_i(a.square(), Fe25519::one());
  const std::uint8_t root_checks = static_cast<std::uint8_t>(
      root.was_square & ct_equal(root.root.square(), a.square()) & (root.root.is_negative() ^ 1));

  ct::declassify(a_bytes);
  ct::declassify(b_bytes);
  EXPECT_EQ(published(ByteArray<1>{checks})[0], 1);
  EXPECT_EQ(published(ByteArray<1>{root_checks})[0], 1);
  const ByteArray<32> euler_public = published(euler);
  const ByteArray<32> one = Fe25519::one().to_bytes();
  ByteArray<32> minus_one = (-Fe25519::one()).to_bytes();
  EXPECT_TRUE(euler_public == one || euler_public == minus_one);
  EXPECT_EQ(published(ByteArray<1>{negative})[0], Fe25519::from_bytes(a_bytes).to_bytes()[0] & 1);
  const ByteArray<32> x_bytes = published(x.to_bytes());
  const ByteArray<32> z_bytes = published(z.to_bytes());
  const ByteArray<32>& chosen = (a_bytes[0] & 1) != 0 ? b_bytes : a_bytes;
  EXPECT_EQ(x_bytes, Fe25519::from_bytes(chosen).to_bytes());
  EXPECT_EQ(z_bytes, x_bytes);
}

// ---- secp256k1 ------------------------------------------------------------------------------------------

// The public API's multiple of G, the check from outside our wrappers.
ByteArray<33> api_mul_base(const ByteArray<32>& big_endian) {
  secp256k1_pubkey pub;
  EXPECT_EQ(secp256k1_ec_pubkey_create(secp256k1_shared_context(), &pub, big_endian.data()), 1);
  ByteArray<33> out{};
  std::size_t size = out.size();
  secp256k1_ec_pubkey_serialize(secp256k1_shared_context(), out.data(), &size, &pub, SECP256K1_EC_COMPRESSED);
  return out;
}

ByteArray<33> public_compressed(Secp256k1Point p) {
  ct::declassify(p);
  return p.to_compressed_bytes();
}

TEST(ConstantTimePrimitives, Secp256k1ScalarArithmetic) {
  const Secp256k1Scalar a = Secp256k1Scalar::random();
  const Secp256k1Scalar b = Secp256k1Scalar::random();
  const SecretArray<32> a_bytes = a.to_bytes();
  ct::secret(a_bytes);
  ct::secret(b);

  // Decoding a secret: whether it is below n is the outcome of a check and may be public; the value is not.
  const std::optional<Secp256k1Scalar> decoded = Secp256k1Scalar::from_bytes(a_bytes.bytes());
  ASSERT_TRUE(decoded.has_value());
  const Secp256k1Scalar sum = *decoded + b;
  const Secp256k1Scalar product = *decoded * b;
  const Secp256k1Scalar negated = -*decoded;
  const std::optional<Secp256k1Scalar> inverse = b.invert();
  ASSERT_TRUE(inverse.has_value());
  const Secp256k1Scalar reduced = Secp256k1Scalar::from_bytes_mod_order(a_bytes.bytes());
  const Secp256k1Scalar back = product * *inverse;
  const SecretArray<32> back_bytes = back.to_bytes();
  const SecretArray<32> sum_bytes = (sum - b).to_bytes();
  const SecretArray<32> zero_bytes = (negated + reduced).to_bytes();

  ct::declassify(a_bytes);
  ct::declassify(b);
  ct::declassify(back_bytes);
  ct::declassify(sum_bytes);
  ct::declassify(zero_bytes);
  EXPECT_EQ(back_bytes, a_bytes);
  EXPECT_EQ(sum_bytes, a_bytes);
  EXPECT_EQ(zero_bytes, SecretArray<32>());
}

TEST(ConstantTimePrimitives, Secp256k1MulBaseAndMulPoint) {
  const Secp256k1Scalar k = Secp256k1Scalar::random();
  const Secp256k1Scalar m = Secp256k1Scalar::random();
  const ByteArray<32> k_bytes = k.to_bytes().bytes();
  const ByteArray<32> km_bytes = (k * m).to_bytes().bytes();
  const Secp256k1Point p = Secp256k1Point::mul_base(m);  // public: the point, not m
  ct::secret(k);

  const Secp256k1Point kg = Secp256k1Point::mul_base(k);
  const Secp256k1Point kp = k * p;
  ct::declassify(k);

  EXPECT_EQ(public_compressed(kg), api_mul_base(k_bytes));
  EXPECT_EQ(public_compressed(kp), api_mul_base(km_bytes));
}

// ---- Ed25519 and Ristretto255 ---------------------------------------------------------------------------

TEST(ConstantTimePrimitives, Ed25519ScalarArithmetic) {
  const Ed25519Scalar a = Ed25519Scalar::random();
  const Ed25519Scalar b = Ed25519Scalar::random();
  SecretArray<64> wide(random_array<64>());
  const SecretArray<32> a_bytes = a.to_bytes();
  ct::secret(a_bytes);
  ct::secret(b);
  ct::secret(wide);

  const std::optional<Ed25519Scalar> decoded = Ed25519Scalar::from_bytes(a_bytes.bytes());
  ASSERT_TRUE(decoded.has_value());
  const std::optional<Ed25519Scalar> inverse = b.invert();
  ASSERT_TRUE(inverse.has_value());
  const Ed25519Scalar back = (*decoded * b) * *inverse;
  const Ed25519Scalar sum = (*decoded + b) - b;
  const Ed25519Scalar zero = -*decoded + Ed25519Scalar::from_bytes_mod_order(a_bytes.bytes());
  const Ed25519Scalar wide_reduced = Ed25519Scalar::from_bytes_mod_order_wide(wide.bytes());
  const bool out_of_range = scalar25519_out_of_range(wide_reduced.to_bytes().bytes());

  ct::declassify(a_bytes);
  ct::declassify(back);
  ct::declassify(sum);
  ct::declassify(zero);
  ct::declassify(out_of_range);
  EXPECT_EQ(back.to_bytes(), a_bytes);
  EXPECT_EQ(sum.to_bytes(), a_bytes);
  EXPECT_EQ(zero.to_bytes(), SecretArray<32>());
  EXPECT_FALSE(out_of_range);
}

// s·B and s·P with s secret, against the same products of public scalars.
template <class Point>
void check_mul_base_and_mul_point() {
  const Ed25519Scalar s = Ed25519Scalar::random();
  const Ed25519Scalar t = Ed25519Scalar::random();
  const Point p = Point::mul_base(t);
  const Point st_b = Point::mul_base(s * t);
  const Point s_b_expected = Point::mul_base(s);
  ct::secret(s);

  const Point s_b = Point::mul_base(s);
  const Point s_p = s * p;
  ct::declassify(s);

  EXPECT_EQ(published(s_b.to_bytes()), s_b_expected.to_bytes());
  EXPECT_EQ(published(s_p.to_bytes()), st_b.to_bytes());
}

TEST(ConstantTimePrimitives, Ed25519MulBaseAndMulPoint) { check_mul_base_and_mul_point<Ed25519Point>(); }

TEST(ConstantTimePrimitives, RistrettoMulBaseAndMulPoint) { check_mul_base_and_mul_point<RistrettoPoint>(); }

// ---- text forms of secrets ------------------------------------------------------------------------------

TEST(ConstantTimePrimitives, HexOfSecrets) {
  const SecretArray<32> secret(random_array<32>());
  std::string text = to_hex(secret.bytes());
  // Upper-case digits too: the reader takes both.
  std::string mixed = text;
  for (std::size_t i = 0; i < mixed.size(); i += 3) {
    if (mixed[i] >= 'a') mixed[i] = static_cast<char>(mixed[i] - 'a' + 'A');
  }
  ct::secret(secret);
  ct::secret(text);
  ct::secret(mixed);
  std::string encoded = to_hex(secret.bytes());
  const std::optional<Bytes> decoded = from_hex(text);
  const std::optional<Bytes> decoded_mixed = from_hex(mixed);
  // The transport key pair's own reader of 64 hexadecimal characters.
  const auto pair = parse_keypair_hex(mixed);

  ct::declassify(secret);
  ct::declassify(encoded);
  ct::declassify(text);
  EXPECT_EQ(encoded, text);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_TRUE(decoded_mixed.has_value());
  ASSERT_TRUE(pair.has_value());
  Bytes decoded_public = *decoded;
  Bytes mixed_public = *decoded_mixed;
  ct::declassify(decoded_public);
  ct::declassify(mixed_public);
  const SecretArray<32> pair_secret = pair->secret();
  ct::declassify(pair_secret);
  EXPECT_EQ(decoded_public, Bytes(secret.bytes().begin(), secret.bytes().end()));
  EXPECT_EQ(mixed_public, decoded_public);
  EXPECT_EQ(pair_secret, secret);
}

TEST(ConstantTimePrimitives, Base58OfSecrets) {
  // An extended private key's record: version, depth, fingerprint, child number, chain code, 0, key.
  SecretArray<78> record(random_array<78>());
  record.bytes()[0] = 0x04;
  const std::string text = base58check_encode(record.bytes());
  SecretArray<78> secret_record = record;
  ct::secret(secret_record);
  std::string encoded = base58check_encode(secret_record.bytes());
  ct::declassify(encoded);
  EXPECT_EQ(encoded, text);
  std::string secret_text = text;
  ct::secret(secret_text);

  SecretArray<82> out;
  const auto length = base58check_decode_into(secret_text, out.bytes());
  SecretArray<82> plain_out;
  const auto plain_length = base58_decode_into(secret_text, plain_out.bytes());

  ASSERT_TRUE(length.has_value());
  ASSERT_TRUE(plain_length.has_value());
  EXPECT_EQ(*length, 78U);
  EXPECT_EQ(*plain_length, 82U);
  ct::declassify(out);
  ct::declassify(plain_out);
  EXPECT_TRUE(std::equal(record.bytes().begin(), record.bytes().end(), out.bytes().begin()));
  EXPECT_TRUE(std::equal(record.bytes().begin(), record.bytes().end(), plain_out.bytes().begin()));
}

// ---- comparisons of secrets -----------------------------------------------------------------------------

TEST(ConstantTimePrimitives, SecretArrayComparison) {
  const SecretArray<32> a(random_array<32>());
  SecretArray<32> same = a;
  SecretArray<32> late = a;
  late.bytes()[31] ^= 1;
  ct::secret(a);
  ct::secret(same);
  ct::secret(late);
  bool equal = a == same;
  bool differs = a == late;
  ct::declassify(equal);
  ct::declassify(differs);
  EXPECT_TRUE(equal);
  EXPECT_FALSE(differs);
}

}  // namespace
}  // namespace keldo
