#include "session/parallel.h"

#include <algorithm>
#include <cstdint>
#include <thread>

namespace keldo {

namespace asio = boost::asio;

namespace {
std::atomic<const std::vector<asio::any_io_executor>*> batch_executors{nullptr};

// One of the runtime's lanes (an operation's executor on a lane compares equal to the lane's).
bool is_batch_executor(const asio::any_io_executor& executor) {
  const std::vector<asio::any_io_executor>* lanes = batch_executors.load(std::memory_order_acquire);
  return lanes != nullptr && std::find(lanes->begin(), lanes->end(), executor) != lanes->end();
}
}  // namespace

std::optional<asio::any_io_executor> pool_behind(const asio::any_io_executor& executor) {
  using PoolExecutor = asio::io_context::executor_type;
  if (const auto* strand = executor.target<asio::strand<PoolExecutor>>()) {
    return asio::any_io_executor(strand->get_inner_executor());
  }
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    const asio::any_io_executor& inner = strand->get_inner_executor();
    if (inner.target<PoolExecutor>() != nullptr || is_batch_executor(inner)) return inner;
    return pool_behind(inner);
  }
  return std::nullopt;
}

void set_batch_executors(std::vector<asio::any_io_executor> executors) {
  // Never freed: the runtime that set them is never destroyed either.
  auto* set = new std::vector<asio::any_io_executor>(std::move(executors));
  const std::vector<asio::any_io_executor>* expected = nullptr;
  if (!batch_executors.compare_exchange_strong(expected, set, std::memory_order_acq_rel)) delete set;
}

namespace detail {

void take_work(BatchState& state) {
  for (;;) {
    const std::size_t i = state.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= state.count) return;
    try {
      state.body(i);
    } catch (...) {
      // Only the first failure is kept; it is read after the last participant has ended.
      if (!state.failed.exchange(true, std::memory_order_acq_rel)) state.failure = std::current_exception();
    }
  }
}

void help(const std::shared_ptr<BatchState>& state) {
  take_work(*state);
  if (state->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) state->finish();
}

}  // namespace detail

std::size_t helpers_for(std::size_t count, std::chrono::nanoseconds per_call, std::size_t available) {
  if (count < 2 || per_call.count() <= 0) return 0;
  // Saturates instead of overflowing: a huge batch simply gets every thread.
  const auto share = static_cast<std::uint64_t>(MIN_HELPER_SHARE.count());
  const auto cost = static_cast<std::uint64_t>(per_call.count());
  const std::uint64_t shares = cost > UINT64_MAX / count ? UINT64_MAX / share : cost * count / share;
  if (shares < 2) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>({shares - 1, count - 1, available}));
}

asio::awaitable<void> parallel_for(std::size_t count, std::chrono::nanoseconds per_call,
                                   std::function<void(std::size_t)> body) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const bool worth_helpers = helpers_for(count, per_call, SIZE_MAX) > 0;
  std::optional<asio::any_io_executor> pool = worth_helpers ? pool_behind(executor) : std::nullopt;
  const std::vector<asio::any_io_executor>* lanes =
      worth_helpers ? batch_executors.load(std::memory_order_acquire) : nullptr;
  // The caller's lane. A strand over one of the runtime's lanes (the branches of a join) runs on that lane's
  // one thread: it is no pool, and its helpers go to the other lanes.
  asio::any_io_executor own_lane = executor;
  if (pool && lanes != nullptr && std::find(lanes->begin(), lanes->end(), *pool) != lanes->end()) {
    own_lane = *pool;
    pool.reset();
  }
  if (pool) lanes = nullptr;
  if (!pool && (lanes == nullptr || lanes->size() < 2)) {
    // On the operation's own thread: no wake-up, no hop back.
    for (std::size_t i = 0; i < count; ++i) body(i);
    co_return;
  }
  // The helpers' executors: the pool, once per other thread; or every lane but the caller's own (a helper
  // queued behind the caller would only start once the work is done).
  std::vector<asio::any_io_executor> targets;
  if (pool) {
    targets.assign(std::max(1U, std::thread::hardware_concurrency()) - 1, *pool);
  } else {
    for (const auto& lane : *lanes) {
      if (lane != own_lane) targets.push_back(lane);
    }
  }
  const std::size_t helpers = helpers_for(count, per_call, targets.size());
  if (helpers == 0) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    co_return;
  }
  auto state = std::make_shared<detail::BatchState>();
  state->body = std::move(body);
  state->count = count;
  // The caller's own share is queued on its own executor rather than taken here, so that the operation's
  // other coroutines that are ready (another pair's batch, a message to send) run in their turn instead of
  // waiting for this whole batch; it then takes indices as a helper does. The caller counts as one more
  // participant until it has set `finish`, so no helper can end the batch before.
  state->remaining.store(helpers + 2, std::memory_order_relaxed);
  // Successive batches start on different lanes, so that the first helpers do not always queue on one.
  static std::atomic<std::size_t> next_lane{0};
  const std::size_t first = next_lane.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t h = 0; h < helpers; ++h) {
    asio::post(targets[(first + h) % targets.size()], [state] { detail::help(state); });
  }
  asio::post(executor, [state] { detail::help(state); });
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        const asio::any_io_executor resume_on = asio::get_associated_executor(handler, executor);
        auto owned = std::make_shared<decltype(handler)>(std::move(handler));
        state->finish = [resume_on, owned] { asio::post(resume_on, [owned] { std::move(*owned)(); }); };
        if (state->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) state->finish();
      },
      asio::use_awaitable);
  if (state->failure) std::rethrow_exception(state->failure);
}

}  // namespace keldo
