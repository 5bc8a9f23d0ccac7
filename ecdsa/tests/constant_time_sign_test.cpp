// Signing with every party's secrets marked for the constant-time check: the key shares here, and
// everything the parties draw (nonces, multiplication masks, OT choices) where the generator marks it.
// Under memcheck any branch or table index on them is reported; elsewhere the marks do nothing.
#include <gtest/gtest.h>
#include <secp256k1.h>

#include "core/hash.h"
#include "core/secret_marking.h"
#include "ecdsa/tests/sign_support.h"
#include "test/support/constant_time.h"

namespace keldo {
namespace {

KELDO_BRANCH_ON_SECRET_CONTROL()

// Shares of a t-of-n key, marked, and the signers that sign with them.
void sign_with_marked_shares(std::uint16_t t, std::uint16_t n, const std::vector<PartyId>& signers) {
  auto shares = test::deal_key(t, n);
  for (auto& [id, core] : shares) ct::secret(core.secret_share);
  const ByteArray<32> hash = blake3(as_bytes("constant time"));
  test::TestRuntime rt;
  const auto outcomes = test::run_signing(rt, signers, shares, hash);
  ASSERT_EQ(outcomes.size(), signers.size());
  for (const std::string& o : outcomes) EXPECT_EQ(o, outcomes[0]);
  ASSERT_FALSE(test::is_failure(outcomes[0])) << outcomes[0];
  // "r s recovery_id", checked by libsecp256k1 against the group key.
  const auto compact = from_hex(outcomes[0].substr(0, 64) + outcomes[0].substr(65, 64));
  ASSERT_TRUE(compact.has_value());
  const secp256k1_context* ctx = secp256k1_shared_context();
  secp256k1_ecdsa_signature signature;
  ASSERT_EQ(secp256k1_ecdsa_signature_parse_compact(ctx, &signature, compact->data()), 1);
  secp256k1_pubkey key;
  const ByteArray<33> key_bytes = shares.begin()->second.public_key.to_compressed_bytes();
  ASSERT_EQ(secp256k1_ec_pubkey_parse(ctx, &key, key_bytes.data(), key_bytes.size()), 1);
  EXPECT_EQ(secp256k1_ecdsa_verify(ctx, &signature, hash.data(), &key), 1);
}

TEST(ConstantTimeEcdsa, Sign2of2) { sign_with_marked_shares(2, 2, {PartyId{1}, PartyId{2}}); }

// More than two signers: every pair runs its own multiplications.
TEST(ConstantTimeEcdsa, Sign3of5) { sign_with_marked_shares(3, 5, {PartyId{2}, PartyId{4}, PartyId{5}}); }

}  // namespace
}  // namespace keldo

namespace keldo {
namespace {

ByteArray<33> library_compressed(const secp256k1_pubkey& key) {
  ByteArray<33> out{};
  std::size_t length = out.size();
  secp256k1_ec_pubkey_serialize(secp256k1_shared_context(), out.data(), &length, &key, SECP256K1_EC_COMPRESSED);
  return out;
}

// The constant-time sum and wire form agree with libsecp256k1 on sums of two keys, a doubling, a point and
// its negation (the identity), and the identity on either side.
TEST(PointInConstantTime, SumAndWireFormAgreeWithTheLibrary) {
  const secp256k1_context* ctx = secp256k1_shared_context();
  const Secp256k1Scalar a = Secp256k1Scalar::random(), b = Secp256k1Scalar::random();
  const Secp256k1Point pa = Secp256k1Point::mul_base(a), pb = Secp256k1Point::mul_base(b);
  struct Case {
    Secp256k1Scalar x, y;
  };
  for (const Case& c : {Case{a, b}, Case{a, a}, Case{b, a}}) {
    secp256k1_pubkey kx, ky, sum;
    ASSERT_EQ(secp256k1_ec_pubkey_create(ctx, &kx, c.x.to_bytes().data()), 1);
    ASSERT_EQ(secp256k1_ec_pubkey_create(ctx, &ky, c.y.to_bytes().data()), 1);
    const secp256k1_pubkey* both[2] = {&kx, &ky};
    ASSERT_EQ(secp256k1_ec_pubkey_combine(ctx, &sum, both, 2), 1);
    const Secp256k1Point got = Secp256k1Point::mul_base(c.x).add_const(Secp256k1Point::mul_base(c.y));
    EXPECT_EQ(got.to_wire_bytes(), library_compressed(sum));
    EXPECT_EQ(got.to_compressed_bytes(), library_compressed(sum));
  }
  EXPECT_TRUE(pa.add_const(-pa).is_identity());
  EXPECT_EQ(pa.add_const(-pa).to_wire_bytes(), ByteArray<33>{});
  EXPECT_EQ(Secp256k1Point::identity().add_const(pb).to_compressed_bytes(), pb.to_compressed_bytes());
  EXPECT_EQ(pb.add_const(Secp256k1Point::identity()).to_compressed_bytes(), pb.to_compressed_bytes());
  EXPECT_TRUE(Secp256k1Point::identity().add_const(Secp256k1Point::identity()).is_identity());
  EXPECT_EQ(Secp256k1Point::identity().to_wire_bytes(), ByteArray<33>{});
}

}  // namespace
}  // namespace keldo
