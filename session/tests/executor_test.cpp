#include "session/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/errors/executor_error.h"
#include "core/errors/manager_error.h"
#include "session/tests/support/local_session.h"
#include "session/send_buffers.h"
#include "session/sub_session.h"
#include "session/tests/test_runtime.h"
#include "test/support/freed_blocks.h"
#include "test/support/heap.h"
#include "test/support/helpers.h"
#include "test/support/raw_body.h"

// This binary's Bytes are freed past the watch.
KELDO_WATCH_FREED_BLOCKS()

namespace keldo {
namespace {

using ::keldo::test::P1;
using ::keldo::test::P2;
using ::keldo::test::P3;

using test::TestRuntime;
using std::chrono::milliseconds;
using LoopResult = Result<Result<void, CommunicatorError>, TaskJoinError>;
using Check = Result<void, std::string>;

// A typed value with a variable-length field, so that bodies differ in length.
struct Greeting {
  PartyId sender{};
  std::uint32_t round = 0;
  std::string text;
  KELDO_FIELDS(sender, round, text)
};

std::string loop_outcome(const LoopResult& r) {
  if (!r) return "join error: " + r.error().display();
  if (!*r) return r->error().display();
  return "ok";
}

Bytes with_tag(Bytes body, const UcTag& tag) {
  body.insert(body.end(), tag.bytes.begin(), tag.bytes.end());
  return body;
}

// A plaintext under `tag` whose storage is `storage` bytes, as a received frame's is: the body's bytes, the tag
// and room for the MAC that was cut off.
Bytes plaintext_holding(std::size_t storage, std::uint8_t fill, const UcTag& tag) {
  Bytes plaintext;
  plaintext.reserve(storage);
  plaintext.assign(storage - 16 - 32, fill);
  plaintext.insert(plaintext.end(), tag.bytes.begin(), tag.bytes.end());
  return plaintext;
}

template <class T>
Bytes encoded(const T& value) {
  return *encode(value);
}

// Runs protocol(id, root) for every party, then waits for every routing loop. Returns one line per failure.
using Protocol = std::function<asio::awaitable<Check>(PartyId, ExecutorHandle)>;

asio::awaitable<std::vector<std::string>> run_parties(asio::any_io_executor ex, LocalSession& session,
                                                      Protocol protocol) {
  std::vector<JoinHandle<Check>> tasks;
  for (auto& party : session.parties) tasks.push_back(spawn_task(ex, protocol(party.id, std::move(party.root))));
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto r = co_await tasks[i].join();
    const std::string who = "party " + to_string(session.parties[i].id) + ": ";
    if (!r) failures.push_back(who + r.error().display());
    else if (!*r) failures.push_back(who + r->error());
  }
  for (auto& party : session.parties) {
    const std::string outcome = loop_outcome(co_await party.loop.join());
    if (outcome != "ok") failures.push_back("loop of party " + to_string(party.id) + ": " + outcome);
  }
  co_return failures;
}

// ---- typed messages in nested sub-sessions -------------------------------------------------------------

asio::awaitable<Check> nested_protocol(PartyId me, ExecutorHandle root) {
  ExecutorHandle outer = derive_sub_executor(root, UcLabel::text("outer"));
  for (std::uint16_t i = 0; i < 3; ++i) {
    ExecutorHandle inner = derive_sub_executor(outer, UcLabel::text("inner", i));
    if (!inner.broadcast_message(Greeting{me, i, "hello"})) co_return fail(std::string("broadcast"));
    for (PartyId p : inner.parties()) {
      if (p == me) continue;
      if (!inner.send_message(p, Greeting{me, i, "to " + to_string(p)})) co_return fail(std::string("send"));
    }
    // The point-to-point values often arrive during the first round; they are held for the second.
    for (const std::string& expected : {std::string("hello"), "to " + to_string(me)}) {
      std::set<PartyId> seen;
      auto round = inner.receive_from_all<Greeting>();
      for (;;) {
        auto next = co_await round.next();
        if (!next) co_return fail(next.error().display());
        if (!*next) break;
        const auto& [from, value] = **next;
        if (value.sender != from || value.round != i || value.text != expected) {
          co_return fail("unexpected value from " + to_string(from) + ": " + value.text);
        }
        seen.insert(from);
      }
      if (seen.size() != inner.parties().size() - 1) co_return fail(std::string("round incomplete"));
    }
  }
  co_return Check{};
}

class NestedSubSessions : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(NestedSubSessions, TypedMessagesReachEveryParty) {
  TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), GetParam());
  auto failures = rt.run(run_parties(rt.executor(), session, nested_protocol));
  ASSERT_TRUE(failures);
  EXPECT_EQ(*failures, std::vector<std::string>{});
  // Each loop ended because its last handle was dropped, and closed its relay connection once.
  for (auto& party : session.parties) EXPECT_EQ(session.network->close_count(party.id), 1);
}

