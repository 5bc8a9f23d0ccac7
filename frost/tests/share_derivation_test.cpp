/*
 * Derives child signing shares from parent shares and compares them with public derivation, which
 * works from the group key alone. The combining tests split a known secret x with a line x + a1·i,
 * derive each party's share separately, and rebuild the child secret from two shares by Lagrange
 * interpolation. That secret must equal x plus the public tweak, and libsodium must map it to the
 * child public key. The other tests cover the record forms a share can come in, the empty path,
 * and refusals, whose error text quotes the path.
 */
#include "frost/share_derivation.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/panic.h"
#include "core/random.h"
#include "core/share_upgrade.h"
#include "frost/ed25519_derivation.h"
#include "frost/sr25519_derivation.h"
#include "session/lagrange.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::legacy_count;

std::string message(const ExecutorError& e) { return executor_error_message(e); }

// s·B by libsodium's own routine, as a check independent of our point type.
ByteArray<32> sodium_ed25519_base(const Ed25519Scalar& s) {
  // The noclamp routine is needed because clamping would change bits of s and give the point of
  // another scalar. Libsodium returns nonzero for a zero scalar, so s must not be zero.
  ByteArray<32> out{};
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(out.data(), s.to_bytes().data()), 0);
  return out;
}
ByteArray<32> sodium_ristretto_base(const RistrettoScalar& s) {
  ByteArray<32> out{};
  EXPECT_EQ(crypto_scalarmult_ristretto255_base(out.data(), s.to_bytes().data()), 0);
  return out;
}

// Zero-based indexes into the derived shares, so {2, 0} means parties 3 and 1. That pair is out of
// order on purpose of the check: the result must not depend on the order of signers.
const std::vector<std::vector<int>> PAIRS = {{0, 1}, {2, 0}, {1, 2}};

TEST(Ed25519ShareDerivation, DerivedSharesCombineToTheChildKey) {
  // A 2-of-3 key whose parties hold version-1 records: the chain code comes from the upgrade.
  const Ed25519Scalar x = Ed25519Scalar::random();
  const Ed25519Scalar a1 = Ed25519Scalar::random();
  const Ed25519Point key = Ed25519Point::mul_base(x);
  const std::uint32_t path[] = {1, 20, 300};
  std::vector<DerivedEd25519Share> derived;
  for (std::uint16_t i = 1; i <= 3; ++i) {
    // Party i holds the value at i of a line that passes through x at 0, so two shares fix x. For
    // parties 1 and 2 the coefficients are 2 and -1: 2(x + a1) - (x + 2·a1) = x.
    const LegacyEd25519Core v1{key, x + a1 * Ed25519Scalar::from_u64(i), PartyId{i}, legacy_count(3), legacy_count(2)};
    derived.push_back(derive_ed25519_from_share(v1, path).value());
  }
  // The record built here carries x where a share belongs. The comparisons below hold only if the
  // upgrade gives the same chain code whatever the share value is, which the three parties also
  // need in order to derive the same child.
  const ByteArray<32> chain_code =
      upgrade_ed25519_share(LegacyEd25519Core{key, x, PartyId{1}, legacy_count(3), legacy_count(2)}).value().chain_code;
  const auto expected = derive_child_ed25519(root_ed25519_extended_public_key(key, chain_code), path).value();

  for (const auto& pair : PAIRS) {
    std::vector<PartyId> ids;
    for (int i : pair) ids.push_back(derived[i].key_share.party_id);
    Ed25519Scalar child;
    // ids and pair run in parallel: ids[k] is the party whose share sits at derived[pair[k]]. The
    // coefficient depends on the whole set of ids, so it is worked out again for each pair.
    for (std::size_t k = 0; k < pair.size(); ++k) {
      child += lagrange_coefficient_ed25519(ids[k], ids) * derived[pair[k]].key_share.signing_share;
    }
    // Adding one tweak to both shares moves the combined secret by exactly that tweak, because the
    // coefficients sum to 1 (2 - 1 for parties 1 and 2).
    EXPECT_EQ(child, x + expected.tweak);
    EXPECT_EQ(sodium_ed25519_base(child), derived[0].key_share.group_public_key.to_bytes());
  }
  // The public fields must agree across all three parties. The path 1/20/300 has three steps,
  // hence depth 3, and its last index gives child number 300.
  for (const auto& d : derived) {
    EXPECT_EQ(d.key_share.group_public_key.to_bytes(), expected.key.public_key);
    EXPECT_EQ(d.key_share.chain_code, expected.key.chain_code);
    EXPECT_EQ(d.key_share.party_count, legacy_count(3));
    EXPECT_EQ(d.key_share.threshold, legacy_count(2));
    EXPECT_EQ(d.depth, 3);
    EXPECT_EQ(d.child_number, 300u);
    EXPECT_EQ(d.parent_fingerprint, expected.key.parent_fingerprint);
  }
}

