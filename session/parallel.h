#pragma once
// CPU-heavy batches handed to the runtime's threads on purpose. An operation's coroutines run on one thread
// of control (a lane of the add-on's runtime, or a strand), so that they do not hop between threads at every
// wake-up; a batch of independent computations (the ladders of a base-OT batch) is the exception: it is split
// into pieces spread over the threads, and the coroutine resumes on its own executor once every piece has
// run. Meanwhile its thread is free for the operation's other coroutines (the other signer pairs).
//
// The pieces go to the pool behind the coroutine's strand when it runs on one (a strand over one of the
// runtime's lanes counts as that lane), else to the executors set with set_batch_executors (the runtime's
// lanes), else the batch runs in place, in order (a single-threaded test context). A batch too small to pay
// for waking a thread runs in place too.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace keldo {

// The pool executor under a strand (strands over strands included), or nothing when `executor` is not a
// strand whose pool has more than one thread.
std::optional<boost::asio::any_io_executor> pool_behind(const boost::asio::any_io_executor& executor);

// The executors that batches are spread over when the coroutine does not run on a strand over a pool. Set
// once, by the process-wide runtime (which lives as long as the process); later calls are ignored.
void set_batch_executors(std::vector<boost::asio::any_io_executor> executors);

namespace detail {

struct BatchState {
  std::function<void(std::size_t)> body;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};       // the next index to take
  std::atomic<std::size_t> remaining{0};  // participants (helpers and the caller) not done yet
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  // Resumes the awaiting coroutine on its own executor; called once, by the last participant to end.
  std::function<void()> finish;
};

// Takes indices one at a time until none is left.
void take_work(BatchState& state);
// A helper's share: take_work, then resume the caller if it ends last.
void help(const std::shared_ptr<BatchState>& state);

}  // namespace detail

// The least work worth waking a thread for: below it the wake-up (and the caller's wait for the last helper)
// costs more than the share saves, so a batch of less than twice this runs in place, and each helper that is
// woken has at least this much to do.
inline constexpr std::chrono::nanoseconds MIN_HELPER_SHARE = std::chrono::microseconds(250);

// The helpers worth waking for `count` calls of about `per_call` each, with `available` threads to wake.
std::size_t helpers_for(std::size_t count, std::chrono::nanoseconds per_call, std::size_t available);

// Runs body(0) … body(count − 1), each exactly once, in any order and on any of the pool's threads, and
// returns when all have run. `per_call` is roughly what one call costs: it decides how many threads are woken,
// none for a small batch, which then runs in place, in order, on the operation's own thread. Otherwise the
// calling thread takes indices too, once the operation's coroutines queued before its share have had their
// turn, and helpers take them one at a time as they get to run: on a busy machine a helper that starts late
// finds less left. body must only touch what the calls do not share (or share read-only); it runs while the
// awaiting coroutine is suspended, so it may refer to that coroutine's locals. An exception from a call is
// thrown again here after the batch has ended.
boost::asio::awaitable<void> parallel_for(std::size_t count, std::chrono::nanoseconds per_call,
                                          std::function<void(std::size_t)> body);

}  // namespace keldo