INSTANTIATE_TEST_SUITE_P(Parties, NestedSubSessions, ::testing::Values(2, 3, 5));

// ---- early messages ------------------------------------------------------------------------------------

// Party 1 sends two values under a child tag that party 2 has not opened yet, then tells party 2 to open it
// on the root tag, then sends a third once party 2 acknowledged. Party 2 receives all three in order.
asio::awaitable<Check> early_protocol(PartyId me, ExecutorHandle root) {
  if (me == P1) {
    ExecutorHandle child = derive_sub_executor(root, UcLabel::text("late"));
    for (std::uint32_t i = 0; i < 2; ++i) (void)child.send_message(P2, Greeting{P1, i, "early"});
    (void)root.send_message(P2, Greeting{P1, 0, "open it"});
    auto ack = co_await root.receive_one<Greeting>();
    if (!ack) co_return fail(ack.error().display());
    (void)child.send_message(P2, Greeting{P1, 2, "late"});
    auto done = co_await root.receive_one<Greeting>();
    if (!done) co_return fail(done.error().display());
    co_return Check{};
  }
  auto go = co_await root.receive_one<Greeting>();
  if (!go || go->value.text != "open it") co_return fail(std::string("no go"));
  ExecutorHandle child = derive_sub_executor(root, UcLabel::text("late"));
  (void)root.send_message(P1, Greeting{P2, 0, "ack"});
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto got = co_await child.receive_one<Greeting>();
    if (!got) co_return fail(got.error().display());
    if (got->value.round != i) co_return fail("out of order: " + std::to_string(got->value.round));
  }
  (void)root.send_message(P1, Greeting{P2, 1, "done"});
  co_return Check{};
}

TEST(Executor, MessagesBeforeRegistrationAreHeldAndDeliveredInOrder) {
  TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), 2);
  auto failures = rt.run(run_parties(rt.executor(), session, early_protocol));
  ASSERT_TRUE(failures);
  EXPECT_EQ(*failures, std::vector<std::string>{});
}

// A party's second message that arrives while a round still awaits others is held for the next round.
TEST(ExecutorHandle, HeldMessagesComeFirstInTheNextRound) {
  TestRuntime rt;
  LocalSession session = start_local_session(rt.executor(), 3);
  const UcTag root = root_uc_tag();
  // Party 2 sends twice before party 3 sends once.
  session.network->inject(P1, P2, with_tag(encoded(Greeting{P2, 0, "a"}), root));
  session.network->inject(P1, P2, with_tag(encoded(Greeting{P2, 1, "b"}), root));
  session.network->inject(P1, P3, with_tag(encoded(Greeting{P3, 0, "c"}), root));
  session.network->inject(P1, P3, with_tag(encoded(Greeting{P3, 1, "d"}), root));
  auto body = [](ExecutorHandle h) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> order;
    for (int r = 0; r < 2; ++r) {
      auto round = h.receive_from_all<Greeting>();
      while (true) {
        auto next = co_await round.next();
        if (!next || !*next) break;
        order.push_back((*next)->value.text);
      }
      order.push_back("|");
    }
    co_return order;
  };
  auto order = rt.run(body(std::move(session.parties[0].root)));
  ASSERT_TRUE(order);
  EXPECT_EQ(*order, (std::vector<std::string>{"a", "c", "|", "b", "d", "|"}));
  rt.end(session);
}

// Bodies are decoded into the awaited type: trailing bytes are ignored, a short body is out of bounds and
// the handle stays usable.
TEST(ExecutorHandle, BodiesDecodeIntoTheAwaitedType) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 2);
  Bytes forty(40);
  for (std::size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<std::uint8_t>(i);
  s.network->inject(P1, P2, with_tag(Bytes(31, 1), root_uc_tag()));
  s.network->inject(P1, P2, with_tag(forty, root_uc_tag()));
  auto texts = rt.run([](ExecutorHandle& h) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (int i = 0; i < 2; ++i) {
      auto got = co_await h.receive_one<ByteArray<32>>();
      out.push_back(got ? to_hex(got->value) : got.error().display());
    }
    co_return out;
  }(s.parties[0].root));
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts, (std::vector<std::string>{"Out of bounds", to_hex(ByteSpan(forty).first(32))}));
  rt.end(s);
}

