/*
 * Runs the sharing round and the single-dealer receive among the parties of a local session, and
 * checks the shares or the exact refusal text they end with. A test writes a party's behaviour as
 * one coroutine that branches on the id; run builds a runtime and a session, and join_all starts
 * that coroutine for every party and gathers the outcomes in party order. Errors travel as display
 * text, so expected refusals can be compared as strings.
 */
#include "session/vss.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session/lagrange.h"
#include "session/tests/support/local_session.h"
#include "session/sub_session.h"
#include "session/tests/test_runtime.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::count;

using test::TestRuntime;

using Outcome = Result<PreimageShare, std::string>;
using Party = std::function<asio::awaitable<Outcome>(PartyId, ExecutorHandle)>;

// All parties are spawned before the first join, because each waits for messages from the others
// and joining one early would hang. The coroutines may read captures through party, so it has to
// outlive the tasks.
asio::awaitable<std::vector<Outcome>> join_all(asio::any_io_executor ex, LocalSession& s, const Party& party) {
  std::vector<JoinHandle<Outcome>> tasks;
  for (auto& p : s.parties) tasks.push_back(spawn_task(ex, party(p.id, std::move(p.root))));
  std::vector<Outcome> out;
  for (auto& t : tasks) {
    auto r = co_await t.join();
    if (r) {
      out.push_back(std::move(*r));
    } else {
      // A task that failed to join still takes its slot, which keeps the outcome index equal to
      // the party's position.
      out.push_back(fail("join: " + r.error().display()));
    }
  }
  co_return out;
}

// Returns an empty vector when the time limit passes, so callers check the size before indexing.
// The session is ended while the runtime still exists, as ending it is itself a coroutine run
// there.
std::vector<Outcome> run(std::uint16_t n, const Party& party) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), n);
  auto r = rt.run(join_all(rt.executor(), s, party));
  rt.end(s);
  return r ? std::move(*r) : std::vector<Outcome>{};
}

// Old 2-of-3 shares of x: f(i) = x + 5·i.
Secp256k1Scalar old_share(const Secp256k1Scalar& x, std::uint16_t i) {
  return x + Secp256k1Scalar::from_u64(5) * Secp256k1Scalar::from_u64(i);
}

// Recovers the value at zero from exactly the shares given. The ids are collected first because
// each weight depends on the whole set; with fewer shares than the threshold the sum is not the
// secret.
Secp256k1Scalar interpolate(const std::vector<PreimageShare>& shares) {
  std::vector<PartyId> ids;
  for (const auto& s : shares) ids.push_back(s.party_id);
  Secp256k1Scalar sum;
  for (const auto& s : shares) sum += lagrange_weighted_share(s.secret_share, s.party_id, ids);
  return sum;
}

TEST(VssShareRound, HoldersResharePartiesWithoutAShareJoin) {
  const Secp256k1Scalar x = Secp256k1Scalar::from_u64(123456789);
  const Secp256k1Point public_point = Secp256k1Point::mul_base(x);
  for (std::uint16_t t : {1, 2, 3}) {
    SCOPED_TRACE("t=" + std::to_string(t));
    // Parties 1 and 2 hold old shares; party 3 deals zero and announces nothing.
    Party party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome> {
      std::optional<Secp256k1Point> metadata;
      Secp256k1Scalar dealt;
      if (id.value != 3) {
        std::vector<PartyId> holders = {PartyId{1}, PartyId{2}};
        // At zero the weights for ids 1 and 2 are 2 and -1, so the parts are 2(x + 5) and -(x +
        // 10), which add up to x. Party 3 adds zero, so the new sharing keeps the old secret.
        dealt = lagrange_weighted_share(old_share(x, id.value), id, holders);
        metadata = public_point;
      }
      auto r = co_await vss_share_round(std::move(root), metadata, dealt, count(t));
      if (!r) co_return fail(r.error().display());
      co_return std::move(*r);
    };
    auto outcomes = run(3, party);
    ASSERT_EQ(outcomes.size(), 3u);
    std::vector<PreimageShare> shares;
    for (auto& o : outcomes) {
      ASSERT_TRUE(o.has_value()) << o.error();
      EXPECT_EQ(o->public_point, public_point);
      EXPECT_EQ(o->threshold.value(), t);
      shares.push_back(*o);
    }
    // The last t shares include party 3 each time, which proves that the party without an old
    // share received a usable one: for t = 2 the set is parties 2 and 3.
    EXPECT_TRUE(interpolate(std::vector(shares.end() - t, shares.end())) == x);
    // With threshold 1 each dealer's polynomial is just its constant, so every party's sum is x
    // itself.
    if (t == 1) {
      for (const auto& s : shares) EXPECT_TRUE(s.secret_share == x);
    }
  }
}

// With one party there are no other dealers to receive from, and threshold 1 adds no random
// coefficients, so the share equals the dealt scalar.
TEST(VssShareRound, SinglePartyKeepsItsScalar) {
  const Secp256k1Scalar x = Secp256k1Scalar::from_u64(99);
  Party party = [&](PartyId, ExecutorHandle root) -> asio::awaitable<Outcome> {
    auto r = co_await vss_share_round(std::move(root), Secp256k1Point::mul_base(x), x, count(1));
    if (!r) co_return fail(r.error().display());
    co_return std::move(*r);
  };
  auto outcomes = run(1, party);
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0].has_value()) << outcomes[0].error();
  EXPECT_TRUE(outcomes[0]->secret_share == x);
}

