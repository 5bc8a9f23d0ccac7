/*
 * Tests the secp256k1 scalar and point types by computing the same result twice, once with their
 * operators and once through the library's public API, and comparing the bytes. Fixed constants
 * cover what random values will not hit: the edges of the scalar range, the identity, and
 * malformed encodings. Two encodings of a point are kept apart: the SEC forms, which have no
 * identity, and the wire form, which does. The last test uses the shared context for signing,
 * recovery and verification.
 */
#include "core/secp256k1.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <secp256k1_schnorrsig.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/panic.h"
#include "core/random.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::arr;
using ::keldo::test::h;

// The group order n, big-endian. Scalars live in the range 0 to n − 1.
constexpr std::string_view ORDER_HEX = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// The leading 02 is the tag for an even y. Tests drop it with substr(2) to get the bare x and put
// other tags in front.
constexpr std::string_view G_COMPRESSED = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr std::string_view G_Y = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

// The public API's view of a point, from its compressed form.
secp256k1_pubkey api_pubkey(const Secp256k1Point& p) {
  secp256k1_pubkey pk;
  // The point must not be the identity, for which this call panics.
  const ByteArray<33> c = p.to_compressed_bytes();
  // EXPECT and not ASSERT, since ASSERT returns without a value and so does not compile in a
  // function that returns one.
  EXPECT_EQ(secp256k1_ec_pubkey_parse(secp256k1_shared_context(), &pk, c.data(), c.size()), 1);
  return pk;
}

ByteArray<33> api_serialize(const secp256k1_pubkey& pk) {
  ByteArray<33> out{};
  // The length is both input and output: it must hold the buffer's capacity before the call.
  std::size_t len = out.size();
  EXPECT_EQ(secp256k1_ec_pubkey_serialize(secp256k1_shared_context(), out.data(), &len, &pk, SECP256K1_EC_COMPRESSED), 1);
  return out;
}

// Zero has to be left out because the library refuses it as a secret key, it has no inverse, and
// its multiple of G is the identity, which has no SEC form.
Secp256k1Scalar nonzero_random() {
  for (;;) {
    auto s = Secp256k1Scalar::random();
    if (!s.is_zero()) return s;
  }
}

// Decoding refuses a value of n or more instead of reducing it, so each scalar has a single
// encoding. Reduction is a separate, explicit operation.
TEST(Secp256k1Scalar, DecodeAcceptsExactlyValuesBelowTheOrder) {
  struct Case {
    std::string_view hex;
    bool accepted;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", true},
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140", true},  // n − 1
      {ORDER_HEX, false},                                                          // n
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142", false},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
  };
  for (const auto& c : cases) {
    auto r = decode<Secp256k1Scalar>(h(c.hex));
    ASSERT_EQ(r.has_value(), c.accepted) << c.hex;
    if (c.accepted) {
      EXPECT_EQ(to_hex(encode(*r).value()), c.hex);
    } else {
      EXPECT_EQ(r.error(), DeserializeError::custom("Invalid Scalar"));
      EXPECT_EQ(r.error().display(), "Invalid Scalar");
    }
  }
  // 62 hex digits are 31 bytes, so the input ends before the value can be compared with n.
  EXPECT_EQ(decode<Secp256k1Scalar>(h(ORDER_HEX.substr(0, 62))).error().kind, DeserializeError::Kind::OutOfBounds);
  EXPECT_TRUE(decode<Secp256k1Scalar>(Bytes(32, 0)).value().is_zero());
  // Reduction of hashes: n reduces to 0, 2^256 − 1 to 2^256 − 1 − n.
  EXPECT_TRUE(Secp256k1Scalar::from_bytes_mod_order(arr<32>(ORDER_HEX)).is_zero());
  // Since 2^256 − 1 is less than 2n, a single subtraction of n gives the result.
  EXPECT_EQ(to_hex(Secp256k1Scalar::from_bytes_mod_order(arr<32>(std::string(64, 'f'))).to_bytes().bytes()),
            "000000000000000000000000000000014551231950b75fc4402da1732fc9bebe");
}