TEST(ExecutorHandle, OwnVersionAndPartyCount) {
  TestRuntime rt;
  {
    LocalSession s = start_local_session(rt.executor(), 3);
    EXPECT_EQ(s.parties[0].root.number_of_parties().value(), 3);
    ASSERT_TRUE(s.parties[0].root.send_own_version());
    auto version = rt.run(s.parties[1].root.receive_one<std::uint8_t>());
    ASSERT_TRUE(version && *version);
    EXPECT_EQ((*version)->from, P1);
    EXPECT_EQ((*version)->value, 6);  // v1.3.0
    rt.end(s);
  }
  {
    // A round over a party list holding only the own id ends at once.
    LocalSession s = start_local_session(rt.executor(), 1);
    auto ended = rt.run([](ExecutorHandle& h) -> asio::awaitable<bool> {
      auto round = h.receive_from_all<std::uint8_t>();
      auto next = co_await round.next();
      co_return next && !*next;
    }(s.parties[0].root));
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended);
    rt.end(s);
  }
}

// ---- limits: every one ends with its exact error ---------------------------------------------------------

using Scenario = std::function<asio::awaitable<std::string>(TestRuntime&)>;

// Injects `count` plaintexts from party 2 into party 1's inbox under tags made by `tag_of`.
void flood(LocalSession& s, int count, const std::function<UcTag(int)>& tag_of) {
  for (int i = 0; i < count; ++i) s.network->inject(P1, P2, with_tag(encoded(std::uint32_t(i)), tag_of(i)));
}

UcTag indexed_tag(int i) { return child_uc_tag(root_uc_tag(), UcLabel::index(static_cast<std::uint64_t>(i))); }

asio::awaitable<std::string> loop_error_of(LocalSession& s) { co_return loop_outcome(co_await s.parties[0].loop.join()); }

asio::awaitable<std::string> pending_messages_scenario(TestRuntime& rt) {
  LocalSession s = start_local_session(rt.executor(), 2);
  flood(s, 513, [](int) { return indexed_tag(0); });
  std::string outcome_text = co_await loop_error_of(s);
  co_await end_local_session(s);
  co_return outcome_text;
}

asio::awaitable<std::string> pending_tags_scenario(TestRuntime& rt) {
  LocalSession s = start_local_session(rt.executor(), 2);
  flood(s, 257, indexed_tag);
  std::string outcome_text = co_await loop_error_of(s);
  co_await end_local_session(s);
  co_return outcome_text;
}

asio::awaitable<std::string> delivery_timeout_scenario(TestRuntime& rt) {
  LocalSession s = start_local_session(rt.executor(), 2);
  // Registered, never read: 256 messages fill its channel, the 257th waits 100 ms.
  ExecutorHandle idle = derive_sub_executor(s.parties[0].root, UcLabel::index(0));
  const auto start = std::chrono::steady_clock::now();
  flood(s, 257, [](int) { return indexed_tag(0); });
  std::string outcome = co_await loop_error_of(s);
  const bool too_soon = std::chrono::steady_clock::now() - start < milliseconds(100);
  { ExecutorHandle released = std::move(idle); }
  co_await end_local_session(s);
  co_return too_soon ? "ended before 100 ms" : outcome;
}

asio::awaitable<std::string> short_plaintext_scenario(TestRuntime& rt) {
  LocalSession s = start_local_session(rt.executor(), 2);
  s.network->inject(P1, P2, Bytes(31, 0));
  std::string outcome_text = co_await loop_error_of(s);
  co_await end_local_session(s);
  co_return outcome_text;
}

asio::awaitable<std::string> own_id_scenario(TestRuntime& rt) {
  LocalSession s = start_local_session(rt.executor(), 2);
  s.network->inject(P1, P1, with_tag({}, root_uc_tag()));
  std::string outcome_text = co_await loop_error_of(s);
  co_await end_local_session(s);
  co_return outcome_text;
}

asio::awaitable<std::string> unexpected_parties_scenario(TestRuntime& rt) {
  LocalSession s = start_local_session(rt.executor(), 3);
  ExecutorHandle& root = s.parties[0].root;
  for (int i = 0; i < 257; ++i) s.network->inject(P1, P3, with_tag(encoded(std::uint32_t(i)), root_uc_tag()));
  root.open_round({P2});
  auto next = co_await root.next_awaited();
  if (next) co_return "no error";
  const std::string text = next.error().display();
  // The 256 held before stay, in arrival order; the 257th is lost.
  s.network->inject(P1, P2, with_tag(encoded(std::uint32_t(0)), root_uc_tag()));
  auto from_two = co_await root.next_awaited();
  if (!from_two || !*from_two || (*from_two)->from != P2) co_return "party 2's message lost";
  for (std::uint32_t i = 0; i < 256; ++i) {
    root.open_round({P3});
    auto held = co_await root.next_awaited();
    if (!held || !*held) co_return "held message lost";
    if (*decode<std::uint32_t>((*held)->body.bytes()) != i) co_return "held messages out of order";
  }
  co_await end_local_session(s);
  co_return text;
}

// Three parties, so that each handle holds at most 2 * 3 of the largest honest messages in its channel and as
// many again among its early messages.
constexpr std::uint64_t THREE_PARTY_HANDLE_BYTES = 6 * largest_honest_message(3);

