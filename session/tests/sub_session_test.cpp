/*
 * Checks the agreement of a session tag, first as a pure digest against fixed values, then as a
 * protocol between parties in one process. In the protocol tests each party's root handle moves
 * into a coroutine of its own, and all of these run at once because an agreement needs every
 * party's contribution. The coroutines return strings, two hex tags on success or a single error
 * text, so that outcomes compare directly. The sessions are ended before the runtime goes away.
 */
#include "session/sub_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/tests/support/local_session.h"
#include "session/tests/test_runtime.h"

namespace keldo {
namespace {

using test::TestRuntime;

ByteArray<32> filled(std::uint8_t b) {
  ByteArray<32> a{};
  a.fill(b);
  return a;
}

// Digest and tag computed with @noble/hashes: contributions 11.., 22.., 33.. of parties 1, 2, 3.
TEST(SessionTagAgreement, DigestIsOrderIndependentAndMatchesAnIndependentBlake3) {
  // The contributions are given as 3, 1, 2 on purpose: the fixed digest below is for parties 1, 2,
  // 3, so it matches only if the order given has no influence.
  const auto digest = uc_tag_agreement_digest(
      {{PartyId{3}, filled(0x33)}, {PartyId{1}, filled(0x11)}, {PartyId{2}, filled(0x22)}});
  EXPECT_EQ(to_hex(digest), "8828adece50e6390d1fb52ece5702cd307bef71ea74206de785c801c1489e8f5");
  EXPECT_EQ(to_hex(child_uc_tag(root_uc_tag(), UcLabel::digest(digest)).bytes),
            "373fb3c55ea47579fcbd8f99897a9010afa7e5cbefde2cabbc48f59fe8ec7fcd");
}

struct AgreementOutcome {
  std::vector<std::string> tags;  // per party, two agreements in a row, hex
  std::vector<std::string> errors;
};

// Returns two tags on success and one "error: ..." string on failure, so the size of the vector
// tells the two apart. The root handle is consumed by the first agreement, and the second consumes
// the handle that the first returned.
asio::awaitable<std::vector<std::string>> agree_twice(ExecutorHandle root) {
  std::vector<std::string> out;
  auto first = co_await generate_uc_tag(std::move(root));
  if (!first) co_return std::vector<std::string>{"error: " + first.error().display()};
  out.push_back(to_hex(first->uc_tag().bytes));
  // The agreed handle works: one more agreement under it.
  auto second = co_await generate_uc_tag(std::move(*first));
  if (!second) co_return std::vector<std::string>{"error: " + second.error().display()};
  out.push_back(to_hex(second->uc_tag().bytes));
  co_return out;
}

// Spawns every party before joining any: awaiting one party's agreement first would wait for
// contributions from parties not yet started. Results come back in the order of `s.parties`,
// whichever finishes first.
asio::awaitable<std::vector<std::vector<std::string>>> run_agreements(asio::any_io_executor ex, LocalSession& s) {
  std::vector<JoinHandle<std::vector<std::string>>> tasks;
  for (auto& p : s.parties) tasks.push_back(spawn_task(ex, agree_twice(std::move(p.root))));
  std::vector<std::vector<std::string>> out;
  for (auto& t : tasks) {
    auto r = co_await t.join();
    // A task that did not complete becomes a one-entry result as well, so the caller sees its text
    // instead of reading a missing value.
    out.push_back(r ? *r : std::vector<std::string>{"join: " + r.error().display()});
  }
  co_return out;
}

class Agreement : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(Agreement, EveryPartyGetsTheSameFreshTag) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), GetParam());
  auto results = rt.run(run_agreements(rt.executor(), s));
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), GetParam());
  const auto& first = (*results)[0];
  // A failed party has one entry, its error text, which is printed here; the check also guards the
  // read of first[1] below.
  ASSERT_EQ(first.size(), 2u) << first[0];
  for (const auto& r : *results) EXPECT_EQ(r, first);
  EXPECT_NE(first[0], to_hex(root_uc_tag().bytes));
  // The second agreement runs under the first one's tag and must still give a new value.
  EXPECT_NE(first[0], first[1]);
  rt.end(s);
  // Every agreement released its handle: the loops ended with success.
  for (auto& p : s.parties) {
    auto r = rt.run(p.loop.join());
    // Three layers are checked from the outside in: the run, the join of the task, and the routing
    // loop's own result.
    ASSERT_TRUE(r && *r && **r);
  }
}

INSTANTIATE_TEST_SUITE_P(Parties, Agreement, ::testing::Values(2, 3, 5));

// A new session of the same parties agrees another tag.
TEST(SessionTagAgreement, TagsDifferBetweenSessions) {
  TestRuntime rt;
  LocalSession a = start_local_session(rt.executor(), 2);
  LocalSession b = start_local_session(rt.executor(), 2);
  auto ra = rt.run(run_agreements(rt.executor(), a));
  // Both sessions have the same party ids and the same root tag, so only the fresh contributions
  // can make the tags differ.
  auto rb = rt.run(run_agreements(rt.executor(), b));
  ASSERT_TRUE(ra && rb);
  EXPECT_NE((*ra)[0][0], (*rb)[0][0]);
  rt.end(a, b);
}

// A contribution shorter than 32 bytes ends the agreement at every receiver.
TEST(SessionTagAgreement, ShortContributionIsOutOfBounds) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 3);
  // Party 3 broadcasts 31 bytes, one too few, under the root tag and then finishes without reading
  // what the others send.
  auto cheat = [](ExecutorHandle h) -> asio::awaitable<std::vector<std::string>> {
    (void)h.broadcast_message(ByteArray<31>{});
    co_return std::vector<std::string>{};
  };
  auto body = [](asio::any_io_executor ex, LocalSession& s,
                 auto cheat) -> asio::awaitable<std::vector<std::vector<std::string>>> {
    auto c = spawn_task(ex, cheat(std::move(s.parties[2].root)));
    auto one = spawn_task(ex, agree_twice(std::move(s.parties[0].root)));
    auto two = spawn_task(ex, agree_twice(std::move(s.parties[1].root)));
    std::vector<std::vector<std::string>> out;
    out.push_back(*co_await one.join());
    out.push_back(*co_await two.join());
    (void)co_await c.join();
    co_return out;
  };
  auto results = rt.run(body(rt.executor(), s, cheat));
  ASSERT_TRUE(results);
  // Exactly one entry means that the first agreement failed and the second was not begun.
  for (const auto& r : *results) EXPECT_EQ(r, std::vector<std::string>{"error: Out of bounds"});
  rt.end(s);
}

}  // namespace
}  // namespace keldo
