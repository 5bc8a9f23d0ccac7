/*
 * Checks the commitment hash and the transcript digest against independently computed values, and
 * runs the commit and open rounds between the parties of a local session. In the session tests
 * each party returns its result or the error's text. The dishonest runs change one thing at a
 * time, the opened value or the tag committed under, so that a refusal can be traced to it.
 */
#include "session/commitment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/tests/support/local_session.h"
#include "session/sub_session.h"
#include "session/tests/test_runtime.h"
#include "session/transcript.h"
#include "test/support/freed_blocks.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::P1;
using ::keldo::test::P2;
using ::keldo::test::P3;

using test::TestRuntime;
// Ascending, as in a session's party list; the hash covers the ids in this order, so another order
// would give another digest.
const std::vector<PartyId> THREE = {P1, P2, P3};

// Computed with @noble/hashes: derive-key "KELDO ECDSA COMMIT V0" over the root tag, 0200, 010002000300 and
// the value's encoding 01020304.
TEST(CommitHash, MatchesAnIndependentBlake3AndBindsTagAndCommitter) {
  const UcTag root = root_uc_tag();
  // Four different bytes, so that a wrong byte order in the encoding would change the digest.
  const std::uint32_t value = 0x04030201;
  EXPECT_EQ(to_hex(commit_hash(root, P2, THREE, value)),
            "d5580cf574e1f068ce4b5af4c78b41ef724a0a33153e3008e5bf353828edbad9");
  // The first comparison varies only the committer, the second only the tag. A commitment thus
  // cannot be passed off as another party's or carried into another sub-session.
  EXPECT_NE(commit_hash(root, P1, THREE, value), commit_hash(root, P2, THREE, value));
  EXPECT_NE(commit_hash(child_uc_tag(root, UcLabel::text("other")), P2, THREE, value),
            commit_hash(root, P2, THREE, value));
}

// The committed value is often a party's secret: the encoding that is hashed is wiped before it is freed.
TEST(CommitHash, LeavesNoEncodingOfTheValueBehind) {
  const Bytes secret = test::marker_bytes(0x3B);
  const ByteArray<64> value = test::arr<64>(to_hex(secret));
  // Set up after the value has been built, so that the blocks examined are those freed from here
  // on, during the hashing.
  test::FreedBlockWatch watch(secret);
  const Commitment c = commit_hash(root_uc_tag(), P2, THREE, value);
  // Without a freed block to look at, the zero hits below would prove nothing.
  EXPECT_GT(watch.seen(), 0u);
  EXPECT_EQ(watch.hits(), 0u);
  EXPECT_NE(c, Commitment{});
}

std::uint32_t committed_value(PartyId id) { return 1000u + id.value; }

// The own value stands apart from the others: party 1 of two gives "own=1001 2=1002".
std::string describe(const Opened<std::uint32_t>& opened) {
  std::string out = "own=" + std::to_string(opened.own);
  for (const auto& [id, v] : opened.others) out += " " + to_string(id) + "=" + std::to_string(v);
  return out;
}

// Goes through both rounds and ends with the error of the first one that fails. The result of
// commit_round carries all that the opening needs, so it is moved on whole.
asio::awaitable<std::string> honest(PartyId me, ExecutorHandle h) {
  auto committed = co_await commit_round(std::move(h), committed_value(me));
  if (!committed) co_return committed.error().display();
  auto opened = co_await open_commitments(std::move(*committed));
  if (!opened) co_return opened.error().display();
  co_return describe(*opened);
}

class CommitParties : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(CommitParties, EveryOpeningMatches) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), GetParam());
  auto outcomes = rt.run(test::each_party(rt.executor(), s, honest));
  ASSERT_TRUE(outcomes);
  for (std::uint16_t i = 1; i <= GetParam(); ++i) {
    Opened<std::uint32_t> expected{committed_value(PartyId{i}), {}};
    for (std::uint16_t j = 1; j <= GetParam(); ++j) {
      if (j != i) expected.others[PartyId{j}] = committed_value(PartyId{j});
    }
    // Outcomes count from 0 and party ids from 1.
    EXPECT_EQ((*outcomes)[i - 1], describe(expected));
  }
  rt.end(s);
}