asio::awaitable<std::string> unexpected_bytes_scenario(TestRuntime& rt) {
  LocalSession s = start_local_session(rt.executor(), 3);
  ExecutorHandle& root = s.parties[0].root;
  // Party 3 sends two messages of half the bound and a small one while the round awaits party 2.
  const std::size_t half = THREE_PARTY_HANDLE_BYTES / 2;
  for (std::size_t storage : {half, half, std::size_t{64}}) {
    s.network->inject(P1, P3, plaintext_holding(storage, 3, root_uc_tag()));
  }
  root.open_round({P2});
  auto next = co_await root.next_awaited();
  co_await end_local_session(s);
  co_return next ? "no error" : next.error().display();
}

asio::awaitable<std::string> channel_bytes_scenario(TestRuntime& rt) {
  LocalSession s = start_local_session(rt.executor(), 3);
  // Registered, never read: two messages of more than half the bound do not fit in its channel together.
  ExecutorHandle idle = derive_sub_executor(s.parties[0].root, UcLabel::index(0));
  for (int i = 0; i < 2; ++i) {
    s.network->inject(P1, P2, plaintext_holding(THREE_PARTY_HANDLE_BYTES / 2 + 1, 2, indexed_tag(0)));
  }
  std::string outcome = co_await loop_error_of(s);
  { ExecutorHandle released = std::move(idle); }
  co_await end_local_session(s);
  co_return outcome;
}

asio::awaitable<std::string> closed_manager_scenario(TestRuntime& rt) {
  LocalSession s = start_local_session(rt.executor(), 2);
  s.network->inject(P1, P2, Bytes(3, 0));
  (void)co_await loop_error_of(s);
  ExecutorHandle& root = s.parties[0].root;
  auto sent = root.broadcast_message(std::uint8_t{1});
  auto received = co_await root.receive_one<std::uint8_t>();
  if (sent || received) co_return "still open";
  if (sent.error().display() != received.error().display()) co_return "send and receive differ";
  co_await end_local_session(s);
  co_return sent.error().display();
}

TEST(Executor, EveryLimitEndsWithItsError) {
  struct Case {
    const char* name;
    Scenario scenario;
    const char* text;
  };
  const Case cases[] = {
      {"513th message of an unregistered tag", pending_messages_scenario,
       "Too many pending messages for a single unregistered UC tag"},
      {"257th unregistered tag", pending_tags_scenario, "Too many pending messages with unregistered UC tag"},
      {"full handle channel for 100 ms", delivery_timeout_scenario,
       "Failed to send ProtocolReceivedMessage to executor, channel full, timeout: 100ms"},
      {"31-byte plaintext", short_plaintext_scenario, "Received an unexpected message from the communicator"},
      {"plaintext from the own id", own_id_scenario, "Received an unexpected message from the communicator"},
      {"257th early message in a handle", unexpected_parties_scenario,
       "Too many messages have came from unexpected parties"},
      {"early messages in a handle past their bytes", unexpected_bytes_scenario,
       "Too many messages have came from unexpected parties"},
      {"handle channel past its bytes for 100 ms", channel_bytes_scenario,
       "Failed to send ProtocolReceivedMessage to executor, channel full, timeout: 100ms"},
      {"send and receive after the loop ended", closed_manager_scenario, "The manager channel was closed"},
  };
  for (const Case& c : cases) {
    TestRuntime rt;
    auto text = rt.run(c.scenario(rt));
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.text) << c.name;
  }
}

// 512 messages of one tag and 256 tags are still accepted, and registration delivers them all in order.
TEST(Executor, LimitsThemselvesAreAccepted) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 2);
  for (int i = 0; i < 512; ++i) s.network->inject(P1, P2, with_tag(encoded(std::uint32_t(i)), indexed_tag(0)));
  for (int t = 1; t < 256; ++t) s.network->inject(P1, P2, with_tag(encoded(std::uint32_t(t)), indexed_tag(t)));
  auto body = [](ExecutorHandle root) -> asio::awaitable<Check> {
    {
      ExecutorHandle first = derive_sub_executor(root, UcLabel::index(0));
      for (std::uint32_t i = 0; i < 512; ++i) {
        auto got = co_await first.receive_one<std::uint32_t>();
        if (!got || got->value != i) co_return fail("message " + std::to_string(i));
      }
    }
    for (std::uint32_t t = 1; t < 256; ++t) {
      ExecutorHandle h = derive_sub_executor(root, UcLabel::index(t));
      auto got = co_await h.receive_one<std::uint32_t>();
      if (!got || got->value != t) co_return fail("tag " + std::to_string(t));
    }
    co_return Check{};
  };
  auto check = rt.run(body(std::move(s.parties[0].root)));
  ASSERT_TRUE(check);
  EXPECT_TRUE(*check) << check->error();
  auto outcome = rt.run(loop_error_of(s));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "ok");
  rt.end(s);
}

