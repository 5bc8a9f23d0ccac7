// The versioned handler runner through the in-memory relay: handlers run end to end, peers of other builds,
// failures of the set-up, and how the handler's outcome and the routing task's combine.
#include "executor/src/versioned_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "core/panic.h"
#include "executor/src/session_hash.h"
#include "executor/src/tests/outcome_text.h"
#include "session/sub_session.h"
#include "session/tests/test_runtime.h"
#include "test/support/raw_body.h"
#include "transport/tests/support/relay_double.h"
#include "transport/tests/relay_test_support.h"

namespace keldo {
namespace runner {
namespace {

namespace asio = boost::asio;
using keldo::test::RawBody;
using keldo::test::TestRuntime;
using transport::RelayDouble;
using Outcome = ::keldo::test::RunOutcome;
using ::keldo::test::E2E_TEXT;
using ::keldo::test::text_of;

// A room on the in-memory relay: key pairs, ClientIds and party ids (by key order).
struct Room {
  std::shared_ptr<RelayDouble> relay;
  std::vector<TransportKeypair> keys;
  std::vector<std::uint16_t> clients;
  std::vector<PartyId> ids;
  std::set<X25519PublicKey> all_keys;

  explicit Room(std::size_t n, std::uint8_t seed = 3) : relay(RelayDouble::create(n)), keys(transport::test::keypairs(n, seed)) {
    for (std::size_t i = 0; i < n; ++i) clients.push_back(static_cast<std::uint16_t>(70 - i));
    for (const auto& k : keys) all_keys.insert(k.public_key());
    for (const auto& k : keys) {
      ids.push_back(PartyId{static_cast<std::uint16_t>(std::distance(all_keys.begin(), all_keys.find(k.public_key())) + 1)});
    }
  }
  std::size_t index_of(PartyId p) const { return static_cast<std::size_t>(std::find(ids.begin(), ids.end(), p) - ids.begin()); }
};

asio::awaitable<Result<RoomSession<std::string>, ExecutorError>> open_on(Room& room, std::size_t i, std::uint16_t t) {
  auto connection = room.relay->join(room.clients[i], room.keys[i].public_key(), co_await asio::this_coro::executor);
  auto n = NumberOfParties::try_from(room.keys.size());
  auto entered = co_await enter_room(std::move(connection), room.keys[i], room.all_keys, *n, *NumberOfParties::try_from(t));
  if (!entered) co_return fail(std::move(entered.error()));
  RoomSession<std::string> session = room_session_of<std::string>(std::move(*entered));
  co_return session;
}

// Every party sends its id to every other one in a freshly agreed sub-session; the sum of all ids.
ProtocolHandlerFuture<std::string> sum_of_ids(ExecutorHandle root) {
  auto agreed = co_await generate_uc_tag(std::move(root));
  if (!agreed) co_return fail(ExecutorError(std::move(agreed.error())));
  const PartyId me = agreed->my_party_id();
  if (auto sent = agreed->broadcast_message(me); !sent) co_return fail(ExecutorError(std::move(sent.error())));
  unsigned sum = me.value;
  auto round = agreed->receive_from_all<PartyId>();
  for (;;) {
    auto next = co_await round.next();
    if (!next) co_return fail(ExecutorError(std::move(next.error())));
    if (!*next) break;
    sum += (*next)->value.value;
  }
  co_return "sum " + std::to_string(sum);
}

struct Registration {
  ProtocolVersion version = ProtocolVersion::v1_1_0();
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<int> token = std::make_shared<int>(0);  // captured by the handler: released with it
};

// One operation: open, feed the hash, register, run.
// `reg` is borrowed: only the handler keeps copies of its pointers.
asio::awaitable<Outcome> operation(Room& room, std::size_t i, std::uint16_t t, const Registration& reg,
                                   std::function<ProtocolHandlerFuture<std::string>(ExecutorHandle)> body) {
  auto session = co_await open_on(room, i, t);
  if (!session) co_return fail(std::move(session.error()));
  append_name(session->session_hash(), operations::ECDSA_KEYGEN);
  register_handler<std::string>(session->handlers, reg.version,
                                [calls = reg.calls, token = reg.token, body](ExecutorHandle root) {
                                  ++*calls;
                                  return body(std::move(root));
                                });
  co_return co_await run_versioned_handler(std::move(*session));
}

TEST(Runner, RunsTheHandlerOnEveryParty) {
  for (std::size_t n : {1u, 3u}) {
    TestRuntime rt;
    Room room(n);
    std::vector<Registration> regs(n);
    auto outcome = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<JoinHandle<Outcome>> tasks;
      for (std::size_t i = 0; i < n; ++i) {
        tasks.push_back(spawn_task(rt.executor(), operation(room, i, 2, regs[i], sum_of_ids)));
      }
      std::vector<std::string> out;
      for (auto& t : tasks) {
        auto r = co_await t.join();
        out.push_back(r ? text_of(*r) : "join: " + r.error().display());
      }
      co_return out;
    }());
    ASSERT_TRUE(outcome);
    const std::string expected = "ok: sum " + std::to_string(n * (n + 1) / 2);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ((*outcome)[i], expected) << "n=" << n << " party " << i;
      EXPECT_EQ(regs[i].calls->load(), 1);
      EXPECT_EQ(regs[i].token.use_count(), 1) << "the handler was not released";
      // The routing task ended by closing the relay connection.
      EXPECT_TRUE(room.relay->closed_by(room.clients[i]));
    }
  }
}

