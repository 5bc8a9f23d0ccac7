#pragma once
// Joining the branches of one protocol step that run together (the pairwise work with every peer, two
// openings at once). The join ends at the first failure in time: a peer that sends bad data fails the step
// at once, however long another peer stays silent. The branches still running are then abandoned safely:
// each is cancelled (the wait it is in ends with operation_aborted, and so does every later one) and the join
// waits until it has ended, so that nothing a branch borrowed from its caller is touched after the join has
// returned and every sub-session handle a branch owned has been released (its tag deregistered).
//
// The branches run on one strand over the caller's executor, so that cancelling them is serialised with their
// own steps; CPU-heavy batches inside them still spread over the runtime's threads (session/parallel.h).

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/panic.h"
#include "core/result.h"
#include "session/async_event.h"
#include "session/task.h"

namespace keldo {

namespace join_detail {

// Which branches of a join have finished, in the order they finished.
class FinishOrder {
 public:
  // Room for every branch up front: recording happens as a branch's frame unwinds, and must not allocate.
  explicit FinishOrder(std::size_t branches) { order_.reserve(branches); }

  void record(std::size_t index) {
    std::lock_guard lock(mutex_);
    order_.push_back(index);
  }
  // What was recorded since the last call, oldest first.
  std::vector<std::size_t> take() {
    std::lock_guard lock(mutex_);
    std::vector<std::size_t> taken(order_.begin() + static_cast<std::ptrdiff_t>(taken_), order_.end());
    taken_ = order_.size();
    return taken;
  }

 private:
  std::mutex mutex_;
  std::vector<std::size_t> order_;
  std::size_t taken_ = 0;
};

// The branch, recording when it ends, however it ends (a value, a failure, an exception or a cancellation).
template <class T, class E>
boost::asio::awaitable<Result<T, E>> recording_finish(boost::asio::awaitable<Result<T, E>> branch,
                                                      std::shared_ptr<FinishOrder> finished, std::size_t index) {
  struct Record {
    FinishOrder& order;
    std::size_t index;
    ~Record() { order.record(index); }
  } record{*finished, index};
  co_return co_await std::move(branch);
}

}  // namespace join_detail

// Runs the branches together and returns their values in the order given once every one has succeeded.
// The first branch to fail (in time, not in list order) ends the join with its error, after the others have
// been cancelled and have ended. A branch that ends by throwing (a broken invariant) ends the join the same
// way, and its exception is thrown again here. No branches: an empty list at once.
template <class T, class E>
boost::asio::awaitable<Result<std::vector<T>, E>> join_until_failure(
    std::vector<boost::asio::awaitable<Result<T, E>>> branches) {
  namespace asio = boost::asio;
  // The join must outlive its branches even when it is cancelled itself: it waits for them regardless, and
  // the caller sees the cancellation at its next wait.
  const bool throwing = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const asio::any_io_executor strand = asio::make_strand(executor);
  auto wake = AsyncEvent::create();

  struct Branch {
    JoinHandle<Result<T, E>> handle;
    std::shared_ptr<asio::cancellation_signal> cancel;
    bool ended = false;
    std::optional<T> value;
  };
  // The branches' indices in the order they finished, each appended by the branch itself as its last step:
  // a branch that fails while the join has not yet looked at an earlier failure must not take its place.
  auto finished = std::make_shared<join_detail::FinishOrder>(branches.size());
  std::vector<Branch> running;
  running.reserve(branches.size());
  for (std::size_t i = 0; i < branches.size(); ++i) {
    auto cancel = std::make_shared<asio::cancellation_signal>();
    running.push_back(Branch{spawn_task(strand, join_detail::recording_finish(std::move(branches[i]), finished, i),
                                        wake, cancel),
                             cancel, false, std::nullopt});
  }

  std::optional<E> failure;
  std::exception_ptr thrown;
  std::size_t ended = 0;
  std::deque<std::size_t> pending;  // finished, in that order, and not looked at yet
  while (ended < running.size()) {
    for (const std::size_t index : finished->take()) pending.push_back(index);
    // In the order they finished. A branch records itself just before its task stores its result: the join
    // waits for the wake-up that follows rather than in join(), which its caller's cancellation would end.
    while (!pending.empty() && running[pending.front()].handle.finished()) {
      Branch& branch = running[pending.front()];
      pending.pop_front();
      branch.ended = true;
      ++ended;
      // Finished, so join() returns without waiting.
      auto joined = co_await branch.handle.join();
      // After the first failure the others' outcomes (their cancellation, mostly) no longer matter.
      if (failure || thrown) continue;
      if (!joined) {
        thrown = std::make_exception_ptr(Panic(joined.error().display()));
      } else if (!*joined) {
        failure.emplace(std::move(joined->error()));
      } else {
        branch.value.emplace(std::move(**joined));
        continue;
      }
      for (Branch& other : running) {
        if (!other.ended) asio::post(strand, [cancel = other.cancel] { cancel->emit(asio::cancellation_type::terminal); });
      }
    }
    if (ended < running.size()) {
      co_await wake->async_wait(executor, std::nullopt,
                                asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    }
  }
  co_await asio::this_coro::throw_if_cancelled(throwing);

  if (thrown) std::rethrow_exception(thrown);
  if (failure) co_return fail(std::move(*failure));
  std::vector<T> values;
  values.reserve(running.size());
  for (Branch& branch : running) values.push_back(std::move(*branch.value));
  co_return values;
}

namespace join_detail {

template <class Either, std::size_t I, class T, class E>
boost::asio::awaitable<Result<Either, E>> as_either(boost::asio::awaitable<Result<T, E>> branch) {
  auto value = co_await std::move(branch);
  if (!value) co_return fail(std::move(value.error()));
  co_return Either(std::in_place_index<I>, std::move(*value));
}

}  // namespace join_detail

// Two branches with values of different types, joined as above: both values, or the first failure in time.
template <class A, class B, class E>
boost::asio::awaitable<Result<std::pair<A, B>, E>> join_both(boost::asio::awaitable<Result<A, E>> a,
                                                              boost::asio::awaitable<Result<B, E>> b) {
  using Either = std::variant<A, B>;
  std::vector<boost::asio::awaitable<Result<Either, E>>> branches;
  branches.push_back(join_detail::as_either<Either, 0>(std::move(a)));
  branches.push_back(join_detail::as_either<Either, 1>(std::move(b)));
  auto joined = co_await join_until_failure(std::move(branches));
  if (!joined) co_return fail(std::move(joined.error()));
  co_return std::pair<A, B>(std::get<0>(std::move((*joined)[0])), std::get<1>(std::move((*joined)[1])));
}

}  // namespace keldo
