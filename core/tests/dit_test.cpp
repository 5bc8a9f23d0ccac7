#include "core/dit.h"
#include "core/tests/dit_required.h"

#include <gtest/gtest.h>

#include <thread>

namespace keldo {
namespace {

// Each case on a thread of its own, made by the test's thread, whose bit is clear: a new thread starts with
// its maker's.
template <typename F>
void on_a_new_thread(F f) {
  std::thread(f).join();
}

TEST(Dit, ScopeSetsTheBitAndRestoresTheCallersValue) {
  KELDO_REQUIRE_DIT();
  on_a_new_thread([] {
    ASSERT_FALSE(dit::enabled());
    {
      const dit::Scope scope;
      EXPECT_TRUE(dit::enabled());
      {
        const dit::Scope nested;  // a call within a call
        EXPECT_TRUE(dit::enabled());
      }
      EXPECT_TRUE(dit::enabled()) << "an inner scope cleared the outer one's bit";
    }
    EXPECT_FALSE(dit::enabled()) << "the caller's clear bit was not restored";
  });
  on_a_new_thread([] {
    dit::enable_for_thread();
    { const dit::Scope scope; }
    EXPECT_TRUE(dit::enabled()) << "a scope cleared the bit its caller had set";
  });
}

TEST(Dit, TheBitBelongsToTheThreadThatSetsIt) {
  KELDO_REQUIRE_DIT();
  on_a_new_thread([] {
    dit::enable_for_thread();
    EXPECT_TRUE(dit::enabled());
  });
  EXPECT_FALSE(dit::enabled()) << "another thread's bit showed on this one";
}

TEST(Dit, NothingWhereTheMachineHasNoSwitch) {
#if !defined(__aarch64__)
  EXPECT_FALSE(dit::available());
#endif
  if (dit::available()) GTEST_SKIP() << "this machine has the switch";
  const dit::Scope scope;
  dit::enable_for_thread();
  EXPECT_FALSE(dit::enabled());
}

}  // namespace
}  // namespace keldo