TEST(Secp256k1Scalar, ArithmeticAgreesWithTheLibraryKeyTweaks) {
  const auto* ctx = secp256k1_shared_context();
  for (int i = 0; i < 16; ++i) {
    const Secp256k1Scalar a = nonzero_random();
    const Secp256k1Scalar b = nonzero_random();

    // The library's tweak calls overwrite their first argument, so sum, product and negated each
    // start from a fresh copy of a.
    ByteArray<32> sum = a.to_bytes().bytes();
    // The call also fails when the sum is zero, that is for b = −a, which random values will not
    // produce in practice.
    ASSERT_EQ(secp256k1_ec_seckey_tweak_add(ctx, sum.data(), b.to_bytes().data()), 1);
    EXPECT_EQ((a + b).to_bytes().bytes(), sum);

    ByteArray<32> product = a.to_bytes().bytes();
    ASSERT_EQ(secp256k1_ec_seckey_tweak_mul(ctx, product.data(), b.to_bytes().data()), 1);
    EXPECT_EQ((a * b).to_bytes().bytes(), product);

    ByteArray<32> negated = a.to_bytes().bytes();
    ASSERT_EQ(secp256k1_ec_seckey_negate(ctx, negated.data()), 1);
    EXPECT_EQ((-a).to_bytes().bytes(), negated);
    EXPECT_EQ(a - b, a + (-b));

    const auto inv = a.invert();
    ASSERT_TRUE(inv.has_value());
    EXPECT_EQ(*inv * a, Secp256k1Scalar::one());
    // The variable-time inverse must agree with the constant-time route, so that a caller may
    // choose by secrecy of the input alone.
    EXPECT_EQ(a.invert_vartime().value(), *inv);
  }
  // Zero has no inverse, and both functions report this as an empty result that the caller has to
  // check.
  EXPECT_FALSE(Secp256k1Scalar::zero().invert().has_value());
  EXPECT_FALSE(Secp256k1Scalar::zero().invert_vartime().has_value());
  // (n − 1) + 1 wraps to zero.
  EXPECT_TRUE((-Secp256k1Scalar::one() + Secp256k1Scalar::one()).is_zero());
  EXPECT_FALSE(Secp256k1Scalar::one() == Secp256k1Scalar::from_u64(2));
}

TEST(Secp256k1Point, MultiplicationAgreesWithTheLibraryPublicKeys) {
  const auto* ctx = secp256k1_shared_context();
  for (int i = 0; i < 16; ++i) {
    const Secp256k1Scalar k = nonzero_random();
    const Secp256k1Scalar t = nonzero_random();

    secp256k1_pubkey pk;
    ASSERT_EQ(secp256k1_ec_pubkey_create(ctx, &pk, k.to_bytes().data()), 1);
    const Secp256k1Point p = Secp256k1Point::mul_base(k);
    EXPECT_EQ(p.to_compressed_bytes(), api_serialize(pk));
    // The fixed-base routine and the general one must give the same point for the generator.
    EXPECT_EQ(p, k * Secp256k1Point::generator());

    // P + t·G
    secp256k1_pubkey added = pk;
    // These calls change the key in place, hence a new copy of pk for each operation. pk itself
    // must stay k·G, because it is used again further down.
    ASSERT_EQ(secp256k1_ec_pubkey_tweak_add(ctx, &added, t.to_bytes().data()), 1);
    EXPECT_EQ((p + Secp256k1Point::mul_base(t)).to_compressed_bytes(), api_serialize(added));

    // t·P
    secp256k1_pubkey multiplied = pk;
    ASSERT_EQ(secp256k1_ec_pubkey_tweak_mul(ctx, &multiplied, t.to_bytes().data()), 1);
    EXPECT_EQ((t * p).to_compressed_bytes(), api_serialize(multiplied));

    // t·P + k·G in variable time
    const secp256k1_pubkey* parts[] = {&multiplied, &pk};
    secp256k1_pubkey combined;
    // The combined key is the sum of multiplied = t·P and pk = k·G. The order of arguments in the
    // next line matters: t belongs to the point p, and k to the generator.
    ASSERT_EQ(secp256k1_ec_pubkey_combine(ctx, &combined, parts, 2), 1);
    EXPECT_EQ(Secp256k1Point::mul_add_base_vartime(t, p, k).to_compressed_bytes(), api_serialize(combined));

    // P − P, P + P, −P
    EXPECT_TRUE((p - p).is_identity());
    // Adding a point to itself is a special case, as the usual slope formula would divide by zero
    // there. Doubling gives an independent answer to compare with.
    EXPECT_EQ(p + p, p.doubled());
    secp256k1_pubkey negated = pk;
    ASSERT_EQ(secp256k1_ec_pubkey_negate(ctx, &negated), 1);
    EXPECT_EQ((-p).to_compressed_bytes(), api_serialize(negated));
    // Both points share the same x, so equality has to look at y as well.
    EXPECT_FALSE(p == -p);
  }
}