TEST(Ed25519ShareDerivation, EveryVariantOfOneShareDerivesAlike) {
  const Ed25519Scalar s = Ed25519Scalar::random();
  // The group key is unrelated to s. That does no harm here, since the test compares records with
  // each other and never combines shares.
  const Ed25519Point key = Ed25519Point::mul_base(Ed25519Scalar::random());
  const LegacyEd25519Core v1{key, s, PartyId{2}, legacy_count(2), legacy_count(2)};
  const FrostEd25519KeyShare current = upgrade_ed25519_share(v1).value();
  // This form stores its chain code, so it takes the one the upgrade produced; with another value
  // its child would differ from the other two.
  const LegacyEd25519CoreWithChainCode older{key, current.chain_code, s, PartyId{2}, legacy_count(2), legacy_count(2)};
  const std::uint32_t path[] = {5};
  const auto a = derive_ed25519_from_share(v1, path).value();
  const auto b = derive_ed25519_from_share(older, path).value();
  const auto c = derive_ed25519_from_share(current, path).value();
  EXPECT_EQ(a.key_share, b.key_share);
  EXPECT_EQ(b.key_share, c.key_share);

  // An empty path leaves the upgraded share.
  const auto same = derive_ed25519_from_share(v1, {}).value();
  EXPECT_EQ(same.key_share, current);
  EXPECT_EQ(same.depth, 0);
}

TEST(Ed25519ShareDerivation, Refusals) {
  const Ed25519Scalar s = Ed25519Scalar::random();
  const FrostEd25519KeyShare share{Ed25519Point::mul_base(Ed25519Scalar::random()), random_array<32>(), s,
                                   PartyId{1}, legacy_count(2), legacy_count(2)};
  // 511 characters: the text shows the first 64 and the mark.
  std::string too_deep_text = "0";
  // Starts from "0" and adds "/0" 31 times, which makes 63 characters. The slash added next is the
  // 64th, and the mark follows it.
  for (int i = 1; i < 32; ++i) too_deep_text += "/0";
  too_deep_text += "/\u2026";
  struct Case {
    std::vector<std::uint32_t> path;
    std::string path_text;
  };
  // The first two paths fail on an index at or above 2147483648, alone or after a valid step. The
  // third has no hardened index and is refused for its 256 steps.
  const std::vector<Case> cases = {
      {{HARDENED_INDEX}, "2147483648"},
      {{0, 0x80000001}, "0/2147483649"},
      {std::vector<std::uint32_t>(256, 0), too_deep_text},
  };
  for (const Case& c : cases) {
    const auto derived = derive_ed25519_from_share(share, c.path);
    ASSERT_FALSE(derived.has_value()) << c.path_text;
    EXPECT_EQ(message(derived.error()), "The derivation path contains an invalid derivation: `" + c.path_text + "`");
  }

  // A share that the tweak moves to zero.
  const std::uint32_t path[] = {9};
  // The tweak comes from the group key and chain code, not from the share, so it can be computed
  // first and stays the same when the share is replaced.
  const auto tweak =
      derive_child_ed25519(root_ed25519_extended_public_key(share.group_public_key, share.chain_code), path)->tweak;
  FrostEd25519KeyShare cancelling = share;
  // Derivation adds the tweak to the share, and -tweak + tweak is zero. The refusal carries the
  // same text as a bad index, with the path 9.
  cancelling.signing_share = -tweak;
  const auto zero = derive_ed25519_from_share(cancelling, path);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(message(zero.error()), "The derivation path contains an invalid derivation: `9`");

  // A legacy record with t above the limit is refused, not a stopped task.
  try {
    // The count 9000 is over the limit of 8192 and must come back as an error value. A Panic is
    // caught so that the failure shows its text.
    const auto legacy = derive_ed25519_from_share(
        LegacyEd25519Core{share.group_public_key, s, PartyId{1}, legacy_count(9000), legacy_count(9000)}, path);
    ASSERT_FALSE(legacy.has_value());
    EXPECT_EQ(message(legacy.error()), "invalid number of parties: 9000 (must be between 1..=8192)");
  } catch (const Panic& p) {
    ADD_FAILURE() << p.what();
  }
}