// A peer of another build: sets up its executor, announces `announce` (nothing when empty) in the version
// sub-session, then fails the other party's relay stream after `fail_other_after` ms if asked.
asio::awaitable<std::string> other_build(Room& room, std::size_t i, std::optional<std::uint8_t> announce,
                                         std::optional<std::size_t> fail_other) {
  auto session = co_await open_on(room, i, 2);
  if (!session) co_return text_of(fail(std::move(session.error())));
  append_name(session->session_hash(), operations::ECDSA_KEYGEN);
  auto built = co_await transport::build_ws_executor(std::move(session->connection));
  if (!built) co_return built.error().display();
  auto loop = spawn_task(co_await asio::this_coro::executor, launch(std::move(built->builder)));
  {
    ExecutorHandle root = std::move(built->root);
    ExecutorHandle version = derive_version_executor(root);
    if (announce) {
      RawBody body{Bytes(1, *announce)};
      if (!version.broadcast_message(body)) co_return std::string("send failed");
      // Take the other party's announcement so that both loops have carried their traffic.
      version.open_round({room.ids[1 - i]});
      co_await version.next_awaited();
    }
    if (fail_other) {
      co_await test::sleep_for(std::chrono::milliseconds(200));
      room.relay->fail_stream(room.clients[*fail_other], "connection reset");
    }
  }
  co_await loop.join();
  co_return std::string("done");
}

// Party 0 runs the runner; party 1 is another build.
std::string against_other_build(const Registration& reg, std::optional<std::uint8_t> announce, bool fail_runner_stream,
                                std::function<ProtocolHandlerFuture<std::string>(ExecutorHandle)> body) {
  TestRuntime rt;
  Room room(2);
  auto outcome = rt.run([&]() -> asio::awaitable<std::string> {
    auto mine = spawn_task(rt.executor(), operation(room, 0, 2, reg, body));
    auto theirs = spawn_task(rt.executor(), other_build(room, 1, announce, fail_runner_stream ? std::optional<std::size_t>(0) : std::nullopt));
    auto r = co_await mine.join();
    co_await theirs.join();
    co_return r ? text_of(*r) : "join: " + r.error().display();
  }());
  EXPECT_EQ(reg.token.use_count(), 1) << "the handler was not released";
  return outcome ? *outcome : "timed out";
}

ProtocolHandlerFuture<std::string> ran(ExecutorHandle) { co_return std::string("ran"); }

