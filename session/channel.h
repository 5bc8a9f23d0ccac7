#pragma once
// Channel<T>: a queue between coroutines on any threads, with many senders and one receiver, bounded or
// unbounded. Its ends behave as the executor needs them:
// - dropping the last Sender closes the channel for the receiver once it has taken what is queued;
// - dropping the Receiver closes it for every sender at once and discards what is queued;
// - sending never waits on an unbounded channel; on a bounded one `send` waits for room (one waiting sender
//   at a time), optionally until a deadline. A bounded channel may also bound the bytes it holds, as
//   `channel_bytes(value)` counts them: it is then full when the next value would pass them (a value alone
//   in the channel always fits);
// - a waiting receive or send can be cancelled through its asio cancellation slot without losing a value.
// The receiving side can share its wake-up event with other channels, so that one coroutine can wait for
// whichever of several channels has something first (the routing loop does).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "session/async_event.h"

namespace keldo {

enum class SendStatus { Sent, Full, Closed, TimedOut };

// What a value counts for against a channel's byte bound; values that own no buffer count nothing.
template <class T>
std::size_t channel_bytes(const T&) {
  return 0;
}

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t byte_capacity = 0;  // 0: no bound on bytes
  std::size_t bytes = 0;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::shared_ptr<AsyncEvent> receive_event;  // something queued, or the last sender gone
  std::shared_ptr<AsyncEvent> send_event;     // room freed, or the receiver gone
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Sent (the value was moved from), Full or Closed (the value is left as it was).
  SendStatus try_send(T& value) {
    auto& s = *state_;
    {
      std::lock_guard lock(s.mutex);
      if (!s.receiver_alive) return SendStatus::Closed;
      if (s.capacity != 0 && s.queue.size() >= s.capacity) return SendStatus::Full;
      const std::size_t bytes = channel_bytes(value);
      if (s.byte_capacity != 0 && !s.queue.empty() && bytes > s.byte_capacity - std::min(s.bytes, s.byte_capacity)) {
        return SendStatus::Full;
      }
      s.bytes += bytes;
      s.queue.push_back(std::move(value));
    }
    s.receive_event->notify();
    return SendStatus::Sent;
  }
  SendStatus try_send(T&& value) { return try_send(value); }

  // Waits for room until the deadline (none: without limit). Sent (the value was moved from), Closed or
  // TimedOut (the value is left as it was). `value` must stay alive until the send completes.
  asio::awaitable<SendStatus> send(T& value, std::optional<AsyncEvent::Clock::time_point> deadline = std::nullopt) {
    for (;;) {
      const SendStatus status = try_send(value);
      if (status != SendStatus::Full) co_return status;
      if (co_await state_->send_event->wait(deadline) == AsyncEvent::WaitResult::TimedOut) {
        const SendStatus last = try_send(value);
        co_return last == SendStatus::Full ? SendStatus::TimedOut : last;
      }
    }
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // The values queued now.
  std::size_t queued() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t, std::shared_ptr<AsyncEvent>, std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->receive_event->notify();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  enum class TryStatus { Value, Empty, Closed };

  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Value (moved into `out`), Empty, or Closed (empty and every sender gone).
  TryStatus try_receive(std::optional<T>& out) {
    auto& s = *state_;
    bool was_full = false;
    {
      std::lock_guard lock(s.mutex);
      if (s.queue.empty()) return s.senders == 0 ? TryStatus::Closed : TryStatus::Empty;
      was_full = s.capacity != 0 && (s.queue.size() >= s.capacity || s.byte_capacity != 0);
      s.bytes -= channel_bytes(s.queue.front());
      out.emplace(std::move(s.queue.front()));
      s.queue.pop_front();
    }
    if (was_full) s.send_event->notify();
    return TryStatus::Value;
  }

  // The next value, or nothing once the channel is closed and drained.
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      std::optional<T> out;
      if (try_receive(out) != TryStatus::Empty) co_return out;
      co_await state_->receive_event->wait();
    }
  }

  // The event given on every arrival and when the last sender goes.
  const std::shared_ptr<AsyncEvent>& event() const { return state_->receive_event; }

  // Closes the channel for the senders and discards what is queued.
  void close() {
    if (!state_) return;
    std::deque<T> discarded;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      discarded.swap(state_->queue);
    }
    state_->send_event->notify();
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t, std::shared_ptr<AsyncEvent>, std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// capacity 0 makes an unbounded channel. `receive_event` lets several channels wake one receiver. A bounded
// channel holds at most `byte_capacity` bytes besides (0: no bound on bytes).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity,
                                               std::shared_ptr<AsyncEvent> receive_event = nullptr,
                                               std::size_t byte_capacity = 0) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  state->byte_capacity = capacity != 0 ? byte_capacity : 0;
  state->receive_event = receive_event ? std::move(receive_event) : AsyncEvent::create();
  state->send_event = AsyncEvent::create();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace keldo
