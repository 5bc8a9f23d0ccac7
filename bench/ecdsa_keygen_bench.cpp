// Threshold ECDSA key generation between n in-process parties (t = ⌈n/2⌉ + 1) on a 4-thread runtime: wall
// time of a run (session set-up and teardown included), each party's time from its start to its share, the
// process CPU time divided by n, and the point multiplications each party performs.
//
//   ecdsa_keygen_bench [runs]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "ecdsa/keygen.h"
#include "session/tests/support/local_session.h"
#include "session/task.h"

namespace asio = boost::asio;
using namespace keldo;

namespace {

using Clock = std::chrono::steady_clock;

// One party's run and how long it took from its start to its share.
asio::awaitable<double> timed_party(ExecutorHandle root, NumberOfParties t) {
  const auto start = Clock::now();
  auto share = co_await run_keygen_with_chaincode(std::move(root), t);
  if (!share) co_return -1.0;
  co_return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The parties' mean time in milliseconds, or a negative value if any failed.
asio::awaitable<double> one_run(asio::any_io_executor ex, std::uint16_t n, NumberOfParties t) {
  LocalSession session = start_local_session(ex, n);
  std::vector<JoinHandle<double>> tasks;
  for (auto& p : session.parties) tasks.push_back(spawn_task(ex, timed_party(std::move(p.root), t)));
  double total = 0;
  bool ok = true;
  for (auto& task : tasks) {
    auto joined = co_await task.join();
    ok = ok && joined && *joined >= 0;
    if (joined) total += *joined;
  }
  co_await end_local_session(session);
  co_return ok ? total / n : -1.0;
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const unsigned threads = 4;
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back([&io] { io.run(); });

  std::printf("%5s %4s %12s %14s %14s %6s %8s %12s\n", "n", "t", "wall ms/run", "ms per party", "cpu ms/party",
              "k*G", "a*P+b*G", "MSM x terms");
  for (const std::uint16_t n : {3, 5, 16, 64}) {
    const std::uint16_t t = static_cast<std::uint16_t>((n + 1) / 2 + 1);
    const NumberOfParties threshold = *NumberOfParties::try_from(t);
    const double cpu0 = cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    double party_ms = 0;
    for (int r = 0; r < runs; ++r) {
      std::promise<double> done;
      auto result = done.get_future();
      asio::co_spawn(io, one_run(io.get_executor(), n, threshold),
                     [&done](std::exception_ptr e, double ms) { done.set_value(e ? -1.0 : ms); });
      const double ms = result.get();
      if (ms < 0) {
        std::fprintf(stderr, "key generation failed for n = %u\n", n);
        return 1;
      }
      party_ms += ms / runs;
    }
    const double wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count() / runs;
    const double cpu_ms = (cpu_seconds() - cpu0) * 1e3 / runs / n;
    // Per party: X_i and the proof nonce R (fixed-base); one z·G − c·X check per peer (a double
    // multiplication); one multi-scalar multiplication of t terms for each of the n − t + 1 Lagrange windows.
    const unsigned fixed_base = 2;
    const unsigned double_mul = n - 1u;
    const unsigned windows = static_cast<unsigned>(n - t + 1);
    std::printf("%5u %4u %12.2f %14.2f %14.3f %6u %8u %7u x %2u\n", n, t, wall_ms, party_ms, cpu_ms, fixed_base,
                double_mul, windows, t);
  }
  guard.reset();
  for (auto& th : pool) th.join();
  return 0;
}
