/*
 * Checks that UniqueFunction moves, releases and keeps the state of the callable it owns.
 */
#include "core/unique_function.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace keldo {
namespace {

TEST(UniqueFunction, OwnsAMoveOnlyCaptureAndPassesArgumentsThrough) {
  UniqueFunction<int(std::unique_ptr<int>)> f = [base = std::make_unique<int>(40)](std::unique_ptr<int> add) {
    return *base + *add;
  };
  UniqueFunction<int(std::unique_ptr<int>)> moved = std::move(f);
  EXPECT_FALSE(f);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved(std::make_unique<int>(2)), 42);
}

TEST(UniqueFunction, ReleasesItsCapturesWhenDestroyedUncalled) {
  auto witness = std::make_shared<int>(0);
  {
    UniqueFunction<void()> f = [held = witness] {};
    // The init-capture copies the shared_ptr, so the count is 2 although the function is never
    // called; destroying it at the end of the scope brings the count back to 1.
    EXPECT_EQ(witness.use_count(), 2);
  }
  EXPECT_EQ(witness.use_count(), 1);
}

TEST(UniqueFunction, KeepsStateAcrossCalls) {
  UniqueFunction<int()> counter = [n = 0]() mutable { return ++n; };
  counter();
  EXPECT_EQ(counter(), 2);
}

}  // namespace
}  // namespace keldo
