// The BIP-340 family's own local rules: its offline extraction refuses only shares equal in every field, hands
// the key back as shared whatever the parity of its point, and a stored group key at infinity is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors/executor_error.h"
#include "core/random.h"
#include "executor/src/bip340/family.h"
#include "test/support/helpers.h"

namespace keldo::runner {
namespace {

using ::keldo::test::count;

// A random key whose point has the y parity asked for, shared 2-of-3 as f(z) = x + a·z.
std::vector<StorableBip340Share> two_of_three(bool odd_y, Secp256k1Scalar& secret) {
  do {
    secret = Secp256k1Scalar::random();
  } while ((Secp256k1Point::mul_base(secret).to_compressed_bytes()[0] == 0x03) != odd_y);
  const Secp256k1Scalar a = Secp256k1Scalar::random();
  const ByteArray<32> chain_code = random_array<32>();
  std::vector<StorableBip340Share> shares;
  for (std::uint16_t i = 1; i <= 3; ++i) {
    shares.push_back(StorableBip340Share{KeyShareCore{secret + a * Secp256k1Scalar::from_u64(i),
                                                      Secp256k1Point::mul_base(secret), chain_code, PartyId{i},
                                                      count(2), count(3)},
                                         generate_keypair(), {}});
  }
  return shares;
}

TEST(Bip340OfflineExtraction, GivesTheKeyAsSharedForEitherParity) {
  for (const bool odd_y : {false, true}) {
    Secp256k1Scalar secret;
    const auto shares = two_of_three(odd_y, secret);
    const auto key = Bip340Family::offline_extract({shares[2], shares[0]});
    ASSERT_TRUE(key) << executor_error_message(key.error());
    // Not negated for an odd y: the very scalar that was shared.
    EXPECT_EQ(key->secret_key, secret) << "odd y: " << odd_y;
    EXPECT_EQ(key->chain_code, shares[0].key_share.chain_code);
  }
}

TEST(Bip340OfflineExtraction, OnlySharesEqualInEveryFieldAreDuplicates) {
  Secp256k1Scalar secret;
  const auto shares = two_of_three(true, secret);
  StorableBip340Share same_id = shares[1];
  same_id.key_share.secret_share += Secp256k1Scalar::one();
  struct Case {
    const char* label;
    std::vector<StorableBip340Share> given;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"one share twice", {shares[0], shares[1], shares[0]},
       "Duplicate secret shares, some of the secret shares provided are the same share."},
      {"two shares with one id", {shares[1], same_id}, "Executor Failed: `The private key is invalid`"},
      {"no share", {},
       "Executor Failed: `Invalid amount of secret shares for recovery, must provide at least 1 secret shares, "
       "found: 0`"},
  };
  for (const Case& c : cases) {
    const auto key = Bip340Family::offline_extract(c.given);
    ASSERT_FALSE(key) << c.label;
    EXPECT_EQ(executor_error_message(key.error()), c.expected) << c.label;
  }
}

TEST(Bip340Share, AGroupKeyAtInfinityIsRefusedAndAnotherKeyHashesAsItsXOnlyForm) {
  Secp256k1Scalar secret;
  auto shares = two_of_three(true, secret);
  const auto current = Bip340Family::current(shares[0].key_share);
  ASSERT_TRUE(current);
  const ByteArray<33> compressed = Secp256k1Point::mul_base(secret).to_compressed_bytes();
  const ByteArray<32> hashed = Bip340Family::hashed_key(*current);
  EXPECT_TRUE(std::equal(hashed.begin(), hashed.end(), compressed.begin() + 1));
  shares[0].key_share.public_key = Secp256k1Point::identity();
  EXPECT_FALSE(Bip340Family::current(shares[0].key_share));
}

}  // namespace
}  // namespace keldo::runner
