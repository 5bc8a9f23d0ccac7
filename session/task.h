#pragma once
// Tasks on the asynchronous runtime that another task awaits (the session's routing loop, the inner tasks of
// an operation). A task that ends by throwing (a Panic, the one internal-failure exception, or anything
// else) does not take the process with it: its joiner gets a TaskJoinError describing how it ended, which
// the operation reports as its join failure. Dropping the JoinHandle detaches the task.

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "core/result.h"
#include "session/async_event.h"

namespace keldo {

// How a task ended without a result. The description is the runtime's wording for it.
class TaskJoinError {
 public:
  enum class Kind : std::uint8_t { Panicked, Failed, Cancelled };

  // From the exception that ended the task.
  static TaskJoinError from_exception(std::exception_ptr failure);

  Kind kind() const { return kind_; }
  // The internal failure's own text for Panicked, the exception's for Failed, empty for Cancelled.
  const std::string& message() const { return message_; }

  // "task panicked with message \"...\"", "task failed with exception \"...\"" or "task was cancelled": what
  // the operation error shows inside "Failed joining a task: `{}`".
  std::string display() const;
  std::string debug() const;

 private:
  TaskJoinError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

template <class T>
class JoinHandle {
 public:
  struct State {
    std::optional<Result<T, TaskJoinError>> result;  // written once, before `ready` is set
    std::atomic<bool> ready{false};
    std::shared_ptr<AsyncEvent> done = AsyncEvent::create();
  };

  explicit JoinHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // The task's value, or how it ended without one. Takes the result: call once.
  boost::asio::awaitable<Result<T, TaskJoinError>> join() {
    co_await wait();
    co_return std::move(*state_->result);
  }

  // Waits for the task to end without taking its result. One waiter at a time.
  boost::asio::awaitable<void> wait() {
    while (!finished()) co_await state_->done->wait();
  }

  // Whether the task has ended (its result is then ready).
  bool finished() const { return state_->ready.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<State> state_;
};

namespace detail {

template <class T>
boost::asio::awaitable<void> run_task(boost::asio::awaitable<T> task, std::shared_ptr<typename JoinHandle<T>::State> state,
                                      std::shared_ptr<AsyncEvent> also_notify) {
  std::optional<Result<T, TaskJoinError>> result;
  try {
    result.emplace(co_await std::move(task));
  } catch (...) {
    result.emplace(fail(TaskJoinError::from_exception(std::current_exception())));
  }
  state->result = std::move(result);
  state->ready.store(true, std::memory_order_release);
  state->done->notify();
  if (also_notify) also_notify->notify();
}

}  // namespace detail

// `also_notify`, when given, is notified after the task's result is ready: one event shared by several tasks
// lets their joiner wake at whichever ends first. `cancel`, when given, cancels the task when emitted: the
// wait the task is in ends with operation_aborted, and so does every later one. Emit it on the task's own
// thread of control (its strand), never concurrently with the task's steps; the task keeps the signal alive
// until it has ended.
template <class T>
JoinHandle<T> spawn_task(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task,
                         std::shared_ptr<AsyncEvent> also_notify = nullptr,
                         std::shared_ptr<boost::asio::cancellation_signal> cancel = nullptr) {
  auto state = std::make_shared<typename JoinHandle<T>::State>();
  // run_task catches what the task throws; the handler only swallows what could escape run_task itself
  // (an allocation failure while recording the result), so nothing reaches the runtime's threads.
  auto running = detail::run_task<T>(std::move(task), state, std::move(also_notify));
  if (cancel) {
    auto slot = cancel->slot();
    boost::asio::co_spawn(std::move(executor), std::move(running),
                          boost::asio::bind_cancellation_slot(slot, [cancel = std::move(cancel)](std::exception_ptr) {}));
  } else {
    boost::asio::co_spawn(std::move(executor), std::move(running), [](std::exception_ptr) {});
  }
  return JoinHandle<T>(std::move(state));
}

}  // namespace keldo
