// The relay socket's deadline when a receive and a send wait at the same time (the routing loop keeps a receive
// waiting while it sends), and the read outcomes that are not the deadline.
#include "transport/relay_socket.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session/task.h"
#include "session/tests/test_runtime.h"
#include "transport/relay_double.h"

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
  }(), std::chrono::seconds(5));
  ASSERT_TRUE(outcome) << "the receive lost its deadline";
  EXPECT_EQ(outcome->first, "timeout");
  // 150 ms, then a fresh 300 ms from the send's completion.
  EXPECT_GE(outcome->second, milliseconds(440));
  EXPECT_LT(outcome->second, milliseconds(2000));
}

// Frames that come within the duration of each other keep the deadline moving for far longer than one
// duration; once they stop, the wait ends one duration after the last.
TEST(RelaySocket, FramesKeepTheDeadlineMovingAndSilenceEndsIt) {
  TestRuntime rt;
  auto relay = RelayDouble::create(0);
  auto outcome = rt.run([&]() -> asio::awaitable<std::pair<std::vector<std::string>, milliseconds>> {
    auto ex = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(ex);
    auto peer = relay->join(2, ByteArray<32>{2}, ex);
    RelaySocket socket(relay->join(1, ByteArray<32>{1}, ex), ex, milliseconds(200));
    // Named, so that the coroutine's captures outlive this statement.
    auto feed = [&]() -> asio::awaitable<bool> {
      for (int i = 0; i < 8; ++i) {
        co_await ::keldo::test::sleep_for(milliseconds(80));
        relay->deliver_message(1, 2, Bytes{static_cast<std::uint8_t>(i)});
      }
      co_return true;
    };
    auto feeder = spawn_task(ex, feed());
    std::vector<std::string> kinds;
    Clock::time_point last_frame;
    for (int i = 0; i < 9; ++i) {
      kinds.push_back(kind_of(co_await asio::co_spawn(strand, socket.receive(), asio::use_awaitable)));
      if (kinds.back() != "frame") break;
      last_frame = Clock::now();
    }
    co_await feeder.join();
    co_return std::pair{kinds, std::chrono::duration_cast<milliseconds>(Clock::now() - last_frame)};
  }(), std::chrono::seconds(10));
  ASSERT_TRUE(outcome);
  std::vector<std::string> expected(8, "frame");
  expected.push_back("timeout");
  EXPECT_EQ(outcome->first, expected);
  EXPECT_GE(outcome->second, milliseconds(190));
  EXPECT_LT(outcome->second, milliseconds(1500));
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
