// Key generation, refresh and reshare with every party's secrets marked for the constant-time check: the
// polynomial coefficients, proof nonces and constant terms as the generator draws them, the old shares as the
// test gives them. Under memcheck any branch or table index on them is reported; elsewhere the marks do
// nothing. The shares each run produces are checked afterwards, with the marks lifted, against libsecp256k1.
#include <gtest/gtest.h>

#include "core/secret_marking.h"
#include "ecdsa/extract.h"
#include "ecdsa/refresh.h"
#include "ecdsa/reshare.h"
#include "ecdsa/tests/keygen_test_support.h"

namespace keldo {
namespace {

using ShareOutcome = Result<KeyShareCore, RefreshError>;

// The shares of every party, in id order, with the marks lifted so that the test may look at them; empty if
// any party failed.
template <class E>
std::vector<KeyShareCore> lifted(std::vector<test::Outcome<Result<KeyShareCore, E>>>& outcomes) {
  std::vector<KeyShareCore> shares;
  for (auto& o : outcomes) {
    if (!o || !*o) return {};
    shares.push_back(**o);
    ct::declassify(shares.back().secret_share);
  }
  return shares;
}

// Any t of the shares open to the one public key that every party reports.
void expect_sharing(const std::vector<KeyShareCore>& shares, std::size_t t) {
  ASSERT_GE(shares.size(), t);
  for (const KeyShareCore& s : shares) EXPECT_EQ(s.public_key, shares[0].public_key);
  std::vector<const KeyShareCore*> first, last;
  for (std::size_t i = 0; i < t; ++i) {
    first.push_back(&shares[i]);
    last.push_back(&shares[shares.size() - 1 - i]);
  }
  EXPECT_TRUE(test::opens_to(test::combine(first), shares[0].public_key));
  EXPECT_TRUE(test::opens_to(test::combine(last), shares[0].public_key));
}

std::vector<KeyShareCore> marked(std::vector<KeyShareCore> shares) {
  for (KeyShareCore& s : shares) ct::secret(s.secret_share);
  return shares;
}

TEST(ConstantTimeEcdsa, Keygen2of3) {
  const NumberOfParties t = *NumberOfParties::try_from(2);
  auto outcomes = test::run_session<Result<KeyShareCore, KeygenError>>(
      test::ids_1_to(3), [t](PartyId, ExecutorHandle h) -> asio::awaitable<Result<KeyShareCore, KeygenError>> {
        co_return co_await run_keygen_with_chaincode(std::move(h), t);
      });
  expect_sharing(lifted(outcomes), 2);
}

TEST(ConstantTimeEcdsa, Refresh2of2) {
  const auto old = marked(test::generate_shares(2, 2));
  ASSERT_EQ(old.size(), 2u);
  auto outcomes = test::run_session<ShareOutcome>(
      test::ids_1_to(2), [&old](PartyId id, ExecutorHandle h) -> asio::awaitable<ShareOutcome> {
        co_return co_await refresh_share(std::move(h), old[id.value - 1]);
      });
  const auto fresh = lifted(outcomes);
  expect_sharing(fresh, 2);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].public_key, old[0].public_key);
}

// Two holders of a 2-of-2 key hand it to three parties, 2 of 3 needed; the third had no share.
TEST(ConstantTimeEcdsa, ReshareToANewParty) {
  const auto old = marked(test::generate_shares(2, 2));
  ASSERT_EQ(old.size(), 2u);
  const std::vector<PartyId> holders = {PartyId{1}, PartyId{2}};
  const NumberOfParties t = *NumberOfParties::try_from(2);
  auto outcomes = test::run_session<ShareOutcome>(
      test::ids_1_to(3), [&](PartyId id, ExecutorHandle h) -> asio::awaitable<ShareOutcome> {
        if (id.value <= 2) co_return co_await reshare_with_share(std::move(h), old[id.value - 1], holders, t);
        co_return co_await reshare_new_party(std::move(h), old[0].chain_code, old[0].public_key.to_compressed_bytes(),
                                             t);
      });
  const auto fresh = lifted(outcomes);
  expect_sharing(fresh, 2);
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ(fresh[0].public_key, old[0].public_key);
}

// Three holders of a 3-of-4 key send their weighted parts to party 4, which rebuilds the key.
TEST(ConstantTimeEcdsa, ExtractToOneParty) {
  const auto shares = marked(test::generate_shares(4, 3));
  ASSERT_EQ(shares.size(), 4u);
  using ExtractOutcome = Result<std::optional<ExtendedPrivateKey>, ExtractError>;
  const std::vector<PartyId> holders = {PartyId{1}, PartyId{2}, PartyId{4}};
  auto outcomes = test::run_session<ExtractOutcome>(
      holders, [&shares](PartyId id, ExecutorHandle h) -> asio::awaitable<ExtractOutcome> {
        co_return co_await ecdsa_extract_protocol(std::move(h), shares[id.value - 1], PartyId{4});
      });
  ASSERT_EQ(outcomes.size(), 3u);
  ASSERT_TRUE(outcomes[2] && *outcomes[2] && **outcomes[2]);
  ExtendedPrivateKey key = ***outcomes[2];
  ct::declassify(key.secret_key);
  EXPECT_TRUE(test::opens_to(key.secret_key, shares[0].public_key));
}

}  // namespace
}  // namespace keldo