// A default-constructed point is the identity. It must pass through all operations as an ordinary
// value, because the library's public key type cannot represent it and so gives nothing to compare
// against.
TEST(Secp256k1Point, IdentityIsALegalValueEverywhere) {
  const Secp256k1Point inf;
  const Secp256k1Point g = Secp256k1Point::generator();
  const Secp256k1Scalar k = nonzero_random();
  EXPECT_TRUE(inf.is_identity());
  EXPECT_TRUE(Secp256k1Point::mul_base(Secp256k1Scalar::zero()).is_identity());
  EXPECT_TRUE((Secp256k1Scalar::zero() * g).is_identity());
  EXPECT_TRUE((k * inf).is_identity());
  EXPECT_TRUE(inf.doubled().is_identity());
  EXPECT_TRUE((-inf).is_identity());
  EXPECT_EQ(inf + g, g);
  // Both orders are tested, since an addition routine treats an infinite left and right operand in
  // separate branches.
  EXPECT_EQ(g + inf, g);
  EXPECT_EQ(inf, Secp256k1Point::identity());
  EXPECT_FALSE(inf == g);
  EXPECT_TRUE(Secp256k1Point::mul_add_base_vartime(k, inf, Secp256k1Scalar::zero()).is_identity());
  // (n − 1)·G = −G, and n·G wraps to the identity.
  EXPECT_EQ(Secp256k1Point::mul_base(-Secp256k1Scalar::one()), -g);
  EXPECT_EQ((-Secp256k1Scalar::one()) * g, -g);
  EXPECT_TRUE((Secp256k1Point::mul_base(-Secp256k1Scalar::one()) + g).is_identity());
}

TEST(Secp256k1Point, Sec1FormsOfTheGenerator) {
  const Secp256k1Point g = Secp256k1Point::generator();
  EXPECT_EQ(to_hex(g.to_compressed_bytes()), G_COMPRESSED);
  // The layout is tag 04, then 32 bytes of x, then 32 bytes of y.
  const std::string uncompressed = "04" + std::string(G_COMPRESSED.substr(2)) + std::string(G_Y);
  EXPECT_EQ(to_hex(g.to_uncompressed_bytes()), uncompressed);
  EXPECT_EQ(Secp256k1Point::from_uncompressed(arr<65>(uncompressed)).value(), g);
  EXPECT_EQ(Secp256k1Point::from_compressed(arr<33>(G_COMPRESSED)).value(), g);
  // −G has odd y.
  EXPECT_EQ(to_hex((-g).to_compressed_bytes()), "03" + std::string(G_COMPRESSED.substr(2)));

  // Uncompressed parsing takes only tag 0x04 and a point on the curve.
  std::string hybrid = "06" + uncompressed.substr(2);
  // 06 is the hybrid tag for an even y, which fits G, and the coordinates are right. The tag alone
  // is therefore the reason for the refusal.
  EXPECT_FALSE(Secp256k1Point::from_uncompressed(arr<65>(hybrid)).has_value());
  std::string off_curve = uncompressed;
  // Changing the last digit from 8 to 9 adds 1 to y. For a given x only y and −y are on the curve,
  // so the new pair is not.
  off_curve.back() = off_curve.back() == '8' ? '9' : '8';
  EXPECT_FALSE(Secp256k1Point::from_uncompressed(arr<65>(off_curve)).has_value());
}