// ---- bytes held for a flooding peer -----------------------------------------------------------------------

// The longest Noise transport message, whose storage the longest body keeps once it is received.
constexpr std::size_t LONGEST_FRAME = 1048575;

struct Flood {
  std::string outcome;  // the loop's end, or "still running"
  int sent = 0;         // messages sent before the loop was seen to end
  std::size_t peak_growth = 0;
};

// Party 2 sends party 1 `count` bodies of the longest length under unregistered tags (`tag_of`), within the count
// limits, one at a time as party 1 takes them, until party 1's loop ends. Party 1's heap is sampled after each.
Flood flood_longest(int count, const std::function<UcTag(int)>& tag_of, const ExecutorLimits& limits) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 2, limits);
  const std::size_t baseline = test::heap_bytes_in_use();
  auto flood = rt.run([&]() -> asio::awaitable<Flood> {
    Flood out;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < count && !s.parties[0].loop.finished(); ++i) {
      s.network->inject(P1, P2, plaintext_holding(LONGEST_FRAME, static_cast<std::uint8_t>(i), tag_of(i)));
      out.sent = i + 1;
      while (s.network->queued(P1) != 0 && !s.parties[0].loop.finished()) {
        timer.expires_after(milliseconds(1));
        co_await timer.async_wait(asio::use_awaitable);
      }
      const std::size_t in_use = test::heap_bytes_in_use();
      out.peak_growth = std::max(out.peak_growth, in_use - std::min(baseline, in_use));
    }
    out.outcome = "still running";
    if (s.parties[0].loop.finished()) out.outcome = co_await loop_error_of(s);
    co_await end_local_session(s);
    co_return out;
  }());
  EXPECT_TRUE(flood);
  return flood ? *flood : Flood{};
}

// Within the count limits a peer could have party 1 hold 24 MiB here (and 128 GiB in all); the bytes held for
// others are bounded too, so it is refused with the message that would pass their bound, and party 1's heap
// grows by that bound and the messages in flight (the one refused and up to two behind it), no more.
TEST(Executor, LongestMessagesFromAFloodingPeerAreRefusedAtTheirBytes) {
  const ExecutorLimits limits = executor_limits(8);  // 4 MiB under one tag, 8 MiB in all
  const std::size_t in_flight = 3 * LONGEST_FRAME + (256u << 10);
  struct Case {
    const char* name;
    std::function<UcTag(int)> tag_of;
    std::uint64_t bound;
    const char* text;
  };
  const Case cases[] = {
      {"one tag", [](int) { return indexed_tag(0); }, limits.max_pending_bytes_per_tag,
       "Too many pending messages for a single unregistered UC tag"},
      {"a tag each", indexed_tag, limits.max_pending_bytes, "Too many pending messages with unregistered UC tag"},
  };
  for (const Case& c : cases) {
    const Flood flood = flood_longest(24, c.tag_of, limits);
    std::printf("[ flood    ] %s: %d messages sent, heap grew by at most %.2f MiB (bound %.2f MiB): %s\n",
                c.name, flood.sent, flood.peak_growth / 1048576.0, c.bound / 1048576.0, flood.outcome.c_str());
    EXPECT_EQ(flood.outcome, c.text) << c.name;
    // Refused with the first message past the bound. While the loop refuses it, the receive pump may already
    // have taken the next one off the network, so up to two more may have been sent before the loop ended.
    EXPECT_GE(static_cast<std::uint64_t>(flood.sent), c.bound / LONGEST_FRAME + 1) << c.name;
    EXPECT_LE(static_cast<std::uint64_t>(flood.sent), c.bound / LONGEST_FRAME + 3) << c.name;
    EXPECT_LE(flood.peak_growth, c.bound + in_flight) << c.name;
  }
}

// ---- deregistration ---------------------------------------------------------------------------------------

// A dropped handle's tag is deregistered: later messages for it are held again, and opening the tag again
// delivers them. A loop whose handles were all dropped ends with success only if each was deregistered.
TEST(Executor, DroppedHandleDeregistersItsTag) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 2);
  auto body = [](ExecutorHandle root, std::shared_ptr<InMemoryNetwork> net) -> asio::awaitable<Check> {
    const UcTag tag = child_uc_tag(root.uc_tag(), UcLabel::text("again"));
    {
      ExecutorHandle first = derive_sub_executor(root, UcLabel::text("again"));
      net->inject(P1, P2, with_tag(encoded(std::uint32_t(1)), tag));
      auto got = co_await first.receive_one<std::uint32_t>();
      if (!got || got->value != 1) co_return fail(std::string("first"));
    }
    // Whether the loop routes it before or after the queued Deregister, it is held for the tag, not lost.
    net->inject(P1, P2, with_tag(encoded(std::uint32_t(2)), tag));
    co_await test::sleep_for(milliseconds(20));
    ExecutorHandle second = derive_sub_executor(root, UcLabel::text("again"));
    auto got = co_await second.receive_one<std::uint32_t>();
    if (!got || got->value != 2) co_return fail(std::string("second"));
    co_return Check{};
  };
  auto check = rt.run(body(std::move(s.parties[0].root), s.network));
  ASSERT_TRUE(check);
  EXPECT_TRUE(*check) << check->error();
  { auto drop = std::move(s.parties[1].root); }
  auto outcomes = rt.run([](LocalSession& s) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (auto& p : s.parties) out.push_back(loop_outcome(co_await p.loop.join()));
    co_return out;
  }(s));
  ASSERT_TRUE(outcomes);
  EXPECT_EQ(*outcomes, (std::vector<std::string>{"ok", "ok"}));
}

