#pragma once
// Operations of several parties in one room of a relay, every party a task of one runtime, as the family
// tests run them end to end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/errors/executor_error.h"
#include "core/result.h"
#include "core/room_id.h"
#include "session/task.h"
#include "session/tests/test_runtime.h"
#include "test/support/helpers.h"
#include "transport/host_address.h"
#include "transport/room_creation.h"

namespace keldo::test {

// One party's operation in the room it is given.
template <class T>
using RoomOperation = std::function<boost::asio::awaitable<T>(RoomId)>;

inline transport::EnvLookup no_proxies() {
  return [](const char*) -> std::optional<std::string> { return std::nullopt; };
}

namespace detail {
// Creates a room for the parties and runs each as a task on the executor that next_lane gives; each party's
// outcome in order. A room that cannot be made and a task that fails to join are test failures, and their
// outcomes are missing.
template <class T>
boost::asio::awaitable<std::vector<T>> all_in_one_room(
    const transport::HostAddress& host, const std::vector<RoomOperation<T>>& parties,
    const std::function<boost::asio::any_io_executor()>& next_lane) {
  std::vector<T> out;
  auto room = co_await transport::create_room(host, count(static_cast<std::uint16_t>(parties.size())), "t",
                                              no_proxies());
  if (!room) {
    ADD_FAILURE() << room.error().display();
    co_return out;
  }
  std::vector<JoinHandle<T>> tasks;
  for (const auto& party : parties) tasks.push_back(spawn_task(next_lane(), party(*room)));
  for (auto& task : tasks) {
    auto joined = co_await task.join();
    if (!joined) {
      ADD_FAILURE() << joined.error().display();
      continue;
    }
    out.push_back(std::move(*joined));
  }
  co_return out;
}
}  // namespace detail

// Creates a room on the relay at `host` for the parties and runs them at once, on a runtime that ends with the
// call; each party's outcome in order. A room that cannot be made, a task that fails to join and a run past
// `limit` are test failures, and their outcomes are missing.
template <class T>
std::vector<T> run_in_one_room(const transport::HostAddress& host, const std::vector<RoomOperation<T>>& parties,
                               std::chrono::seconds limit = std::chrono::seconds(120)) {
  TestRuntime rt;
  const std::function<boost::asio::any_io_executor()> one_executor = [&] { return rt.executor(); };
  auto outcome = rt.run(detail::all_in_one_room(host, parties, one_executor), limit);
  if (!outcome) {
    ADD_FAILURE() << "the parties did not finish in time";
    return {};
  }
  return std::move(*outcome);
}

// The same on a runtime that outlives the call, as the add-on's does: the room's task and each party start on
// the executor that next_lane gives (the next lane in turn). A run past `limit` is a test failure, and the
// call still waits for it, since the parties refer to the caller's values.
template <class T>
std::vector<T> run_in_one_room(const transport::HostAddress& host, const std::vector<RoomOperation<T>>& parties,
                               const std::function<boost::asio::any_io_executor()>& next_lane,
                               std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto outcome =
      boost::asio::co_spawn(next_lane(), detail::all_in_one_room(host, parties, next_lane), boost::asio::use_future);
  if (outcome.wait_for(limit) != std::future_status::ready) ADD_FAILURE() << "the parties did not finish in time";
  return outcome.get();
}

// The values of the outcomes that succeeded, in order; each failure, and a count other than n, is a test
// failure.
template <class T>
std::vector<T> successes(std::vector<Result<T, ExecutorError>> outcomes, std::size_t n) {
  std::vector<T> out;
  EXPECT_EQ(outcomes.size(), n);
  for (auto& o : outcomes) {
    if (!o) {
      ADD_FAILURE() << executor_error_message(o.error());
      continue;
    }
    out.push_back(std::move(*o));
  }
  return out;
}

}  // namespace keldo::test