TEST(Sr25519ShareDerivation, DerivedSharesCombineToTheChildKey) {
  const RistrettoScalar x = RistrettoScalar::random();
  const RistrettoScalar a1 = RistrettoScalar::random();
  const RistrettoPoint key = RistrettoPoint::mul_base(x);
  // Mixes a text junction, a numeric one and one long enough to be hashed, so the shares pass
  // through each way of forming a chain code.
  const std::vector<std::string> path = {"wallet", "7", "a junction longer than thirty-two bytes, hashed"};
  std::vector<FrostSr25519KeyShare> derived;
  for (std::uint16_t i = 1; i <= 3; ++i) {
    const FrostSr25519KeyShare share{key, x + a1 * RistrettoScalar::from_u64(i), PartyId{i}, legacy_count(3), legacy_count(2)};
    derived.push_back(derive_sr25519_share(share, path).value());
  }
  const auto expected = hdkd_soft_derive(key, path).value();
  for (const auto& pair : PAIRS) {
    std::vector<PartyId> ids;
    for (int i : pair) ids.push_back(derived[i].party_id);
    RistrettoScalar child;
    for (std::size_t k = 0; k < pair.size(); ++k) {
      // The Ed25519 coefficient serves here too, because both groups have the same prime order and
      // so share one scalar field.
      child += lagrange_coefficient_ed25519(ids[k], ids) * derived[pair[k]].signing_share;
    }
    EXPECT_EQ(child, x + expected.tweak);
    EXPECT_EQ(sodium_ristretto_base(child), expected.public_key.to_bytes());
  }
  for (const auto& d : derived) {
    EXPECT_EQ(d.group_public_key, expected.public_key);
    EXPECT_EQ(d.party_count, legacy_count(3));
    EXPECT_EQ(d.threshold, legacy_count(2));
  }
}

TEST(Sr25519ShareDerivation, EmptyPathAndRefusals) {
  const FrostSr25519KeyShare share{RistrettoPoint::mul_base(RistrettoScalar::random()), RistrettoScalar::random(),
                                   PartyId{4}, legacy_count(5), legacy_count(3)};
  // With no junctions there is no tweak to add, so the whole record must come back equal, not just
  // its key.
  EXPECT_EQ(derive_sr25519_share(share, {}).value(), share);

  // The hard junction stands between two soft ones, so a valid start does not save the path.
  // Joining with "/" puts a second slash before "hard", which gives the text soft//hard/1.
  const std::vector<std::string> hard = {"soft", "/hard", "1"};
  const auto refused = derive_sr25519_share(share, hard);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(message(refused.error()), "The derivation path contains an invalid derivation: `soft//hard/1`");
}

}  // namespace
}  // namespace keldo
