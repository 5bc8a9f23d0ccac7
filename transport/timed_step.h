#pragma once
// One set-up step under a deadline: opening a connection, or one request over a new one. The step runs as a
// task of its own on its strand, and the caller takes its result or, at the deadline, goes on without it.
// At the deadline `on_deadline` runs on the strand to close what the step waits on, so that the step soon
// ends by itself; the caller does not wait for that, since closing does not reach every wait (a name lookup
// in the system's resolver runs on to its own end, so the step must look whether it was abandoned).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "session/async_event.h"

namespace keldo::transport {

namespace detail {

template <class T>
struct TimedStep {
  std::mutex mutex;
  std::optional<T> value;
  std::exception_ptr failure;
  bool finished = false;
  std::shared_ptr<AsyncEvent> done = AsyncEvent::create();
};

template <class T>
boost::asio::awaitable<void> run_timed_step(std::shared_ptr<TimedStep<T>> state, boost::asio::awaitable<T> step) {
  std::optional<T> value;
  std::exception_ptr failure;
  try {
    T result = co_await std::move(step);
    value.emplace(std::move(result));
  } catch (...) {
    failure = std::current_exception();
  }
  {
    const std::lock_guard lock(state->mutex);
    state->value = std::move(value);
    state->failure = failure;
    state->finished = true;
  }
  state->done->notify();
}

}  // namespace detail

// The step's result, or nothing when the deadline came first. A step that throws rethrows here.
template <class T>
boost::asio::awaitable<std::optional<T>> within_deadline(boost::asio::strand<boost::asio::any_io_executor> strand,
                                                         boost::asio::awaitable<T> step, std::chrono::nanoseconds duration,
                                                         std::function<void()> on_deadline) {
  const auto deadline = AsyncEvent::Clock::now() + duration;
  auto state = std::make_shared<detail::TimedStep<T>>();
  boost::asio::co_spawn(strand, detail::run_timed_step(state, std::move(step)), boost::asio::detached);
  for (;;) {
    AsyncEvent::WaitResult waited{};
    try {
      waited = co_await state->done->wait(deadline);
    } catch (...) {
      // The caller stopped waiting: nobody takes the step's result, so it need not run on.
      boost::asio::post(strand, on_deadline);
      throw;
    }
    bool finished = false;
    {
      const std::lock_guard lock(state->mutex);
      finished = state->finished;
    }
    if (finished) break;  // also when it finished just as the deadline passed
    if (waited == AsyncEvent::WaitResult::TimedOut) {
      boost::asio::post(strand, std::move(on_deadline));
      co_return std::nullopt;
    }
  }
  std::optional<T> value;
  std::exception_ptr failure;
  {
    const std::lock_guard lock(state->mutex);
    value = std::move(state->value);
    failure = state->failure;
  }
  if (failure) std::rethrow_exception(failure);
  co_return value;
}

}  // namespace keldo::transport
