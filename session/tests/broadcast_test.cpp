/*
 * Runs broadcast_everyone and echo_broadcast_from between the parties of a local session and
 * compares how each party ends. Every party is a coroutine that returns a string, either its
 * result or the error's text, and the outcomes are compared in party order. Besides honest runs
 * there are parties that send different values to different receivers, a routing loop that has
 * ended, an unknown sender, and a network that delays or duplicates messages.
 */
#include "session/broadcast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/tests/support/local_session.h"
#include "session/tests/test_runtime.h"
#include "test/support/helpers.h"

namespace keldo {
namespace {

using ::keldo::test::P1;
using ::keldo::test::P2;
using ::keldo::test::P3;

using test::TestRuntime;

// Differs from party to party, 300 for party 3, so that a value filed under the wrong id shows.
std::uint32_t value_of(PartyId id) { return 100u * id.value; }

// The map iterates in ascending id order, so equal maps give equal text: "1=100 2=200 " for two
// parties, with the space at the end.
std::string describe(const std::map<PartyId, std::uint32_t>& values) {
  std::string out;
  for (const auto& [id, v] : values) out += to_string(id) + "=" + std::to_string(v) + " ";
  return out;
}

// Computed with @noble/hashes: derive-key "broadcast_everyone hashing" over 02 05000000 0100 06000000 0200.
TEST(BroadcastEveryone, DigestEncodesTheSortedListWithIds) {
  auto digest = broadcast_digest<std::uint32_t>({{5, P1}, {6, P2}});
  ASSERT_TRUE(digest);
  EXPECT_EQ(to_hex(*digest), "2906cc1bb7685d6b2b7d15dcc3692345067f510f1d57bf0d849bb008140339ed");
}

class BroadcastParties : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(BroadcastParties, EveryPartyHoldsEveryValue) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), GetParam());
  auto outcomes = rt.run(test::each_party(rt.executor(), s, [](PartyId me, ExecutorHandle h) -> asio::awaitable<std::string> {
    auto all = co_await broadcast_everyone(std::move(h), value_of(me));
    if (!all) co_return all.error().display();
    co_return describe(*all);
  }));
  ASSERT_TRUE(outcomes);
  std::map<PartyId, std::uint32_t> expected;
  for (std::uint16_t i = 1; i <= GetParam(); ++i) expected[PartyId{i}] = value_of(PartyId{i});
  for (const auto& o : *outcomes) EXPECT_EQ(o, describe(expected));
  rt.end(s);
}

// A single party is included: it has nobody to hear from and must still end with its own value,
// "1=100 ".
INSTANTIATE_TEST_SUITE_P(Parties, BroadcastParties, ::testing::Values(1, 2, 3, 5));

// Party 3 sends 7 to party 1 and 8 to party 2, then follows the protocol: both honest parties hold different
// lists, their digests differ, and each reports the cheating once every digest has arrived.
TEST(BroadcastEveryone, EquivocatingPartyIsCaught) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 3);
  auto outcomes = rt.run(test::each_party(rt.executor(), s, [](PartyId me, ExecutorHandle h) -> asio::awaitable<std::string> {
    if (me != P3) {
      auto all = co_await broadcast_everyone(std::move(h), value_of(me));
      co_return all ? describe(*all) : all.error().display();
    }
    (void)h.send_message(P1, std::uint32_t{7});
    (void)h.send_message(P2, std::uint32_t{8});
    // The honest values have to be taken off the channel first, or they would be read below where
    // digests are due. The loop stops when the stream ends or a receive fails.
    auto values = h.receive_from_all<std::uint32_t>();
    while (true) {
      auto next = co_await values.next();
      if (!next || !*next) break;
    }
    (void)h.broadcast_message(BroadcastDigest{});
    // Keeps this party's handle in use until the honest digests have arrived or receiving fails.
    auto digests = h.receive_from_all<BroadcastDigest>();
    while (true) {
      auto next = co_await digests.next();
      if (!next || !*next) break;
    }
    co_return "cheater";
  }));
  ASSERT_TRUE(outcomes);
  // Party 1 holds 3=7 and party 2 holds 3=8, so neither can end with a list of values.
  EXPECT_EQ(*outcomes, (std::vector<std::string>{"Cheating detected", "Cheating detected", "cheater"}));
  rt.end(s);
}

TEST(BroadcastEveryone, TransportFailureIsCommunication) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 2);
  s.network->inject(P1, P2, Bytes(3, 0));  // ends party 1's loop
  auto outcome = rt.run([](LocalSession& s) -> asio::awaitable<std::string> {
    (void)co_await s.parties[0].loop.join();
    // The loop has been joined by now, so the broadcast meets a closed channel every time. Without
    // the join it could start before the loop ended, and the outcome would depend on timing.
    auto all = co_await broadcast_everyone(std::move(s.parties[0].root), std::uint32_t{1});
    co_return all ? "ok" : all.error().display();
  }(s));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "Communication Error: The manager channel was closed");
  rt.end(s);
}

// The exportable Ed25519 operations echo an optional public key and chain code.
using KeyAndChainCode = std::optional<std::pair<ByteArray<32>, ByteArray<32>>>;