TEST(Secp256k1Point, SecForPointAtInfinityIsAFatalError) {
  const Secp256k1Point inf;
  // Written with try and catch because the message is compared too. FAIL is reached when nothing
  // is thrown.
  try {
    (void)inf.to_compressed_bytes();
    FAIL();
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "Compressed public key should always be 33 bytes");
  }
  try {
    (void)inf.to_uncompressed_bytes();
    FAIL();
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "Uncompressed public key should always be 65 bytes");
  }
}

TEST(Secp256k1Point, CompactEncoding) {
  const std::string x = std::string(G_COMPRESSED.substr(2));
  const Secp256k1Point g = Secp256k1Point::generator();
  struct Case {
    std::string hex;
    std::optional<Secp256k1Point> expected;  // nothing: refused
  };
  // The first byte selects the meaning: 02 and 03 give the parity of y, 05 stands for the even y
  // just as 02 does, and 00 is accepted only when all the other bytes are zero too. 04 and 06
  // belong to the 65-byte forms and are refused here.
  const Case cases[] = {
      {std::string(G_COMPRESSED), g},
      {"03" + x, -g},
      // The compact tag names the point with even y.
      {"05" + x, g},
      {std::string(66, '0'), Secp256k1Point::identity()},
      {"04" + x, std::nullopt},
      {"00" + x, std::nullopt},
      {"01" + x, std::nullopt},
      {"06" + x, std::nullopt},
      // x = 0 has no curve point (7 is not a square).
      {"02" + std::string(64, '0'), std::nullopt},
      // x = p and x = 2^256 − 1 are not field elements.
      {"02fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f", std::nullopt},
      {"03ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", std::nullopt},
  };
  for (const auto& c : cases) {
    // 66 digits are 33 bytes. A mistyped row stops here and does not pass for a refusal by the
    // decoder.
    ASSERT_EQ(c.hex.size(), 66u) << c.hex;
    auto r = decode<Secp256k1Point>(h(c.hex));
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.hex;
    if (c.expected) {
      EXPECT_EQ(*r, *c.expected) << c.hex;
    } else {
      // A bad tag, an x off the curve and an x outside the field all give this same error.
      EXPECT_EQ(r.error(), DeserializeError::custom("Invalid Compressed AffinePoint")) << c.hex;
    }
  }
  // Writing: compressed form, the point at infinity as 33 zero bytes.
  EXPECT_EQ(to_hex(encode(g).value()), G_COMPRESSED);
  // This is where the wire form departs from to_compressed_bytes, which panics for the same point.
  EXPECT_EQ(encode(Secp256k1Point{}).value(), Bytes(33, 0));
  // 32 bytes then the end of input.
  EXPECT_EQ(decode<Secp256k1Point>(h(G_COMPRESSED.substr(0, 64))).error().kind, DeserializeError::Kind::OutOfBounds);
}

