// The FROST family's steps besides signing, with their secrets marked for the constant-time check: the
// extraction's weighted parts, an imported secret and the one-party share it becomes, the shares a reshare
// deals from, and the exportable key's seed, records and reconstruction. Under memcheck any branch or table
// index on them is reported; elsewhere the marks do nothing. Results are checked, with the marks lifted,
// against libsodium.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "core/secret_marking.h"
#include "frost/dkg.h"
#include "frost/exportable_key.h"
#include "frost/extraction.h"
#include "frost/frost_keygen.h"
#include "frost/tests/exportable_dealing.h"
#include "frost/tests/frost_test_support.h"
#include "test/support/constant_time.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using test::Outcome;
using test::PartyRun;

KELDO_BRANCH_ON_SECRET_CONTROL()

NumberOfParties count(std::uint16_t n) { return *NumberOfParties::try_from(n); }

// x·B as libsodium computes it.
ByteArray<32> sodium_public_key(const Ed25519Scalar& x) {
  ByteArray<32> out{};
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(out.data(), x.to_bytes().data()), 0);
  return out;
}

// Σ λ_i·x_i over the shares given.
Ed25519Scalar interpolate(const std::vector<FrostEd25519KeyShare>& shares) {
  std::vector<PartyId> ids;
  for (const auto& s : shares) ids.push_back(s.party_id);
  Ed25519Scalar x = Ed25519Scalar::zero();
  for (const auto& s : shares) x += lagrange_coefficient_ristretto(s.party_id, ids) * s.signing_share;
  return x;
}

std::vector<FrostEd25519KeyShare> shares_of(std::vector<Outcome<FrostEd25519KeyShare>> outcomes) {
  std::vector<FrostEd25519KeyShare> out;
  for (auto& o : outcomes) {
    EXPECT_TRUE(o.has_value()) << (o ? "" : o.error());
    if (!o) return {};
    out.push_back(std::move(*o));
    ct::declassify(out.back().signing_share);
  }
  return out;
}

// The recipient's own weighted part and another's, both marked, open the key of either group.
TEST(ConstantTimeFrostSteps, ExtractionCombinesMarkedParts) {
  const Ed25519Scalar key = Ed25519Scalar::random();
  const Ed25519Scalar other = Ed25519Scalar::random();
  Ed25519Scalar own = key - other;
  std::vector<ExtractedPart> parts = {ExtractedPart{PartyId{2}, other}};
  ct::secret(own);
  ct::secret(parts[0].part);

  FrostEd25519KeyShare ed{Ed25519Point::mul_base(key), test::arr<32>(std::string(64, '1')), Ed25519Scalar::zero(),
                          PartyId{1}, count(2), count(2)};
  auto ed_key = combine_extracted_shares(ed, own, parts);
  ASSERT_TRUE(ed_key.has_value()) << ed_key.error().display();
  ct::declassify(ed_key->secret);
  EXPECT_EQ(sodium_public_key(ed_key->secret), ed.group_public_key.to_bytes());

  FrostSr25519KeyShare sr{RistrettoPoint::mul_base(key), RistrettoScalar::zero(), PartyId{1}, count(2), count(2)};
  auto sr_key = combine_extracted_shares_ristretto(sr, own, parts);
  ASSERT_TRUE(sr_key.has_value()) << sr_key.error().display();
  ct::declassify(*sr_key);
  ByteArray<32> sr_public{};
  ASSERT_EQ(crypto_scalarmult_ristretto255_base(sr_public.data(), sr_key->to_bytes().data()), 0);
  EXPECT_EQ(sr_public, sr.group_public_key.to_bytes());
}