KeyAndChainCode sample_key() {
  // The two arrays get different fill bytes, so that swapping key and chain code would change the
  // value.
  ByteArray<32> key{}, chain{};
  key.fill(0xAB);
  chain.fill(0xCD);
  return KeyAndChainCode(std::in_place, key, chain);
}

class EchoParties : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(EchoParties, ReceiversAgreeOnTheSendersValue) {
  // One byte says that the optional holds a value, then come 32 bytes for each array: 1 + 32 + 32
  // = 65.
  EXPECT_EQ(encode(sample_key())->size(), 65u);
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), GetParam());
  auto outcomes = rt.run(test::each_party(rt.executor(), s, [](PartyId me, ExecutorHandle h) -> asio::awaitable<std::string> {
    if (me == P1) {
      (void)h.broadcast_message(sample_key());
      co_return "sent";
    }
    // The handle stays with this coroutine, unlike in broadcast_everyone, which takes it over.
    auto value = co_await echo_broadcast_from<KeyAndChainCode>(h, P1);
    if (!value) co_return value.error().display();
    co_return *value == sample_key() ? "agreed" : "other value";
  }));
  ASSERT_TRUE(outcomes);
  // Slot 0 belongs to party 1, which only sends; the other slots are receivers.
  std::vector<std::string> expected(GetParam(), "agreed");
  expected[0] = "sent";
  EXPECT_EQ(*outcomes, expected);
  rt.end(s);
}

// Starts at two parties, because with one there would be no receiver to check.
INSTANTIATE_TEST_SUITE_P(Parties, EchoParties, ::testing::Values(2, 3, 5));

// Party 2 is sent 1 and party 3 is sent 2. Each receiver alone sees a well-formed value, so the
// difference can only come out when the receivers compare what they got.
TEST(EchoBroadcast, EquivocatingSenderIsCaught) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 3);
  auto outcomes = rt.run(test::each_party(rt.executor(), s, [](PartyId me, ExecutorHandle h) -> asio::awaitable<std::string> {
    if (me == P1) {
      (void)h.send_message(P2, std::uint32_t{1});
      (void)h.send_message(P3, std::uint32_t{2});
      co_return "cheater";
    }
    auto value = co_await echo_broadcast_from<std::uint32_t>(h, P1);
    co_return value ? std::to_string(*value) : value.error().display();
  }));
  ASSERT_TRUE(outcomes);
  EXPECT_EQ(*outcomes, (std::vector<std::string>{"cheater", "Cheating detected", "Cheating detected"}));
  rt.end(s);
}

TEST(EchoBroadcast, UnknownSenderIsNoSuchParty) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 2);
  auto outcome = rt.run([](ExecutorHandle& h) -> asio::awaitable<std::string> {
    // Party 9 is not in this session of two and nobody sends anything, so the call has to fail by
    // itself instead of waiting for a message.
    auto value = co_await echo_broadcast_from<std::uint32_t>(h, PartyId{9});
    co_return value ? "ok" : value.error().display();
  }(s.parties[0].root));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "No such party: 9");
  rt.end(s);
}

}  // namespace
}  // namespace keldo

namespace keldo {
namespace {

// The in-memory network made to misbehave under broadcast_everyone (three parties, values 100, 200, 300).
TEST(BroadcastEveryone, MisbehavingNetwork) {
  using Interceptor = InMemoryNetwork::Interceptor;
  using Delivery = InMemoryNetwork::Delivery;
  using Outcome = InMemoryNetwork::Outcome;
  const std::string all = "1=100 2=200 3=300 ";
  // The expected outcomes stand in party order, one for each of the three parties.
  struct Case {
    const char* name;
    Interceptor interceptor;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Party 2's messages arrive late: the others hold what comes early and end alike.
      {"delayed",
       [](Delivery d) {
         if (d.from == P2) d.delay = std::chrono::milliseconds(30);
         return Outcome{{std::move(d)}, std::nullopt};
       },
       {all, all, all}},
      // Party 2's value reaches every other party twice: the copy is taken where a digest is due and does
      // not decode as one. Party 2 itself received nothing twice and ends normally.
      {"duplicated",
       [](Delivery d) {
         Outcome out;
         out.deliveries.push_back(d);
         // Picks out the value message by its size: 4 bytes of integer and the 32-byte tag behind
         // it make 36. A digest message has 32 + 32 = 64 bytes and passes once.
         if (d.from == P2 && d.plaintext.size() == 4 + 32) out.deliveries.push_back(d);
         return out;
       },
       {"Communication Error: Out of bounds", all, "Communication Error: Out of bounds"}},
  };
  for (const Case& c : cases) {
    // Each case gets its own runtime and session, so that no interceptor or leftover message
    // reaches the next case.
    TestRuntime rt;
    LocalSession s = start_local_session(rt.executor(), 3);
    s.network->set_interceptor(c.interceptor);
    auto outcomes = rt.run(test::each_party(rt.executor(), s, [](PartyId me, ExecutorHandle h) -> asio::awaitable<std::string> {
      auto values = co_await broadcast_everyone(std::move(h), value_of(me));
      co_return values ? describe(*values) : values.error().display();
    }));
    ASSERT_TRUE(outcomes) << c.name;
    EXPECT_EQ(*outcomes, c.expected) << c.name;
    rt.end(s);
  }
}

}  // namespace
}  // namespace keldo