// ---- the per-handle generator -----------------------------------------------------------------------------

TEST(Executor, GeneratorFollowsTheTag) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 2);
  ExecutorHandle& root = s.parties[0].root;
  ByteArray<32> first{}, again{}, other{}, other_session{};
  {
    ExecutorHandle a = derive_sub_executor(root, UcLabel::text("rng"));
    first = a.rng().array<32>();
  }
  {
    ExecutorHandle a = derive_sub_executor(root, UcLabel::text("rng"));
    again = a.rng().array<32>();
  }
  {
    ExecutorHandle b = derive_sub_executor(root, UcLabel::text("rng", 1));
    other = b.rng().array<32>();
  }
  {
    // Another party's executor has its own secret key: the same tag gives another stream.
    ExecutorHandle c = derive_sub_executor(s.parties[1].root, UcLabel::text("rng"));
    other_session = c.rng().array<32>();
  }
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  EXPECT_NE(first, other_session);
  rt.end(s);
}

// ---- routing details ------------------------------------------------------------------------------------

TEST(Executor, SendToAllGoesToEveryOtherPartyInOrderWithTheTag) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 3);
  std::mutex mutex;
  std::vector<std::pair<PartyId, Bytes>> sends;
  s.network->set_interceptor([&](InMemoryNetwork::Delivery d) {
    std::lock_guard lock(mutex);
    if (d.from == P2) sends.emplace_back(d.to, d.plaintext);
    return InMemoryNetwork::Outcome{{std::move(d)}, std::nullopt};
  });
  ExecutorHandle& two = s.parties[1].root;
  ASSERT_TRUE(two.broadcast_message(ByteArray<3>{7, 8, 9}));
  auto done = rt.run([](LocalSession& s) -> asio::awaitable<bool> {
    auto a = co_await s.parties[0].root.receive_one<ByteArray<3>>();
    auto b = co_await s.parties[2].root.receive_one<ByteArray<3>>();
    co_return a && b && a->from == P2 && b->from == P2;
  }(s));
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
  s.network->set_interceptor(nullptr);
  std::lock_guard lock(mutex);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].first, P1);
  EXPECT_EQ(sends[1].first, P3);
  const Bytes expected = with_tag({7, 8, 9}, root_uc_tag());
  EXPECT_EQ(sends[0].second, expected);
  EXPECT_EQ(sends[1].second, expected);
  rt.end(s);
}

// A 32-byte plaintext is a tag with an empty body.
TEST(Executor, TagOnlyPlaintextHasAnEmptyBody) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 2);
  s.network->inject(P1, P2, with_tag({}, root_uc_tag()));
  auto body = rt.run([](ExecutorHandle& h) -> asio::awaitable<std::optional<Bytes>> {
    h.open_round({P2});
    auto next = co_await h.next_awaited();
    if (!next || !*next) co_return std::nullopt;
    const ByteSpan read = (*next)->body.bytes();
    co_return Bytes(read.begin(), read.end());
  }(s.parties[0].root));
  ASSERT_TRUE(body);
  ASSERT_TRUE(*body);
  EXPECT_TRUE((*body)->empty());
  rt.end(s);
}

// ---- secrets are wiped -----------------------------------------------------------------------------------

template <std::size_t N>
ByteArray<N> filled(std::uint8_t byte) {
  ByteArray<N> out;
  out.fill(byte);
  return out;
}

// The bytes may lie past a vector's size, in its spare capacity, where AddressSanitizer's container checks
// (libc++'s) refuse reads.
__attribute__((no_sanitize("address"))) bool all_zero(const std::uint8_t* bytes, std::size_t size) {
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < size; ++i) any |= bytes[i];
  return any == 0;
}

