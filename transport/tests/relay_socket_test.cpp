// The relay socket's deadline when a receive and a send wait at the same time (the routing loop keeps a receive
// waiting while it sends), and the read outcomes that are not the deadline.
#include "transport/relay_socket.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session/task.h"
#include "session/tests/test_runtime.h"
#include "transport/tests/support/relay_double.h"

namespace keldo::transport {
namespace {

namespace asio = boost::asio;
using keldo::test::TestRuntime;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::string kind_of(const RelayReceive& r) {
  if (std::holds_alternative<RelayTimeout>(r)) return "timeout";
  if (std::holds_alternative<RelayEndOfStream>(r)) return "end of stream";
  if (auto* e = std::get_if<RelayError>(&r)) return "error: " + e->display();
  return "frame";
}

TEST(RelaySocket, ReceiveWaitingThroughASendCountsAfreshFromTheSend) {
  TestRuntime rt;
  auto relay = RelayDouble::create(0);
  auto outcome = rt.run([&]() -> asio::awaitable<std::pair<std::string, milliseconds>> {
    auto ex = co_await asio::this_coro::executor;
    // Like the routing loop: the waiting receive and the send run on one strand.
    auto strand = asio::make_strand(ex);
    auto peer = relay->join(2, ByteArray<32>{2}, ex);
    RelaySocket socket(relay->join(1, ByteArray<32>{1}, ex), ex, milliseconds(300));
    const auto start = Clock::now();
    auto receive = spawn_task(strand, socket.receive());
    co_await ::keldo::test::sleep_for(milliseconds(150));
    auto sent = co_await asio::co_spawn(strand, socket.send(RelayDouble::message_frame(1, 2, Bytes(48, 0))),
                                        asio::use_awaitable);
    EXPECT_TRUE(sent.has_value());
    auto received = co_await receive.join();
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    co_return std::pair{received ? kind_of(*received) : "join failed", elapsed};
  }(), std::chrono::seconds(10));
  ASSERT_TRUE(outcome) << "the receive lost its deadline";
  EXPECT_EQ(outcome->first, "timeout");
  // 150 ms, then a fresh 300 ms from the send's completion (the start is taken before both: a timer is never
  // early). Counted from the receive, it would end at 300 ms.
  EXPECT_GE(outcome->second, milliseconds(440));
  // A receive that lost its deadline waits until the run's limit.
  EXPECT_LT(outcome->second, milliseconds(5000));
}

// Frames that come within the duration of each other keep the deadline moving for far longer than one
// duration; once they stop, the wait ends one duration after the last. The frames come a sixth of the
// duration apart, so that a feeder late by most of the duration still keeps the deadline moving.
TEST(RelaySocket, FramesKeepTheDeadlineMovingAndSilenceEndsIt) {
  constexpr milliseconds DURATION{600};
  constexpr int FRAMES = 12;  // twice the duration
  TestRuntime rt;
  auto relay = RelayDouble::create(0);
  auto outcome = rt.run([&]() -> asio::awaitable<std::pair<std::vector<std::string>, milliseconds>> {
    auto ex = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(ex);
    auto peer = relay->join(2, ByteArray<32>{2}, ex);
    RelaySocket socket(relay->join(1, ByteArray<32>{1}, ex), ex, DURATION);
    // Taken before the last frame is handed over: the socket cannot have seen it earlier.
    Clock::time_point last_sent;
    // Named, so that the coroutine's captures outlive this statement.
    auto feed = [&]() -> asio::awaitable<bool> {
      for (int i = 0; i < FRAMES; ++i) {
        co_await ::keldo::test::sleep_for(DURATION / 6);
        last_sent = Clock::now();
        relay->deliver_message(1, 2, Bytes{static_cast<std::uint8_t>(i)});
      }
      co_return true;
    };
    auto feeder = spawn_task(ex, feed());
    std::vector<std::string> kinds;
    for (int i = 0; i <= FRAMES; ++i) {
      kinds.push_back(kind_of(co_await asio::co_spawn(strand, socket.receive(), asio::use_awaitable)));
      if (kinds.back() != "frame") break;
    }
    co_await feeder.join();
    co_return std::pair{kinds, std::chrono::duration_cast<milliseconds>(Clock::now() - last_sent)};
  }(), std::chrono::seconds(20));
  ASSERT_TRUE(outcome);
  std::vector<std::string> expected(FRAMES, "frame");
  expected.push_back("timeout");
  EXPECT_EQ(outcome->first, expected);
  EXPECT_GE(outcome->second, DURATION);
  // A socket that silence does not end waits until the run's limit.
  EXPECT_LT(outcome->second, 4 * DURATION);
}

// A frame that reaches the test relay after a receive was abandoned (at a deadline) is the next one read.
TEST(RelayDouble, TakesAFrameAfterAnAbandonedReceive) {
  using namespace asio::experimental::awaitable_operators;
  TestRuntime rt;
  auto relay = RelayDouble::create(0);
  auto outcome = rt.run([&]() -> asio::awaitable<std::string> {
    auto ex = co_await asio::this_coro::executor;
    auto connection = relay->join(1, ByteArray<32>{1}, ex);
    asio::steady_timer timer(ex, milliseconds(20));
    (void)co_await (connection->receive() || timer.async_wait(asio::use_awaitable));
    relay->deliver_message(1, 7, Bytes{0xbb});
    auto read = co_await connection->receive();
    const auto* frame = std::get_if<Bytes>(&read);
    co_return frame == nullptr ? "no frame" : to_hex(*frame);
  }());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, to_hex(RelayDouble::message_frame(7, 1, Bytes{0xbb})));
}

TEST(RelaySocket, EndOfStreamAndClientFailureAreNotTheDeadline) {
  TestRuntime rt;
  auto relay = RelayDouble::create(0);
  auto outcome = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto ex = co_await asio::this_coro::executor;
    RelaySocket socket(relay->join(1, ByteArray<32>{1}, ex), ex, std::chrono::seconds(30));
    relay->deliver_message(1, 7, Bytes{0xaa});
    relay->fail_stream(1, "connection reset");
    relay->end_stream(1);
    std::vector<std::string> out;
    for (int i = 0; i < 3; ++i) out.push_back(kind_of(co_await socket.receive()));
    co_return out;
  }());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (std::vector<std::string>{"frame", "error: connection reset", "end of stream"}));
}

}  // namespace
}  // namespace keldo::transport
