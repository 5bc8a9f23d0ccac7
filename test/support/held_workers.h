#pragma once
// Holds each thread of a set of single-threaded lanes (the add-on runtime's workers) in a handler of its
// own, so that a test can read their stacks while nothing runs on them, then lets them go.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include "test/support/process_image.h"
#include "test/support/thread_stacks.h"

namespace keldo::test {

// Calls body(stacks) with every lane's thread waiting in a handler (stacks[i] is lane i's); returns once
// every thread has left that handler. Each lane has exactly one thread. A worker clears its stack as it goes
// quiet: the hold starts once every worker has waited for work since the caller's last handler ran on it.
template <class Body>
void with_workers_held(const std::vector<boost::asio::any_io_executor>& lanes, Body body) {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t arrived = 0;
  std::size_t left = 0;
  bool release = false;
#if defined(__linux__)
  std::vector<pid_t> threads(lanes.size());
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    boost::asio::post(lanes[i], [&, i] {
      const std::lock_guard lock(mutex);
      threads[i] = static_cast<pid_t>(gettid());
      ++arrived;
      changed.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return arrived == lanes.size(); });
    arrived = 0;
  }
  for (const pid_t thread : threads) wait_until_parked(thread, 10);
#endif
  std::vector<StackBounds> stacks(lanes.size());
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    boost::asio::post(lanes[i], [&, i] {
      std::unique_lock lock(mutex);
      stacks[i] = this_thread_stack();
      ++arrived;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      ++left;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return arrived == lanes.size(); });
  lock.unlock();
  body(stacks);
  lock.lock();
  release = true;
  changed.notify_all();
  changed.wait(lock, [&] { return left == lanes.size(); });
}

}  // namespace keldo::test