TEST(Secp256k1Point, ListsChargeTheirProjectiveSize) {
  // A length prefix for n elements and nothing else: the charge is made before any element is read.
  auto prefix = [](std::uint32_t n) {
    Bytes out;
    Writer(out).write_length(n);
    return out;
  };
  // The kind of error tells how far decoding got. OutOfBounds means the charge was accepted and
  // reading then found no elements, and HeapSizeLimitExceeded means the charge itself was refused.
  // The boundary fits a budget of 4194304 bytes at 120 per point: 34952 · 120 = 4194240 stays
  // within it, and 34953 · 120 = 4194360 does not.
  EXPECT_EQ(decode_budgeted<std::vector<Secp256k1Point>>(prefix(34952)).error().kind, DeserializeError::Kind::OutOfBounds);
  EXPECT_EQ(decode_budgeted<std::vector<Secp256k1Point>>(prefix(34953)).error().kind,
            DeserializeError::Kind::HeapSizeLimitExceeded);
  using Pair = std::pair<Secp256k1Scalar, Secp256k1Scalar>;
  // At 64 bytes a pair, 65536 pairs come to exactly 4194304, so reaching the limit is still
  // allowed and one more pair exceeds it.
  EXPECT_EQ(decode_budgeted<std::vector<Pair>>(prefix(65536)).error().kind, DeserializeError::Kind::OutOfBounds);
  EXPECT_EQ(decode_budgeted<std::vector<Pair>>(prefix(65537)).error().kind, DeserializeError::Kind::HeapSizeLimitExceeded);

  // A list round-trips, and a bad element ends the decode.
  std::vector<Secp256k1Point> points = {Secp256k1Point::generator(), Secp256k1Point{}, Secp256k1Point::mul_base(Secp256k1Scalar::from_u64(3))};
  Bytes bytes = encode(points).value();
  // One byte of length prefix and three points of 33 bytes, the identity included, make 100.
  EXPECT_EQ(bytes.size(), 1 + 3 * 33u);
  EXPECT_EQ(decode_budgeted<std::vector<Secp256k1Point>>(bytes).value(), points);
  // Index 34 is the tag of the second point, just behind the prefix and the first one. The first
  // element is still valid, so the error comes from the middle of the list.
  bytes[1 + 33] = 0x04;
  EXPECT_EQ(decode_budgeted<std::vector<Secp256k1Point>>(bytes).error(), DeserializeError::custom("Invalid Compressed AffinePoint"));
}

TEST(Secp256k1Context, ServesThePublicSigningAndVerificationApi) {
  const auto* ctx = secp256k1_shared_context();
  // Repeated calls must return the same context, so callers may fetch it wherever they need it.
  EXPECT_EQ(ctx, secp256k1_shared_context());
  const Secp256k1Scalar k = nonzero_random();
  const ByteArray<32> msg = random_array<32>();
  const Secp256k1Point p = Secp256k1Point::mul_base(k);

  secp256k1_ecdsa_recoverable_signature rsig;
  // The two null arguments choose the library's default nonce function with no extra data, so no
  // randomness has to be supplied.
  ASSERT_EQ(secp256k1_ecdsa_sign_recoverable(ctx, &rsig, msg.data(), k.to_bytes().data(), nullptr, nullptr), 1);
  secp256k1_pubkey recovered;
  // Recovery finds the public key from signature and message alone, so a match with p ties the
  // signature to the scalar k.
  ASSERT_EQ(secp256k1_ecdsa_recover(ctx, &recovered, &rsig, msg.data()), 1);
  EXPECT_EQ(api_serialize(recovered), p.to_compressed_bytes());
  secp256k1_ecdsa_signature sig;
  // The plain signature is the recoverable one without its recovery id, and the verify call below
  // accepts only this type.
  ASSERT_EQ(secp256k1_ecdsa_recoverable_signature_convert(ctx, &sig, &rsig), 1);
  secp256k1_pubkey pk = api_pubkey(p);
  EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &sig, msg.data(), &pk), 1);

  secp256k1_keypair keypair;
  ASSERT_EQ(secp256k1_keypair_create(ctx, &keypair, k.to_bytes().data()), 1);
  ByteArray<64> schnorr{};
  ASSERT_EQ(secp256k1_schnorrsig_sign32(ctx, schnorr.data(), msg.data(), &keypair, nullptr), 1);
  secp256k1_xonly_pubkey xonly;
  // The null argument says that the parity of y is not wanted. Schnorr verification works with the
  // x coordinate alone.
  ASSERT_EQ(secp256k1_keypair_xonly_pub(ctx, &xonly, nullptr, &keypair), 1);
  EXPECT_EQ(secp256k1_schnorrsig_verify(ctx, schnorr.data(), msg.data(), msg.size(), &xonly), 1);

  // A misuse fails the call instead of aborting the process.
  ByteArray<65> out{};
  std::size_t len = out.size();
  // Flags of 0 name no output format, which the library treats as an illegal argument. Its default
  // handler aborts, so the context needs a handler that returns for this call to come back with 0.
  EXPECT_EQ(secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pk, 0), 0);
}

}  // namespace
}  // namespace keldo
