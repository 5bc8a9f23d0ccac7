#pragma once
// AsyncEvent: a wake-up that any thread can give and one coroutine at a time can wait for. A notify with no
// waiter leaves a permit that the next wait takes at once, so a wake-up given between a check and the wait
// is never lost; a waiter re-checks its condition after every wake-up (a permit may be stale).
//
// A wait ends on notify, at its deadline, or when the waiting operation is cancelled through its asio
// cancellation slot (the coroutine then sees operation_aborted, as with any asio operation). It is the one
// primitive under the executor's channels.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "core/panic.h"

namespace keldo {

namespace asio = boost::asio;

class AsyncEvent : public std::enable_shared_from_this<AsyncEvent> {
  struct Private {};

 public:
  using Clock = std::chrono::steady_clock;
  enum class WaitResult { Notified, TimedOut };

  explicit AsyncEvent(Private) {}
  static std::shared_ptr<AsyncEvent> create() { return std::make_shared<AsyncEvent>(Private{}); }

  // Wakes the waiter, or leaves a permit for the next wait.
  void notify();

  // Throws boost::system::system_error(operation_aborted) when cancelled.
  asio::awaitable<WaitResult> wait(std::optional<Clock::time_point> deadline = std::nullopt);

  // The raw asynchronous operation: completes with success, timed_out or operation_aborted.
  template <class Token>
  auto async_wait(asio::any_io_executor ex, std::optional<Clock::time_point> deadline, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [self = shared_from_this(), ex, deadline](auto handler) { self->start(ex, deadline, std::move(handler)); },
        token);
  }

 private:
  using Handler = asio::any_completion_handler<void(boost::system::error_code)>;
  struct Waiter {
    std::uint64_t id = 0;
    Handler handler;
    asio::any_io_executor executor;
    std::shared_ptr<asio::steady_timer> timer;
  };

  template <class H>
  void start(asio::any_io_executor ex, std::optional<Clock::time_point> deadline, H handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    asio::any_io_executor handler_ex = asio::get_associated_executor(handler, ex);
    std::unique_lock lock(mutex_);
    if (permit_) {
      permit_ = false;
      lock.unlock();
      complete(Waiter{0, Handler(std::move(handler)), handler_ex, nullptr}, {});
      return;
    }
    if (waiter_) panic("AsyncEvent waited for by two operations at once");
    const std::uint64_t id = ++next_id_;
    waiter_.emplace(Waiter{id, Handler(std::move(handler)), handler_ex, nullptr});
    std::weak_ptr<AsyncEvent> weak = weak_from_this();
    if (deadline) {
      // Every use of the timer object happens under the mutex; its handler only looks the waiter up by id.
      waiter_->timer = std::make_shared<asio::steady_timer>(ex, *deadline);
      waiter_->timer->async_wait([weak, id](boost::system::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->finish(id, asio::error::timed_out);
      });
    }
    if (slot.is_connected()) {
      // A handler left in the slot after this wait ended finds no waiter with its id and does nothing.
      slot.assign([weak, id](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto self = weak.lock()) self->finish(id, asio::error::operation_aborted);
      });
    }
  }

  void finish(std::uint64_t id, boost::system::error_code ec);
  static void complete(Waiter waiter, boost::system::error_code ec);

  std::mutex mutex_;
  bool permit_ = false;
  std::uint64_t next_id_ = 0;
  std::optional<Waiter> waiter_;
};

}  // namespace keldo