TEST(Runner, PeersOfOtherBuilds) {
  struct Case {
    const char* label;
    ProtocolVersion registered;
    std::uint8_t announced;
    std::string outcome;
    int calls;
  };
  const Case cases[] = {
      {"v1.1.0 handler, v1.1.0 peer", ProtocolVersion::v1_1_0(), 4, "ok: ran", 1},
      {"v1.3.0 handler, v1.3.0 peer", ProtocolVersion::v1_3_0(), 6, "ok: ran", 1},
      {"v1.2.0 handler, newer unknown peer", ProtocolVersion::v1_2_0(), 200, "ok: ran", 1},
      {"v1.3.0 handler, v1.1.0 peer", ProtocolVersion::v1_3_0(), 4, "Received an unexpected version: v1.1.0", 0},
      {"v1.2.0 handler, v1.1.0 peer", ProtocolVersion::v1_2_0(), 4, "Received an unexpected version: v1.1.0", 0},
      {"v1.1.0 handler, v1.0.3 peer", ProtocolVersion::v1_1_0(), 3, "Another party uses a deprecated version: v1.0.3", 0},
  };
  for (const auto& c : cases) {
    Registration reg;
    reg.version = c.registered;
    EXPECT_EQ(against_other_build(reg, c.announced, false, ran), c.outcome) << c.label;
    EXPECT_EQ(reg.calls->load(), c.calls) << c.label;
  }
}

// The routing task fails while the runner waits: in the version agreement, or in a handler that waits for a
// message that never comes. The run's error carries the routing task's error as its manager error.
TEST(Runner, RoutingFailureBecomesTheManagerError) {
  const std::string expected_prefix =
      "Executor Failed: `The manager channel was closed`, manager error: Error while receiving: `";
  auto waits_forever = [](ExecutorHandle root) -> ProtocolHandlerFuture<std::string> {
    ExecutorHandle inner = derive_sub_executor(root, UcLabel::text("never"));
    auto round = inner.receive_from_all<PartyId>();
    auto next = co_await round.next();
    if (!next) co_return fail(ExecutorError(std::move(next.error())));
    co_return std::string("received");
  };
  // The peer never announces: the agreement is waiting.
  Registration in_agreement;
  const std::string agreement = against_other_build(in_agreement, std::nullopt, true, ran);
  EXPECT_TRUE(agreement.starts_with(expected_prefix)) << agreement;
  EXPECT_NE(agreement.find("connection reset"), std::string::npos) << agreement;
  EXPECT_EQ(in_agreement.calls->load(), 0);
  // The peer announces; the handler waits.
  Registration in_handler;
  const std::string handler = against_other_build(in_handler, 6, true, waits_forever);
  EXPECT_TRUE(handler.starts_with(expected_prefix)) << handler;
  EXPECT_EQ(in_handler.calls->load(), 1);
}

TEST(Runner, DifferentSessionHashesFailTheHandshake) {
  TestRuntime rt;
  Room room(2);
  const std::size_t first = room.index_of(PartyId{1}), second = room.index_of(PartyId{2});
  std::vector<Registration> regs(2);
  auto outcome = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
    // Party 2 hashed another threshold.
    auto one = spawn_task(rt.executor(), operation(room, first, 2, regs[first], sum_of_ids));
    auto two = spawn_task(rt.executor(), operation(room, second, 1, regs[second], sum_of_ids));
    std::vector<std::string> out;
    auto r2 = co_await two.join();
    out.push_back(r2 ? text_of(*r2) : "join");
    // Party 1 waits for an answer that never comes, until its relay stream ends.
    room.relay->end_stream(room.clients[first]);
    auto r1 = co_await one.join();
    out.push_back(r1 ? text_of(*r1) : "join");
    co_return out;
  }());
  ASSERT_TRUE(outcome);
  // Party 2 cannot read party 1's first handshake message.
  EXPECT_EQ((*outcome)[0], E2E_TEXT);
  // Any other set-up failure shows the relay error's own text, nothing around it.
  EXPECT_EQ((*outcome)[1], "Failed to perform handshake: `Error while receiving: `Socket closed too early``");
  for (const auto& reg : regs) {
    EXPECT_EQ(reg.calls->load(), 0);
    EXPECT_EQ(reg.token.use_count(), 1);
  }
}