TEST(VssShareRound, RefusalTable) {
  const Secp256k1Scalar x = Secp256k1Scalar::from_u64(7777);
  struct Case {
    const char* name;
    std::uint16_t threshold;
    bool announce;
    std::uint16_t wrong_dealer;     // deals x + 1 instead of its part, 0 for none
    std::uint16_t high_threshold;   // deals with threshold t + 1 (t + 1 commitments), 0 for none
    std::vector<std::string> texts;  // per party
  };
  const std::string cheating = "Vss Error: VSS Verification Failed -- Cheating Detected!";
  // The first row stops in vss_deal before anything is sent, since 3 parties are fewer than 4. The
  // second completes the exchange and fails only when no announced point is found.
  const std::vector<Case> cases = {
      {"threshold above the party count", 4, true, 0, 0, {"Vss Error: Invalid threshold: 4", "Vss Error: Invalid threshold: 4", "Vss Error: Invalid threshold: 4"}},
      {"no metadata", 2, false, 0, 0, {"Missing or incorrect metadata", "Missing or incorrect metadata", "Missing or incorrect metadata"}},
      {"a dealer deals another scalar", 2, true, 2, 0, {"Received inconsistent shares", "Received inconsistent shares", "Received inconsistent shares"}},
      {"a dealer commits to t + 1 coefficients", 2, true, 0, 1, {"", cheating, cheating}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Party party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome> {
      // Party 1 holds the whole secret, the others deal zero.
      Secp256k1Scalar dealt = id.value == 1 ? x : Secp256k1Scalar::zero();
      // Party 2 deals 1 instead of 0, and its share still fits its own commitments. Only the sum
      // of the constants shows it: 7778·G against the announced 7777·G.
      if (id.value == c.wrong_dealer) dealt += Secp256k1Scalar::one();
      std::optional<Secp256k1Point> metadata;
      if (c.announce && id.value == 1) metadata = Secp256k1Point::mul_base(x);
      // Party 1 deals with threshold 3 while the others expect 2, so they receive three
      // commitments and refuse on the count.
      const std::uint16_t t = id.value == c.high_threshold ? c.threshold + 1 : c.threshold;
      auto r = co_await vss_share_round(std::move(root), metadata, dealt, count(t));
      if (!r) co_return fail(r.error().display());
      co_return std::move(*r);
    };
    auto outcomes = run(3, party);
    ASSERT_EQ(outcomes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      if (c.texts[i].empty()) continue;  // the cheater's own outcome is not the point
      ASSERT_FALSE(outcomes[i].has_value()) << "party " << i + 1;
      EXPECT_EQ(outcomes[i].error(), c.texts[i]) << "party " << i + 1;
    }
  }
}

// Dealer 1 broadcasts `count` commitments of a constant polynomial and sends the matching share; receiver 2
// checks them.
std::string receive_with_commitments(std::size_t commitment_count, NumberOfParties t) {
  const Secp256k1Scalar a0 = Secp256k1Scalar::from_u64(5);
  Party party = [&](PartyId id, ExecutorHandle root) -> asio::awaitable<Outcome> {
    // Both sides derive this same sub-session; it stands for dealer 1's, which vss_receive_from
    // takes as its first argument.
    ExecutorHandle v1 = derive_sub_executor(root, UcLabel::text("vss", 1));
    if (id.value == 1) {
      VssCommitments commitments;
      for (std::size_t k = 0; k < commitment_count; ++k) {
        // The identity commits to a zero coefficient, so the polynomial is 5 at every id. With at
        // least one commitment the share 5 always fits, leaving the count as the only ground for
        // refusal.
        commitments.push_back(k == 0 ? Secp256k1Point::mul_base(a0) : Secp256k1Point::identity());
      }
      // The label must equal the one vss_receive_from uses for its broadcast sub-session, or the
      // receiver would wait for commitments that never reach it.
      ExecutorHandle b = derive_sub_executor(v1, UcLabel::text("broadcast"));
      (void)b.broadcast_message(commitments);
      (void)v1.send_message(PartyId{2}, a0);
      // Fills the dealer's slot only; the result is read from party 2's outcome.
      co_return fail(std::string("dealer"));
    }
    auto r = co_await vss_receive_from(v1, PartyId{1}, t);
    if (!r) co_return fail(r.error().display());
    PreimageShare p;
    p.secret_share = r->share;
    co_return p;
  };
  auto outcomes = run(2, party);
  if (outcomes.size() != 2) return "no outcome";
  return outcomes[1] ? "ok" : outcomes[1].error();
}

TEST(VssReceive, ExactlyTCommitmentsAreRequired) {
  // There is no "Vss Error: " in front here, because vss_receive_from returns the VssError itself
  // and not the round's wrapped error.
  const std::string cheating = "VSS Verification Failed -- Cheating Detected!";
  EXPECT_EQ(receive_with_commitments(2, count(2)), "ok");
  EXPECT_EQ(receive_with_commitments(3, count(2)), cheating);  // the share is still on the polynomial
  EXPECT_EQ(receive_with_commitments(1, count(2)), cheating);
  EXPECT_EQ(receive_with_commitments(0, count(1)), cheating);
  EXPECT_EQ(receive_with_commitments(1, count(1)), "ok");
}

// A missing first point counts as the identity, so an empty sum is defined. With G first and two
// more, the result is 3·G, which shows that the first point is added too.
TEST(SumPoints, IdentityForNothing) {
  EXPECT_TRUE(sum_points(std::nullopt, {}).is_identity());
  const auto g = Secp256k1Point::generator();
  std::vector<Secp256k1Point> pts = {g, g};
  EXPECT_EQ(sum_points(g, pts), Secp256k1Point::mul_base(Secp256k1Scalar::from_u64(3)));
}

}  // namespace
}  // namespace keldo