// With one party there are no openings to check, and the outcome is just "own=1001".
INSTANTIATE_TEST_SUITE_P(Parties, CommitParties, ::testing::Values(1, 2, 3, 5));

// Party 3 commits to one value and opens another: both honest parties refuse the opening.
TEST(CommitThenReveal, WrongOpeningIsRefused) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 3);
  auto outcomes = rt.run(test::each_party(rt.executor(), s, [](PartyId me, ExecutorHandle h) -> asio::awaitable<std::string> {
    if (me != P3) co_return co_await honest(me, std::move(h));
    auto committed = co_await commit_round(std::move(h), committed_value(me));
    if (!committed) co_return committed.error().display();
    // The commitment to 1003 has already gone out by now, so the opening that follows says 1004.
    committed->own += 1;
    auto opened = co_await open_commitments(std::move(*committed));
    co_return opened ? "cheater" : opened.error().display();
  }));
  ASSERT_TRUE(outcomes);
  // Party 3 ends without an error, because the openings it receives from the honest parties match.
  EXPECT_EQ(*outcomes, (std::vector<std::string>{"Received an invalid commitment", "Received an invalid commitment",
                                                 "cheater"}));
  rt.end(s);
}

// Party 3's commitment was made under another sub-session's tag: its honest opening does not verify here.
TEST(CommitThenReveal, CommitmentFromAnotherSubSessionIsRefused) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 3);
  auto outcomes = rt.run(test::each_party(rt.executor(), s, [](PartyId me, ExecutorHandle h) -> asio::awaitable<std::string> {
    if (me != P3) co_return co_await honest(me, std::move(h));
    // Committer, party list and value are all the right ones, so only the tag can make the check
    // fail.
    const UcTag elsewhere = child_uc_tag(h.uc_tag(), UcLabel::text("elsewhere"));
    (void)h.broadcast_message(commit_hash(elsewhere, me, h.parties(), committed_value(me)));
    // Takes the honest commitments off the channel before opening, keeping to the order of the
    // rounds.
    auto commitments = h.receive_from_all<Commitment>();
    while (true) {
      auto next = co_await commitments.next();
      if (!next || !*next) break;
    }
    (void)h.broadcast_message(committed_value(me));
    co_return "cheater";
  }));
  ASSERT_TRUE(outcomes);
  // Party 3 returns a fixed text whatever happens, so only the honest outcomes are compared.
  EXPECT_EQ((*outcomes)[0], "Received an invalid commitment");
  EXPECT_EQ((*outcomes)[1], "Received an invalid commitment");
  rt.end(s);
}

TEST(CommitThenReveal, TransportFailureIsReceiveFailed) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 2);
  s.network->inject(P1, P2, Bytes(3, 0));  // ends party 1's loop
  auto outcome = rt.run([](LocalSession& s) -> asio::awaitable<std::string> {
    (void)co_await s.parties[0].loop.join();
    // Needs the join above: with the loop gone, the first round fails for certain, and its error
    // is the one reported.
    auto committed = co_await commit_round(std::move(s.parties[0].root), std::uint32_t{1});
    co_return committed ? "ok" : committed.error().display();
  }(s));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "Failed to receive a message: The manager channel was closed");
  rt.end(s);
}

// Computed with @noble/hashes: derive-key "KELDO Transcript V0" over 07000000, 616263 and 01 0100 0200.
TEST(Transcript, MatchesAnIndependentBlake3) {
  Transcript t;
  transcript_append(t, std::uint32_t{7});
  // Raw bytes go in without a length, as 616263, whereas the vector appended next starts with its
  // element count, 01.
  t.append_bytes(as_bytes("abc"));
  transcript_append(t, std::vector<std::pair<std::uint16_t, std::uint16_t>>{{1, 2}});
  EXPECT_EQ(to_hex(t.digest()), "79eb82a6ff40cbf79c134e0310b1c686ef37a40cd4ec9588adb33a1bffd11b8a");
}

}  // namespace
}  // namespace keldo
