#pragma once
// A multi-threaded asio runtime for the session tests, and a way to run one coroutine on it to completion
// from the test's thread, with a time limit so that a hang fails the test instead of stalling the run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session/tests/support/local_session.h"

namespace keldo::test {

namespace asio = boost::asio;

asio::awaitable<bool> ended(LocalSession& session);

// A test session that may hold one message back, with limits of its own, and the time its run may take.
struct SessionOptions {
  std::optional<HeldMessage> held;
  std::optional<ExecutorLimits> limits;
  std::chrono::seconds time_limit{120};
};

// The party count of the tests at scale, from KELDO_SCALE_PARTIES; nothing (the tests skip) when unset.
inline std::optional<std::uint16_t> scale_parties() {
  const char* value = std::getenv("KELDO_SCALE_PARTIES");
  if (value == nullptr || *value == '\0') return std::nullopt;
  const int n = std::atoi(value);
  if (n < 3 || n > 8192) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

inline LocalSession start_test_session(asio::any_io_executor executor, const std::vector<PartyId>& ids,
                                       const SessionOptions& options) {
  LocalSession session = start_local_session(std::move(executor), ids, options.limits);
  if (options.held) session.network->set_interceptor(hold_message(*options.held));
  return session;
}

class TestRuntime {
 public:
  // A hang's limit: 30 s, and ten times that under an emulator (KELDO_TEST_EMULATOR), where memcheck's Arm
  // code, itself emulated, runs a protocol round many times slower than the machine does.
  static std::chrono::milliseconds default_limit() {
    static const bool emulated = std::getenv("KELDO_TEST_EMULATOR") != nullptr;
    return emulated ? std::chrono::seconds(300) : std::chrono::seconds(30);
  }

  explicit TestRuntime(int threads = 4) : guard_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TestRuntime() { shutdown(); }

  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs the coroutine on the runtime and returns its value; gives up (and stops the runtime) after `limit`.
  template <class T>
  std::optional<T> run(asio::awaitable<T> task, std::chrono::milliseconds limit = default_limit()) {
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(io_, std::move(task), [&promise](std::exception_ptr e, T value) {
      if (e) {
        promise.set_exception(e);
      } else {
        promise.set_value(std::move(value));
      }
    });
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the coroutine did not finish in time";
      shutdown();
      return std::nullopt;
    }
    return future.get();
  }

  // Ends the sessions (drops their root handles, waits for their loops): call before the runtime stops.
  template <class... Sessions>
  void end(Sessions&... sessions) {
    (run(ended(sessions)), ...);
  }

  void shutdown() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

inline asio::awaitable<bool> ended(LocalSession& session) {
  co_await end_local_session(session);
  co_return true;
}

// Runs party(id, root) for every party of the session at once and returns their outcomes in party order.
using PartyOutcome = std::function<asio::awaitable<std::string>(PartyId, ExecutorHandle)>;

inline asio::awaitable<std::vector<std::string>> each_party(asio::any_io_executor ex, LocalSession& session,
                                                            PartyOutcome party) {
  std::vector<JoinHandle<std::string>> tasks;
  for (auto& p : session.parties) tasks.push_back(spawn_task(ex, party(p.id, std::move(p.root))));
  std::vector<std::string> out;
  for (auto& t : tasks) {
    auto r = co_await t.join();
    out.push_back(r ? *r : "join: " + r.error().display());
  }
  co_return out;
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace keldo::test
