/*
 * Runs refresh, reshare and import sessions among in-process parties and checks that the resulting
 * shares still open the same key. Each test obtains old shares or a fresh key, gives every party
 * the call that fits its role, and collects one outcome per party. Where all parties should
 * succeed, the outcomes are unwrapped into plain shares, whose count is asserted before they are
 * indexed and combined against the expected public key. The last test reads the raw outcomes
 * instead, because one party has to fail.
 */
#include "ecdsa/reshare.h"

#include <gtest/gtest.h>

#include "ecdsa/import.h"
#include "ecdsa/refresh.h"
#include "ecdsa/tests/keygen_test_support.h"

namespace keldo {
namespace {

using test::count;
using ShareOutcome = Result<KeyShareCore, RefreshError>;

// An outcome has two layers: the outer one fails when the party's run gave no result, the inner
// one when the protocol returned an error. Either is recorded as a test failure and skipped, so
// the list can be shorter than the input and later shares move forward. Callers must check the
// size before they treat an index as a party.
std::vector<KeyShareCore> successes(std::vector<test::Outcome<ShareOutcome>>& outcomes) {
  std::vector<KeyShareCore> out;
  for (auto& o : outcomes) {
    if (!o) {
      ADD_FAILURE() << o.error().display();
      continue;
    }
    if (!*o) {
      ADD_FAILURE() << o->error().display();
      continue;
    }
    out.push_back(**o);
  }
  return out;
}

// Every t-subset we try opens x, every (t−1)-subset does not.
void expect_sharing_of(const std::vector<KeyShareCore>& shares, const Secp256k1Point& key, std::uint16_t t) {
  ASSERT_GE(shares.size(), t);
  // Slides a window of t neighbouring shares rather than trying all combinations. Five shares with
  // t = 3 give parties 1-2-3, 2-3-4 and 3-4-5.
  for (std::size_t start = 0; start + t <= shares.size(); ++start) {
    std::vector<const KeyShareCore*> subset;
    for (std::size_t k = 0; k < t; ++k) subset.push_back(&shares[start + k]);
    EXPECT_TRUE(test::opens_to(test::combine(subset), key));
    // With t = 1, dropping a share would leave nothing to combine, so the negative check is
    // skipped.
    if (t > 1) {
      subset.pop_back();
      EXPECT_FALSE(test::opens_to(test::combine(subset), key));
    }
  }
}

class RefreshShapes : public ::testing::TestWithParam<std::pair<std::uint16_t, std::uint16_t>> {};

TEST_P(RefreshShapes, NewSharesOfTheSameKey) {
  // The pair holds the party count first and the threshold second, so {5, 3} below means 3-of-5.
  const auto [n, t] = GetParam();
  const auto old = test::generate_shares(n, t);
  ASSERT_EQ(old.size(), n);
  auto outcomes = test::run_session<ShareOutcome>(test::ids_1_to(n), [&old](PartyId id, ExecutorHandle h)
                                                                          -> asio::awaitable<ShareOutcome> {
    co_return co_await refresh_share(std::move(h), old[id.value - 1]);
  });
  const auto fresh = successes(outcomes);
  ASSERT_EQ(fresh.size(), n);
  for (std::uint16_t i = 0; i < n; ++i) {
    EXPECT_EQ(fresh[i].public_key, old[0].public_key);
    EXPECT_EQ(fresh[i].chain_code, old[0].chain_code);
    EXPECT_EQ(fresh[i].threshold.value(), t);
    EXPECT_EQ(fresh[i].party_count.value(), n);
    // A lone party's share is the key itself and cannot change.
    if (n > 1) {
      EXPECT_FALSE(fresh[i].secret_share == old[i].secret_share);
    }
  }
  expect_sharing_of(fresh, old[0].public_key, t);
}

// Covers a lone party, a threshold equal to the party count, and a threshold below it, where
// several different subsets must open the key.
INSTANTIATE_TEST_SUITE_P(Shapes, RefreshShapes,
                         ::testing::Values(std::pair<std::uint16_t, std::uint16_t>{1, 1},
                                           std::pair<std::uint16_t, std::uint16_t>{3, 3},
                                           std::pair<std::uint16_t, std::uint16_t>{5, 3}));

// Old 2-of-3 on parties 1..3; the new sub-session has five parties, the first two keeping their shares (under
// their old ids), the other three joining; the new threshold is 3.
TEST(Reshare, ToALargerSetWithNewParties) {
  const auto old = test::generate_shares(3, 2);
  ASSERT_EQ(old.size(), 3u);
  const ByteArray<33> expected = old[0].public_key.to_compressed_bytes();
  const ByteArray<32> chain_code = old[0].chain_code;
  const std::vector<PartyId> holders = test::ids_1_to(2);
  auto outcomes = test::run_session<ShareOutcome>(test::ids_1_to(5), [&](PartyId id, ExecutorHandle h)
                                                                         -> asio::awaitable<ShareOutcome> {
    if (id.value <= 2) {
      // Parties 1 and 2 are exactly as many as the old threshold of 2 requires, so both old shares
      // are needed to carry the key over.
      co_return co_await reshare_with_share(std::move(h), old[id.value - 1], holders, count(3));
    }
    // A joining party has no old share to read the key or chain code from, so it is given both,
    // the key in compressed form.
    co_return co_await reshare_new_party(std::move(h), chain_code, expected, count(3));
  });
  const auto fresh = successes(outcomes);
  ASSERT_EQ(fresh.size(), 5u);
  for (std::uint16_t i = 0; i < 5; ++i) {
    EXPECT_EQ(fresh[i].party_id, PartyId{static_cast<std::uint16_t>(i + 1)});
    EXPECT_EQ(fresh[i].threshold.value(), 3);
    EXPECT_EQ(fresh[i].party_count.value(), 5);
    EXPECT_EQ(fresh[i].chain_code, chain_code);
  }
  // Two shares were enough before; the helper now also checks that two of the new ones do not open
  // the key.
  expect_sharing_of(fresh, old[0].public_key, 3);
}

// Old 3-of-5; old parties 3, 4 and 5 meet as new parties 1, 2 and 3 with threshold 2. The weight uses the old
// id, the new share the new one.
TEST(Reshare, ToASmallerSetUnderNewIds) {
  const auto old = test::generate_shares(5, 3);
  ASSERT_EQ(old.size(), 5u);
  const std::vector<PartyId> holders = {PartyId{3}, PartyId{4}, PartyId{5}};
  auto outcomes = test::run_session<ShareOutcome>(test::ids_1_to(3), [&](PartyId id, ExecutorHandle h)
                                                                         -> asio::awaitable<ShareOutcome> {
    // New id 1 takes old[2], the share of old party 3, and new id 3 takes old[4], that of old
    // party 5. The holders list names the old ids in the same order.
    co_return co_await reshare_with_share(std::move(h), old[id.value + 1], holders, count(2));
  });
  const auto fresh = successes(outcomes);
  ASSERT_EQ(fresh.size(), 3u);
  for (std::uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fresh[i].party_id, PartyId{static_cast<std::uint16_t>(i + 1)});
    EXPECT_EQ(fresh[i].party_count.value(), 3);
  }
  expect_sharing_of(fresh, old[0].public_key, 2);
}

TEST(Import, RecipientsShareTheImportedKey) {
  const Secp256k1Scalar x = Secp256k1Scalar::random();
  ByteArray<32> chain_code{};
  chain_code[31] = 7;
  const Secp256k1Point key = Secp256k1Point::mul_base(x);
  const ByteArray<33> expected = key.to_compressed_bytes();
  auto outcomes = test::run_session<ShareOutcome>(test::ids_1_to(4), [&](PartyId id, ExecutorHandle h)
                                                                         -> asio::awaitable<ShareOutcome> {
    // Only party 2 is given the private key; the others know just its public key and the chain
    // code.
    if (id == PartyId{2}) co_return co_await import_private_key(std::move(h), x, chain_code, count(3));
    co_return co_await reshare_new_party(std::move(h), chain_code, expected, count(3));
  });
  const auto fresh = successes(outcomes);
  ASSERT_EQ(fresh.size(), 4u);
  for (const auto& s : fresh) EXPECT_EQ(s.public_key, key);
  // Parties 1, 3 and 4, leaving out the importer, must recover the key without its share. The
  // sliding windows below cover only 1-2-3 and 2-3-4, so this subset is checked here.
  std::vector<const KeyShareCore*> three = {&fresh[0], &fresh[2], &fresh[3]};
  EXPECT_TRUE(test::combine(three) == x);
  expect_sharing_of(fresh, key, 3);
}

// A new party given a key that differs in its last byte fails and shows that key; the holders succeed.
TEST(Reshare, NewPartyWithAnotherExpectedKey) {
  const auto old = test::generate_shares(2, 2);
  ASSERT_EQ(old.size(), 2u);
  ByteArray<33> wrong = old[0].public_key.to_compressed_bytes();
  // Flipping the lowest bit keeps the length and the prefix byte, so only the end of the encoded
  // coordinate differs.
  wrong[32] ^= 1;
  const std::vector<PartyId> holders = test::ids_1_to(2);
  auto outcomes = test::run_session<ShareOutcome>(test::ids_1_to(3), [&](PartyId id, ExecutorHandle h)
                                                                         -> asio::awaitable<ShareOutcome> {
    if (id.value <= 2) {
      co_return co_await reshare_with_share(std::move(h), old[id.value - 1], holders, count(2));
    }
    co_return co_await reshare_new_party(std::move(h), old[0].chain_code, wrong, count(2));
  });
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[0] && *outcomes[0]);
  EXPECT_TRUE(outcomes[1] && *outcomes[1]);
  // The outer layer must hold a result and the inner one an error: the party ran to its end and
  // the protocol itself rejected the key.
  ASSERT_TRUE(outcomes[2] && !*outcomes[2]);
  EXPECT_EQ(outcomes[2]->error().kind(), RefreshError::Kind::MalformedPublicKey);
  EXPECT_EQ(outcomes[2]->error().public_key(), wrong);
  std::string shown = "[";
  // Builds the expected list of bytes in decimal, separated by a comma and a space, so bytes 2 and
  // 171 would appear as [2, 171].
  for (std::size_t k = 0; k < wrong.size(); ++k) shown += (k ? ", " : "") + std::to_string(wrong[k]);
  EXPECT_EQ(outcomes[2]->error().display(), "Malformed Public Key `" + shown + "]`");
}

}  // namespace
}  // namespace keldo
