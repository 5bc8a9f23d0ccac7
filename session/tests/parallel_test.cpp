#include "session/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace keldo {
namespace {

namespace asio = boost::asio;

// An io_context run by four threads, as the add-on's runtime.
struct Pool {
  asio::io_context io{4};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  Pool() {
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Pool() {
    work.reset();
    for (auto& t : threads) t.join();
  }
};

template <class T>
T run_on(asio::any_io_executor executor, asio::awaitable<T> task) {
  return asio::co_spawn(executor, std::move(task), asio::use_future).get();
}

// On a strand over a pool: every index runs once, the work spreads over more than one thread, and the
// coroutine resumes on its strand; a nested strand (as the routing loop makes) reaches the same pool.
TEST(ParallelFor, RunsEveryIndexOnThePoolAndResumesOnTheStrand) {
  Pool pool;
  const auto outer = asio::make_strand(pool.io.get_executor());
  for (asio::any_io_executor strand : {asio::any_io_executor(outer),
                                       asio::any_io_executor(asio::make_strand(asio::any_io_executor(outer)))}) {
    ASSERT_TRUE(pool_behind(strand).has_value());
    auto result = run_on(strand, [](asio::any_io_executor strand) -> asio::awaitable<std::pair<bool, std::size_t>> {
      std::vector<int> hits(300, 0);
      std::mutex mutex;
      std::set<std::thread::id> threads;
      co_await parallel_for(hits.size(), std::chrono::microseconds(200), [&](std::size_t i) {
        ++hits[i];
        // Long enough that one thread cannot take every piece before the others wake.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      });
      bool once = true;
      for (int h : hits) once = once && h == 1;
      const bool on_strand = strand.target<asio::strand<asio::io_context::executor_type>>()
                                 ? strand.target<asio::strand<asio::io_context::executor_type>>()->running_in_this_thread()
                                 : strand.target<asio::strand<asio::any_io_executor>>()->running_in_this_thread();
      co_return std::pair(once && on_strand, threads.size());
    }(strand));
    EXPECT_TRUE(result.first);
    EXPECT_GT(result.second, 1u);
  }
}

// Without a strand over a pool the batch runs in place, in order; a failure is thrown after every index ran.
TEST(ParallelFor, RunsInPlaceElsewhereAndRethrows) {
  asio::io_context io;
  EXPECT_FALSE(pool_behind(io.get_executor()).has_value());
  std::vector<std::size_t> order;
  auto in_place = asio::co_spawn(io, parallel_for(5, std::chrono::milliseconds(1), [&](std::size_t i) { order.push_back(i); }),
                                 asio::use_future);
  io.run();
  in_place.get();
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));

  Pool pool;
  std::atomic<int> ran{0};
  EXPECT_THROW(run_on(asio::make_strand(pool.io.get_executor()), parallel_for(64, std::chrono::milliseconds(1), [&](std::size_t i) {
                        ++ran;
                        if (i == 7) throw std::runtime_error("piece failed");
                      })),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 64);
}

// A batch too small to pay for a wake-up runs on the caller's thread, in order, even with a pool behind it;
// a larger one wakes one helper per share of work, never more than there are calls or threads.
TEST(ParallelFor, SmallBatchesStayOnTheCallersThread) {
  Pool pool;
  const auto strand = asio::make_strand(pool.io.get_executor());
  auto result = run_on(strand, []() -> asio::awaitable<std::pair<std::vector<std::size_t>, bool>> {
    std::vector<std::size_t> order;
    const auto caller = std::this_thread::get_id();
    bool same_thread = true;
    co_await parallel_for(64, std::chrono::microseconds(2), [&](std::size_t i) {
      order.push_back(i);
      same_thread = same_thread && std::this_thread::get_id() == caller;
    });
    co_return std::pair(order, same_thread);
  }());
  std::vector<std::size_t> expected(64);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  EXPECT_EQ(result.first, expected);
  EXPECT_TRUE(result.second);

  using std::chrono::microseconds;
  struct Case {
    std::size_t count;
    microseconds per_call;
    std::size_t available;
    std::size_t helpers;
  };
  for (const Case& c : {Case{64, microseconds(2), 7, 0},      // 128 µs in all: in place
                        Case{4, microseconds(120), 7, 0},     // 480 µs: less than two shares
                        Case{4, microseconds(130), 7, 1},     // two shares: one helper
                        Case{128, microseconds(35), 7, 7},    // a base-OT batch: every thread
                        Case{3, microseconds(1000), 7, 2},    // no more helpers than calls but one
                        Case{128, microseconds(35), 0, 0}}) { // nobody to wake
    EXPECT_EQ(helpers_for(c.count, c.per_call, c.available), c.helpers) << c.count << " × " << c.per_call.count();
  }
}

}  // namespace
}  // namespace keldo
