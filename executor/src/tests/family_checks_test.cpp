// The local checks of the operation layer that every family shares: a stored share's own id against its
// party map, the threshold guard, and the offline reconstruction of the FROST families, whose result is
// checked against libsodium's own base-point multiplication.
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>
#include <vector>

#include "core/errors/executor_error.h"
#include "executor/src/frost_extraction.h"
#include "executor/src/operation_frame.h"
#include "test/support/helpers.h"

namespace keldo::runner {
namespace {

using ::keldo::test::count;

// Every byte of the key is b, so calls with different b give different keys and calls with the
// same b give equal ones. The cases below rely on this to tell the own key, filled with 7, from
// the other parties' keys.
X25519PublicKey key_of(std::uint8_t b) {
  X25519PublicKey k{};
  k.fill(b);
  return k;
}

// The share belongs to party 2 in every case; only the map changes. In "listed twice" the entry
// under 2 is right, yet the refusal names party 1, so looking up the share's own id alone would
// not pass this test.
TEST(OwnPartyId, TheMapMustListTheOwnKeyUnderTheSharesIdAndNowhereElse) {
  const X25519PublicKey own = key_of(7);
  struct Case {
    const char* label;
    PartyPubkeyMap map;
    std::uint16_t share_id;
    std::string expected;  // empty: accepted
  };
  // The text stops just before the id, so each refused row goes on with "2 but its party map ..."
  // and the full message is compared, down to the backquotes.
  const std::string prefix = "Executor Failed: `Inconsistent secret share: the key share belongs to party ";
  const std::vector<Case> cases = {
      {"consistent", {{PartyId{1}, key_of(1)}, {PartyId{2}, own}}, 2, ""},
      {"listed under another id", {{PartyId{1}, own}, {PartyId{2}, key_of(2)}}, 2,
       prefix + "2 but its party map lists the own transport key under party 1`"},
      {"listed twice", {{PartyId{1}, own}, {PartyId{2}, own}}, 2,
       prefix + "2 but its party map lists the own transport key under party 1`"},
      {"not listed", {{PartyId{1}, key_of(1)}, {PartyId{2}, key_of(2)}}, 2,
       prefix + "2 but its party map does not list the own transport key`"},
  };
  for (const Case& c : cases) {
    const auto checked = check_own_party_id(c.map, own, PartyId{c.share_id});
    if (c.expected.empty()) {
      EXPECT_TRUE(checked) << c.label;
    } else {
      // An assertion rather than an expectation, because error() is read next and there is no
      // error to read if the map was accepted. It ends the whole test, so later rows are then not
      // run.
      ASSERT_FALSE(checked) << c.label;
      EXPECT_EQ(executor_error_message(checked.error()), c.expected) << c.label;
    }
  }
}

// The boundary is what matters: 3 of 3 must pass and 4 of 3 must not, so a guard written with
// "greater or equal" would fail on the first line.
TEST(ThresholdGuard, RefusesOnlyAThresholdAboveTheCount) {
  EXPECT_TRUE(require_threshold_within(count(3), count(3)));
  EXPECT_TRUE(require_threshold_within(count(1), count(5)));
  const auto refused = require_threshold_within(count(4), count(3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(executor_error_message(refused.error()),
            "Executor Failed: `The threshold Is bigger than the number of parties`");
}

// t-of-n shares of a random secret on a random polynomial.
std::vector<FrostEd25519KeyShare> share_secret(const Ed25519Scalar& secret, std::uint16_t t, std::uint16_t n) {
  // The secret is the constant term and the loop adds t - 1 random coefficients, so the polynomial
  // has degree t - 1 and t points fix it. With t = 1 nothing is added and each share equals the
  // secret.
  std::vector<Ed25519Scalar> coefficients{secret};
  for (std::uint16_t i = 1; i < t; ++i) coefficients.push_back(Ed25519Scalar::random());
  std::vector<FrostEd25519KeyShare> shares;
  // Ids start at 1 because the polynomial's value at 0 is the secret itself.
  for (std::uint16_t id = 1; id <= n; ++id) {
    Ed25519Scalar value = Ed25519Scalar::zero();
    Ed25519Scalar power = Ed25519Scalar::one();
    // Sums c * id^j while power runs through 1, id, id^2 and so on. With coefficients 5, 2, 1 and
    // id 3 the share is 5 + 2*3 + 1*9 = 20.
    for (const Ed25519Scalar& c : coefficients) {
      value += c * power;
      power *= Ed25519Scalar::from_u64(id);
    }
    FrostEd25519KeyShare share;
    // Computed from the secret, not from the polynomial, so two sharings of one secret carry the
    // same group key.
    share.group_public_key = Ed25519Point::mul_base(secret);
    // A fixed value, so that shares from separate calls agree on the chain code and differ only
    // where a test wants them to.
    share.chain_code.fill(0x5a);
    share.signing_share = value;
    share.party_id = PartyId{id};
    share.party_count = count(n);
    share.threshold = count(t);
    shares.push_back(share);
  }
  return shares;
}

// Turns success into a plain word that matches none of the expected messages, so one string
// comparison covers both an unexpected success and a wrong refusal.
std::string message_of(const Result<Ed25519Scalar, ExecutorError>& result) {
  return result ? std::string("resolved") : executor_error_message(result.error());
}

TEST(FrostReconstruction, AnyThresholdOfSharesGivesTheSecretThatLibsodiumMapsToTheGroupKey) {
  // sodium_init returns 0 the first time, 1 if the library is already initialised and -1 on
  // failure, so both 0 and 1 must pass.
  ASSERT_GE(sodium_init(), 0);
  const Ed25519Scalar secret = Ed25519Scalar::random();
  const auto shares = share_secret(secret, 3, 5);
  // These are indices, so 0 means party 1. The picks cover exactly the threshold of three, three
  // shares out of order with gaps (parties 5, 3, 1), and four shares, one more than needed.
  for (const std::vector<std::size_t>& pick : std::vector<std::vector<std::size_t>>{{0, 1, 2}, {4, 2, 0}, {1, 2, 3, 4}}) {
    std::vector<FrostEd25519KeyShare> chosen;
    for (std::size_t i : pick) chosen.push_back(shares[i]);
    const auto rebuilt = reconstruct_frost_secret(chosen);
    ASSERT_TRUE(rebuilt) << message_of(rebuilt);
    EXPECT_EQ(*rebuilt, secret);
    ByteArray<32> point{};
    const auto scalar = rebuilt->to_bytes();
    // The noclamp variant is needed because clamping would change bits of the rebuilt scalar and
    // so give another point. The call reports failure for a zero scalar, hence the check on its
    // result.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(point.data(), scalar.bytes().data()), 0);
    EXPECT_EQ(point, shares[0].group_public_key.to_bytes());
  }
}

TEST(FrostReconstruction, RefusalsInTheirOrder) {
  const auto shares = share_secret(Ed25519Scalar::random(), 2, 3);
  const auto other = share_secret(Ed25519Scalar::random(), 2, 3);
  // Keeps party 2's id, group key and chain code but shifts the signing share by one, so it
  // conflicts with shares[1] without being the same share.
  FrostEd25519KeyShare same_id = shares[1];
  same_id.signing_share += Ed25519Scalar::one();
  // Only the chain code differs from shares[1]; the group key still matches, and the refusal
  // expected is the one for different keys.
  FrostEd25519KeyShare other_chain_code = shares[1];
  other_chain_code.chain_code.fill(0);
  // Kept out of the shared comparison because the refusal of duplicates comes without this prefix.
  const std::string failed = "Executor Failed: `";
  struct Case {
    const char* label;
    std::vector<FrostEd25519KeyShare> shares;
    std::string expected;
  };
  // With no share the message asks for at least 1; with one share of a 2-of-3 sharing it asks for
  // 2. The last row draws a new secret, so its group key differs too; mixing two sharings of the
  // same key is left to the next test.
  const std::vector<Case> cases = {
      {"none", {}, failed + "Invalid amount of secret shares for recovery, must provide at least 1 secret shares, found: 0`"},
      {"too few", {shares[0]}, failed + "Invalid amount of secret shares for recovery, must provide at least 2 secret shares, found: 1`"},
      // Equal shares are refused first, even with enough others.
      {"one share twice", {shares[0], shares[1], shares[0]},
       "Duplicate secret shares, some of the secret shares provided are the same share."},
      {"two keys", {shares[0], other[1]},
       failed + "Incompatible secret shares, provided secret shares are not of the same public key, all provided "
                "secret shares must be from the same keygen operation (be shares of the same public key).`"},
      {"another chain code", {shares[0], other_chain_code},
       failed + "Incompatible secret shares, provided secret shares are not of the same public key, all provided "
                "secret shares must be from the same keygen operation (be shares of the same public key).`"},
      {"two different shares with one id", {shares[0], shares[1], same_id}, failed + "The private key is invalid`"},
      {"shares of another polynomial", {shares[0], share_secret(Ed25519Scalar::random(), 2, 3)[1]},
       failed + "Incompatible secret shares, provided secret shares are not of the same public key, all provided "
                "secret shares must be from the same keygen operation (be shares of the same public key).`"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(reconstruct_frost_secret(c.shares)), c.expected) << c.label;
}

TEST(FrostReconstruction, SharesOfOneKeyFromTwoSharingsDoNotOpenIt) {
  const Ed25519Scalar secret = Ed25519Scalar::random();
  // Both sharings have the same group key, chain code, ids and threshold; only the random
  // coefficient, and so the signing shares, differ.
  const auto before = share_secret(secret, 2, 3);
  const auto after = share_secret(secret, 2, 3);
  // Nothing in the public fields gives the mix away, only the rebuilt value does. With secret 5
  // and slopes 3 and 4, party 1 holds 8 from the first sharing and party 2 holds 13 from the
  // second; the line through them meets 0 at 2*8 - 13 = 3, not 5.
  EXPECT_EQ(message_of(reconstruct_frost_secret(std::vector{before[0], after[1]})),
            "Executor Failed: `The private key is invalid`");
}

}  // namespace
}  // namespace keldo::runner