// An imported seed becomes a one-party share (marked as the seed is), which party 1 deals to parties 1..3,
// 2 of them needed; parties 2 and 3 hold nothing. Then parties 1 and 3 reshare their (marked) new shares
// to all three, 3 of them needed.
TEST(ConstantTimeFrostSteps, ImportAndReshareOfMarkedShares) {
  PrivateKeyInput input;
  input.kind = PrivateKeyInput::Kind::Seed;
  input.bytes.bytes() = test::arr<32>(std::string(64, 'e'));
  ByteArray<32> pk{};
  ByteArray<64> sk{};
  ASSERT_EQ(crypto_sign_seed_keypair(pk.data(), sk.data(), input.bytes.data()), 0);
  sodium_memzero(sk.data(), sk.size());
  const ByteArray<32> chain_code = test::arr<32>(std::string(64, '8'));
  ct::secret(input.bytes);
  auto imported = expand_ed25519_secret(input, chain_code);
  ASSERT_TRUE(imported.has_value());
  EXPECT_EQ(imported->group_public_key.to_bytes(), pk);
  const Ed25519Point key = imported->group_public_key;

  const std::vector<PartyId> importer = {PartyId{1}};
  PartyRun<FrostEd25519KeyShare> import = [&](PartyId id, ExecutorHandle h)
      -> asio::awaitable<Outcome<FrostEd25519KeyShare>> {
    auto r = id.value == 1 ? co_await reshare_with_share<Ed25519Suite>(std::move(h), *imported, importer, 2)
                           : co_await keygen_without_share<Ed25519Suite>(std::move(h), key, chain_code, 2);
    if (!r) co_return fail(r.error().display());
    co_return std::move(*r);
  };
  const auto shares = shares_of(test::run_parties(test::ids_1_to(3), import));
  ASSERT_EQ(shares.size(), 3u);
  EXPECT_EQ(sodium_public_key(interpolate({shares[0], shares[2]})), pk);

  const std::vector<PartyId> holders = {PartyId{1}, PartyId{3}};
  PartyRun<FrostEd25519KeyShare> reshare = [&](PartyId id, ExecutorHandle h)
      -> asio::awaitable<Outcome<FrostEd25519KeyShare>> {
    FrostEd25519KeyShare old = shares[id.value - 1];
    ct::secret(old.signing_share);
    auto r = id.value != 2 ? co_await reshare_with_share<Ed25519Suite>(std::move(h), old, holders, 3)
                           : co_await keygen_without_share<Ed25519Suite>(std::move(h), key, chain_code, 3);
    if (!r) co_return fail(r.error().display());
    co_return std::move(*r);
  };
  const auto reshared = shares_of(test::run_parties(test::ids_1_to(3), reshare));
  ASSERT_EQ(reshared.size(), 3u);
  EXPECT_EQ(sodium_public_key(interpolate(reshared)), pk);
}

// Party 1 shares the record of a marked seed with parties 2 and 3, 2 of 3 needed; two of the records,
// marked, give the seed back.
TEST(ConstantTimeFrostSteps, ExportableKeySharedReceivedAndRebuilt) {
  SecretArray<32> seed(test::arr<32>(std::string(64, 'd')));
  ByteArray<32> pk{};
  ByteArray<64> sk{};
  ASSERT_EQ(crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()), 0);
  sodium_memzero(sk.data(), sk.size());
  const SecretArray<32> plain_seed = seed;
  ct::secret(seed);
  auto record = keypair_from_preimage(seed);
  ASSERT_TRUE(record.has_value());

  using Record = ExportableEd25519KeyShare;
  const std::vector<Record> records = test::deal_exportable(*record, 3, 2);
  ASSERT_EQ(records.size(), 3u);
  for (const Record& r : records) {
    ct::secret(r.preimage_share.secret_share);
    ct::secret(r.key_share.signing_share);
  }
  const std::vector<Record> two = {records[2], records[0]};
  auto rebuilt = combine_exportable_shares(two);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().display();
  ct::declassify(rebuilt->preimage);
  ct::declassify(rebuilt->signing_scalar);
  EXPECT_EQ(rebuilt->preimage.bytes(), plain_seed.bytes());
  EXPECT_EQ(rebuilt->public_key.to_bytes(), pk);
  EXPECT_EQ(sodium_public_key(rebuilt->signing_scalar), pk);
}

}  // namespace
}  // namespace keldo
