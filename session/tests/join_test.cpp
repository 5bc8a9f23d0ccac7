#include "session/join.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "core/secp256k1.h"
#include "session/sub_session.h"
#include "session/tests/test_runtime.h"

namespace keldo {
namespace {

using test::TestRuntime;

// Waits for a value that no party ever sends.
asio::awaitable<Result<int, std::string>> wait_for_nothing(ExecutorHandle handle) {
  auto received = co_await handle.receive_one<Secp256k1Scalar>();
  if (!received) co_return fail(received.error().display());
  co_return 1;
}

asio::awaitable<Result<int, std::string>> value(int v) { co_return v; }
asio::awaitable<Result<int, std::string>> failure(std::string text) { co_return fail(std::move(text)); }

// Both values once both steps succeed.
TEST(JoinBoth, BothValues) {
  TestRuntime rt;
  auto joined = rt.run(join_both(value(1), value(2)));
  ASSERT_TRUE(joined && *joined);
  EXPECT_EQ((*joined)->first, 1);
  EXPECT_EQ((*joined)->second, 2);
}

// A failure of either side ends the other where it waits and releases its handle: the session then ends
// cleanly, every tag deregistered.
TEST(JoinBoth, TheFirstFailureEndsTheOtherStep) {
  for (const bool failing_first : {true, false}) {
    TestRuntime rt;
    LocalSession session = start_local_session(rt.executor(), 2);
    ExecutorHandle waiting = derive_sub_executor(session.parties[0].root, UcLabel::text("waits"));
    auto joined = rt.run(failing_first ? join_both(failure("refused"), wait_for_nothing(std::move(waiting)))
                                       : join_both(wait_for_nothing(std::move(waiting)), failure("refused")),
                         std::chrono::seconds(10));
    ASSERT_TRUE(joined.has_value());
    ASSERT_FALSE(*joined);
    EXPECT_EQ(joined->error(), "refused");
    rt.end(session);
    for (auto& p : session.parties) {
      auto loop = rt.run(p.loop.join());
      ASSERT_TRUE(loop && *loop && **loop) << "the loop must end with every handle released";
    }
  }
}

// Branches that fail at points the test controls. The branches of a join share one strand, and a released
// gate resumes its branch through that strand's queue: what is released first fails first, and branches
// released a few turns apart (none, for two releases in one turn) both fail before the join's own coroutine
// runs again on one thread; on several it may run at any point between them.
struct Gates {
  std::shared_ptr<AsyncEvent> a = AsyncEvent::create(), b = AsyncEvent::create();
  std::shared_ptr<std::atomic<int>> waiting = std::make_shared<std::atomic<int>>(0);
};

asio::awaitable<void> turns(int n) {
  for (int i = 0; i < n; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Waits at its gate, then fails with `text`.
asio::awaitable<Result<int, std::string>> failure_at(std::shared_ptr<AsyncEvent> gate,
                                                     std::shared_ptr<std::atomic<int>> waiting, std::string text) {
  // Counted and waiting in one turn of the strand: the releaser, on the same strand, sees both or neither.
  ++*waiting;
  co_await gate->wait();
  co_return fail(std::move(text));
}

// Once both branches wait, releases `first`, lets `gap` turns pass, releases `second`, and succeeds.
asio::awaitable<Result<int, std::string>> release(Gates gates, bool a_first, int gap) {
  while (*gates.waiting < 2) co_await turns(1);
  (a_first ? gates.a : gates.b)->notify();
  co_await turns(gap);
  (a_first ? gates.b : gates.a)->notify();
  co_return 7;
}

// Two branches fail at chosen points, in both orders and zero to three turns apart, and a third branch
// succeeds: the join reports the failure that came first in time, whatever the list order.
TEST(JoinUntilFailure, ReturnsTheFailureThatCameFirstInTime) {
  for (const int threads : {1, 4}) {
    TestRuntime rt(threads);
    for (int round = 0; round < (threads == 1 ? 1 : 50); ++round) {
      for (const bool a_first : {true, false}) {
        for (int gap = 0; gap <= 3; ++gap) {
          Gates gates;
          std::vector<asio::awaitable<Result<int, std::string>>> branches;
          branches.push_back(failure_at(gates.a, gates.waiting, "a"));
          branches.push_back(failure_at(gates.b, gates.waiting, "b"));
          branches.push_back(release(gates, a_first, gap));
          auto joined = rt.run(join_until_failure(std::move(branches)));
          ASSERT_TRUE(joined.has_value());
          ASSERT_FALSE(*joined);
          ASSERT_EQ(joined->error(), a_first ? "a" : "b")
              << (a_first ? "a" : "b") << " failed first, " << gap << " turns apart, on " << threads << " threads";
        }
      }
    }
  }
}

// Releases the other branch's gate, lets `gap` turns pass and fails: with no turn between, it fails first.
asio::awaitable<Result<int, std::string>> release_then_fail(std::shared_ptr<AsyncEvent> other,
                                                            std::shared_ptr<std::atomic<int>> waiting, int gap,
                                                            std::string text) {
  while (*waiting < 1) co_await turns(1);
  other->notify();
  co_await turns(gap);
  co_return fail(std::move(text));
}

// The same through join_both, either side failing first, from either place in the list.
TEST(JoinBoth, ReturnsTheFailureThatCameFirstInTime) {
  for (const int threads : {1, 4}) {
    TestRuntime rt(threads);
    for (int round = 0; round < (threads == 1 ? 1 : 50); ++round) {
      for (const bool a_releases : {true, false}) {
        for (int gap = 0; gap <= 2; ++gap) {
          Gates gates;
          const auto gate = a_releases ? gates.b : gates.a;
          auto releaser = release_then_fail(gate, gates.waiting, gap, a_releases ? "a" : "b");
          auto waiter = failure_at(gate, gates.waiting, a_releases ? "b" : "a");
          auto joined = rt.run(a_releases ? join_both(std::move(releaser), std::move(waiter))
                                          : join_both(std::move(waiter), std::move(releaser)));
          ASSERT_TRUE(joined && !*joined);
          const bool releaser_first = gap == 0;
          ASSERT_EQ(joined->error(), (a_releases == releaser_first) ? "a" : "b")
              << (a_releases ? "a" : "b") << " releases the other, " << gap << " turns before failing, on " << threads
              << " threads";
        }
      }
    }
  }
}

}  // namespace
}  // namespace keldo
