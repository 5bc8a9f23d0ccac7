/*
 * Notify, deadline and cancellation compete for the stored waiter under the mutex; the first moves
 * it out and posts its handler, and later ones find no waiter or another id.
 */
#include "session/async_event.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace keldo {

void AsyncEvent::notify() {
  std::unique_lock lock(mutex_);
  if (!waiter_) {
    // A flag, not a count: three notifies with no waiter let only one later wait through at once.
    permit_ = true;
    return;
  }
  Waiter waiter = std::move(*waiter_);
  waiter_.reset();
  if (waiter.timer) waiter.timer->cancel();
  lock.unlock();
  complete(std::move(waiter), {});
}

void AsyncEvent::finish(std::uint64_t id, boost::system::error_code ec) {
  std::unique_lock lock(mutex_);
  // A timer handler already queued when notify took waiter 1 still calls finish with id 1, and
  // must not end waiter 2.
  if (!waiter_ || waiter_->id != id) return;
  Waiter waiter = std::move(*waiter_);
  waiter_.reset();
  if (waiter.timer) waiter.timer->cancel();
  lock.unlock();
  complete(std::move(waiter), ec);
}

void AsyncEvent::complete(Waiter waiter, boost::system::error_code ec) {
  // Always through the waiter's executor: the waiter never resumes inside notify() or under a lock.
  asio::post(waiter.executor, [handler = std::move(waiter.handler), ec]() mutable { std::move(handler)(ec); });
}

asio::awaitable<AsyncEvent::WaitResult> AsyncEvent::wait(std::optional<Clock::time_point> deadline) {
  auto ex = co_await asio::this_coro::executor;
  // as_tuple returns the error as a value, so a timeout can become a result instead of an
  // exception.
  auto [ec] = co_await async_wait(ex, deadline, asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::timed_out) co_return WaitResult::TimedOut;
  if (ec) throw boost::system::system_error(ec);
  co_return WaitResult::Notified;
}

}  // namespace keldo
