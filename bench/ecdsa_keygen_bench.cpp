// Threshold ECDSA key generation between n in-process parties (t = ⌈n/2⌉ + 1): wall time of a run, CPU time
// per party, and the point multiplications each party performs.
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
#include "session/local_session.h"
#include "session/task.h"

namespace asio = boost::asio;
using namespace keldo;

namespace {

asio::awaitable<bool> one_run(asio::any_io_executor ex, std::uint16_t n, NumberOfParties t) {
  LocalSession session = start_local_session(ex, n);
  std::vector<JoinHandle<Result<KeyShareCore, KeygenError>>> tasks;
  for (auto& p : session.parties) tasks.push_back(spawn_task(ex, run_keygen_with_chaincode(std::move(p.root), t)));
  bool ok = true;
  for (auto& task : tasks) {
    auto joined = co_await task.join();
    ok = ok && joined && *joined;
  }
  co_await end_local_session(session);
  co_return ok;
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

  std::printf("%5s %4s %12s %16s %10s %10s %10s\n", "n", "t", "wall ms/run", "cpu ms/party/run", "k·G", "dbl-mul",
              "var-mul");
  for (const std::uint16_t n : {3, 5, 16, 64}) {
    const std::uint16_t t = static_cast<std::uint16_t>((n + 1) / 2 + 1);
    const NumberOfParties threshold = *NumberOfParties::try_from(t);
    const double cpu0 = cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (int r = 0; r < runs; ++r) {
      std::promise<bool> done;
      auto result = done.get_future();
      asio::co_spawn(io, one_run(io.get_executor(), n, threshold),
                     [&done](std::exception_ptr e, bool ok) { done.set_value(!e && ok); });
      if (!result.get()) {
        std::fprintf(stderr, "key generation failed for n = %u\n", n);
        return 1;
      }
    }
    const double wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count() / runs;
    const double cpu_ms = (cpu_seconds() - cpu0) * 1e3 / runs / n;
    // Per party: X_i and the proof nonce R (fixed-base); one z·G − c·X check per peer (a double
    // multiplication); t variable-base multiplications in each of the n − t + 1 Lagrange windows.
    const unsigned fixed_base = 2;
    const unsigned double_mul = n - 1u;
    const unsigned var_mul = static_cast<unsigned>(n - t + 1) * t;
    std::printf("%5u %4u %12.2f %16.3f %10u %10u %10u\n", n, t, wall_ms, cpu_ms, fixed_base, double_mul, var_mul);
  }
  guard.reset();
  for (auto& th : pool) th.join();
  return 0;
}