// A received body holds the sender's secret until it is decoded; afterwards its storage is zero, whether the
// value decoded or not.
TEST(ExecutorHandle, DecodingWipesTheReceivedBody) {
  for (const std::size_t size : {std::size_t{40}, std::size_t{31}}) {
    SCOPED_TRACE(size);
    ProtocolReceivedMessage message{SecretBytes(Bytes(size, 0xA5)), P2};
    const std::uint8_t* storage = message.body.bytes().data();
    auto value = ExecutorHandle::decode_received<ByteArray<32>>(message);
    EXPECT_EQ(value.has_value(), size >= 32);
    if (value) {
      EXPECT_EQ(value->value, filled<32>(0xA5));
    }
    ASSERT_EQ(message.body.bytes().data(), storage);
    ASSERT_EQ(message.body.bytes().size(), size);
    EXPECT_TRUE(all_zero(storage, size));
  }
}

// A send to all whose first send fails ends the loop with that error, and its plaintext goes back to the
// kept send buffers wiped, as after a send that succeeds: they hold no plaintext.
TEST(Executor, FailedSendToAllWipesItsPlaintext) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 3);
  // The body is encoded into the one kept buffer, which the test knows.
  while (send_buffers().kept() > 0) send_buffers().take(0);
  Bytes kept;
  kept.reserve(4096);
  const std::uint8_t* storage = kept.data();
  send_buffers().give(std::move(kept));
  s.network->set_interceptor([](InMemoryNetwork::Delivery d) {
    return InMemoryNetwork::Outcome{{}, CommunicatorError::unknown_party(d.to)};
  });
  ASSERT_TRUE(s.parties[0].root.broadcast_message(filled<64>(0xA5)));
  auto outcome = rt.run(loop_error_of(s));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, "Failed to encrypt message, unknown party: 2");
  const Bytes back = send_buffers().take(4096);
  ASSERT_EQ(back.data(), storage) << "the body's buffer was not given back";
  EXPECT_TRUE(all_zero(storage, 64 + 32));
  rt.end(s);
}

// A body sent without room for its tag grows when the loop appends the tag; the storage it leaves is wiped,
// as the delivered body is once read.
TEST(Executor, BodyGrownForItsTagLeavesNoCopy) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), 2);
  const Bytes secret = test::marker_bytes(0x3C);
  {
    test::FreedBlockWatch watch(secret);
    ASSERT_TRUE(s.parties[0].root.send_encoded(P2, SecretBytes(test::without_spare_room(secret))));
    // Taken unread (a decoded copy would be the test's own): its arrival is what counts.
    auto got = rt.run(s.parties[1].root.receive_one<test::RawBody>());
    ASSERT_TRUE(got);
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->from, P1);
    EXPECT_GT(watch.seen(), 0u);
    EXPECT_EQ(watch.hits(), 0u);
  }
  rt.end(s);
}

// The communicator's own errors end the loop unchanged.
TEST(Executor, CommunicatorErrorsEndTheLoop) {
  TestRuntime rt;
  {
    LocalSession s = start_local_session(rt.executor(), 2);
    s.network->inject_receive_error(P1, CommunicatorError::of(CommunicatorError::Kind::DecryptionFailed));
    auto outcome = rt.run(loop_error_of(s));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "Failed to decrypt message");
    rt.end(s);
  }
  {
    LocalSession s = start_local_session(rt.executor(), 2);
    s.network->set_interceptor([](InMemoryNetwork::Delivery d) {
      return InMemoryNetwork::Outcome{{}, CommunicatorError::unknown_party(d.to)};
    });
    ASSERT_TRUE(s.parties[0].root.send_message(P2, std::uint8_t{1}));
    auto outcome = rt.run(loop_error_of(s));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "Failed to encrypt message, unknown party: 2");
    rt.end(s);
  }
}

// ---- a panic ends only its own session ------------------------------------------------------------------

// In session A, party 1 asks its loop to send to itself, a broken invariant: that loop's task ends with the
// join error, the other parties of A see their channels close, and session B runs to its end meanwhile.
TEST(Executor, PanicInTheLoopEndsOnlyItsSession) {
  TestRuntime rt;
  LocalSession a = start_local_session(rt.executor(), 3);
  LocalSession b = start_local_session(rt.executor(), 3);

  auto session_b = spawn_task(rt.executor(), run_parties(rt.executor(), b, nested_protocol));
  ASSERT_TRUE(a.parties[0].root.send_message(P1, std::uint8_t{1}));

  auto joined = rt.run(a.parties[0].loop.join());
  ASSERT_TRUE(joined);
  ASSERT_FALSE(*joined);
  EXPECT_EQ(joined->error().kind(), TaskJoinError::Kind::Panicked);
  EXPECT_EQ(ExecutorError(ExecutorErrorKind::task_join_failed(joined->error().display())).display(),
            "Failed joining a task: `task panicked with message \"assertion `left != right` failed: Can't send "
            "message to self! Bug!\"`");

  // Party 1's handle of A now reports a closed manager; the process and session B go on.
  auto after = rt.run(a.parties[0].root.receive_one<std::uint8_t>());
  ASSERT_TRUE(after);
  ASSERT_FALSE(*after);
  EXPECT_EQ(after->error().display(), "The manager channel was closed");

  auto failures_b = rt.run(session_b.join());
  ASSERT_TRUE(failures_b);
  ASSERT_TRUE(*failures_b);
  EXPECT_EQ(**failures_b, std::vector<std::string>{});
  rt.end(a);
}