// ---- an abandoned run ------------------------------------------------------------------------------------

constexpr int INNER_ROUNDS = 16;

// What one party's inner task did: the rounds it finished, and whether and how it ended.
struct InnerRecord {
  std::atomic<int> rounds{0};
  std::atomic<bool> ended{false};
  std::string outcome;  // written before `ended`
  std::shared_ptr<AsyncEvent> first_round = AsyncEvent::create();
  std::shared_ptr<AsyncEvent> end = AsyncEvent::create();
};

// An inner task of a handler, as refresh's are: rounds of one message to the other party and one from it.
// `after_first` runs once the first round is done, before the second is sent.
asio::awaitable<bool> inner_rounds(ExecutorHandle handle, std::shared_ptr<InnerRecord> record,
                                   std::function<void()> after_first) {
  std::string outcome = "all rounds";
  for (int r = 0; r < INNER_ROUNDS; ++r) {
    if (auto sent = handle.broadcast_message(handle.my_party_id()); !sent) {
      outcome = std::string(sent.error().display());
      break;
    }
    auto round = handle.receive_from_all<PartyId>();
    bool failed = false;
    for (;;) {
      auto next = co_await round.next();
      if (!next) {
        outcome = std::string(next.error().display());
        failed = true;
        break;
      }
      if (!*next) break;
    }
    if (failed) break;
    if (++record->rounds == 1) {
      after_first();
      record->first_round->notify();
    }
  }
  record->outcome = outcome;
  record->ended = true;
  record->end->notify();
  co_return record->rounds == INNER_ROUNDS;
}

// The handler spawns the inner task and waits for it.
ProtocolHandlerFuture<std::string> runs_inner_task(ExecutorHandle root, std::shared_ptr<InnerRecord> record,
                                                   std::function<void()> after_first) {
  auto inner = spawn_task(co_await asio::this_coro::executor,
                          inner_rounds(derive_sub_executor(root, UcLabel::text("inner")), record, std::move(after_first)));
  auto joined = co_await inner.join();
  if (!joined) co_return fail(ExecutorError(ExecutorErrorKind::task_join_failed(joined.error().display())));
  co_return "inner task: " + record->outcome;
}

// A run abandoned while its handler waits for an inner task (as the operation of a closed JavaScript
// environment is) stops its routing task: the inner task fails at its next receive instead of finishing its
// exchange with the peer, and the peer does not end with a result.
TEST(Runner, AnAbandonedRunStopsTheInnerTasksItsHandlerLeft) {
  TestRuntime rt;
  Room room(2);
  std::vector<Registration> regs(2);
  auto mine = std::make_shared<InnerRecord>();
  auto theirs = std::make_shared<InnerRecord>();
  // Once party 0's first inner round is done, party 1's frames to it wait at the relay: party 0's inner task
  // is then surely waiting in a later round when its run is abandoned.
  auto hold = [&room] { room.relay->hold(room.clients[1], room.clients[0]); };
  auto outcome = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto strand = asio::make_strand(rt.executor());
    auto abandon = std::make_shared<asio::cancellation_signal>();
    auto one = spawn_task(strand,
                          operation(room, 0, 2, regs[0],
                                    [mine, hold](ExecutorHandle root) { return runs_inner_task(std::move(root), mine, hold); }),
                          nullptr, abandon);
    auto two = spawn_task(rt.executor(), operation(room, 1, 2, regs[1], [theirs](ExecutorHandle root) {
                            return runs_inner_task(std::move(root), theirs, [] {});
                          }));
    co_await mine->first_round->wait();
    asio::dispatch(strand, [abandon] { abandon->emit(asio::cancellation_type::terminal); });
    auto first = co_await one.join();
    room.relay->release(room.clients[1], room.clients[0]);
    while (!mine->ended) co_await mine->end->wait();
    // Party 1 waits for frames that will not come; without a relay deadline here, its stream ends instead.
    room.relay->end_stream(room.clients[1]);
    auto second = co_await two.join();
    co_return std::vector<std::string>{first ? "ran to its end" : first.error().display(),
                                       second ? text_of(*second) : "join: " + second.error().display()};
  }());
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)[0], "task was cancelled");
  EXPECT_LT(mine->rounds.load(), INNER_ROUNDS) << "the inner task finished its exchange after its run was abandoned";
  EXPECT_EQ(mine->outcome, "The manager channel was closed");
  EXPECT_NE((*outcome)[1], "ok: inner task: all rounds") << "the peer finished the exchange";
  EXPECT_LT(theirs->rounds.load(), INNER_ROUNDS);
  for (const auto& reg : regs) EXPECT_EQ(reg.token.use_count(), 1) << "the handler was not released";
}

