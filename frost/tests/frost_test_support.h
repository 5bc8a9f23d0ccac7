#pragma once
// Running one protocol coroutine per party of a local session and collecting every party's outcome.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "core/result.h"
#include "session/local_session.h"
#include "session/task.h"
#include "session/tests/test_runtime.h"

namespace keldo::test {

template <class T>
using Outcome = Result<T, std::string>;

template <class T>
using PartyRun = std::function<asio::awaitable<Outcome<T>>(PartyId, ExecutorHandle)>;

template <class T>
asio::awaitable<std::vector<Outcome<T>>> join_all(asio::any_io_executor ex, LocalSession& session,
                                                 const PartyRun<T>& party) {
  std::vector<JoinHandle<Outcome<T>>> tasks;
  for (auto& p : session.parties) tasks.push_back(spawn_task(ex, party(p.id, std::move(p.root))));
  std::vector<Outcome<T>> out;
  for (auto& t : tasks) {
    auto r = co_await t.join();
    if (r) {
      out.push_back(std::move(*r));
    } else {
      out.push_back(fail("join: " + r.error().display()));
    }
  }
  co_return out;
}

// Runs `party` at every party of a fresh session over `ids` and ends the session.
template <class T>
std::vector<Outcome<T>> run_parties(const std::vector<PartyId>& ids, const PartyRun<T>& party) {
  TestRuntime rt;
  LocalSession s = start_local_session(rt.executor(), ids);
  auto results = rt.run(join_all<T>(rt.executor(), s, party));
  rt.end(s);
  if (!results) return {};
  return std::move(*results);
}

inline std::vector<PartyId> ids_1_to(std::uint16_t n) {
  std::vector<PartyId> ids;
  for (std::uint16_t i = 1; i <= n; ++i) ids.push_back(PartyId{i});
  return ids;
}

}  // namespace keldo::test
