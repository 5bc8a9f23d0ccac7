#include "session/join.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace keldo