// ---- combining the outcomes ------------------------------------------------------------------------------

TEST(Runner, CombinesHandlerAndRoutingOutcomes) {
  const CommunicatorError loop_error = CommunicatorError::of(CommunicatorError::Kind::DecryptionFailed);
  const TaskJoinError panicked = TaskJoinError::from_exception(std::make_exception_ptr(Panic("Not all parties were deregistered! Bug!")));
  auto handler_ok = [] { return Outcome(std::string("value")); };
  auto handler_failed = [] {
    return Outcome(fail(ExecutorError(ExecutorErrorKind::unexpected_version(ProtocolVersion::v1_1_0()))));
  };
  auto handler_failed_with_manager = [&] {
    ExecutorError e(ExecutorErrorKind::deprecated_version(ProtocolVersion::not_set()));
    e.set_manager_error(CommunicatorError::of(CommunicatorError::Kind::UnexpectedMessage));
    return Outcome(fail(std::move(e)));
  };
  auto routing_ok = [] { return RoutingOutcome(Result<void, CommunicatorError>{}); };
  auto routing_failed = [&] { return RoutingOutcome(Result<void, CommunicatorError>(fail(loop_error))); };
  auto join_failed = [&] { return RoutingOutcome(fail(panicked)); };
  const std::string join_text =
      "Failed joining a task: `task panicked with message \"Not all parties were deregistered! Bug!\"`";

  struct Case {
    const char* label;
    Outcome handler;
    RoutingOutcome routing;
    std::string text;
  };
  Case cases[] = {
      {"ok, ok", handler_ok(), routing_ok(), "ok: value"},
      {"ok, routing error", handler_ok(), routing_failed(), "ok: value"},
      {"ok, join failure", handler_ok(), join_failed(), join_text},
      {"failed, ok", handler_failed(), routing_ok(), "Received an unexpected version: v1.1.0"},
      {"failed, routing error", handler_failed(), routing_failed(),
       "Received an unexpected version: v1.1.0, manager error: Failed to decrypt message"},
      {"failed with a manager error, routing error", handler_failed_with_manager(), routing_failed(),
       "Another party uses a deprecated version: NotSet, manager error: Failed to decrypt message"},
      {"failed, join failure", handler_failed(), join_failed(), join_text},
      {"cancelled join", handler_failed(),
       RoutingOutcome(fail(TaskJoinError::from_exception(std::make_exception_ptr(
           boost::system::system_error(boost::asio::error::operation_aborted))))),
       "Failed joining a task: `task was cancelled`"},
  };
  for (auto& c : cases) {
    auto combined = combine_run_outcome<std::string>(std::move(c.handler), std::move(c.routing));
    EXPECT_EQ(text_of(combined), c.text) << c.label;
    if (!combined && std::string(c.label).find("routing error") != std::string::npos) {
      EXPECT_EQ(combined.error().manager_error()->kind(), CommunicatorError::Kind::DecryptionFailed) << c.label;
    }
  }
}

}  // namespace
}  // namespace runner
}  // namespace keldo
