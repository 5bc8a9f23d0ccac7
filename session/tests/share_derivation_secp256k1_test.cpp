// Derived secp256k1 shares of t parties combine to the parent secret plus the path's tweak.
#include <secp256k1.h>

#include <gtest/gtest.h>

#include <vector>

#include "core/random.h"
#include "core/share_upgrade.h"
#include "session/lagrange.h"
#include "test/support/helpers.h"
#include "test/support/secp256k1_shares.h"

namespace keldo {
namespace {

using ::keldo::test::library_public_key;
using ::keldo::test::count;

// Each party derives from its own version-1 record alone, and the results are checked in three
// ways: by interpolating every pair, by comparing the public fields, and by deriving from the
// whole key.
TEST(SecpShareDerivation, DerivedSharesCombineToTheChildKey) {
  // A 2-of-3 key whose parties hold version-1 records: the chain code comes from the upgrade.
  const Secp256k1Scalar x = Secp256k1Scalar::random();
  const Secp256k1Scalar a1 = Secp256k1Scalar::random();
  // The shares lie on the line f(i) = x + a1·i, so any two give f(0) = x, while the public key
  // belongs to x itself.
  const Secp256k1Point key = Secp256k1Point::mul_base(x);
  std::vector<LegacyEcdsaCore> parties;
  for (std::uint16_t i = 1; i <= 3; ++i) {
    parties.push_back({x + a1 * Secp256k1Scalar::from_u64(i), key, PartyId{i}, count(2), count(3)});
  }
  const std::uint32_t path[] = {44, 0, 7};
  std::vector<DerivedKeyShare> derived;
  for (const auto& p : parties) derived.push_back(derive_ecdsa_from_share(p, path).value().key_share);

  // Party 1's upgrade supplies the chain code for the expected values; the loop over `derived`
  // then proves that all three parties arrived at the same one.
  const ByteArray<32> chain_code = upgrade_ecdsa_share(parties[0]).value().core.chain_code;
  const auto expected = derive_child_public(root_extended_public_key(key, chain_code), path).value();
  // Indices into `derived`, one below the party numbers. The pair {2, 0} also covers ids that are
  // not ascending.
  for (const auto& pair : {std::vector<int>{0, 1}, std::vector<int>{2, 0}, std::vector<int>{1, 2}}) {
    std::vector<PartyId> ids;
    for (int i : pair) ids.push_back(derived[i].party_id);
    Secp256k1Scalar child;
    // For ids 1 and 2 the Lagrange weights at zero are 2 and -1: 2(x + a1) - (x + 2·a1) = x. The
    // weights of any pair sum to one, so a tweak added to every share enters the combined key
    // exactly once.
    for (int i : pair) child += lagrange_weighted_share(derived[i].secret_share, derived[i].party_id, ids);
    EXPECT_EQ(child, x + expected.tweak);
    EXPECT_EQ(library_public_key(child), expected.key.public_key.to_compressed_bytes());
  }
  for (const auto& d : derived) {
    EXPECT_EQ(d.public_key, expected.key.public_key);
    EXPECT_EQ(d.chain_code, expected.key.chain_code);
    // The parent is at depth 0 and the path has three steps; the child number is that of the last
    // step.
    EXPECT_EQ(d.depth, 3);
    EXPECT_EQ(d.child_number, 7u);
    EXPECT_EQ(d.parent_fingerprint, expected.key.parent_fingerprint);
  }
  // The same child as the private derivation of the whole key.
  const auto full = derive_child_private(ExtendedPrivateKey{x, chain_code, 0, {}, 0}, path).value();
  EXPECT_EQ(full.secret_key, x + expected.tweak);
}

// Here the chain code is given in the core, so no upgrade takes part, and both parties of a 2-of-2
// key are needed.
TEST(SecpShareDerivation, Bip340SharesDeriveTheSameWay) {
  const Secp256k1Scalar x = Secp256k1Scalar::random();
  const Secp256k1Scalar a1 = Secp256k1Scalar::random();
  const ByteArray<32> chain_code = random_array<32>();
  const std::uint32_t path[] = {3};
  std::vector<DerivedKeyShare> derived;
  for (std::uint16_t i = 1; i <= 2; ++i) {
    const KeyShareCore core{x + a1 * Secp256k1Scalar::from_u64(i), Secp256k1Point::mul_base(x), chain_code,
                            PartyId{i}, count(2), count(2)};
    derived.push_back(derive_key_share(core, path).value());
  }
  const std::vector<PartyId> ids = {PartyId{1}, PartyId{2}};
  const Secp256k1Scalar child = lagrange_weighted_share(derived[0].secret_share, PartyId{1}, ids) +
                                lagrange_weighted_share(derived[1].secret_share, PartyId{2}, ids);
  // The compressed form carries the parity of y, so a key and its negation would not compare
  // equal.
  EXPECT_EQ(library_public_key(child), derived[0].public_key.to_compressed_bytes());
}

}  // namespace
}  // namespace keldo
