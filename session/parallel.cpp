#include "session/parallel.h"

#include <algorithm>
#include <thread>

namespace keldo {

namespace asio = boost::asio;

std::optional<asio::any_io_executor> pool_behind(const asio::any_io_executor& executor) {
  using PoolExecutor = asio::io_context::executor_type;
  if (const auto* strand = executor.target<asio::strand<PoolExecutor>>()) {
    return asio::any_io_executor(strand->get_inner_executor());
  }
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    const asio::any_io_executor& inner = strand->get_inner_executor();
    if (inner.target<PoolExecutor>() != nullptr) return inner;
    return pool_behind(inner);
  }
  return std::nullopt;
}

namespace {
std::atomic<const std::vector<asio::any_io_executor>*> batch_executors{nullptr};
}  // namespace

void set_batch_executors(std::vector<asio::any_io_executor> executors) {
  // Never freed: the runtime that set them is never destroyed either.
  auto* set = new std::vector<asio::any_io_executor>(std::move(executors));
  const std::vector<asio::any_io_executor>* expected = nullptr;
  if (!batch_executors.compare_exchange_strong(expected, set, std::memory_order_acq_rel)) delete set;
}

namespace detail {

void run_piece(const std::shared_ptr<BatchState>& state, std::size_t piece) {
  const std::size_t from = state->count * piece / state->pieces;
  const std::size_t to = state->count * (piece + 1) / state->pieces;
  for (std::size_t i = from; i < to; ++i) {
    try {
      state->body(i);
    } catch (...) {
      // Only the first failure is kept; it is read after the last piece has ended.
      if (!state->failed.exchange(true, std::memory_order_acq_rel)) state->failure = std::current_exception();
    }
  }
  if (state->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) state->finish();
}

}  // namespace detail

asio::awaitable<void> parallel_for(std::size_t count, std::function<void(std::size_t)> body) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const std::optional<asio::any_io_executor> pool = count < 2 ? std::nullopt : pool_behind(executor);
  const std::vector<asio::any_io_executor>* lanes = pool ? nullptr : batch_executors.load(std::memory_order_acquire);
  if (!pool && (count < 2 || lanes == nullptr || lanes->size() < 2)) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    co_return;
  }
  auto state = std::make_shared<detail::BatchState>();
  state->body = std::move(body);
  state->count = count;
  const std::size_t threads = pool ? std::max(1U, std::thread::hardware_concurrency()) : lanes->size();
  state->pieces = std::min(count, threads);
  state->remaining.store(state->pieces, std::memory_order_relaxed);
  // Successive batches start on different lanes, so that the first pieces do not always queue on one.
  static std::atomic<std::size_t> next_lane{0};
  const std::size_t first_lane = next_lane.fetch_add(1, std::memory_order_relaxed);
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        const asio::any_io_executor resume_on = asio::get_associated_executor(handler, executor);
        auto owned = std::make_shared<decltype(handler)>(std::move(handler));
        state->finish = [resume_on, owned] { asio::post(resume_on, [owned] { std::move(*owned)(); }); };
        for (std::size_t piece = 0; piece < state->pieces; ++piece) {
          const asio::any_io_executor& target = pool ? *pool : (*lanes)[(first_lane + piece) % lanes->size()];
          asio::post(target, [state, piece] { detail::run_piece(state, piece); });
        }
      },
      asio::use_awaitable);
  if (state->failure) std::rethrow_exception(state->failure);
}

}  // namespace keldo
