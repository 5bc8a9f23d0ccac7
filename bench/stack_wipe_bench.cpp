// What clearing costs: the stack below a worker's loop as it goes quiet (core/stack_wipe.h), a coroutine
// frame before it is given back (session/coroutine_frames.h), and, for scale, a whole call of a child
// coroutine (its frame made, cleared and recycled) and a handler through an io_context as a worker runs it,
// with and without the clearing that now follows each.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/stack_wipe.h"

namespace {

namespace asio = boost::asio;

void StackWipe(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) keldo::wipe_stack_below(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(StackWipe)->Arg(64 << 10)->Arg(static_cast<std::int64_t>(keldo::STACK_WIPE_BYTES));

// The clearing that a frame of this size gets as it is given back.
void FrameClear(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::array<std::uint8_t, 8192> frame{};
  for (auto _ : state) {
    std::memset(frame.data(), 0, bytes);
    __asm__ __volatile__("" : : "r"(frame.data()) : "memory");
  }
}
BENCHMARK(FrameClear)->Arg(256)->Arg(1024)->Arg(4096);

template <std::size_t Size>
asio::awaitable<unsigned> child(unsigned seed) {
  std::array<std::uint8_t, Size> local{};
  local[seed % Size] = static_cast<std::uint8_t>(seed);
  __asm__ __volatile__("" : : "r"(local.data()) : "memory");
  co_return local[seed % Size];
}

template <std::size_t Size>
asio::awaitable<void> calls(std::size_t n, unsigned& sink) {
  for (std::size_t i = 0; i < n; ++i) sink += co_await child<Size>(static_cast<unsigned>(i));
}

// One call of a child coroutine whose frame holds `Size` bytes of locals: the frame is made, cleared and
// given back (recycled up to about 1 KiB, freed beyond).
template <std::size_t Size>
void ChildCoroutineCall(benchmark::State& state) {
  asio::io_context io(1);
  unsigned sink = 0;
  for (auto _ : state) {
    asio::co_spawn(io, calls<Size>(1000, sink), asio::detached);
    io.restart();
    io.run();
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(ChildCoroutineCall<64>);
BENCHMARK(ChildCoroutineCall<2048>);

// A chain of 1000 handlers, each posting the next (as a coroutine's steps follow one another on a lane), run
// as a worker runs them: 0, io_context::run (the loop before the clearing); 1, run_one and the clearing after
// each handler (the runtime's loop until it cleared only as it went quiet); 2, run_one alone.
void HandlerChain(benchmark::State& state) {
  const auto loop = state.range(0);
  asio::io_context io(1);
  std::size_t left = 0;
  std::function<void()> step = [&] {
    if (--left > 0) asio::post(io, step);
  };
  for (auto _ : state) {
    left = 1000;
    asio::post(io, step);
    io.restart();
    if (loop == 0) {
      io.run();
    } else {
      while (io.run_one() != 0) {
        if (loop == 1) keldo::wipe_stack_below();
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(HandlerChain)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