// A communicator whose receive fails by throwing: the loop's task ends with a join error, nothing escapes to
// the runtime's threads, and the handle sees a closed manager.
class ThrowingCommunicator final : public Communicator {
 public:
  asio::awaitable<Result<void, CommunicatorError>> send_encrypted(PartyId, SecretBytes) override {
    co_return Result<void, CommunicatorError>{};
  }
  asio::awaitable<Result<ReceivedPlaintext, CommunicatorError>> receive_decrypted() override {
    throw std::runtime_error("relay broke");
    co_return fail(CommunicatorError::of(CommunicatorError::Kind::DecryptionFailed));
  }
  asio::awaitable<Result<void, ErrorObject>> close_relay() override { co_return Result<void, ErrorObject>{}; }
};

TEST(Executor, ThrowingCommunicatorEndsOnlyTheLoop) {
  TestRuntime rt;
  ExecutorBuilder builder;
  builder.communicator = std::make_unique<ThrowingCommunicator>();
  builder.my_party_id = P1;
  auto root = build_executor(builder, root_uc_tag(), {P1, P2});
  ASSERT_TRUE(root);
  EXPECT_FALSE(build_executor(builder, root_uc_tag(), {P1, P2}));  // only once
  auto loop = spawn_task(rt.executor(), launch(std::move(builder)));
  auto joined = rt.run(loop.join());
  ASSERT_TRUE(joined);
  ASSERT_FALSE(*joined);
  EXPECT_EQ(joined->error().display(), "task failed with exception \"relay broke\"");
  auto after = rt.run(root->receive_one<std::uint8_t>());
  ASSERT_TRUE(after);
  ASSERT_FALSE(*after);
  EXPECT_EQ(after->error().display(), "The manager channel was closed");
}

// A send that fails by throwing (a broken invariant, no memory) unwinds with the plaintext still in its
// self-wiping type: the body is wiped on the way out.
class ThrowingSendCommunicator final : public Communicator {
 public:
  asio::awaitable<Result<void, CommunicatorError>> send_encrypted(PartyId, SecretBytes) override {
    throw std::bad_alloc();
    co_return Result<void, CommunicatorError>{};
  }
  asio::awaitable<Result<ReceivedPlaintext, CommunicatorError>> receive_decrypted() override {
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await never.async_wait(asio::use_awaitable);
    co_return fail(CommunicatorError::of(CommunicatorError::Kind::DecryptionFailed));
  }
  asio::awaitable<Result<void, ErrorObject>> close_relay() override { co_return Result<void, ErrorObject>{}; }
};

TEST(Executor, SendThatThrowsLeavesNoPlaintext) {
  TestRuntime rt;
  const Bytes secret = test::marker_bytes(0x4E);
  ExecutorBuilder builder;
  builder.communicator = std::make_unique<ThrowingSendCommunicator>();
  builder.my_party_id = P1;
  auto root = build_executor(builder, root_uc_tag(), {P1, P2});
  ASSERT_TRUE(root);
  test::FreedBlockWatch watch(secret);
  ASSERT_TRUE(root->send_encoded(P2, SecretBytes(test::without_spare_room(secret))));
  auto loop = spawn_task(rt.executor(), launch(std::move(builder)));
  auto joined = rt.run(loop.join());
  ASSERT_TRUE(joined);
  ASSERT_FALSE(*joined);
  EXPECT_EQ(joined->error().display(), "task failed with exception \"std::bad_alloc\"");
  EXPECT_GT(watch.seen(), 0u);
  EXPECT_EQ(watch.hits(), 0u);
}

// The type keeps plaintext in itself: no plain copy by assignment, and the send paths take nothing else.
template <class H>
concept HandleSendsPlainBytes = requires(H& h) { h.send_encoded(P2, Bytes{}); };
template <class C>
concept CommunicatorSendsPlainBytes = requires(C& c) { c.send_encrypted(P2, Bytes{}); };
template <class S>
concept HandsOverPlainBytes = requires(S& s) { s.release(); };
static_assert(!HandleSendsPlainBytes<ExecutorHandle>);
static_assert(!CommunicatorSendsPlainBytes<Communicator>);
static_assert(!std::is_convertible_v<decltype(std::declval<const SecretBytes&>().bytes()), Bytes>);
static_assert(!std::is_convertible_v<Bytes, SecretBytes>);
static_assert(!HandsOverPlainBytes<SecretBytes>);

}  // namespace
}  // namespace keldo
