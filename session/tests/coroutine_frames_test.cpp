// Coroutine frames are cleared before Asio recycles or frees them (session/coroutine_frames.h): a coroutine
// that holds a secret in a local across a suspension leaves no copy in its frame once it ends, whether the
// frame is small enough for the thread to keep or large enough to be freed. The control is a frame still
// alive, holding the secret while it waits: the same look finds it.
#include "session/coroutine_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "test/support/frame_scan.h"
#include "test/support/freed_blocks.h"

namespace keldo {
namespace {

namespace asio = boost::asio;

// Holds the secret in a local of `Size` bytes across a suspension, and reads it after.
template <std::size_t Size>
asio::awaitable<unsigned> hold_across_a_wait(const Bytes* secret) {
  std::array<std::uint8_t, Size> local{};
  std::memcpy(local.data(), secret->data(), secret->size());
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  unsigned sum = 0;
  for (const std::uint8_t b : local) sum += b;
  co_return sum;
}

// Holds the secret until the timer is cancelled.
asio::awaitable<void> hold_until_cancelled(const Bytes* secret, asio::steady_timer* timer) {
  std::array<std::uint8_t, 64> local{};
  std::memcpy(local.data(), secret->data(), secret->size());
  boost::system::error_code ignored;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  __asm__ __volatile__("" : : "r"(local.data()) : "memory");
}

class Thread {
 public:
  Thread() : thread_([this] { io.run(); }) {}
  ~Thread() {
    work_.reset();
    thread_.join();
  }
  asio::io_context io{1};

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io);
  std::thread thread_;
};

TEST(CoroutineFrames, AreClearedBeforeTheyAreRecycledOrFreed) {
  const Bytes secret = test::marker_bytes(0x6D);
  test::SecretSweep sweep(false);
  sweep.watch_exact("secret", secret);
  test::FrameScan frames(sweep);
  Thread thread;
  // A frame the thread keeps for the next coroutine (Asio keeps those of at most about 1 KiB), then one it frees.
  unsigned expected = 0;
  for (const std::uint8_t b : secret) expected += b;
  EXPECT_EQ(asio::co_spawn(thread.io, hold_across_a_wait<64>(&secret), asio::use_future).get(), expected);
  EXPECT_EQ(asio::co_spawn(thread.io, hold_across_a_wait<4096>(&secret), asio::use_future).get(), expected);
  const test::FrameScan::Counts counts = frames.counts();
  EXPECT_GE(counts.released, 2u);
  EXPECT_EQ(counts.hits, 0u) << frames.take_found().front();

  // The control: a frame alive and waiting holds the secret, and the look into live frames finds it.
  asio::steady_timer timer(thread.io, std::chrono::hours(1));
  auto held = asio::co_spawn(thread.io, hold_until_cancelled(&secret, &timer), asio::use_future);
  std::vector<std::string> found;
  for (int tries = 0; found.empty() && tries < 1000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    frames.scan_live(found);
  }
  EXPECT_FALSE(found.empty()) << "a live frame holding the secret was not found";
  asio::post(thread.io, [&] { timer.cancel(); });
  held.get();
  EXPECT_EQ(frames.counts().hits, 0u);
}

}  // namespace
}  // namespace keldo
