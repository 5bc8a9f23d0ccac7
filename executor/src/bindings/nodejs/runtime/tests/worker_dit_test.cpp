// The workers run every handler with data-independent timing set, where the machine has the switch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/post.hpp>

#include "core/dit.h"
#include "core/tests/dit_required.h"
#include "executor/src/bindings/nodejs/runtime/runtime.h"

namespace keldo::bindings::nodejs {
namespace {

TEST(WorkerDit, SetInEveryHandlerOfEveryWorker) {
  KELDO_REQUIRE_DIT();
  Runtime runtime(3);
  std::atomic<int> set{0}, clear{0};
  // Each lane has one thread, so posting to all three lanes reaches every worker. Four handlers
  // per lane also check that the bit is still set after an earlier handler has returned.
  for (auto& lane : runtime.lane_executors()) {
    for (int i = 0; i < 4; ++i) boost::asio::post(lane, [&] { ++(dit::enabled() ? set : clear); });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each handler adds to exactly one counter, so the sum reaches 3 * 4 = 12 whichever way the bit
  // reads. The deadline turns a handler that never runs into a failed count below instead of a
  // hang.
  while (set + clear < 12 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(set.load(), 12);
  EXPECT_EQ(clear.load(), 0);
  EXPECT_FALSE(dit::enabled()) << "the bit leaked to the thread that made the runtime";
}

}  // namespace
}  // namespace keldo::bindings::nodejs
